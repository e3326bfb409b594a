/*
 * Checks that CriptBin works on characters rather than bytes: a UTF-8 character up to 0xFF is
 * XORed with a mask built from the settings, so a second pass restores it. The character equal to
 * the mask would become zero and is given the replacement instead.
 */
#include "invoice_service/cript_bin.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::cobrel;

// UTF-8 for one code up to 0xFF: 0xE7 gives the two bytes 0xC3 0xA7.
std::string latin1(unsigned code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

TEST(CriptBin, EmptyTextIsEmpty)
{
    EXPECT_EQ(CriptBin(""), "");
}

TEST(CriptBin, ScramblesWithTheDefaultPositions)
{
    // Positions 4 to 8 inverted: '1' (00110001) becomes 00101110 '.'.
    EXPECT_EQ(CriptBinSettings{}.mask(), 0x1F);
    EXPECT_EQ(CriptBin("1234"), ".-,+");
    EXPECT_EQ(CriptBin("minhasenha"), "rvqw~lzqw~");
}

TEST(CriptBin, TwiceGivesBackEveryCharacterButTheMask)
{
    const CriptBinSettings settings;
    // Starts at 1 because 0 would turn into the mask itself, which does not come back.
    for (unsigned code = 1; code <= 0xFF; ++code) {
        const std::string c = latin1(code);
        if (code == settings.mask()) {
            EXPECT_EQ(CriptBin(c), std::string(1, settings.replacement));
            continue;
        }
        const std::string once = CriptBin(c);
        EXPECT_NE(once, c) << code;
        EXPECT_EQ(CriptBin(once), c) << code;
    }
    const std::string password = "Senha do Certificado: ção/2025";
    EXPECT_EQ(CriptBin(CriptBin(password)), password);
}

TEST(CriptBin, OtherPositionsAndReplacementFromSettings)
{
    CriptBinSettings settings;
    ASSERT_TRUE(settings.setPositions(" 1, 8 "));
    settings.replacement = '#';
    // Position 1 is the highest bit and 8 the lowest: 0x80 | 0x01 = 0x81.
    EXPECT_EQ(settings.mask(), 0x81);
    EXPECT_EQ(CriptBin("A", settings), latin1('A' ^ 0x81));
    EXPECT_EQ(CriptBin(latin1(0x81), settings), "#");
    for (const char *bad : {"", "0", "9", "1,,2", "a", "1;2"}) {
        EXPECT_FALSE(settings.setPositions(bad)) << bad;
        // A refused list leaves the earlier mask in force.
        EXPECT_EQ(settings.mask(), 0x81) << bad;
    }
}

TEST(CriptBin, CharactersBeyond255AndBrokenBytesPassUnchanged)
{
    EXPECT_EQ(CriptBin("\xE2\x82\xAC"), "\xE2\x82\xAC");  // the euro sign
    EXPECT_EQ(CriptBin("\xC3"), "\xC3");
}

} // namespace
