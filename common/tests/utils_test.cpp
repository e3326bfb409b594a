/*
 * Checks the text, number, date and encoding helpers, two process-wide switches and program
 * launching against fixed inputs and exact results. Much of it is tables of cases, where the odd
 * rows pin rules callers can lean on: what is dropped, clamped, replaced or refused with an
 * exception. The tests share no fixture. Switches changes state that belongs to the whole process
 * and puts it back, and ExecProgram starts a real child that reports through a file in a temporary
 * folder.
 */
#include "common/util/base64.h"
#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/format.h"
#include "common/util/numbers.h"
#include "common/util/process.h"
#include "common/util/switches.h"
#include "common/util/text.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

TEST(Numbers, RoundValueHalfAwayFromZeroAfterBinaryCorrection)
{
    // Negative decimals round to the left of the point: 1234.5 with -1 gives 1230.
    struct Case { double value; int decimals; double expected; };
    // 1.005 and 2.675 are stored slightly below their written value, so plain scaling and rounding
    // could give 1.00 and 2.67. The expected 1.01 and 2.68 need a small correction first. That
    // correction also lifts 100.49999999999999 to 101, and the negative rows show ties going away
    // from zero.
    const Case cases[] = {
        {1.005, 2, 1.01},   {2.675, 2, 2.68},     {-2.5, 0, -3},       {2.5, 0, 3},
        {-1.005, 2, -1.01}, {100.49999999999999, 0, 101}, {1.2344, 3, 1.234}, {8.991, 2, 8.99},
        {12.34 / 9.99, 3, 1.235}, {0.1234565, 6, 0.123457}, {1234.5, -1, 1230}, {0, 2, 0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(zel::RoundValue(c.value, c.decimals), c.expected) << c.value << " @" << c.decimals;
}

TEST(Numbers, TruncValueCutsTowardsZeroWithoutLosingACent)
{
    // The sign runs opposite to RoundValue's decimals: power -2 keeps two decimals, and power 1
    // cuts to tens, so 1234.5 gives 1230.
    struct Case { double value; std::int8_t power; double expected; };
    // In binary 4.35 * 100 comes to 434.99999999999994, and a bare cut would return 4.34. The rows
    // 19.99, 0.29 and 4.35 hold the cent, while 19.999 must still fall to 19.99.
    const Case cases[] = {
        {19.99, -2, 19.99}, {19.999, -2, 19.99}, {0.29, -2, 0.29}, {4.35, -2, 4.35},
        {-1.239, -2, -1.23}, {1234.5, 1, 1230},  {7.0, 0, 7},      {1.0049, -2, 1.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(zel::TruncValue(c.value, c.power), c.expected) << c.value;
}

TEST(Text, MasksDigitsAndPadding)
{
    EXPECT_EQ(zel::ApplyMask("###.###.###-##", "12345678901"), "123.456.789-01");
    // A literal is written just when another character follows it, so a short input ends at its
    // last digit.
    EXPECT_EQ(zel::ApplyMask("###.###.###-##", "1234"), "123.4");
    // For the same reason the closing bracket is missing once the digits run out.
    EXPECT_EQ(zel::ApplyMask("(##)", "12"), "(12");
    // Text that already carries the mask comes out unchanged, so masking twice does no harm.
    EXPECT_EQ(zel::ApplyMask("##.###.###/####-##", "11.222.333/0001-81"), "11.222.333/0001-81");
    EXPECT_EQ(zel::ApplyMask("##", "1234"), "12");
    EXPECT_EQ(zel::RemoveMaskChars("(11) 2.2/3-4,5"), "1122345");
    EXPECT_EQ(zel::OnlyDigits("a1b2-3"), "123");
    EXPECT_TRUE(zel::IsBlank(" \t\r\n"));
    EXPECT_TRUE(zel::IsBlank(""));
    EXPECT_FALSE(zel::IsBlank(" a "));
    EXPECT_EQ(zel::IntToStrZeros(3, 12345), "12345");
    EXPECT_EQ(zel::IntToStrZeros(2, 0), "00");
    // The width is a minimum that counts the minus sign: -5 in width 3 has one zero, and 12345
    // above is not cut.
    EXPECT_EQ(zel::IntToStrZeros(3, -5), "-05");
    EXPECT_EQ(zel::IntToStrZeros(3, 5), "005");
    // The magnitude of INT64_MIN does not fit in a signed 64-bit integer, so negating the value to
    // get its digits would overflow.
    EXPECT_EQ(zel::IntToStrZeros(2, INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(zel::PadZerosLeft("123", 7), "0000123");
    EXPECT_EQ(zel::PadZerosLeft("12345678", 7), "12345678");
}

TEST(Text, IsIntegerNeverThrows)
{
    // Leading blanks, a sign and both hexadecimal prefixes are accepted, up to the exact limits of
    // a signed 64-bit integer.
    for (const char *yes : {"0", "-12", "+7", "  42", "9223372036854775807", "-9223372036854775808", "$FF", "0x1a"})
        EXPECT_TRUE(zel::IsInteger(yes)) << yes;
    // Trailing blanks are refused although leading ones pass, as are one step beyond either 64-bit
    // limit and a prefix without digits.
    for (const char *no : {"", "-", "abc", "1.5", "12 ", "9223372036854775808", "-9223372036854775809", "0x"})
        EXPECT_FALSE(zel::IsInteger(no)) << no;
}

TEST(Base64, LenientDecodingAndEncoding)
{
    EXPECT_EQ(zel::DecodeBase64("QUJD"), "ABC");
    EXPECT_EQ(zel::DecodeBase64("QUI="), "AB");
    EXPECT_EQ(zel::DecodeBase64("QQ"), "A");
    // One character carries six bits, less than a byte, so nothing comes out.
    EXPECT_EQ(zel::DecodeBase64("Q"), "");
    EXPECT_EQ(zel::DecodeBase64("QU\r\nJD"), "ABC");
    EXPECT_EQ(zel::DecodeBase64("!!*"), "");
    // RFC 4648 vectors.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto &[plain, encoded] : vectors) {
        EXPECT_EQ(zel::EncodeBase64(plain), encoded);
        EXPECT_EQ(zel::DecodeBase64(encoded), plain);
    }
    // Windows-1252 bytes come back as UTF-8; trim removes blanks and controls.
    EXPECT_EQ(zel::DecodeBase64Str(zel::EncodeBase64(" a\xE7\xE3o\r\n"), true), "ação");
    EXPECT_EQ(zel::DecodeBase64Str(zel::EncodeBase64(" x "), false), " x ");
}

TEST(Cp1252, EveryByteRoundTripsAndUnmappableBecomesQuestionMark)
{
    // The string holds the zero byte and the five bytes Windows-1252 leaves undefined, so those
    // too need a reversible mapping.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(zel::Utf8ToCp1252(zel::Cp1252ToUtf8(all)), all);
    EXPECT_EQ(zel::Cp1252ToUtf8("\x80\x8A\x9F\xE7\xFF"), "€ŠŸçÿ");
    EXPECT_EQ(zel::Utf8ToCp1252("R$ 1,00 – “ok” ç"), "R$ 1,00 \x96 \x93ok\x94 \xE7");
    // One question mark stands for a whole character, not for each of its three or four UTF-8
    // bytes.
    EXPECT_EQ(zel::Utf8ToCp1252("日本 🙂"), "?? ?");
    EXPECT_EQ(zel::Utf8ToCp1252("a\xC3"), "a?");          // cut sequence
    EXPECT_EQ(zel::Utf8ToCp1252("\xC0\xAF"), "??");        // overlong
    EXPECT_EQ(zel::Utf8ToAscii7("consulta_ç;{}"), "consulta_?;{}");
}

TEST(DateHelpers, FormatParseAndDateFromDay)
{
    // A moment is a day number plus a fraction of a day. The 45 milliseconds must survive that
    // sum, and nn means minutes because mm is the month.
    const double when = zel::EncodeDate(2026, 3, 5) + zel::EncodeTime(7, 8, 9, 45);
    EXPECT_EQ(zel::FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", when), "05/03/2026 07:08:09.045");
    EXPECT_EQ(zel::FormatDateTime("d_m_yy", when), "5_3_26");
    double parsed = 0;
    EXPECT_TRUE(zel::TryStrToDate("5/3/2026", parsed));
    EXPECT_EQ(parsed, zel::EncodeDate(2026, 3, 5));
    EXPECT_FALSE(zel::TryStrToDate("31/04/2026", parsed));
    EXPECT_FALSE(zel::TryStrToDate("1/1/2026x", parsed));

    // The day comes from the text, month and year from the reference date. A day past the month's
    // end is clamped: "31" gives 29 in February 2024 and 28 in 2023. The reference day is 10, and
    // "05" still stays in the same month.
    struct Case { const char *day; int year, month; int expectedDay; };
    const Case cases[] = {{"31", 2024, 2, 29}, {"31", 2023, 2, 28}, {"31", 2026, 4, 30}, {"05", 2026, 1, 5},
                          {"30", 2025, 2, 28}, {"1", 2026, 12, 1}};
    for (const auto &c : cases) {
        const zel::TDate got = zel::DateFromDay(c.day, zel::TDate{zel::EncodeDate(c.year, c.month, 10)});
        EXPECT_EQ(got.value, zel::EncodeDate(c.year, c.month, c.expectedDay)) << c.day << " " << c.month;
    }
    EXPECT_THROW(zel::DateFromDay("xx", zel::TDate{zel::EncodeDate(2026, 1, 1)}), std::invalid_argument);
    // Clamping is for days that some month has; 45 is an error, not the last day.
    EXPECT_THROW(zel::DateFromDay("45", zel::TDate{zel::EncodeDate(2026, 1, 1)}), std::invalid_argument);
}

TEST(Format, DirectivesAndErrors)
{
    EXPECT_EQ(zel::Format("%s=%d (%5.2f) %x %-3s| %3d %%", "a", -12, 3.14159, 255, "b", 7), "a=-12 ( 3.14) ff b  |   7 %");
    // Precision on an integer is a minimum number of digits, filled with zeros.
    EXPECT_EQ(zel::Format("%.3d", 5), "005");
    EXPECT_EQ(zel::Format("%s", 1.5), "1.5");
    // A mismatched type, a missing argument and an unknown directive each throw instead of
    // printing something approximate.
    EXPECT_THROW(zel::Format("%d", "texto"), std::invalid_argument);
    EXPECT_THROW(zel::Format("%s %s", "um"), std::invalid_argument);
    EXPECT_THROW(zel::Format("%q", 1), std::invalid_argument);
}

TEST(Switches, ProcessWideDefaults)
{
    // The default has to be read before the setter runs, and the flag is set back to true below
    // because later tests in this process would see the change.
    EXPECT_TRUE(zel::FormKeyEnabled());
    zel::SetFormKeyEnabled(false);
    EXPECT_FALSE(zel::FormKeyEnabled());
    zel::SetFormKeyEnabled(true);
    EXPECT_FALSE(zel::GetAnimationEnabled());
    EXPECT_EQ(zel::WindowsVersionTag(), "");
}

TEST(ExecProgram, PassesArgumentsLiterallyWithoutAShell)
{
    zel::testing::TempDir dir{"exec"};
    const auto out = dir / "argv.txt";
    const std::string longArg(300, 'L');
    // With -c, sys.argv[1] is the output path and the rest are the arguments under test. A shell
    // would split "a b" and expand "$(echo no)". The script writes to a .tmp name and renames it,
    // so once the awaited file exists its content is complete.
    ASSERT_TRUE(zel::ExecProgram({"python3", "-c",
                                  "import sys; open(sys.argv[1] + '.tmp', 'w').write('\\n'.join(sys.argv[2:]));"
                                  "import os; os.rename(sys.argv[1] + '.tmp', sys.argv[1])",
                                  out.string(), "a b", "$(echo no);|*", longArg}));
    // The result is polled for because a true return does not mean the child has finished its
    // work.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(zel::testing::readFile(out), "a b\n$(echo no);|*\n" + longArg);
    // A program that cannot be started shows up in the return value, and an empty command is
    // refused too.
    EXPECT_FALSE(zel::ExecProgram({"/nonexistent/program"}));
    EXPECT_FALSE(zel::ExecProgram({}));
}

} // namespace
