#pragma once

#include "common/util/datetime.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace zel::expr {

using TBytes = std::vector<std::uint8_t>;

/// Raised when a value is read as a kind it does not have (a text read as a
/// number, a number read as a text).
class EInvalidCast : public std::runtime_error {
public:
    EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

/// Raised by integer division and modulus (and the floating-point division)
/// by zero.
class EDivByZero : public std::runtime_error {
public:
    EDivByZero() : std::runtime_error("Division by zero") {}
};

enum class TValueKind {
    Empty,
    Boolean,
    Integer,   // 32-bit
    Int64,
    Single,
    Double,
    Extended,  // long double
    Date,
    Time,
    DateTime,
    String,
    Bytes,
    Array,
};

/// A value tagged with its type: the constants of expression nodes, the
/// results of evaluation, and what the persistence and the JSON mapper read
/// and write generically. The three date types stay distinct because SQL and
/// JSON print each in its own way.
class TValue {
public:
    using Array = std::vector<TValue>;

    TValue() = default;
    TValue(bool v) : m_data(v) {}
    TValue(std::int32_t v) : m_data(v) {}
    TValue(std::int64_t v) : m_data(v) {}
    TValue(float v) : m_data(v) {}
    TValue(double v) : m_data(v) {}
    TValue(long double v) : m_data(v) {}
    TValue(TDate v) : m_data(v) {}
    TValue(TTime v) : m_data(v) {}
    TValue(TDateTime v) : m_data(v) {}
    TValue(std::string v) : m_data(std::move(v)) {}
    TValue(const char *v) : m_data(std::string(v)) {}
    TValue(TBytes v) : m_data(std::move(v)) {}
    TValue(Array v) : m_data(std::make_shared<const Array>(std::move(v))) {}

    TValueKind Kind() const { return static_cast<TValueKind>(m_data.index()); }

    /// No value at all, or a dynamic array (or byte array) of length zero.
    bool IsEmpty() const;

    // Direct access to the stored alternative; the kind must match.
    bool GetBoolean() const { return std::get<bool>(m_data); }
    std::int32_t GetInteger() const { return std::get<std::int32_t>(m_data); }
    std::int64_t GetInt64() const { return std::get<std::int64_t>(m_data); }
    float GetSingle() const { return std::get<float>(m_data); }
    double GetDouble() const { return std::get<double>(m_data); }
    long double GetExtended() const { return std::get<long double>(m_data); }
    TDate GetDate() const { return std::get<TDate>(m_data); }
    TTime GetTime() const { return std::get<TTime>(m_data); }
    TDateTime GetDateTime() const { return std::get<TDateTime>(m_data); }
    const std::string &GetString() const { return std::get<std::string>(m_data); }
    const TBytes &GetBytes() const { return std::get<TBytes>(m_data); }
    /// The elements of an array value; empty for any other kind.
    const Array &GetArray() const;

    // Reading as a kind; an empty value reads as 0, 0.0, false and the empty
    // text, a value of another kind raises EInvalidCast.
    std::int64_t AsInt64() const;
    long double AsExtended() const;
    bool AsBoolean() const;
    const std::string &AsString() const;

    /// The plain text form, which never fails: integers in decimal, floating
    /// point with up to 15 significant digits and "." as decimal separator,
    /// Booleans as True and False, texts as they are, arrays as "(a,b)".
    std::string ToText() const;

    /// Same kind and same contents (arrays compared element by element).
    bool Identical(const TValue &other) const;

private:
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, long double,
                 TDate, TTime, TDateTime, std::string, TBytes, std::shared_ptr<const Array>>
        m_data;
};

// Kind tests used by the evaluators.
bool TValueIsOrdinal(const TValue &v);        // Boolean, Integer, Int64 or empty
bool TValueIsNumeric(const TValue &v);        // integers and floating point (dates included)
bool TValueIsScalar(const TValue &v);         // numeric or Boolean
bool TValueIsScalarOrEmpty(const TValue &v);
bool TValueIsString(const TValue &v);
bool TValueIsSingle(const TValue &v);
bool TValueIsDouble(const TValue &v);         // exactly Double, not the date types

} // namespace zel::expr
