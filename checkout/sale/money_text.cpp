/*
 * Converts amounts between double, whole cents and pt-BR text, with cents as the common form.
 * Output from a double rounds half away from zero, while typed text is rounded half to even on its
 * digits, so the two directions can differ by a cent on an exact half.
 */
#include "checkout/sale/money_text.h"

#include <cmath>
#include <cstdlib>

namespace zel::checkout {

std::int64_t Centavos(double value)
{
    // The nudge keeps binary fractions such as 0.285 (0.28499...) on the
    // cent the value was meant to be.
    const double scaled = value * 100.0;
    return static_cast<std::int64_t>(std::llround(scaled + (scaled >= 0 ? 1e-7 : -1e-7)));
}

std::string CentavosTexto(std::int64_t cents)
{
    const bool negativo = cents < 0;
    // Adding 1 before negating keeps the lowest int64 value from overflowing. For -5: -(-4) + 1 =
    // 5, shown as "-0,05".
    const std::uint64_t abs = negativo ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
    std::string frac = std::to_string(abs % 100);
    if (frac.size() < 2)
        frac.insert(0, "0");
    return (negativo ? "-" : "") + std::to_string(abs / 100) + "," + frac;
}

std::string FormatMoney(double value) { return CentavosTexto(Centavos(value)); }

std::optional<std::int64_t> ParseCentavos(const std::string &text)
{
    std::size_t pos = 0;
    bool negativo = false;
    if (pos < text.size() && text[pos] == '-') {
        negativo = true;
        ++pos;
    }
    std::string inteiro, fracao;
    bool separador = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c >= '0' && c <= '9') {
            (separador ? fracao : inteiro) += c;
        } else if ((c == ',' || c == '.') && !separador) {
            separador = true;
        } else {
            return std::nullopt;
        }
    }
    if (inteiro.empty() && fracao.empty())
        return std::nullopt;
    // Whole part bounded so the cents fit comfortably.
    inteiro.erase(0, inteiro.find_first_not_of('0'));
    // Leading zeros are already gone, so they do not count. Fifteen digits times 100 stay below
    // 10^17, well inside an int64.
    if (inteiro.size() > 15)
        return std::nullopt;
    std::int64_t cents = (inteiro.empty() ? 0 : std::stoll(inteiro)) * 100;
    // Padding covers short fractions: "7,5" gives "50" and "7," gives "00".
    const std::string duas = (fracao + "00").substr(0, 2);
    cents += std::stoll(duas);
    if (fracao.size() > 2) {
        const std::string resto = fracao.substr(2);
        const char primeiro = resto[0];
        const bool restoAlemDaMetade = resto.find_first_not_of('0', 1) != std::string::npos;
        // An exact half goes up only from an odd cent: "2,345" stays 234, "2,355" becomes 236, and
        // "2,3451" is past the half and becomes 235.
        if (primeiro > '5' || (primeiro == '5' && restoAlemDaMetade) || (primeiro == '5' && cents % 2 == 1))
            ++cents;
    }
    return negativo ? -cents : cents;
}

std::string ReformataValor(const std::string &text)
{
    if (text.empty())
        return text;
    const auto cents = ParseCentavos(text);
    return cents ? CentavosTexto(*cents) : text;
}

} // namespace zel::checkout
