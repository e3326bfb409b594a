/*
 * Converts a Value, whichever alternative it holds, into the type the caller asks for. asDouble
 * and asString are the two hubs: each visits every alternative, and the other conversions first
 * try the alternative that needs no conversion and then fall back on one of these. Dates and times
 * are one double, with whole days before the point and the time of day after it, which is why they
 * pass through asDouble unchanged. Conversions without a meaning end in a DatabaseError.
 */
#include "common/db/value.h"

#include "common/db/database_error.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zel::db {

namespace {

// Merges several lambdas into one visitor by inheriting the call operator of each. std::visit
// needs a match for every alternative, so a type added to Value::Variant without a lambda that
// accepts it does not compile.
template <class... Ts> struct Overload : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (the clang fuzz build).
template <class... Ts> Overload(Ts...) -> Overload<Ts...>;

[[noreturn]] void badConversion(const std::string &from, const char *to)
{
    throw DatabaseError("'" + from + "' is not a valid " + to + " value");
}

// Ignores blanks at both ends and reads a blank text as 0. The rest must be a number to its last
// character, with a point whatever the locale: " 1.5 " gives 1.5, while "1,5" and "12a" throw.
double parseNumber(const std::string &text)
{
    double result = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    while (begin < end && *begin == ' ')
        ++begin;
    while (end > begin && end[-1] == ' ')
        --end;
    if (begin == end)
        return 0;
    auto [ptr, ec] = std::from_chars(begin, end, result);
    if (ec != std::errc{} || ptr != end)
        badConversion(text, "number");
    return result;
}

std::string formatDouble(double v)
{
    // Shortest text that reads back to the same double, locale-free.
    char buffer[64];
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, ec == std::errc{} ? ptr : buffer);
}

std::string twoDigits(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string dateText(double v)
{
    DateTimeParts p = DecodeDateTime(v);
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.year, p.month, p.day);
    return b;
}

std::string timeText(double v)
{
    DateTimeParts p = DecodeDateTime(v);
    // The text carries no fraction of a second.
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

} // namespace

double Value::asDouble() const
{
    return std::visit(Overload{
                          [](std::monostate) { return 0.0; },
                          [](bool b) { return b ? 1.0 : 0.0; },
                          [](std::int32_t i) { return static_cast<double>(i); },
                          [](std::int64_t i) { return static_cast<double>(i); },
                          [](double d) { return d; },
                          [](const std::string &s) { return parseNumber(s); },
                          [](TDate d) { return d.value; },
                          [](TTime t) { return t.value; },
                          [](TDateTime t) { return t.value; },
                          [](const Bytes &) -> double { throw DatabaseError("a blob is not a number"); },
                      },
                      m_v);
}

std::int64_t Value::asInt64() const
{
    // Returned directly because a double holds only 53 bits exactly: 9007199254740993 would come
    // back as 9007199254740992.
    if (auto *i = std::get_if<std::int64_t>(&m_v))
        return *i;
    // Whole numbers in text are parsed exactly for the same reason. Texts such as "1.5" or " 12"
    // are not consumed completely and go on to the rounding below.
    if (auto *s = std::get_if<std::string>(&m_v)) {
        std::int64_t result = 0;
        auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), result);
        if (ec == std::errc{} && ptr == s->data() + s->size())
            return result;
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    double d = std::round(asDouble());
    // The limits are -2^63, which fits, and 2^63, which does not. The negated form also catches
    // NaN, which fails both comparisons; casting such values would be undefined.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
        throw DatabaseError("value out of range of a 64-bit integer");
    return static_cast<std::int64_t>(d);
}

std::int32_t Value::asInt() const
{
    // Goes through the 64-bit conversion so that a value too large is reported, not cut.
    std::int64_t v = asInt64();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        throw DatabaseError("value " + std::to_string(v) + " out of range of an integer");
    return static_cast<std::int32_t>(v);
}

bool Value::asBool() const
{
    if (auto *b = std::get_if<bool>(&m_v))
        return *b;
    // Any other text, "2" or "True" included, is false and does not throw.
    if (auto *s = std::get_if<std::string>(&m_v))
        return *s == "T" || *s == "t" || *s == "1" || *s == "true" || *s == "TRUE";
    return !isNull() && asDouble() != 0.0;
}

std::string Value::asString() const
{
    return std::visit(Overload{
                          [](std::monostate) { return std::string{}; },
                          [](bool b) { return std::string{b ? "true" : "false"}; },
                          [](std::int32_t i) { return std::to_string(i); },
                          [](std::int64_t i) { return std::to_string(i); },
                          [](double d) { return formatDouble(d); },
                          [](const std::string &s) { return s; },
                          [](TDate d) { return dateText(d.value); },
                          [](TTime t) { return timeText(t.value); },
                          [](TDateTime t) { return dateText(t.value) + " " + timeText(t.value); },
                          [](const Bytes &b) { return std::string(b.begin(), b.end()); },
                      },
                      m_v);
}

TDate Value::asDate() const
{
    if (auto *d = std::get_if<TDate>(&m_v))
        return *d;
    // Drops the time of day: 45000.75 becomes day 45000.
    if (auto *t = std::get_if<TDateTime>(&m_v))
        return TDate{std::floor(t->value)};
    // Texts are not parsed as dates, and a time has no day. Null passes on and gives day 0.
    if (std::holds_alternative<std::string>(m_v) || std::holds_alternative<Bytes>(m_v) ||
        std::holds_alternative<TTime>(m_v))
        badConversion(asString(), "date");
    return TDate{std::floor(asDouble())};
}

TTime Value::asTime() const
{
    if (auto *t = std::get_if<TTime>(&m_v))
        return *t;
    // Keeps the part after the point: 45000.75 gives 0.75, which is 18:00.
    if (auto *t = std::get_if<TDateTime>(&m_v))
        return TTime{t->value - std::floor(t->value)};
    if (std::holds_alternative<std::string>(m_v) || std::holds_alternative<Bytes>(m_v) ||
        std::holds_alternative<TDate>(m_v))
        badConversion(asString(), "time");
    // A number is taken as it is, without cutting off whole days.
    return TTime{asDouble()};
}

TDateTime Value::asDateTime() const
{
    if (auto *t = std::get_if<TDateTime>(&m_v))
        return *t;
    if (std::holds_alternative<std::string>(m_v) || std::holds_alternative<Bytes>(m_v))
        badConversion(asString(), "date-time");
    // A date becomes its midnight, and a time falls on day 0.
    return TDateTime{asDouble()};
}

Bytes Value::asBytes() const
{
    if (auto *b = std::get_if<Bytes>(&m_v))
        return *b;
    if (isNull())
        return {};
    // Other types give the characters of their text, so the integer 12 becomes the two bytes of
    // "12".
    std::string s = asString();
    return Bytes(s.begin(), s.end());
}

} // namespace zel::db
