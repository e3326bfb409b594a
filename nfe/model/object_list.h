#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zel::nfe {

/// Owning list of the document model: it owns its items and frees them when
/// they are removed, replaced, cleared or when the list goes. Copying a list
/// copies every item (deep), so two documents never share an item.
template <typename T>
class TZarObjectList {
public:
    using value_type = T;

    TZarObjectList() = default;
    TZarObjectList(const TZarObjectList &other) : m_items(cloneItems(other)) {}
    TZarObjectList &operator=(const TZarObjectList &other)
    {
        if (this != &other) {
            auto copy = cloneItems(other); // build first: a throwing copy leaves this intact
            m_items.swap(copy);
        }
        return *this;
    }
    TZarObjectList(TZarObjectList &&) noexcept = default;
    TZarObjectList &operator=(TZarObjectList &&) noexcept = default;
    ~TZarObjectList() = default;

    /// Appends a new item in its initial state and returns it.
    T &New()
    {
        m_items.push_back(std::make_unique<T>());
        return *m_items.back();
    }
    /// Same as New.
    T &Add() { return New(); }

    /// The item at a 0-based index; std::out_of_range outside 0..Count-1.
    T &Items(int index) const { return *m_items.at(checked(index)); }
    T &operator[](int index) const { return Items(index); }

    /// Puts an item at an index, taking ownership and freeing the item it
    /// replaces. Putting an item back in its own place changes nothing.
    void SetItems(int index, std::unique_ptr<T> item)
    {
        auto &slot = m_items.at(checked(index));
        if (!item)
            throw std::invalid_argument("item nulo na lista");
        if (item.get() == slot.get()) {
            (void)item.release(); // already owned by this slot
            return;
        }
        slot = std::move(item);
    }

    int Count() const { return static_cast<int>(m_items.size()); }
    bool empty() const { return m_items.empty(); }
    void Clear() { m_items.clear(); }
    void Delete(int index) { m_items.erase(m_items.begin() + checked(index)); }
    void Assign(const TZarObjectList &source) { *this = source; }

    /// Iteration yields the items themselves (T&), in insertion order.
    class iterator {
    public:
        using base = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit iterator(base it) : m_it(it) {}
        T &operator*() const { return **m_it; }
        T *operator->() const { return m_it->get(); }
        iterator &operator++() { ++m_it; return *this; }
        bool operator==(const iterator &o) const { return m_it == o.m_it; }
        bool operator!=(const iterator &o) const { return m_it != o.m_it; }

    private:
        base m_it;
    };
    iterator begin() const { return iterator(m_items.cbegin()); }
    iterator end() const { return iterator(m_items.cend()); }

private:
    std::size_t checked(int index) const
    {
        if (index < 0 || static_cast<std::size_t>(index) >= m_items.size())
            throw std::out_of_range("índice fora da lista: " + std::to_string(index));
        return static_cast<std::size_t>(index);
    }
    static std::vector<std::unique_ptr<T>> cloneItems(const TZarObjectList &other)
    {
        std::vector<std::unique_ptr<T>> items;
        items.reserve(other.m_items.size());
        for (const auto &item : other.m_items)
            items.push_back(std::make_unique<T>(*item));
        return items;
    }

    std::vector<std::unique_ptr<T>> m_items;
};

} // namespace zel::nfe
