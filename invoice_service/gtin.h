#pragma once

#include <string_view>

namespace zel::cobrel {

/// Whether a GTIN (8, 12, 13 or 14 digits, check digit already checked)
/// starts with a prefix that GS1 has given to a member organisation or to
/// books and periodicals. Restricted-circulation numbers (in-store codes,
/// coupons, refund receipts) and prefixes nobody holds are refused, as the
/// tax authority refuses them in cEAN.
bool GTINPrefixoValido(std::string_view gtin);

/// The bar-code test of the sale's items: a valid GTIN (length and check
/// digit) with an accepted prefix. An empty code is allowed and simply fails.
bool GTINAceito(std::string_view codigo);

} // namespace zel::cobrel
