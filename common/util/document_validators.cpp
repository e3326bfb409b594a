#include "common/util/document_validators.h"

namespace zel {

namespace {

// Digits of a CPF or CNPJ: separators dropped, anything else rejected.
bool documentDigits(std::string_view text, std::size_t expected, std::string &digits)
{
    digits.clear();
    for (char c : text) {
        if (c >= '0' && c <= '9')
            digits.push_back(c);
        else if (c != '.' && c != '-' && c != '/')
            return false;
    }
    if (digits.size() != expected)
        return false;
    return digits.find_first_not_of(digits[0]) != std::string::npos;
}

// Modulus-11 digit of the first n digits with the given weights (left to right).
int mod11(const std::string &digits, std::size_t n, const int *weights)
{
    int sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (digits[i] - '0') * weights[i];
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

} // namespace

std::string OnlyDigits(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c >= '0' && c <= '9')
            out.push_back(c);
    return out;
}

bool CPFValido(std::string_view cpf)
{
    std::string d;
    if (!documentDigits(cpf, 11, d))
        return false;
    static constexpr int w1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr int w2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    return mod11(d, 9, w1) == d[9] - '0' && mod11(d, 10, w2) == d[10] - '0';
}

bool CNPJValido(std::string_view cnpj)
{
    std::string d;
    if (!documentDigits(cnpj, 14, d))
        return false;
    static constexpr int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    return mod11(d, 12, w1) == d[12] - '0' && mod11(d, 13, w2) == d[13] - '0';
}

bool GTINValido(std::string_view gtin)
{
    const std::size_t n = gtin.size();
    if (n != 8 && n != 12 && n != 13 && n != 14)
        return false;
    if (gtin.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int sum = 0;
    // Weights 3, 1, 3, ... starting from the digit left of the check digit.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t fromRight = n - 1 - i; // 1 for the digit next to the check digit
        sum += (gtin[i] - '0') * (fromRight % 2 == 1 ? 3 : 1);
    }
    const int check = (10 - sum % 10) % 10;
    return check == gtin[n - 1] - '0';
}

} // namespace zel
