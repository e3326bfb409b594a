// State-registration (inscrição estadual) check digits, one rule per state,
// as each state's tax authority publishes them.

#include "nfe/base/dfe_checks.h"

#include <initializer_list>
#include <string>

namespace zel::nfe {

namespace {

using Digits = std::string; // only '0'..'9'

int at(const Digits &d, std::size_t i) { return d[i] - '0'; }

// Sum of the leading digits of `d` (from `first` on) times the weights.
int weighted(const Digits &d, std::initializer_list<int> weights, std::size_t first = 0)
{
    int sum = 0;
    std::size_t i = first;
    for (int w : weights)
        sum += at(d, i++) * w;
    return sum;
}

// The most common digit: 11 minus the remainder, where remainders 0 and 1 give 0.
int mod11(int sum)
{
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

bool prefixed(const Digits &d, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (d.rfind(p, 0) == 0)
            return true;
    return false;
}

// Nine digits, weights 9..2 over the first eight, mod11: the rule of CE, ES,
// PB, PI, SC and SE, and with a prefix of MA, MS and PA. (Where a state writes
// it as "11 minus the remainder, 10 and 11 giving 0" the digit is the same.)
bool nineDigitsMod11(const Digits &d)
{
    return d.size() == 9 && at(d, 8) == mod11(weighted(d, {9, 8, 7, 6, 5, 4, 3, 2}));
}

// AC: 13 digits starting 01, two check digits.
bool validaAC(const Digits &d)
{
    if (d.size() != 13 || !prefixed(d, {"01"}))
        return false;
    return at(d, 11) == mod11(weighted(d, {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}))
        && at(d, 12) == mod11(weighted(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
}

// AL and RN: the sum times ten, modulo 11, with 10 giving 0.
int times10mod11(int sum)
{
    const int r = sum * 10 % 11;
    return r == 10 ? 0 : r;
}

bool validaAL(const Digits &d)
{
    return d.size() == 9 && prefixed(d, {"24"})
        && at(d, 8) == times10mod11(weighted(d, {9, 8, 7, 6, 5, 4, 3, 2}));
}

// AP: starts 03; the number's range adds a constant to the sum and sets the
// digit used when the result is 11.
bool validaAP(const Digits &d)
{
    if (d.size() != 9 || !prefixed(d, {"03"}))
        return false;
    const long number = std::stol(d.substr(0, 8));
    int p = 0;
    int dd = 0;
    if (number <= 3017000) {
        p = 5;
    } else if (number <= 3019022) {
        p = 9;
        dd = 1;
    }
    int digit = 11 - (p + weighted(d, {9, 8, 7, 6, 5, 4, 3, 2})) % 11;
    if (digit == 10)
        digit = 0;
    else if (digit == 11)
        digit = dd;
    return at(d, 8) == digit;
}

// AM: a sum below 11 gives 11 minus the sum.
bool validaAM(const Digits &d)
{
    if (d.size() != 9)
        return false;
    const int sum = weighted(d, {9, 8, 7, 6, 5, 4, 3, 2});
    return at(d, 8) == (sum < 11 ? 11 - sum : mod11(sum));
}

// BA: 8 or 9 digits, the last two check digits, the last computed first. The
// first digit (the second for 9 digits) picks modulus 10 or 11.
bool validaBA(const Digits &d)
{
    if (d.size() != 8 && d.size() != 9)
        return false;
    const std::size_t body = d.size() - 2;
    const int selector = at(d, d.size() == 8 ? 0 : 1);
    const bool modulo10 = selector != 6 && selector != 7 && selector != 9;
    auto digitFor = [&](int sum) {
        if (modulo10) {
            const int r = sum % 10;
            return r == 0 ? 0 : 10 - r;
        }
        return mod11(sum);
    };
    int sum2 = 0;
    for (std::size_t i = 0; i < body; ++i)
        sum2 += at(d, i) * static_cast<int>(body + 1 - i);
    const int dv2 = digitFor(sum2);
    int sum1 = dv2 * 2;
    for (std::size_t i = 0; i < body; ++i)
        sum1 += at(d, i) * static_cast<int>(body + 2 - i);
    return at(d, body) == digitFor(sum1) && at(d, body + 1) == dv2;
}

// DF: 13 digits starting 07 (08 for the newer series), two check digits.
bool validaDF(const Digits &d)
{
    if (d.size() != 13 || !prefixed(d, {"07", "08"}))
        return false;
    return at(d, 11) == mod11(weighted(d, {4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}))
        && at(d, 12) == mod11(weighted(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
}

// GO: starts 10, 11, 15 or 20..29; remainder 1 gives 1 inside one range of
// numbers, 0 elsewhere; 11094402 was issued with either digit.
bool validaGO(const Digits &d)
{
    if (d.size() != 9 || !prefixed(d, {"10", "11", "15", "2"}))
        return false;
    const std::string body = d.substr(0, 8);
    if (body == "11094402")
        return at(d, 8) == 0 || at(d, 8) == 1;
    const int r = weighted(d, {9, 8, 7, 6, 5, 4, 3, 2}) % 11;
    int digit = 11 - r;
    if (r == 0) {
        digit = 0;
    } else if (r == 1) {
        const long number = std::stol(body);
        digit = number >= 10103105 && number <= 10119997 ? 1 : 0;
    }
    return at(d, 8) == digit;
}

bool validaMA(const Digits &d) { return prefixed(d, {"12"}) && nineDigitsMod11(d); }

// MT: eleven digits; the leading zeros are often left out.
bool validaMT(const Digits &d)
{
    if (d.size() < 9 || d.size() > 11)
        return false;
    const Digits full = std::string(11 - d.size(), '0') + d;
    return at(full, 10) == mod11(weighted(full, {3, 2, 9, 8, 7, 6, 5, 4, 3, 2}));
}

bool validaMS(const Digits &d) { return prefixed(d, {"28", "50"}) && nineDigitsMod11(d); }

// MG: 13 digits. The first digit runs over the number with a 0 put after the
// three-digit city code, weights 1,2 alternating and the digits of each
// product summed; it is what takes the sum to the next multiple of ten.
bool validaMG(const Digits &d)
{
    if (d.size() != 13)
        return false;
    const Digits expanded = d.substr(0, 3) + "0" + d.substr(3, 8);
    int sum = 0;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        const int product = at(expanded, i) * (i % 2 == 0 ? 1 : 2);
        sum += product / 10 + product % 10;
    }
    const int dv1 = (10 - sum % 10) % 10;
    return at(d, 11) == dv1
        && at(d, 12) == mod11(weighted(d, {3, 2, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

bool validaPA(const Digits &d) { return prefixed(d, {"15"}) && nineDigitsMod11(d); }

bool validaPR(const Digits &d)
{
    if (d.size() != 10)
        return false;
    return at(d, 8) == mod11(weighted(d, {3, 2, 7, 6, 5, 4, 3, 2}))
        && at(d, 9) == mod11(weighted(d, {4, 3, 2, 7, 6, 5, 4, 3, 2}));
}

// PE: the nine-digit eFisco number with two check digits, or the older
// fourteen-digit one whose single digit drops a ten.
bool validaPE(const Digits &d)
{
    if (d.size() == 9)
        return at(d, 7) == mod11(weighted(d, {8, 7, 6, 5, 4, 3, 2}))
            && at(d, 8) == mod11(weighted(d, {9, 8, 7, 6, 5, 4, 3, 2}));
    if (d.size() == 14) {
        int digit = 11 - weighted(d, {5, 4, 3, 2, 1, 9, 8, 7, 6, 5, 4, 3, 2}) % 11;
        if (digit > 9)
            digit -= 10;
        return at(d, 13) == digit;
    }
    return false;
}

bool validaRJ(const Digits &d)
{
    return d.size() == 8 && at(d, 7) == mod11(weighted(d, {2, 7, 6, 5, 4, 3, 2}));
}

// RN: starts 20, nine or ten digits.
bool validaRN(const Digits &d)
{
    if (!prefixed(d, {"20"}))
        return false;
    if (d.size() == 9)
        return at(d, 8) == times10mod11(weighted(d, {9, 8, 7, 6, 5, 4, 3, 2}));
    if (d.size() == 10)
        return at(d, 9) == times10mod11(weighted(d, {10, 9, 8, 7, 6, 5, 4, 3, 2}));
    return false;
}

bool validaRS(const Digits &d)
{
    return d.size() == 10 && at(d, 9) == mod11(weighted(d, {2, 9, 8, 7, 6, 5, 4, 3, 2}));
}

// RO: the old nine digits (city code, then five digits that carry the check)
// or the fourteen-digit number used since 2000; a digit of 10 or 11 drops a ten.
bool validaRO(const Digits &d)
{
    int sum = 0;
    if (d.size() == 9)
        sum = weighted(d, {6, 5, 4, 3, 2}, 3);
    else if (d.size() == 14)
        sum = weighted(d, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
    else
        return false;
    int digit = 11 - sum % 11;
    if (digit >= 10)
        digit -= 10;
    return at(d, d.size() - 1) == digit;
}

// RR: starts 24, weights 1..8, modulus 9.
bool validaRR(const Digits &d)
{
    return d.size() == 9 && prefixed(d, {"24"}) && at(d, 8) == weighted(d, {1, 2, 3, 4, 5, 6, 7, 8}) % 9;
}

// SP: the 12-digit number (check digits in the 9th and 12th places), whose
// digits are the last one of the remainder modulo 11.
int spDigit(int sum) { return sum % 11 % 10; }

bool validaSP(const Digits &d)
{
    return d.size() == 12 && at(d, 8) == spDigit(weighted(d, {1, 3, 4, 5, 6, 7, 8, 10}))
        && at(d, 11) == spDigit(weighted(d, {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

// SP rural producer: "P" then 12 digits, the 9th of them the check digit.
bool validaSPRural(const Digits &d)
{
    return d.size() == 12 && at(d, 8) == spDigit(weighted(d, {1, 3, 4, 5, 6, 7, 8, 10}));
}

// TO: 11 digits whose 3rd and 4th give the kind of company and stay out of
// the check, or the 9-digit form without them.
bool validaTO(const Digits &d)
{
    if (d.size() == 9)
        return nineDigitsMod11(d);
    if (d.size() != 11)
        return false;
    const std::string kind = d.substr(2, 2);
    if (kind != "01" && kind != "02" && kind != "03" && kind != "99")
        return false;
    return nineDigitsMod11(d.substr(0, 2) + d.substr(4));
}

struct StateRule {
    const char *uf;
    bool (*valida)(const Digits &);
};

constexpr StateRule kRegras[] = {
    {"AC", validaAC}, {"AL", validaAL}, {"AP", validaAP}, {"AM", validaAM}, {"BA", validaBA},
    {"CE", nineDigitsMod11}, {"DF", validaDF}, {"ES", nineDigitsMod11}, {"GO", validaGO},
    {"MA", validaMA}, {"MT", validaMT}, {"MS", validaMS}, {"MG", validaMG}, {"PA", validaPA},
    {"PB", nineDigitsMod11}, {"PR", validaPR}, {"PE", validaPE}, {"PI", nineDigitsMod11},
    {"RJ", validaRJ}, {"RN", validaRN}, {"RS", validaRS}, {"RO", validaRO}, {"RR", validaRR},
    {"SC", nineDigitsMod11}, {"SP", validaSP}, {"SE", nineDigitsMod11}, {"TO", validaTO},
};

std::string trimmedUpper(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    std::string out(text.substr(first, last - first + 1));
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

bool InscricaoEstadualValida(std::string_view ie, std::string_view uf)
{
    const std::string text = trimmedUpper(ie);
    if (text == "ISENTO")
        return true;
    const std::string state = trimmedUpper(uf);
    const StateRule *rule = nullptr;
    for (const StateRule &r : kRegras)
        if (state == r.uf)
            rule = &r;
    if (rule == nullptr)
        return false;

    bool rural = false;
    Digits digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == 'P' && digits.empty() && !rural && state == "SP")
            rural = true;
        else if (c != '.' && c != '-' && c != '/' && c != ' ')
            return false;
    }
    if (digits.empty())
        return false;
    return rural ? validaSPRural(digits) : rule->valida(digits);
}

} // namespace zel::nfe
