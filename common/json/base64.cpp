/*
 * Adapts the shared Base64 encoder to byte buffers and can cut its flat output into MIME lines.
 */
#include "common/json/base64.h"

#include "common/util/base64.h"

namespace zel::json {

namespace {
constexpr std::size_t kMimeLine = 76;
} // namespace

std::string Base64Encode(const std::uint8_t *data, std::size_t size)
{
    return EncodeBase64(std::string_view{reinterpret_cast<const char *>(data), size});
}

std::string Base64EncodeLines(const std::uint8_t *data, std::size_t size)
{
    const std::string flat = Base64Encode(data, size);
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += kMimeLine) {
        // Breaks go between lines only: 100 characters give 76, CR LF, 24.
        if (i)
            out += "\r\n";
        out += flat.substr(i, kMimeLine);
    }
    return out;
}

} // namespace zel::json
