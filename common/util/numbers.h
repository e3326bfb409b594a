#pragma once

#include <cstdint>

namespace zel {

/// Rounds half away from zero to the number of decimals. The scaled value
/// first goes through 15 significant digits, which drops binary fractions
/// below that digit: RoundValue(1.005, 2) is 1.01, RoundValue(2.675, 2) is
/// 2.68, RoundValue(-2.5, 0) is -3.
double RoundValue(double value, int decimals);

/// Cuts towards zero at the power of ten: TruncValue(v, -2) keeps two
/// decimals, TruncValue(v, 1) keeps whole tens. Binary fractions are
/// corrected the same way as in RoundValue, so 19.99 stays 19.99 instead of
/// falling to 19.98.
double TruncValue(double value, std::int8_t power);

} // namespace zel
