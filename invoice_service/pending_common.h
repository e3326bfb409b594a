#pragma once

// Stand-ins for helpers that common/util is about to provide; removed when
// they arrive.
#include <string>
#include <string_view>

namespace zel::cobrel::pending {

double RoundValue(double value, int decimals);
std::string DecodeBase64(std::string_view text);

} // namespace zel::cobrel::pending
