/*
 * Writes and reads number and date texts by working on single characters and digits. The small
 * readers take the text view by reference and cut off what they accept, so a parser calls them in
 * the order of the format and finally checks that nothing is left. Date writers first split the
 * day count with DecodeDateTime and then pad the parts.
 */
#include "common/expr/text_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel::expr {

namespace {

// Expects a value that isn't negative and keeps the last two digits: 7 gives "07" and 123 gives
// "23".
std::string twoDigits(int v)
{
    std::string s(2, '0');
    s[0] = static_cast<char>('0' + (v / 10) % 10);
    s[1] = static_cast<char>('0' + v % 10);
    return s;
}

std::string fourDigits(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", v);  // integers: no locale involved
    return buf;
}

// Takes at most maxDigits digits and leaves the rest in text: "2024" with a limit of 2 gives 20
// and leaves "24". Without a leading digit it fails and changes nothing. The small limits passed
// by callers also keep v from overflowing.
bool readInt(std::string_view &text, int &out, std::size_t maxDigits)
{
    std::size_t n = 0;
    int v = 0;
    while (n < text.size() && n < maxDigits && text[n] >= '0' && text[n] <= '9') {
        v = v * 10 + (text[n] - '0');
        ++n;
    }
    if (n == 0)
        return false;
    out = v;
    text.remove_prefix(n);
    return true;
}

// `accepted` is a set of characters, not a sequence: one of them is consumed.
bool readChar(std::string_view &text, std::string_view accepted)
{
    if (text.empty() || accepted.find(text.front()) == std::string_view::npos)
        return false;
    text.remove_prefix(1);
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// May fail after consuming part of the text, so a caller that wants to try another format must
// pass a copy.
bool readTime(std::string_view &text, double &out)
{
    int h = 0, n = 0, s = 0;
    if (!readInt(text, h, 2) || !readChar(text, ":") || !readInt(text, n, 2))
        return false;
    // Seconds may be missing, but a second colon demands them: "9:05" is read with 0 seconds,
    // while "9:05:" fails.
    if (readChar(text, ":") && !readInt(text, s, 2))
        return false;
    return TryEncodeTime(h, n, s, 0, out);
}

} // namespace

std::string FloatToText(long double value, int digits)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Negative zero compares equal too, so it prints without a sign.
    if (value == 0)
        return "0";
    char buf[64];
    // One digit stands before the point, hence digits - 1 after it. Rounding happens here, so a
    // carry is already in the exponent: 9.99 with 2 digits becomes 1.0e+01 and ends as "10".
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string sign;
    if (sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    const auto ePos = sci.find('e');
    std::string mant;
    for (char c : sci.substr(0, ePos))
        if (c != '.')
            mant += c;
    const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());
    // Keeps at least one digit. Zeros that belong to the integer part are put back below.
    while (mant.size() > 1 && mant.back() == '0')
        mant.pop_back();

    // With 15 digits, exponent 14 still prints in full and 15 gives "1E15"; on the small side
    // 0.00001 stays plain and 0.000001 gives "1E-6".
    if (exponent >= digits || exponent < -5) {
        std::string out = sign + mant.substr(0, 1);
        if (mant.size() > 1)
            out += "." + mant.substr(1);
        out += "E" + std::to_string(exponent);
        return out;
    }
    // 0.00025 has mantissa "25" and exponent -4, so three zeros go between the point and the
    // digits.
    if (exponent < 0)
        return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + mant;
    // 1200 has mantissa "12" and four integer digits, so two zeros are added. 12.5 has mantissa
    // "125" and two integer digits, so the point goes after "12".
    const auto intDigits = static_cast<std::size_t>(exponent) + 1;
    if (mant.size() <= intDigits)
        return sign + mant + std::string(intDigits - mant.size(), '0');
    return sign + mant.substr(0, intDigits) + "." + mant.substr(intDigits);
}

std::string SqlDateText(TDate value)
{
    const auto p = DecodeDateTime(value.value);
    return twoDigits(p.month) + "/" + twoDigits(p.day) + "/" + fourDigits(p.year);
}

std::string SqlTimeText(TTime value)
{
    return LongTimeText(value.value);
}

std::string SqlDateTimeText(TDateTime value)
{
    // The time is written even at midnight, unlike in DateTimeText.
    return SqlDateText(TDate(value.value)) + " " + LongTimeText(value.value);
}

std::string ShortDateText(double dayCount, DateOrder order)
{
    const auto p = DecodeDateTime(dayCount);
    if (order == DateOrder::MonthDayYear)
        return twoDigits(p.month) + "/" + twoDigits(p.day) + "/" + fourDigits(p.year);
    return twoDigits(p.day) + "/" + twoDigits(p.month) + "/" + fourDigits(p.year);
}

std::string LongTimeText(double dayCount)
{
    const auto p = DecodeDateTime(dayCount);
    return twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
}

std::string DateTimeText(double dayCount, DateOrder order)
{
    const auto p = DecodeDateTime(dayCount);
    std::string text = ShortDateText(dayCount, order);
    if (p.hour != 0 || p.minute != 0 || p.second != 0)
        text += " " + LongTimeText(dayCount);
    return text;
}

std::optional<double> ParseDateTimeText(std::string_view text, DateOrder order)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    {
        // Tried on a copy: for "10/11/2024" readTime consumes "10" before it fails at the slash,
        // and the date reader below needs the full text.
        std::string_view t = text;
        double time = 0;
        if (readTime(t, time) && t.empty())
            return time;
    }
    int a = 0, b = 0, y = 0;
    // The year is taken as written, so "24" means year 24, with no century added.
    if (!readInt(text, a, 2) || !readChar(text, "/-") || !readInt(text, b, 2) || !readChar(text, "/-")
        || !readInt(text, y, 4))
        return std::nullopt;
    // "3/4/2024" is 3 April with the day first and 4 March with the month first.
    const int day = order == DateOrder::DayMonthYear ? a : b;
    const int month = order == DateOrder::DayMonthYear ? b : a;
    double date = 0;
    if (!TryEncodeDate(y, month, day, date))
        return std::nullopt;
    if (text.empty())
        return date;
    // Exactly one blank or "T" may separate date and time; a second blank makes readTime fail.
    if (!readChar(text, " T"))
        return std::nullopt;
    double time = 0;
    if (!readTime(text, time) || !text.empty())
        return std::nullopt;
    return date + time;
}

std::optional<double> ParseNumberText(std::string_view text)
{
    text = trimmed(text);
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    double v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // from_chars stops at the first character that doesn't fit, so the end pointer must be checked
    // to reject "12abc" or "1,5". A number out of range, such as "1e999", also gives no result.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Only a-z is folded; other bytes must match exactly, so accented letters that differ in case stay
// different. The length check keeps b[i] in range.
bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

std::string UpperAscii(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

std::string QuotedSqlText(std::string_view text, char quote)
{
    std::string out(1, quote);
    for (char c : text) {
        // Doubling an inner quote keeps it from ending the literal early.
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

} // namespace zel::expr
