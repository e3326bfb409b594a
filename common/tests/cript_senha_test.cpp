/*
 * Pins down a reversible password scrambling that inverts chosen bits of each character, and the
 * bit and hex string helpers next to it. The result is compared with a second, slower computation
 * that works on a string of binary digits, so two independent routes have to agree for the codes 1
 * to 255. The remaining tests cover other bit positions, a different replacement for code 0, input
 * that is left alone, and long text.
 */
#include "common/util/cript_senha.h"

#include "common/util/cp1252.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;

// The result is UTF-8, so a code from 0x80 up takes two bytes: 0xE7 becomes C3 A7.
std::string latin1(unsigned code)
{
    std::string out;
    AppendUtf8(out, code);
    return out;
}

// The unscrambling written out as its bit-string steps: the bit string of
// the text, every even position inverted, back to hex, two digits a
// character, code 0 written "U".
std::string unscrambleByBitString(std::string_view text)
{
    std::string bits = StrToBinStr(text);
    // Index 1 is position 2 counted from the left. A character gives eight digits, so the same
    // four bits are inverted in each one.
    for (std::size_t i = 1; i < bits.size(); i += 2)
        bits[i] = bits[i] == '1' ? '0' : '1';
    const std::string hex = BinStrToHexStr(bits);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const unsigned code = static_cast<unsigned>(std::stoul(hex.substr(i, 2), nullptr, 16));
        if (code == 0)
            out += 'U';
        else
            AppendUtf8(out, code);
    }
    return out;
}

TEST(CriptSenha, BitAndHexStrings)
{
    EXPECT_EQ(StrToBinStr("abc"), "011000010110001001100011");
    EXPECT_EQ(StrToBinStr(""), "");
    EXPECT_EQ(StrToBinStr(latin1(0xE7)), "11100111");
    // A code above 255 takes more than two hex digits.
    EXPECT_EQ(StrToBinStr("\xE2\x82\xAC"), "0010000010101100");
    EXPECT_EQ(BinStrToHexStr("011000010110001001100011"), "616263");
    EXPECT_EQ(BinStrToHexStr("1111000010100101"), "F0A5");
    EXPECT_EQ(BinStrToHexStr(""), "");
    // The é counts as its character code E9, not as its two UTF-8 bytes.
    EXPECT_EQ(BinStrToHexStr(StrToBinStr("Zé9")), "5AE939");
}

TEST(CriptSenha, EmptyTextIsEmpty)
{
    EXPECT_EQ(DecriptSenha(""), "");
    EXPECT_EQ(CriptSenha(""), "");
}

TEST(CriptSenha, InvertsEveryEvenPositionByDefault)
{
    // 'a' (01100001) becomes 00110100 '4'.
    EXPECT_EQ(CriptSenhaSettings{}.mask(), 0x55);
    EXPECT_EQ(DecriptSenha("abc"), "476");
    // '1' is 0x31, and 0x31 ^ 0x55 = 0x64, which is 'd'.
    EXPECT_EQ(DecriptSenha("1234"), "dgfa");
    EXPECT_EQ(CriptSenha("minhasenha"), "8<;=4&0;=4");
}

TEST(CriptSenha, EveryCharacterAgreesWithTheBitStringStepsAndComesBack)
{
    for (unsigned code = 1; code <= 0xFF; ++code) {
        const std::string c = latin1(code);
        const std::string scrambled = CriptSenha(c);
        EXPECT_EQ(DecriptSenha(c), unscrambleByBitString(c)) << code;
        EXPECT_EQ(DecriptSenha(scrambled), c) << code;
    }
    // 'U' is the one character that scrambles to code 0; it is written as
    // "U" and still unscrambles to "U".
    EXPECT_EQ(CriptSenha("U"), "U");
    // Code 0 inverts to 0x55, which is 'U' itself, so both spellings end at the same character.
    EXPECT_EQ(unscrambleByBitString(std::string(1, '\0')), "U");
    EXPECT_EQ(DecriptSenha(std::string(1, '\0')), "U");
    const std::string password = "Senha do Certificado: ção/2025 UUU";
    EXPECT_EQ(DecriptSenha(CriptSenha(password)), password);
    EXPECT_EQ(DecriptSenha(password), unscrambleByBitString(password));
}

TEST(CriptSenha, OtherPositionsAndReplacementFromSettings)
{
    CriptSenhaSettings settings;
    ASSERT_TRUE(settings.setPositions(" 1, 8 "));
    settings.replacement = '#';
    // Position 1 is the highest bit (0x80) and position 8 the lowest (0x01), together 0x81.
    EXPECT_EQ(settings.mask(), 0x81);
    EXPECT_EQ(DecriptSenha("A", settings), latin1('A' ^ 0x81));
    EXPECT_EQ(DecriptSenha(latin1(0x81), settings), "#");
    // A refused list must leave the earlier positions in force, so the mask is checked after each
    // one.
    for (const char *bad : {"", "0", "9", "1,,2", "a", "1;2"}) {
        EXPECT_FALSE(settings.setPositions(bad)) << bad;
        EXPECT_EQ(settings.mask(), 0x81) << bad;
    }
}

TEST(CriptSenha, CharactersBeyond255AndBrokenBytesPassUnchanged)
{
    EXPECT_EQ(DecriptSenha("\xE2\x82\xAC"), "\xE2\x82\xAC");  // the euro sign
    EXPECT_EQ(DecriptSenha("\xC3"), "\xC3");
}

TEST(CriptSenha, LongPasswordsHaveNoLimit)
{
    // 'k' (0x6B) scrambles to '>' (0x3E), again a single byte, so the sizes can be compared
    // directly.
    const std::string clear(20000, 'k');
    const std::string scrambled = CriptSenha(clear);
    EXPECT_EQ(scrambled.size(), clear.size());
    EXPECT_EQ(DecriptSenha(scrambled), clear);
}

} // namespace
