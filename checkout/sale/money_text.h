#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Amounts as the cash forms show and read them: pt-BR, "," as the decimal
// separator, two decimals, compared as whole cents.
namespace zel::checkout {

/// 1234.5 -> "1234,50" (no thousands separator), half away from zero.
std::string FormatMoney(double value);
/// An amount in whole cents, half away from zero.
std::int64_t Centavos(double value);
/// Reads a typed amount: digits with at most one "," or "." as the decimal
/// separator and an optional leading "-"; none for anything else (empty
/// included). The result is rounded to cents half to even ("0,125" is 12
/// cents, "0,135" is 14), from the digits as typed, not from a double.
std::optional<std::int64_t> ParseCentavos(const std::string &text);
/// The amount edit's own reformatting: a readable text becomes its value
/// rounded half to even, with two decimals ("0,125" -> "0,12"); an empty or
/// unreadable text is left as it is.
std::string ReformataValor(const std::string &text);
/// Cents as text: 1234 -> "12,34".
std::string CentavosTexto(std::int64_t cents);

} // namespace zel::checkout
