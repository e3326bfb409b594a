/*
 * Checks a money type that counts ten-thousandths in an integer, so 19.99 has the raw value
 * 199900. One test covers the conversion from double with its rounding and range errors, the other
 * the arithmetic on the raw values.
 */
#include "common/util/currency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zel {
namespace {

TEST(Currency, FromDoubleRoundsHalfAwayFromZero)
{
    struct Case { double in; std::int64_t raw; };
    // 2.5e-5 is a quarter of a unit and gives 0, while 5e-5 is half a unit and gives 1, or -1 when
    // negative.
    const Case cases[] = {
        {0.0, 0},         {1.0, 10000},       {19.99, 199900},     {0.1 + 0.2, 3000},
        {1.00005, 10001}, {-1.00005, -10001}, {1.00004, 10000},    {2.5e-5, 0},
        {5e-5, 1},        {-5e-5, -1},        {123456789.1234, 1234567891234},
        {1.005, 10050},   {0.29, 2900},       {-19.99, -199900},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Currency(c.in).raw(), c.raw) << c.in;
    EXPECT_DOUBLE_EQ(Currency(19.99).toDouble(), 19.99);
    EXPECT_THROW(Currency(std::nan("")), std::out_of_range);
    EXPECT_THROW(Currency(1e300), std::out_of_range);
}

TEST(Currency, ArithmeticIsExact)
{
    Currency total;
    // Ten additions of 0.1 in double end just below 1; ten times raw 1000 is exactly 10000.
    for (int i = 0; i < 10; ++i)
        total += 0.1;
    EXPECT_EQ(total, Currency(1.0));
    EXPECT_EQ(Currency(10.0) - Currency(0.01), Currency(9.99));
    EXPECT_EQ(-Currency(2.5), Currency(-2.5));
    EXPECT_EQ(Currency(1.5) * 3, Currency(4.5));
    // Products and quotients round half away from zero to four decimals.
    EXPECT_EQ((Currency(0.0001) * Currency(0.5)).raw(), 1);
    // Raw -1 times raw 5000, divided by 10000, is -0.5 and rounds to -1.
    EXPECT_EQ((Currency(-0.0001) * Currency(0.5)).raw(), -1);
    EXPECT_EQ(Currency(3.3333) * Currency(3.0), Currency(9.9999));
    EXPECT_EQ(Currency(10.0) / Currency(3.0), Currency(3.3333));
    EXPECT_EQ(Currency(20.0) / Currency(3.0), Currency(6.6667));
    EXPECT_EQ(Currency(-20.0) / Currency(3.0), Currency(-6.6667));
    EXPECT_THROW(Currency(1.0) / Currency(), std::domain_error);
    EXPECT_LT(Currency(1.0), Currency(1.0001));
    EXPECT_TRUE(Currency().isZero());
    EXPECT_EQ(Currency::fromRaw(12345).toDouble(), 1.2345);
}

} // namespace
} // namespace zel
