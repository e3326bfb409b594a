#pragma once

#include "common/util/datetime.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace zel::db {

/// Raw bytes of a binary blob (or an OCTETS column).
using Bytes = std::vector<std::uint8_t>;

/// The kinds of value that travel between the programs and the database.
/// A text bound to a blob parameter is written as a text blob; bytes go to
/// binary blobs.
class Value {
public:
    using Variant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, TDate, TTime,
                                 TDateTime, Bytes>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : m_v(v) {}
    Value(std::int32_t v) : m_v(v) {}
    Value(std::int64_t v) : m_v(v) {}
    Value(double v) : m_v(v) {}
    Value(std::string v) : m_v(std::move(v)) {}
    Value(const char *v) : m_v(std::string{v}) {}
    Value(std::string_view v) : m_v(std::string{v}) {}
    Value(TDate v) : m_v(v) {}
    Value(TTime v) : m_v(v) {}
    Value(TDateTime v) : m_v(v) {}
    Value(Bytes v) : m_v(std::move(v)) {}

    bool isNull() const noexcept { return std::holds_alternative<std::monostate>(m_v); }
    const Variant &variant() const noexcept { return m_v; }

    /// Conversions in the manner of a data-set field: a NULL reads as 0,
    /// "" or an empty date; numbers and texts convert into each other; a
    /// text that is not a number throws DatabaseError.
    std::int32_t asInt() const;
    std::int64_t asInt64() const;
    double asDouble() const;
    bool asBool() const;
    std::string asString() const;
    TDate asDate() const;
    TTime asTime() const;
    TDateTime asDateTime() const;
    Bytes asBytes() const;

    friend bool operator==(const Value &, const Value &) = default;

private:
    Variant m_v;
};

} // namespace zel::db
