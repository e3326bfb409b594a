/*
 * Scrambles text by inverting chosen bits of each character up to code 255. The positions in
 * CriptBinSettings, which setPositions can read from a list, are turned by mask into one byte that
 * CriptBin applies to the decoded characters.
 */
#include "invoice_service/cript_bin.h"

#include "common/util/cp1252.h"

namespace zel::cobrel {

namespace {

constexpr int kBitsPerCharacter = 8;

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
    // Using <= gives a trailing comma or an empty text one last empty item, which is refused
    // below.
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
    // Stored only once the whole list has parsed, so a refused list leaves the old positions.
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
        const std::size_t start = pos;
        // Decoding moves pos past the character, so the bytes from start to pos can be copied
        // unchanged.
        const char32_t code = DecodeUtf8Char(text, pos);
        if (code == kInvalidCodePoint || code > 0xFF) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        // With mask 0x1F, "A" (0x41) becomes "^" (0x5E), and a second pass brings "A" back.
        const char32_t scrambled = code ^ mask;
        if (scrambled == 0)
            out += settings.replacement;
        else
            AppendUtf8(out, scrambled);
    }
    return out;
}

} // namespace zel::cobrel
