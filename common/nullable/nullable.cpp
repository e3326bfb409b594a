/*
 * Converts between the expression layer's TValue and the C++ types specialised here, and turns a
 * member's stored name into a quoted column node. On the way in, fromValue leans on three local
 * helpers that parse text and read other kinds through TValue's numeric accessors; toValue just
 * wraps. Text that does not parse leaves as std::invalid_argument, and a number too large for 32
 * bits as std::out_of_range. The isDefault and same functions compare plain values and keep no
 * state.
 */
#include "common/nullable/nullable.h"

#include "common/expr/text_format.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zel {

namespace {

constexpr std::string_view kNamePrefix = "name:";

// Being noreturn, it lets the helpers dereference their optional right after the failed-parse test
// without an else branch.
[[noreturn]] void notConvertible(const std::string &text, const char *what)
{
    throw std::invalid_argument("'" + text + "' is not a valid " + what);
}

double numberOf(const expr::TValue &v)
{
    if (v.Kind() == expr::TValueKind::String) {
        const auto n = expr::ParseNumberText(v.GetString());
        if (!n)
            notConvertible(v.GetString(), "floating point value");
        return *n;
    }
    return static_cast<double>(v.AsExtended());
}

// Ordinals skip the double, so a 64-bit value keeps all its digits; only the other kinds take the
// detour through numberOf.
std::int64_t integerOf(const expr::TValue &v)
{
    if (expr::TValueIsOrdinal(v))
        return v.AsInt64();
    // Floating point rounds half to even, as a variant conversion does.
    const double d = numberOf(v);
    // Text is held to a stricter rule than a number: "2.0" gives 2 but "2.5" throws, while a
    // floating 2.5 goes on to be rounded.
    if (v.Kind() == expr::TValueKind::String && std::trunc(d) != d)
        notConvertible(v.GetString(), "integer value");
    // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    return static_cast<std::int64_t>(std::nearbyint(d));
}

// Text goes to the date parser, not to the number parser. Any fraction is passed on as it is to
// the TDate, TTime or TDateTime constructor.
double dayCountOf(const expr::TValue &v)
{
    if (v.Kind() == expr::TValueKind::String) {
        const auto d = expr::ParseDateTimeText(v.GetString());
        if (!d)
            notConvertible(v.GetString(), "date and time");
        return *d;
    }
    return static_cast<double>(v.AsExtended());
}

} // namespace

std::string NullableBase::ColumnName() const
{
    // "name:ID" gives "ID", and a bare "name:" gives an empty string. A name shorter than the
    // prefix simply compares unequal, so substr is reached only when the prefix is there.
    if (m_name.compare(0, kNamePrefix.size(), kNamePrefix) == 0)
        return m_name.substr(kNamePrefix.size());
    return m_name;
}

expr::ExprPtr NullableBase::columnNode() const
{
    return std::make_shared<expr::TColumnExpression>(ColumnName(), expr::TColumnExpression::Style::Quoted);
}

