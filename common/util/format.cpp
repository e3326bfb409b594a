/*
 * Expands printf-style directives against a list of typed arguments. FormatV walks the format
 * once, copying plain characters; for a directive it reads the flag, width and precision, takes
 * the next argument, turns it into text according to the directive's letter and pads the result.
 * Width is applied by pad and not by snprintf, so text and numbers share one rule. Malformed input
 * ends in one exception that quotes the whole format.
 */
#include "common/util/format.h"

#include <cstdio>
#include <stdexcept>

namespace zel {

namespace {

[[noreturn]] void badFormat(std::string_view format)
{
    throw std::invalid_argument("Format '" + std::string{format} + "' invalid or incompatible with argument");
}

std::string pad(std::string text, bool left, int width)
{
    if (static_cast<int>(text.size()) < width) {
        const std::size_t n = static_cast<std::size_t>(width) - text.size();
        if (left)
            text.append(n, ' ');
        else
            text.insert(0, n, ' ');
    }
    return text;
}

std::string formatNumber(const char *spec, double d)
{
    // Holds the longest result: 309 digits before the point, the point, 100 decimals and a sign
    // make 411 characters.
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, spec, d);
    return n < 0 ? std::string{} : std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

} // namespace

std::string FormatV(std::string_view format, std::span<const FormatArg> args)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= format.size())
            badFormat(format);
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        if (format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        // The cap is applied at each digit, so a long run of digits cannot overflow int: %99999d
        // pads to 1000.
        while (i < format.size() && format[i] >= '0' && format[i] <= '9')
            width = std::min(width * 10 + (format[i++] - '0'), 1000);
        // -1 means no precision was given. A bare point gives 0, so a text argument comes out
        // empty under %.s and whole under %s.
        int precision = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            precision = 0;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9')
                precision = std::min(precision * 10 + (format[i++] - '0'), 100);
        }
        // Must come before the two reads below: a format that ends inside a directive, such as %5,
        // or has more directives than arguments throws here. Arguments left over are ignored.
        if (i >= format.size() || next >= args.size())
            badFormat(format);
        const char kind = format[i];
        const auto &value = args[next++].value();
        std::string piece;
        switch (kind) {
        case 's':
            if (const auto *text = std::get_if<std::string>(&value))
                piece = precision >= 0 ? text->substr(0, static_cast<std::size_t>(precision)) : *text;
            else if (const auto *n = std::get_if<std::int64_t>(&value))
                piece = std::to_string(*n);
            else
                piece = formatNumber("%.15g", std::get<double>(value));
            break;
        case 'd':
        case 'u':
        case 'x':
        case 'X': {
            const auto *n = std::get_if<std::int64_t>(&value);
            if (!n)
                badFormat(format);
            char buffer[32];
            const char *spec = kind == 'x' ? "%llx" : kind == 'X' ? "%llX" : "%lld";
            std::snprintf(buffer, sizeof buffer, spec, static_cast<long long>(*n));
            piece = buffer;
            // Precision is the least number of digits, not counting the sign: -5 under %.3d is
            // split into "-" and "5", filled to "005" and joined as "-005".
            if (precision > 0) {
                const bool negative = piece[0] == '-';
                std::string digits = negative ? piece.substr(1) : piece;
                if (static_cast<int>(digits.size()) < precision)
                    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
                piece = negative ? "-" + digits : digits;
            }
            break;
        }
        case 'f':
        case 'g':
        case 'e': {
            double d;
            if (const auto *n = std::get_if<std::int64_t>(&value))
                d = static_cast<double>(*n);
            else if (const auto *f = std::get_if<double>(&value))
                d = *f;
            else
                badFormat(format);
            // Only the precision goes into the spec. 3.14159 under %8.2f is printed with %.2f as
            // "3.14", and pad then puts four blanks before it.
            const std::string spec = "%." + std::to_string(precision >= 0 ? precision : kind == 'g' ? 15 : 2) + kind;
            piece = formatNumber(spec.c_str(), d);
            break;
        }
        default:
            badFormat(format);
        }
        out += pad(std::move(piece), left, width);
    }
    return out;
}

} // namespace zel
