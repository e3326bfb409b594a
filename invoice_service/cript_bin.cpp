#include "invoice_service/cript_bin.h"

namespace zel::cobrel {

namespace {

constexpr int kBitsPerCharacter = 8;

/// Length of the UTF-8 sequence that starts at text[pos] and its code
/// point; 0 when the bytes there are not a valid sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t pos, char32_t &code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (pos + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    return length;
}

void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        // Scrambled codes stay below 256: two bytes at most.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::uint8_t CriptBinSettings::mask() const
{
    unsigned value = 0;
    for (int position : positions)
        if (position >= 1 && position <= kBitsPerCharacter)
            value |= 1u << (kBitsPerCharacter - position);
    return static_cast<std::uint8_t>(value);
}

bool CriptBinSettings::setPositions(std::string_view text)
{
    std::vector<int> parsed;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (item.size() != 1 || item[0] < '1' || item[0] > '0' + kBitsPerCharacter)
            return false;
        parsed.push_back(item[0] - '0');
        start = end + 1;
    }
    positions = std::move(parsed);
    return true;
}

std::string CriptBin(std::string_view text, const CriptBinSettings &settings)
{
    // Inverting fixed binary digits of each character's eight-digit code is
    // an exclusive or with one byte, the same for every character.
    const std::uint8_t mask = settings.mask();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t code = 0;
        const std::size_t length = decodeUtf8(text, pos, code);
        if (length == 0) {
            out += text[pos++];
            continue;
        }
        if (code > 0xFF) {
            out.append(text.substr(pos, length));
        } else {
            const char32_t scrambled = code ^ mask;
            if (scrambled == 0)
                out += settings.replacement;
            else
                appendUtf8(out, scrambled);
        }
        pos += length;
    }
    return out;
}

} // namespace zel::cobrel
