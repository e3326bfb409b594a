/*
 * Implements lookup, editing and value conversion for the nodes of the JSON tree, and keeps the
 * nullable accessor shared by the whole process. Reads search through searchKey, which may descend
 * into subtrees, while keyed writes look only at the node itself and its direct children. Each
 * path that adds or moves a child also sets its owner pointer, since a node owns its children and
 * the child points back. PairsToJson builds a flat tree with the same calls and prints it.
 */
#include "common/json/basic_json.h"

#include <cmath>
#include <mutex>

namespace zel::json {

namespace {

const char *errorText(int code)
{
    // Codes without a case, 201 among them, take the default text.
    switch (code) {
    case 1: return "JSON inválido";
    case 2: return "Tipo de dado desconhecido";
    case 101: return "BasicJSON não suporta ARRAY de tamanho fixo";
    default: return "Erro desconhecido";
    }
}

std::mutex &accessorMutex()
{
    static std::mutex m;
    return m;
}

// Access needs accessorMutex held. The slot is built on first use, so registering during static
// initialisation works too.
NullableAccessor &accessorSlot()
{
    static NullableAccessor slot;
    return slot;
}

} // namespace

EBasicJsonError::EBasicJsonError(int code)
    : std::runtime_error("BasicJson error: " + std::to_string(code) + "\r\nDetails: " + errorText(code)), m_code(code)
{
}

void SetNullableAccessor(NullableAccessor accessor)
{
    std::lock_guard lock(accessorMutex());
    accessorSlot() = std::move(accessor);
}

// Hands out a copy, so the caller runs the accessor without holding the lock and a later
// registration does not disturb it. The copy is empty while none is registered.
NullableAccessor currentNullableAccessor()
{
    std::lock_guard lock(accessorMutex());
    return accessorSlot();
}

NullableAccessor DefaultNullableAccessor()
{
    return [](NullableBase &field, const expr::TValue &value) { field.SetValueFromTValue(value); };
}

namespace {

// The deep flag comes from the node where the search began, not from the nodes passed on the way.
// For {"a":{"id":1},"id":2}, looking up "id" finds 1 when deep and 2 when not.
TBasicJson *searchKey(const TBasicJson &node, std::string_view key, bool deep)
{
    for (std::size_t i = 0; i < node.Count(); ++i) {
        TBasicJson &child = node.Child(i);
        if (expr::SameTextAscii(child.Key(), key))
            return &child;
        if (deep && child.Count() > 0)
            if (TBasicJson *hit = searchKey(child, key, deep))
                return hit;
    }
    return nullptr;
}

} // namespace

TBasicJson *TBasicJson::findIn(std::string_view key) const
{
    // Depth first, a child's own key before its subtree.
    return searchKey(*this, key, m_depth);
}

TBasicJson *TBasicJson::Find(std::string_view key) const
{
    return findIn(key);
}

// Nodes live behind unique_ptr, so the returned reference stays valid when later appends make the
// vector grow.
TBasicJson &TBasicJson::append(std::unique_ptr<TBasicJson> node)
{
    node->m_owner = this;
    m_children.push_back(std::move(node));
    return *m_children.back();
}

TBasicJson &TBasicJson::GetValues(std::string_view key)
{
    // With deep search on, the hit may be a descendant, so a write through the returned reference
    // can change a nested object instead of adding a member here.
    if (TBasicJson *hit = findIn(key))
        return *hit;
    auto node = std::make_unique<TBasicJson>();
    node->m_key = std::string(key);
    m_type = TJSonType::jtObject;
    return append(std::move(node));
}

void TBasicJson::SetValues(std::string_view key, std::unique_ptr<TBasicJson> node)
{
    if (!node)
        node = std::make_unique<TBasicNull>();
    // A match on this node's own key moves the contents in and keeps the node object, so
    // references to it and its place under its owner survive. The moved children must be pointed
    // at their new owner.
    if (!m_key.empty() && expr::SameTextAscii(m_key, key)) {
        m_key = std::string(key);
        m_value = std::move(node->m_value);
        m_type = node->m_type;
        m_children = std::move(node->m_children);
        for (auto &c : m_children)
            c->m_owner = this;
        return;
    }
    node->m_key = std::string(key);
    for (auto &child : m_children) {
        if (expr::SameTextAscii(child->m_key, key)) {
            node->m_owner = this;
            // The old child is destroyed here, and references to it or its subtree end with it.
            // The new node keeps the old one's position.
            child = std::move(node);
            return;
        }
    }
    if (node->m_type == TJSonType::jtObject || node->m_type == TJSonType::jtArray)
        m_type = TJSonType::jtObject;
    append(std::move(node));
}

// Fills the gap up to the index: asking for index 2 of a childless node creates three elements.
// The node becomes an array even when the element already existed.
TBasicJson &TBasicJson::GetValuesByIndex(std::size_t index)
{
    while (m_children.size() <= index) {
        auto node = std::make_unique<TBasicJson>();
        node->m_owner = this;
        m_children.push_back(std::move(node));
    }
    m_type = TJSonType::jtArray;
    TBasicJson &child = *m_children[index];
    if (child.m_type == TJSonType::jtNull && child.m_children.empty() && child.m_key.empty()
        && std::holds_alternative<std::monostate>(child.m_value))
        child.m_type = TJSonType::jtNull;  // a fresh element; the first member makes it an object
    return child;
}

// Unlike the indexed read, an index past the end does not pad: writing index 5 of a two-element
// array appends the node at index 2. The key is cleared because elements are addressed by
// position.
void TBasicJson::SetValuesByIndex(std::size_t index, std::unique_ptr<TBasicJson> node)
{
    if (!node)
        node = std::make_unique<TBasicNull>();
    node->m_owner = this;
    node->m_key.clear();
    m_type = TJSonType::jtArray;
    if (index < m_children.size())
        m_children[index] = std::move(node);
    else
        m_children.push_back(std::move(node));
}

// Looks at the value and not at the type or children, so an object or array node without a value
// of its own also answers true.
bool TBasicJson::IsNullValue() const
{
    return std::holds_alternative<std::monostate>(m_value) || std::holds_alternative<std::nullptr_t>(m_value);
}

// Only an owner still typed jtNull changes; one already marked as an array keeps its type.
void TBasicJson::markParentObject()
{
    if (m_owner && m_owner->m_type == TJSonType::jtNull)
        m_owner->m_type = TJSonType::jtObject;
}

std::string TBasicJson::AsString() const
{
    if (const auto *s = std::get_if<std::string>(&m_value))
        return *s;
    if (const auto *d = std::get_if<double>(&m_value))
        return expr::FloatToText(*d);
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b ? "True" : "False";
    return {};
}

void TBasicJson::SetAsString(std::string value)
{
    m_value = std::move(value);
    m_type = TJSonType::jtString;
}

double TBasicJson::AsNumber() const
{
    if (const auto *d = std::get_if<double>(&m_value))
        return *d;
    const std::string text = AsString();
    const auto number = expr::ParseNumberText(text);
    if (!number)
        throw std::invalid_argument("'" + text + "' is not a valid floating point value");
    return *number;
}

void TBasicJson::SetAsNumber(double value)
{
    m_value = value;
    m_type = TJSonType::jtNumber;
    markParentObject();
}

bool TBasicJson::AsBoolean() const
{
    if (const auto *b = std::get_if<bool>(&m_value))
        return *b;
    if (const auto *d = std::get_if<double>(&m_value))
        return *d != 0;
    // Null and unassigned values arrive here as empty text and read as false. The words are
    // compared without regard to case before the text is tried as a number.
    const std::string text = AsString();
    if (text.empty())
        return false;
    if (expr::SameTextAscii(text, "True"))
        return true;
    if (expr::SameTextAscii(text, "False"))
        return false;
    if (const auto number = expr::ParseNumberText(text))
        return *number != 0;
    throw std::invalid_argument("'" + text + "' is not a valid boolean value");
}

void TBasicJson::SetAsBoolean(bool value)
{
    m_value = value;
    m_type = TJSonType::jtBool;
    markParentObject();
}

TBasicArray::TBasicArray(std::vector<std::unique_ptr<TBasicJson>> nodes) : TBasicJson(TJSonType::jtArray, {})
{
    // Dropped nodes leave no gap, because Count() is the next free index: a number, a null and a
    // text give a two-element array.
    for (auto &node : nodes)
        if (node && !(node->JsonType() == TJSonType::jtNull && node->Count() == 0))
            SetValuesByIndex(Count(), std::move(node));
}

std::unique_ptr<TBasicJson> NewBasicArray(std::vector<std::unique_ptr<TBasicJson>> nodes)
{
    return std::make_unique<TBasicArray>(std::move(nodes));
}

// A repeated key replaces the earlier member, ignoring ASCII case: ("A",1) then ("a",2) leaves one
// member, "a" with 2.
std::string PairsToJson(const std::vector<std::vector<expr::TValue>> &pairs)
{
    TBasicJson root;
    for (const auto &pair : pairs) {
        if (pair.size() != 2)
            throw std::runtime_error("Require 2 elements");
        const std::string key = pair[0].ToText();
        const expr::TValue &v = pair[1];
        if (v.Kind() == expr::TValueKind::Empty)
            root.SetValues(key, std::make_unique<TBasicNull>());
        else if (v.Kind() == expr::TValueKind::Boolean)
            root.SetValues(key, std::make_unique<TBasicBool>(v.GetBoolean()));
        else if (expr::TValueIsNumeric(v))
            root.SetValues(key, std::make_unique<TBasicNumber>(static_cast<double>(v.AsExtended())));
        else
            root.SetValues(key, std::make_unique<TBasicString>(v.ToText()));
    }
    return root.ToJson(false);
}

} // namespace zel::json
