#pragma once

#include <cstdint>
#include <string>

namespace zel::nfe {

/// Decimal text of a binary double with `decimals` places, rounded half away
/// from zero on the exact value the double holds (1.005 is stored a little
/// below the half and prints "1.00"; 0.125 is exact and prints "0.13").
/// No thousands separator, a leading "-" for negatives, `separator` between
/// the whole and the fractional part (none when `decimals` is 0).
std::string FormatarDecimal(double value, int decimals, char separator = '.');

/// The same for a fixed-point amount held as an integer count of
/// ten-thousandths (1.0050 is 10050 and prints "1.01" with two places).
std::string FormatarDecimalFixo(std::int64_t tenThousandths, int decimals, char separator = '.');

/// Shortest text that reads back as the same double ("1.005", "12.345", "2").
std::string TextoCurtoDouble(double value);

} // namespace zel::nfe
