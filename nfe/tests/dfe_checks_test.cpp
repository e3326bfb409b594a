/*
 * Pins down the field checks with accepted and rejected samples of state, month, city, country and
 * registry numbers. The functions are called directly with literal values, so the tests need no
 * setup and can run in any order. Many rejected samples differ from an accepted one in a single
 * digit or in length, so a failure points to one rule.
 */
#include "nfe/base/dfe_checks.h"

#include <gtest/gtest.h>

namespace zel::nfe {
namespace {

TEST(DfeChecks, StatesAndYearMonth)
{
    EXPECT_TRUE(CodigoUFValido(35));
    EXPECT_TRUE(CodigoUFValido(12));
    EXPECT_TRUE(CodigoUFValido(90));
    // The list ends with 91 without a closing separator, so 91 never matches.
    EXPECT_FALSE(CodigoUFValido(91));
    EXPECT_FALSE(CodigoUFValido(99));
    EXPECT_FALSE(CodigoUFValido(0));

    EXPECT_TRUE(SiglaUFValida("EX"));
    EXPECT_TRUE(SiglaUFValida("SP"));
    EXPECT_FALSE(SiglaUFValida(""));
    EXPECT_FALSE(SiglaUFValida("sp"));
    // A plain substring search in a list joined by dots would accept this text, so a match must be
    // exactly one code.
    EXPECT_FALSE(SiglaUFValida("AC.AL"));

    EXPECT_TRUE(AnoMesValido("2401"));
    EXPECT_TRUE(AnoMesValido("9912"));
    // In turn: month 00, month 13, too short, too long, a letter, and empty.
    for (const char *bad : {"2400", "2413", "240", "24011", "24a1", ""})
        EXPECT_FALSE(AnoMesValido(bad)) << bad;

    EXPECT_TRUE(ApenasDigitos("0123"));
    EXPECT_FALSE(ApenasDigitos(""));
    EXPECT_FALSE(ApenasDigitos("12 3"));
}

TEST(DfeChecks, CityCodes)
{
    EXPECT_TRUE(CodigoMunicipioValido(9999999));
    // The last digit completes a sum with weights 1 and 2 in turn, where a two-digit product
    // counts as the sum of its digits: 355030 gives 3+1+5+0+3+0 = 12, and 8 more reach 20.
    for (int city : {3550308, 5300108, 4106902, 2927408, 1302603})
        EXPECT_TRUE(CodigoMunicipioValido(city)) << city;
    EXPECT_FALSE(CodigoMunicipioValido(3550309)); // wrong check digit
    // The check digit is right here (3+1 = 4, and 6 more reach 10), so only the city part can
    // refuse it.
    EXPECT_FALSE(CodigoMunicipioValido(3500006)); // city part 0000
    EXPECT_FALSE(CodigoMunicipioValido(9950308)); // unknown state
    EXPECT_FALSE(CodigoMunicipioValido(355030));  // six digits
    // Listed exceptions do not follow the check-digit rule; their neighbours
    // are valid only when listed.
    EXPECT_TRUE(CodigoMunicipioValido(2201919));
    EXPECT_TRUE(CodigoMunicipioValido(5203962));
    EXPECT_FALSE(CodigoMunicipioValido(2201918));
}

TEST(DfeChecks, CountryCodes)
{
    // Three results: 1 for a listed code, 0 for an unlisted one whose check digit is right, -1
    // when that digit is wrong too.
    EXPECT_EQ(ConferirCodigoPais(1058), 1);
    EXPECT_EQ(ConferirCodigoPais(132), 1); // written as 0132
    EXPECT_EQ(ConferirCodigoPais(1236), 0); // unlisted, check digit right
    EXPECT_EQ(ConferirCodigoPais(4561), 0);
    EXPECT_EQ(ConferirCodigoPais(1237), -1);
}

TEST(DfeChecks, OtherFieldChecks)
{
    EXPECT_TRUE(ModeloNFReferenciadaValido(1, 3.10));
    EXPECT_FALSE(ModeloNFReferenciadaValido(2, 3.10));
    // The same model is refused under 3.10 above, so the answer depends on the layout version
    // passed in.
    EXPECT_TRUE(ModeloNFReferenciadaValido(2, 4.00));
    EXPECT_FALSE(ModeloNFReferenciadaValido(3, 4.00));

    EXPECT_TRUE(ItemListaServicoValido(101));
    EXPECT_TRUE(ItemListaServicoValido(4001));
    EXPECT_FALSE(ItemListaServicoValido(109));
    EXPECT_FALSE(ItemListaServicoValido(0));

    // Two letters of either case, then exactly four digits.
    EXPECT_TRUE(CodigoNVEValido("AB1234"));
    EXPECT_TRUE(CodigoNVEValido("zz0000"));
    EXPECT_FALSE(CodigoNVEValido("A11234"));
    EXPECT_FALSE(CodigoNVEValido("AB123"));
    EXPECT_FALSE(CodigoNVEValido("AB12345"));

    // Export registry and drawback at a fixed current year (2026).
    EXPECT_TRUE(NumeroREValido("", 26));
    EXPECT_TRUE(NumeroREValido("000000000000", 26));
    // Passing the year keeps the results independent of the clock. With 26, the prefixes 25 and 27
    // pass and 24 fails.
    EXPECT_TRUE(NumeroREValido("250000000001", 26));
    EXPECT_TRUE(NumeroREValido("270000000001", 26));
    EXPECT_FALSE(NumeroREValido("240000000001", 26));
    // The prefix fits the year, but a sequence of zeros is refused.
    EXPECT_FALSE(NumeroREValido("260000000000", 26));
    EXPECT_FALSE(NumeroREValido("26000000001", 26));

    EXPECT_TRUE(AtoDrawbackValido("261234560", 26));
    EXPECT_TRUE(AtoDrawbackValido("20261234560", 26)); // 11 digits: the last nine
    // The prefix 26 still passes two years later, at 28, and no longer at 29.
    EXPECT_TRUE(AtoDrawbackValido("261234560", 28));
    EXPECT_FALSE(AtoDrawbackValido("261234560", 29));
    EXPECT_FALSE(AtoDrawbackValido("261234561", 26));
    EXPECT_FALSE(AtoDrawbackValido("2612345", 26));

    EXPECT_TRUE(NumeroRECOPIValido("20130101000000001273"));
    EXPECT_TRUE(NumeroRECOPIValido("2013.0101.0000.0000.1273"));
    // Both closing digits are checked: this sample changes the last one, the next sample the one
    // before it.
    EXPECT_FALSE(NumeroRECOPIValido("20130101000000001274"));
    EXPECT_FALSE(NumeroRECOPIValido("20130101000000001283"));
    EXPECT_FALSE(NumeroRECOPIValido("2013010100000000127"));
}

TEST(DfeChecks, SuframaNeverRaises)
{
    EXPECT_TRUE(InscricaoSuframaValida("100100403"));
    EXPECT_FALSE(InscricaoSuframaValida("100100404"));
    EXPECT_FALSE(InscricaoSuframaValida("10010040"));
    // A separator among the first nine characters makes it invalid, not an error.
    EXPECT_FALSE(InscricaoSuframaValida("10.010.0403"));
    EXPECT_FALSE(InscricaoSuframaValida(""));
}

} // namespace
} // namespace zel::nfe
