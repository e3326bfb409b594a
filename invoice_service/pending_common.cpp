/*
 * Rounds decimal values half away from zero and decodes base64 text, keeping no state between
 * calls.
 */
#include "invoice_service/pending_common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel::cobrel::pending {

double RoundValue(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    char text[64];
    // Fifteen digits drop binary noise: 1.005 * 100 is 100.49999999999999, prints as 100.5 and
    // ends as 1.01.
    std::snprintf(text, sizeof text, "%.15g", value * scale);
    const double scaled = std::strtod(text, nullptr);
    return std::round(scaled) / scale;
}

std::string DecodeBase64(std::string_view text)
{
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const auto pos = kAlphabet.find(c);
        // Padding and line breaks are skipped, not rejected: "TQ==" yields 12 bits, so one byte,
        // M, and four bits dropped.
        if (pos == std::string_view::npos)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace zel::cobrel::pending
