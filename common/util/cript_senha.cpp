/*
 * Scrambles and unscrambles certificate passwords by inverting chosen bits of each character, and
 * converts text to bit strings and bit strings to hex. The settings' position list is folded into
 * one byte, which DecriptSenha applies by exclusive or to each decoded code point up to 0xFF.
 * CriptSenha runs the same routine, so both sides must use equal settings.
 */
#include "common/util/cript_senha.h"

#include "common/util/cp1252.h"

namespace zel {

namespace {

constexpr int kBitsPerCharacter = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

} // namespace

std::uint8_t CriptSenhaSettings::mask() const
{
    unsigned value = 0;
    // Position 1 is the top bit, so 2,4,6,8 set 0x40, 0x10, 0x04 and 0x01, together 0x55. The OR
    // makes a repeated position harmless, and positions outside 1 to 8 are ignored because the
    // public list can be filled without setPositions.
    for (int position : positions)
        if (position >= 1 && position <= kBitsPerCharacter)
            value |= 1u << (kBitsPerCharacter - position);
    return static_cast<std::uint8_t>(value);
}

bool CriptSenhaSettings::setPositions(std::string_view text)
{
    std::vector<int> parsed;
    std::size_t start = 0;
    // The <= gives an empty text or a trailing comma one last empty item, which the size test
    // below then refuses.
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
    // Assigned after the whole list has parsed, so a refused text leaves the old positions in
    // place.
    positions = std::move(parsed);
    return true;
}

std::string StrToBinStr(std::string_view text)
{
    std::string bits;
    bits.reserve(text.size() * kBitsPerCharacter);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        char32_t code = DecodeUtf8Char(text, pos);
        if (code == kInvalidCodePoint)
            code = static_cast<unsigned char>(text[start]);
        // Hex digits of the code, at least two, most significant first.
        std::string hex;
        // The minimum of two digits keeps leading zeros: code 0x0A gives "0A" and code 0 gives
        // "00", so codes below 256 take exactly eight bits.
        for (char32_t rest = code; rest != 0 || hex.size() < 2; rest >>= 4)
            hex.insert(hex.begin(), kHexDigits[rest & 0xF]);
        for (char digit : hex) {
            const int value = static_cast<int>(std::string_view(kHexDigits).find(digit));
            for (int bit = 3; bit >= 0; --bit)
                bits += ((value >> bit) & 1) ? '1' : '0';
        }
    }
    return bits;
}

std::string BinStrToHexStr(std::string_view bits)
{
    std::string hex;
    hex.reserve((bits.size() + 3) / 4);
    for (std::size_t group = 0; group < bits.size(); group += 4) {
        int value = 0;
        // Runs over four places even when the bits end sooner, the absent ones counting as 0:
        // "11111" gives "F8".
        for (std::size_t i = group; i < group + 4; ++i)
            value = (value << 1) | (i < bits.size() && bits[i] == '1' ? 1 : 0);
        hex += kHexDigits[value];
    }
    return hex;
}

std::string DecriptSenha(std::string_view scrambled, const CriptSenhaSettings &settings)
{
    // Inverting fixed binary digits of each character's eight-digit code is
    // an exclusive or with one byte, the same for every character; this is
    // the bit-string walk done a character at a time.
    const std::uint8_t mask = settings.mask();
    std::string out;
    out.reserve(scrambled.size());
    std::size_t pos = 0;
    while (pos < scrambled.size()) {
        const std::size_t start = pos;
        const char32_t code = DecodeUtf8Char(scrambled, pos);
        if (code == kInvalidCodePoint || code > 0xFF) {
            // Copies the bytes just consumed: the full sequence of a character above 0xFF, or the
            // single byte of a broken one.
            out.append(scrambled.substr(start, pos - start));
            continue;
        }
        // With the default mask "a" (0x61) becomes 0x34, "4", and "4" becomes "a" again. A result
        // of 0x80 or more takes two bytes in UTF-8, so the byte length may change.
        const char32_t flipped = code ^ mask;
        if (flipped == 0)
            out += settings.replacement;
        else
            AppendUtf8(out, flipped);
    }
    return out;
}

std::string CriptSenha(std::string_view clear, const CriptSenhaSettings &settings)
{
    return DecriptSenha(clear, settings);
}

} // namespace zel
