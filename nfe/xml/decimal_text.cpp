#include "nfe/xml/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace zel::nfe {

namespace {

/// Adds one unit to the last digit of a run of decimal digits, carrying
/// leftwards; a carry out of the first digit prepends "1".
void incrementDigits(std::string &digits)
{
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
            continue;
        }
        ++digits[i];
        return;
    }
    digits.insert(digits.begin(), '1');
}

/// Joins a sign, the digits of |value| × 10^decimals and the separator.
std::string placeSeparator(bool negative, std::string scaled, int decimals, char separator)
{
    if (decimals > 0) {
        if (static_cast<int>(scaled.size()) <= decimals)
            scaled.insert(0, static_cast<std::size_t>(decimals) + 1 - scaled.size(), '0');
        scaled.insert(scaled.size() - static_cast<std::size_t>(decimals), 1, separator);
    }
    bool allZero = true;
    for (char c : scaled)
        if (c >= '1' && c <= '9')
            allZero = false;
    if (negative && !allZero)
        scaled.insert(scaled.begin(), '-');
    return scaled;
}

} // namespace

std::string FormatarDecimal(double value, int decimals, char separator)
{
    if (!std::isfinite(value))
        value = 0.0;
    if (decimals < 0)
        decimals = 0;
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // Every finite double has a finite decimal expansion of at most 1074
    // fractional digits, so this precision prints it exactly.
    constexpr int exactPrecision = 1100;
    std::string text(320 + exactPrecision, '\0');
    const auto result = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                      std::chars_format::fixed, exactPrecision);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string{} : text.substr(point + 1);
    if (static_cast<int>(fraction.size()) < decimals + 1)
        fraction.append(static_cast<std::size_t>(decimals) + 1 - fraction.size(), '0');
    // The first dropped digit decides: 5 or more is at least the half, and an
    // exact half goes away from zero.
    const bool roundUp = fraction[static_cast<std::size_t>(decimals)] >= '5';
    std::string scaled = whole + fraction.substr(0, static_cast<std::size_t>(decimals));
    if (roundUp)
        incrementDigits(scaled);
    const std::size_t firstNonZero = scaled.find_first_not_of('0');
    scaled = firstNonZero == std::string::npos ? std::string{"0"} : scaled.substr(firstNonZero);
    return placeSeparator(negative, scaled, decimals, separator);
}

std::string FormatarDecimalFixo(std::int64_t tenThousandths, int decimals, char separator)
{
    constexpr int storedDecimals = 4;
    if (decimals < 0)
        decimals = 0;
    const bool negative = tenThousandths < 0;
    // Unsigned magnitude, so the most negative value does not overflow.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                       : static_cast<std::uint64_t>(tenThousandths);
    std::string scaled;
    if (decimals >= storedDecimals) {
        scaled = std::to_string(magnitude);
        scaled.append(static_cast<std::size_t>(decimals - storedDecimals), '0');
    } else {
        std::uint64_t divisor = 1;
        for (int i = decimals; i < storedDecimals; ++i)
            divisor *= 10;
        std::uint64_t quotient = magnitude / divisor;
        const std::uint64_t remainder = magnitude % divisor;
        if (remainder * 2 >= divisor)
            ++quotient;
        scaled = std::to_string(quotient);
    }
    return placeSeparator(negative, scaled, decimals, separator);
}

std::string TextoCurtoDouble(double value)
{
    if (!std::isfinite(value))
        return "0";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace zel::nfe
