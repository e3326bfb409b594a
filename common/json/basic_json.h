#pragma once

#include "common/expr/text_format.h"
#include "common/expr/value.h"
#include "common/meta/class_meta.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// TBasicJson: the JSON tree of every payload between the programs, with its
// strict parser, its compact (pure ASCII) and indented writers, and the
// object writer and reader driven by each class's field declarations
// (common/meta/class_meta.h).
namespace zel::json {

enum class TJSonType { jtString, jtNumber, jtObject, jtArray, jtBool, jtNull };

/// "BasicJson error: <code>\r\nDetails: <text>": 1 invalid JSON, 2 unknown
/// data type, 101 fixed-size array, 201 (and any other) unknown error.
class EBasicJsonError : public std::runtime_error {
public:
    explicit EBasicJsonError(int code);
    int Code() const { return m_code; }

private:
    int m_code;
};

/// Day order of the date texts that the mapper writes and reads; the stores'
/// systems write the day first.
struct TFormatSettings {
    expr::DateOrder dateOrder = expr::DateOrder::DayMonthYear;
};

/// Sets a nullable field from a plain JSON value (text, number or Boolean).
/// The object reader needs one registered (else error 201); the persistence
/// registers its own at start, DefaultNullableAccessor() converts through
/// NullableBase::SetValueFromTValue.
using NullableAccessor = std::function<void(NullableBase &field, const expr::TValue &value)>;
void SetNullableAccessor(NullableAccessor accessor);
NullableAccessor DefaultNullableAccessor();

/// One node of the tree; it owns its children.
class TBasicJson {
public:
    /// An empty node: jtNull, no key, unassigned value, indentation 4, deep search on.
    TBasicJson() = default;
    explicit TBasicJson(int indentation) : m_indentation(indentation) {}
    virtual ~TBasicJson() = default;
    TBasicJson(const TBasicJson &) = delete;
    TBasicJson &operator=(const TBasicJson &) = delete;

    /// Keyed read: the first node with the key (ASCII case-insensitive)
    /// among the children, searching each child's subtree before the next
    /// child while deep search is on. When none matches, a new empty child
    /// with the key is appended and this node becomes an object. Never fails.
    TBasicJson &GetValues(std::string_view key);
    TBasicJson &operator[](std::string_view key) { return GetValues(key); }
    /// Keyed write: replaces this node's contents when its own key matches,
    /// else the direct child with the key, else appends the node.
    void SetValues(std::string_view key, std::unique_ptr<TBasicJson> node);
    /// Indexed access; reading past the end appends empty elements.
    TBasicJson &GetValuesByIndex(std::size_t index);
    void SetValuesByIndex(std::size_t index, std::unique_ptr<TBasicJson> node);
    /// Looks a key up without creating it (same search as GetValues).
    TBasicJson *Find(std::string_view key) const;

    const std::string &Key() const { return m_key; }
    /// A root with a key prints as an object whose one member is that key.
    void SetKey(std::string key) { m_key = std::move(key); }
    TJSonType JsonType() const { return m_type; }
    TBasicJson *Owner() const { return m_owner; }
    std::size_t Count() const { return m_children.size(); }
    TBasicJson &Child(std::size_t i) const { return *m_children.at(i); }
    int Indentation() const { return m_indentation; }
    void SetIndentation(int spaces) { m_indentation = spaces; }
    bool Depth() const { return m_depth; }
    void SetDepth(bool deep) { m_depth = deep; }

    /// True when the value is null or unassigned.
    bool IsNullValue() const;
    /// The value as text: numbers in the general format with ".", Booleans
    /// as True/False, null and unassigned as "".
    std::string AsString() const;
    void SetAsString(std::string value);
    /// The value as a number; text that is no number raises std::invalid_argument.
    double AsNumber() const;
    void SetAsNumber(double value);
    /// False for an empty text, else True/False or a number (non-zero is
    /// true); other text raises std::invalid_argument.
    bool AsBoolean() const;
    void SetAsBoolean(bool value);

    /// Compact text (pure ASCII, escaped) or indented text (CR LF lines).
    std::string ToJson(bool formatted = false) const;

    /// Fills an object's declared fields from this node; false when absent.
    template <meta::HasMeta T>
    bool ToObject(T *object, const TFormatSettings &settings = {})
    {
        return object && ToObject(object, T::Meta(), settings);
    }
    bool ToObject(void *object, const meta::ClassMeta &meta, const TFormatSettings &settings = {});

protected:
    using Value = std::variant<std::monostate, std::nullptr_t, std::string, double, bool>;
    TBasicJson(TJSonType type, Value value) : m_value(std::move(value)), m_type(type) {}

private:
    friend class JsonBuilder;
    friend class JsonPrinter;

    TBasicJson *findIn(std::string_view key) const;
    TBasicJson &append(std::unique_ptr<TBasicJson> node);
    void markParentObject();

    std::string m_key;
    Value m_value;
    TJSonType m_type = TJSonType::jtNull;
    std::vector<std::unique_ptr<TBasicJson>> m_children;
    TBasicJson *m_owner = nullptr;
    int m_indentation = 4;
    bool m_depth = true;
};

class TBasicString : public TBasicJson {
public:
    explicit TBasicString(std::string value) : TBasicJson(TJSonType::jtString, std::move(value)) {}
};
class TBasicNumber : public TBasicJson {
public:
    explicit TBasicNumber(double value) : TBasicJson(TJSonType::jtNumber, value) {}
};
class TBasicBool : public TBasicJson {
public:
    explicit TBasicBool(bool value) : TBasicJson(TJSonType::jtBool, value) {}
};
class TBasicNull : public TBasicJson {
public:
    TBasicNull() : TBasicJson(TJSonType::jtNull, nullptr) {}
};
class TBasicObject : public TBasicJson {
public:
    TBasicObject() : TBasicJson(TJSonType::jtObject, std::monostate{}) {}
};
/// An array of the given nodes; absent and null nodes are left out.
class TBasicArray : public TBasicJson {
public:
    explicit TBasicArray(std::vector<std::unique_ptr<TBasicJson>> nodes = {});
};

std::unique_ptr<TBasicJson> NewBasicArray(std::vector<std::unique_ptr<TBasicJson>> nodes);

/// Parses strict JSON whose top level is an object or an array; anything
/// else, and input nested deeper than 256 levels, raises EBasicJsonError 1.
std::unique_ptr<TBasicJson> StrToBasicJson(std::string_view text);

/// The pieces of JSON text as ToJson writes them, appended to `out`: a
/// quoted text (with `asciiOnly`, as the compact form writes it, every
/// character beyond ASCII as \uXXXX) and a number (null when not finite).
void AppendJsonString(std::string &out, std::string_view text, bool asciiOnly);
void AppendJsonNumber(std::string &out, double value);

/// Object writer: the declared fields as an object node whose key is `root`
/// (empty: the object prints as a plain object).
std::unique_ptr<TBasicJson> ObjectToBasicJson(const void *object, const meta::ClassMeta &meta,
                                              const std::string &root = {}, const TFormatSettings &settings = {});
template <meta::HasMeta T>
std::unique_ptr<TBasicJson> ObjectToBasicJson(const T *object, const std::string &root = {},
                                              const TFormatSettings &settings = {})
{
    return ObjectToBasicJson(object, T::Meta(), root, settings);
}

/// Compact JSON of one flat object made of (key, value) pairs; a pair
/// without exactly two elements raises std::runtime_error("Require 2 elements").
std::string PairsToJson(const std::vector<std::vector<expr::TValue>> &pairs);

} // namespace zel::json
