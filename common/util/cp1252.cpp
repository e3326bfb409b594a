/*
 * Converts text between UTF-8, Windows-1252 and 7-bit ASCII, one code point at a time. The UTF-8
 * readers loop over DecodeUtf8Char, which moves the index forward by at least one byte on each
 * call, so they end on broken input too. Cp1252ByteOf and Cp1252ToUtf8 share the kHigh table, one
 * searching it by code point and the other indexing it by byte, which keeps the two directions
 * consistent.
 */
#include "common/util/cp1252.h"

#include <array>
#include <cstdint>

namespace zel {

namespace {

// Code points of the bytes 0x80..0x9F; the rest equal their byte value.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

// Requires i < text.size(), since the lead byte is read without a check; the callers' loop
// conditions ensure it.
char32_t DecodeUtf8Char(std::string_view text, std::size_t &i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return kInvalidCodePoint;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // never reads past it.
    if (i + static_cast<std::size_t>(length) > text.size()) {
        ++i;
        return kInvalidCodePoint;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Skips the lead byte alone, so a valid character after it survives: C3 41 gives one
            // invalid code point and then "A".
            ++i;
            return kInvalidCodePoint;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below the
    // 0x80 required of two bytes, and is refused as overlong.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kInvalidCodePoint;
    }
    i += static_cast<std::size_t>(length);
    return cp;
}

// Does no range check, so kInvalidCodePoint must be filtered out before the call.
void AppendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int Cp1252ByteOf(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // Code points 0x80 to 0x9F must go through the table too: 0x81 is found at index 1 and gives
    // byte 0x81, while 0x85 is absent and gives -1, because byte 0x85 stands for 0x2026.
    for (std::size_t k = 0; k < kHigh.size(); ++k) {
        if (kHigh[k] == cp)
            return static_cast<int>(0x80 + k);
    }
    return -1;
}

std::string Utf8ToCp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8Char(utf8, i);
        const int b = cp == kInvalidCodePoint ? -1 : Cp1252ByteOf(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view cp1252)
{
    std::string out;
    out.reserve(cp1252.size() + cp1252.size() / 8);
    for (const char c : cp1252) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80)
            out += c;
        else
            AppendUtf8(out, b < 0xA0 ? kHigh[b - 0x80] : static_cast<char32_t>(b));
    }
    return out;
}

std::string Utf8ToAscii7(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8Char(utf8, i);
        out += cp < 0x80 ? static_cast<char>(cp) : '?';
    }
    return out;
}

} // namespace zel
