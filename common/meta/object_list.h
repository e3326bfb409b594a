#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace zel::meta {

/// An owning list of objects (the enumerable list of the JSON mapper): in
/// JSON an empty list prints null, unlike a dynamic array, which prints no
/// member at all.
template <class T>
class TObjectList {
public:
    using ItemType = T;

    std::size_t Count() const { return m_items.size(); }
    T *Item(std::size_t i) { return m_items.at(i).get(); }
    const T *Item(std::size_t i) const { return m_items.at(i).get(); }
    T &AddNew() { return *m_items.emplace_back(std::make_unique<T>()); }
    T &Add(std::unique_ptr<T> item) { return *m_items.emplace_back(std::move(item)); }
    void Clear() { m_items.clear(); }
    /// Hands the item at i over to the caller.
    std::unique_ptr<T> Extract(std::size_t i)
    {
        auto item = std::move(m_items.at(i));
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
        return item;
    }
    /// Puts another item at i; the caller takes the old one.
    std::unique_ptr<T> Replace(std::size_t i, std::unique_ptr<T> item)
    {
        std::swap(m_items.at(i), item);
        return item;
    }
    /// Index of the very object; -1 when it is not in the list.
    std::ptrdiff_t IndexOf(const T *object) const
    {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == object)
                return static_cast<std::ptrdiff_t>(i);
        return -1;
    }

    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

} // namespace zel::meta
