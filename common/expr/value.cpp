/*
 * Converts and classifies the variant behind TValue. The As... conversions turn an empty value
 * into 0, false or an empty text and throw EInvalidCast for kinds they don't cover, while ToText
 * and the TValueIs... tests describe a value without demanding a certain kind. Code that needs a
 * conversion not to throw can ask the matching test first, as TValueIsOrdinal does for AsInt64.
 */
#include "common/expr/value.h"

#include "common/expr/text_format.h"

namespace zel::expr {

// Arrays and bytes without elements count as empty, but a zero-length string does not: AsInt64 on
// "" throws instead of giving 0.
bool TValue::IsEmpty() const
{
    switch (Kind()) {
    case TValueKind::Empty:
        return true;
    case TValueKind::Bytes:
        return GetBytes().empty();
    case TValueKind::Array:
        return GetArray().empty();
    default:
        return false;
    }
}

const TValue::Array &TValue::GetArray() const
{
    // Static because a reference is returned and must outlive the call. Other kinds thus read as
    // an array without items.
    static const Array none;
    if (const auto *p = std::get_if<std::shared_ptr<const Array>>(&m_data))
        return **p;
    return none;
}

std::int64_t TValue::AsInt64() const
{
    if (IsEmpty())
        return 0;
    switch (Kind()) {
    case TValueKind::Boolean:
        return GetBoolean() ? 1 : 0;
    case TValueKind::Integer:
        return GetInteger();
    case TValueKind::Int64:
        return GetInt64();
    // Floating-point kinds land here even when whole: a Double 2.0 throws. Callers that accept
    // fractions go through AsExtended and truncate themselves.
    default:
        throw EInvalidCast();
    }
}

long double TValue::AsExtended() const
{
    if (IsEmpty())
        return 0;
    switch (Kind()) {
    case TValueKind::Boolean:
    case TValueKind::Integer:
    case TValueKind::Int64:
        return static_cast<long double>(AsInt64());
    case TValueKind::Single:
        return GetSingle();
    case TValueKind::Double:
        return GetDouble();
    case TValueKind::Extended:
        return GetExtended();
    // Date and time kinds give their raw day count, so they can take part in arithmetic and
    // comparisons as numbers.
    case TValueKind::Date:
        return GetDate().value;
    case TValueKind::Time:
        return GetTime().value;
    case TValueKind::DateTime:
        return GetDateTime().value;
    default:
        throw EInvalidCast();
    }
}

bool TValue::AsBoolean() const
{
    if (IsEmpty())
        return false;
    switch (Kind()) {
    case TValueKind::Boolean:
        return GetBoolean();
    case TValueKind::Integer:
    case TValueKind::Int64:
        return AsInt64() != 0;
    // Floating-point values are not tested against zero; they throw, as texts do.
    default:
        throw EInvalidCast();
    }
}

// Does not format: a number throws here, and ToText is the way to print it.
const std::string &TValue::AsString() const
{
    static const std::string none;
    if (Kind() == TValueKind::String)
        return GetString();
    if (IsEmpty())
        return none;
    throw EInvalidCast();
}

std::string TValue::ToText() const
{
    // Leaves the floating-point and date kinds. A date therefore prints as its day count, such as
    // "45000.25", not as a calendar date.
    if (TValueIsNumeric(*this) && !TValueIsOrdinal(*this))
        return FloatToText(AsExtended());
    switch (Kind()) {
    case TValueKind::Empty:
        return {};
    case TValueKind::Boolean:
        return GetBoolean() ? "True" : "False";
    case TValueKind::Integer:
    case TValueKind::Int64:
        // Whole numbers avoid FloatToText, whose 15 digits would turn 1234567890123456 into
        // "1.23456789012346E15".
        return std::to_string(AsInt64());
    case TValueKind::String:
        return GetString();
    case TValueKind::Bytes: {
        std::string out = "(";
        for (std::size_t i = 0; i < GetBytes().size(); ++i)
            out += (i ? "," : "") + std::to_string(GetBytes()[i]);
        return out + ")";
    }
    case TValueKind::Array: {
        std::string out = "(";
        // Recursive, so nested arrays keep their brackets, as in "((1,2),3)". Texts inside are not
        // quoted.
        for (std::size_t i = 0; i < GetArray().size(); ++i)
            out += (i ? "," : "") + GetArray()[i].ToText();
        return out + ")";
    }
    default:
        return {};
    }
}

bool TValue::Identical(const TValue &other) const
{
    // No conversion between kinds: Integer 1 and Int64 1 are not identical.
    if (Kind() != other.Kind())
        return false;
    // The variant holds arrays through a shared_ptr, whose == compares addresses; two arrays with
    // equal items need this walk over the elements.
    if (Kind() == TValueKind::Array) {
        const auto &a = GetArray();
        const auto &b = other.GetArray();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!a[i].Identical(b[i]))
                return false;
        return true;
    }
    return m_data == other.m_data;
}

bool TValueIsOrdinal(const TValue &v)
{
    switch (v.Kind()) {
    case TValueKind::Boolean:
    case TValueKind::Integer:
    case TValueKind::Int64:
        return true;
    default:
        // Empty values count as ordinal because AsInt64 gives 0 for them, so a true result means
        // AsInt64 won't throw.
        return v.IsEmpty();
    }
}

// Boolean is left out although it is ordinal; TValueIsScalar adds it back.
bool TValueIsNumeric(const TValue &v)
{
    switch (v.Kind()) {
    case TValueKind::Integer:
    case TValueKind::Int64:
    case TValueKind::Single:
    case TValueKind::Double:
    case TValueKind::Extended:
    case TValueKind::Date:
    case TValueKind::Time:
    case TValueKind::DateTime:
        return true;
    default:
        return false;
    }
}

bool TValueIsScalar(const TValue &v)
{
    return TValueIsNumeric(v) || v.Kind() == TValueKind::Boolean;
}

// Also true for arrays and bytes without elements, since IsEmpty covers them.
bool TValueIsScalarOrEmpty(const TValue &v)
{
    return TValueIsScalar(v) || v.IsEmpty();
}

bool TValueIsString(const TValue &v)
{
    return v.Kind() == TValueKind::String;
}

// Matches the exact kind only; a Double that would fit in a Single gives false.
bool TValueIsSingle(const TValue &v)
{
    return v.Kind() == TValueKind::Single;
}

bool TValueIsDouble(const TValue &v)
{
    return v.Kind() == TValueKind::Double;
}

} // namespace zel::expr
