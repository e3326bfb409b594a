#include "common/json/base64.h"

namespace zel::json {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kMimeLine = 76;
} // namespace

std::string Base64Encode(const std::uint8_t *data, std::size_t size)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t b0 = data[i];
        const std::uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const std::uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[v & 63] : '=';
    }
    return out;
}

std::string Base64EncodeLines(const std::uint8_t *data, std::size_t size)
{
    const std::string flat = Base64Encode(data, size);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += kMimeLine) {
        if (i)
            out += "\r\n";
        out += flat.substr(i, kMimeLine);
    }
    return out;
}

} // namespace zel::json
