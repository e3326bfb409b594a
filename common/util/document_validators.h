#pragma once

#include <string>
#include <string_view>

namespace zel {

/// The text's characters 0-9 only, in order.
std::string OnlyDigits(std::string_view text);

/// CPF check digits (modulus 11). ".", "-" and "/" are ignored; any other
/// non-digit, a length other than 11 digits, an empty text or a number made
/// of one repeated digit is not valid.
bool CPFValido(std::string_view cpf);

/// CNPJ check digits (modulus 11), with the same rules over 14 digits.
bool CNPJValido(std::string_view cnpj);

/// GTIN-8, -12, -13 or -14 (EAN/UPC) check digit (modulus 10, weights 3 and 1
/// from the right). Digits only; any other character makes it invalid.
bool GTINValido(std::string_view gtin);

} // namespace zel
