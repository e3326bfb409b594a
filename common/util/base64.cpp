/*
 * Turns bytes into Base64 text and back, working through 24-bit groups that hold three bytes or
 * four characters. Encoding pads the last group with '='; decoding skips whatever is outside the
 * alphabet and takes a short last group with or without padding. DecodeBase64Str adds a conversion
 * from Windows-1252 to UTF-8 on top of the raw decoder.
 */
#include "common/util/base64.h"

#include "common/util/cp1252.h"
#include "common/util/text.h"

namespace zel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet, so the two must change together. DecodeBase64 skips characters that
// give -1, '=' and line breaks among them.
int sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the unsigned casts a byte such as 0xE7 could be sign-extended and spoil the
        // higher bits.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // One leftover byte fills two characters and two left over fill three: "f" gives "Zg==",
        // "fo" gives "Zm8=".
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string DecodeBase64(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    unsigned acc = 0;
    int pending = 0;
    for (const char ch : text) {
        const int v = sextet(static_cast<unsigned char>(ch));
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++pending == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            pending = 0;
        }
    }
    // Three characters hold 18 bits: two bytes and two spare bits. Two hold 12: "QQ" gives 'A' and
    // drops four. A single one yields nothing.
    if (pending == 3) {
        acc <<= 6;
        out += static_cast<char>((acc >> 16) & 0xFF);
        out += static_cast<char>((acc >> 8) & 0xFF);
    } else if (pending == 2) {
        acc <<= 12;
        out += static_cast<char>((acc >> 16) & 0xFF);
    }
    return out;
}

std::string DecodeBase64Str(std::string_view text, bool trim)
{
    // Conversion comes before trimming, so Trim sees UTF-8. For binary content call DecodeBase64,
    // since this rewrites bytes above 0x7F.
    std::string decoded = Cp1252ToUtf8(DecodeBase64(text));
    return trim ? Trim(decoded) : decoded;
}

} // namespace zel
