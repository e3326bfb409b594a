/*
 * Rounds and cuts doubles at a decimal place. Both functions scale the value so that the wanted
 * place becomes the units, clean it through 15 digits, drop the fraction and scale back; NaN and
 * infinities return unchanged.
 */
#include "common/util/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zel {

namespace {

// A value through its 15-significant-digit decimal text and back (the C
// locale's "." is the separator: nothing in the programs calls setlocale).
long double through15Digits(long double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.15Lg", value);
    return std::strtold(text, nullptr);
}

long double powerOfTen(int exponent)
{
    return std::pow(10.0L, static_cast<long double>(exponent));
}

} // namespace

double RoundValue(double value, int decimals)
{
    if (!std::isfinite(value))
        return value;
    // The power stays positive and the operation switches instead, since 0.01 has no exact binary
    // form and 100 has. RoundValue(1250, -2) divides to 12.5, rounds to 13 and gives 1300.
    const long double p = powerOfTen(decimals < 0 ? -decimals : decimals);
    const long double scaled = through15Digits(decimals < 0 ? value / p : value * p);
    long double whole = std::trunc(scaled);
    const long double fraction = scaled - whole;
    if (fraction >= 0.5L)
        whole += 1;
    else if (fraction <= -0.5L)
        whole -= 1;
    return static_cast<double>(decimals < 0 ? whole * p : whole / p);
}

double TruncValue(double value, std::int8_t power)
{
    if (!std::isfinite(value))
        return value;
    const long double p = powerOfTen(power < 0 ? -power : power);
    // The sign works opposite to RoundValue's: power -2 multiplies by 100.
    const long double scaled = through15Digits(power < 0 ? value * p : value / p);
    const long double whole = std::trunc(scaled);
    return static_cast<double>(power < 0 ? whole / p : whole * p);
}

} // namespace zel
