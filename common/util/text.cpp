/*
 * Trims, masks, pads and parses short texts byte by byte, without the locale. Trim and IsBlank
 * share one test for blanks, and IsInteger is TryStrToInt64 with the value thrown away, so each
 * pair agrees on what it accepts.
 */
#include "common/util/text.h"

#include <limits>

namespace zel {

namespace {

bool isBlankOrControl(char c)
{
    // Where char is signed, bytes from 0x80 up are negative; without the cast, the bytes of
    // accented UTF-8 letters would count as control characters.
    return static_cast<unsigned char>(c) <= ' ';
}

} // namespace

std::string Trim(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && isBlankOrControl(text[end - 1]))
        --end;
    return std::string{text.substr(begin, end - begin)};
}

std::string RemoveMaskChars(std::string_view text)
{
    constexpr std::string_view kMaskChars = " ./-)(,";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (kMaskChars.find(c) == std::string_view::npos)
            out += c;
    }
    return out;
}

std::string ApplyMask(std::string_view mask, std::string_view value)
{
    std::string upperMask{mask};
    for (char &c : upperMask) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    std::string out;
    std::size_t m = 0;
    for (const char digit : OnlyDigits(value)) {
        const std::size_t hash = upperMask.find('#', m);
        if (hash == std::string::npos)
            break;
        // Copies the mask between the last filled place and this one. With "###.###" and 1234, the
        // fourth digit finds m at 3 and hash at 4, so "." goes in before the 4.
        out.append(upperMask, m, hash - m);
        out += digit;
        m = hash + 1;
    }
    return out;
}

bool IsDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(std::string_view text)
{
    for (const char c : text) {
        if (!isBlankOrControl(c))
            return false;
    }
    return true;
}

bool TryStrToInt64(std::string_view text, std::int64_t &out)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a hexadecimal prefix with no digit after it is not a number.
    if (i >= text.size())
        return false;
    // Accumulate as a negative number so INT64_MIN fits.
    const std::int64_t limit = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying, as signed overflow is undefined. Division truncates towards
        // zero: with acc at -922337203685477580, a last digit 8 passes and reaches INT64_MIN
        // exactly, while a 9 is refused.
        if (acc < (limit + digit) / static_cast<std::int64_t>(base))
            return false;
        acc = acc * static_cast<std::int64_t>(base) - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so 9223372036854775808 is accepted only with a
        // minus.
        if (acc == limit)
            return false;
        acc = -acc;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    out = acc;
    return true;
}

bool IsInteger(std::string_view text)
{
    std::int64_t ignored = 0;
    return TryStrToInt64(text, ignored);
}

std::string IntToStrZeros(int width, std::int64_t value)
{
    const bool negative = value < 0;
    // Unsigned magnitude so INT64_MIN has one.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    // The minus uses one place of the width: -42 at width 5 leaves room for 4 digits, "0042", and
    // gives "-0042".
    const int room = negative ? width - 1 : width;
    if (static_cast<int>(digits.size()) < room)
        digits.insert(0, static_cast<std::size_t>(room) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

std::string PadZerosLeft(std::string_view text, int width)
{
    std::string out{text};
    // Compared as int, so a negative width adds nothing; as an unsigned size it would be huge.
    if (static_cast<int>(out.size()) < width)
        out.insert(0, static_cast<std::size_t>(width) - out.size(), '0');
    return out;
}

} // namespace zel
