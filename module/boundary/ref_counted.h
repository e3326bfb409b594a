#pragma once

#include <atomic>
#include <cstdint>

namespace zel::ferrant {

/// The reference count of an object handed out through the boundary:
/// `Interface` is one of the boundary's abstract classes. The object is
/// made with one reference (the caller's) and deletes itself at zero.
template <typename Interface>
class RefCounted : public Interface {
public:
    std::uint32_t AddRef() noexcept override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }

    std::uint32_t Release() noexcept override
    {
        const std::uint32_t left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted &) = delete;
    RefCounted &operator=(const RefCounted &) = delete;

private:
    std::atomic<std::uint32_t> m_count{1};
};

} // namespace zel::ferrant