namespace detail {

using expr::TValue;

// Text
TValue NullableTraits<std::string>::toValue(const std::string &v) { return TValue(v); }
std::string NullableTraits<std::string>::fromValue(const TValue &v)
{
    // Bytes are copied one for one, zero bytes included, with no text formatting between.
    return v.Kind() == expr::TValueKind::Bytes ? std::string(v.GetBytes().begin(), v.GetBytes().end()) : v.ToText();
}
bool NullableTraits<std::string>::isDefault(const std::string &v) { return v.empty(); }
bool NullableTraits<std::string>::same(const std::string &a, const std::string &b) { return a == b; }

// Integer
TValue NullableTraits<std::int32_t>::toValue(const std::int32_t &v) { return TValue(v); }
std::int32_t NullableTraits<std::int32_t>::fromValue(const TValue &v)
{
    const auto i = integerOf(v);
    // Checked while still 64 bits wide: 2147483648 throws here, where the cast below would
    // otherwise lose its value.
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("integer out of range: " + std::to_string(i));
    return static_cast<std::int32_t>(i);
}
bool NullableTraits<std::int32_t>::isDefault(const std::int32_t &v) { return v == 0; }
bool NullableTraits<std::int32_t>::same(const std::int32_t &a, const std::int32_t &b) { return a == b; }

// Int64
TValue NullableTraits<std::int64_t>::toValue(const std::int64_t &v) { return TValue(v); }
std::int64_t NullableTraits<std::int64_t>::fromValue(const TValue &v) { return integerOf(v); }
bool NullableTraits<std::int64_t>::isDefault(const std::int64_t &v) { return v == 0; }
bool NullableTraits<std::int64_t>::same(const std::int64_t &a, const std::int64_t &b) { return a == b; }

// Dates and times
TValue NullableTraits<TDate>::toValue(const TDate &v) { return TValue(v); }
TDate NullableTraits<TDate>::fromValue(const TValue &v) { return TDate(dayCountOf(v)); }
bool NullableTraits<TDate>::isDefault(const TDate &v) { return v.value == 0.0; }
// Exact comparison with no tolerance, so two values that differ in the last bit are different.
bool NullableTraits<TDate>::same(const TDate &a, const TDate &b) { return a.value == b.value; }

TValue NullableTraits<TTime>::toValue(const TTime &v) { return TValue(v); }
TTime NullableTraits<TTime>::fromValue(const TValue &v) { return TTime(dayCountOf(v)); }
bool NullableTraits<TTime>::isDefault(const TTime &v) { return v.value == 0.0; }
bool NullableTraits<TTime>::same(const TTime &a, const TTime &b) { return a.value == b.value; }

TValue NullableTraits<TDateTime>::toValue(const TDateTime &v) { return TValue(v); }
TDateTime NullableTraits<TDateTime>::fromValue(const TValue &v) { return TDateTime(dayCountOf(v)); }
bool NullableTraits<TDateTime>::isDefault(const TDateTime &v) { return v.value == 0.0; }
bool NullableTraits<TDateTime>::same(const TDateTime &a, const TDateTime &b) { return a.value == b.value; }

// Double
TValue NullableTraits<double>::toValue(const double &v) { return TValue(v); }
double NullableTraits<double>::fromValue(const TValue &v) { return numberOf(v); }
// Negative zero counts as the default too, since it compares equal to 0.0.
bool NullableTraits<double>::isDefault(const double &v) { return v == 0.0; }
bool NullableTraits<double>::same(const double &a, const double &b) { return a == b; }

// Boolean
TValue NullableTraits<bool>::toValue(const bool &v) { return TValue(v); }
bool NullableTraits<bool>::fromValue(const TValue &v)
{
    if (v.Kind() == expr::TValueKind::String) {
        const auto &s = v.GetString();
        if (expr::SameTextAscii(s, "True"))
            return true;
        if (expr::SameTextAscii(s, "False"))
            return false;
        // Other text must be a number: "0" is false, "2" is true, and a word that does not parse
        // throws from numberOf.
        return numberOf(v) != 0;
    }
    if (expr::TValueIsOrdinal(v))
        return v.AsInt64() != 0;
    // Tested without rounding, so 0.5 is true although integerOf would make it 0.
    return v.AsExtended() != 0;
}
bool NullableTraits<bool>::isDefault(const bool &v) { return !v; }
bool NullableTraits<bool>::same(const bool &a, const bool &b) { return a == b; }

// Byte array
TValue NullableTraits<TBytes>::toValue(const TBytes &v) { return TValue(v); }
TBytes NullableTraits<TBytes>::fromValue(const TValue &v)
{
    if (v.Kind() == expr::TValueKind::Bytes)
        return v.GetBytes();
    // Anything but bytes becomes the characters of its text form, so a string's bytes are taken as
    // they stand, not decoded.
    const std::string text = v.ToText();
    return TBytes(text.begin(), text.end());
}
bool NullableTraits<TBytes>::isDefault(const TBytes &v) { return v.empty(); }
bool NullableTraits<TBytes>::same(const TBytes &a, const TBytes &b) { return a == b; }

} // namespace detail

} // namespace zel
