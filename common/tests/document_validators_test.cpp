/*
 * Feeds the CPF, CNPJ and GTIN checks with lists of numbers they must accept or refuse, and checks
 * the filter that keeps only digits. CPF and CNPJ may carry their usual punctuation, but not
 * spaces.
 */
#include "common/util/document_validators.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(DocumentValidators, CPF)
{
    for (const char *good : {"12345678909", "123.456.789-09", "52998224725", "11144477735"})
        EXPECT_TRUE(CPFValido(good)) << good;
    // The first two numbers are each wrong in one of the two check digits. Numbers of one repeated
    // digit do satisfy the check digits, so they need a refusal of their own.
    for (const char *bad : {"12345678900", "12345678919", "1234567890", "123456789090", "",
                            "11111111111", "00000000000", "123 456 789 09", "12345678909a"})
        EXPECT_FALSE(CPFValido(bad)) << bad;
}

TEST(DocumentValidators, CNPJ)
{
    for (const char *good : {"11222333000181", "11.222.333/0001-81", "78393592000146",
                             "17921427000125", "33009911002506"})
        EXPECT_TRUE(CNPJValido(good)) << good;
    for (const char *bad : {"11222333000182", "11222333000191", "1122233300018", "",
                            "00000000000000", "11.222.333/0001 81"})
        EXPECT_FALSE(CNPJValido(bad)) << bad;
}

TEST(DocumentValidators, GTIN)
{
    for (const char *good : {"7891000315507", "7894900011517", "96385074", "036000291452",
                             "17891000315504", "0000000000000"})
        EXPECT_TRUE(GTINValido(good)) << good;
    // Nine digits is not a GTIN length, unlike 8, 12, 13 and 14.
    for (const char *bad : {"7891000315508", "96385075", "789100031550", "", "SEM GTIN",
                            "789100031550A", "123456789"})
        EXPECT_FALSE(GTINValido(bad)) << bad;
}

TEST(DocumentValidators, OnlyDigits)
{
    EXPECT_EQ(OnlyDigits("NFe 12-3/4.x"), "1234");
    EXPECT_EQ(OnlyDigits(""), "");
}

} // namespace
} // namespace zel
