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
    void Add(std::unique_ptr<T> item) { m_items.push_back(std::move(item)); }
    void Clear() { m_items.clear(); }

    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<std::unique_ptr<T>> m_items;
};

} // namespace zel::meta
