#pragma once

// A small reader of EMV merchant-presented payloads (the BR Code of a PIX
// charge), independent of the builder in payments/pix: it walks the
// "TT LL value" fields, checks the final CRC-16/CCITT-FALSE field and reads
// the templates the builder fills. The system itself never parses a BR
// Code; the tests and the fuzz target use this to check what it builds.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zel::testing {

/// The length of a field counts characters: a well-formed UTF-8 sequence
/// (no overlong form, surrogate or value past U+10FFFF) is one, and so is
/// any other byte (a decoder shows each as one replacement character).
inline std::size_t brCodeCharacterBytes(std::string_view text, std::size_t pos)
{
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    char32_t cp = b0;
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
        return 1;
    }
    if (pos + length > text.size())
        return 1;
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[pos + k]);
        if ((b & 0xC0) != 0x80)
            return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 1;
    return length;
}

inline std::uint16_t brCodeCrc16(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

struct BrCodeFields {
    /// Field id to value, in the order read (ids ascend in a valid list).
    std::map<int, std::string> fields;
    /// Why the text is not a valid list; empty when it is.
    std::string error;
};

/// Reads one TLV list: two-digit id, two-digit length in characters, value.
inline BrCodeFields readBrCodeList(std::string_view text)
{
    BrCodeFields out;
    std::size_t pos = 0;
    int lastId = -1;
    const auto digits = [&](std::size_t at) {
        return at + 4 <= text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
               std::isdigit(static_cast<unsigned char>(text[at + 1])) &&
               std::isdigit(static_cast<unsigned char>(text[at + 2])) &&
               std::isdigit(static_cast<unsigned char>(text[at + 3]));
    };
    while (pos < text.size()) {
        if (!digits(pos)) {
            out.error = "field header is not four digits at byte " + std::to_string(pos);
            return out;
        }
        const int id = (text[pos] - '0') * 10 + (text[pos + 1] - '0');
        const int length = (text[pos + 2] - '0') * 10 + (text[pos + 3] - '0');
        pos += 4;
        if (id <= lastId) {
            out.error = "field " + std::to_string(id) + " out of order";
            return out;
        }
        lastId = id;
        const std::size_t start = pos;
        for (int i = 0; i < length; ++i) {
            if (pos >= text.size()) {
                out.error = "field " + std::to_string(id) + " runs past the end";
                return out;
            }
            pos += brCodeCharacterBytes(text, pos);
        }
        if (length == 0) {
            out.error = "field " + std::to_string(id) + " is empty";
            return out;
        }
        out.fields[id] = std::string(text.substr(start, pos - start));
    }
    return out;
}

/// Reads a whole payload: the list, its CRC (field 63, last, four upper-case
/// hex digits over everything up to and including "6304") and the nested
/// templates 26 and 62, which must be lists themselves.
inline BrCodeFields readBrCode(std::string_view payload)
{
    BrCodeFields out = readBrCodeList(payload);
    if (!out.error.empty())
        return out;
    if (payload.size() < 8 || payload.substr(payload.size() - 8, 4) != "6304" || !out.fields.count(63) ||
        out.fields.rbegin()->first != 63) {
        out.error = "no CRC field at the end";
        return out;
    }
    const std::string_view crc = payload.substr(payload.size() - 4);
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::uint16_t expected = brCodeCrc16(payload.substr(0, payload.size() - 4));
    std::string wanted(4, '0');
    for (int i = 0; i < 4; ++i)
        wanted[3 - i] = hex[(expected >> (4 * i)) & 0xF];
    if (crc != wanted) {
        out.error = "CRC " + std::string(crc) + " instead of " + wanted;
        return out;
    }
    for (int id : {26, 62}) {
        const auto it = out.fields.find(id);
        if (it == out.fields.end())
            continue;
        const BrCodeFields inner = readBrCodeList(it->second);
        if (!inner.error.empty()) {
            out.error = "template " + std::to_string(id) + ": " + inner.error;
            return out;
        }
    }
    return out;
}

} // namespace zel::testing
