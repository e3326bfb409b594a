/*
 * Cuts scale replies into fields and turns the fields into weights, without any state. A driver
 * typically takes a field with Copy and Trim, tries it as a number with RegraDecimal, and asks
 * CodigoLetra when it is none. Both number readers share one parser, which writes its result only
 * on success.
 */
#include "module/scale/texto_balanca.h"

#include "module/scale/zar_bal.h"

#include <cctype>

namespace zel::scale::texto {

std::string Copy(std::string_view s, int index, int count)
{
    // Moves the start without shortening the count: Copy("ABC", 0, 2) gives "AB". At the other end
    // substr cuts, so Copy("ABC", 3, 5) gives "C".
    if (index < 1)
        index = 1;
    if (count <= 0 || index > static_cast<int>(s.size()))
        return {};
    return std::string(s.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

int Pos(std::string_view sub, std::string_view s, int from)
{
    if (from < 1)
        from = 1;
    // An empty `sub` counts as absent; find alone would report it at the start.
    if (sub.empty() || from > static_cast<int>(s.size()))
        return 0;
    const auto at = s.find(sub, static_cast<std::size_t>(from - 1));
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int LastPos(std::string_view sub, std::string_view s)
{
    // rfind would place an empty `sub` one past the last character.
    if (sub.empty())
        return 0;
    const auto at = s.rfind(sub);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

char Char(std::string_view s, int index)
{
    return index >= 1 && index <= static_cast<int>(s.size()) ? s[static_cast<std::size_t>(index - 1)] : '\0';
}

std::string Trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and be
    // trimmed like blanks.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

std::string Upper(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string SoDigitos(std::string_view s)
{
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9')
            out += c;
    return out;
}

std::string Remove(std::string_view s, std::string_view what)
{
    std::string out(s);
    if (what.empty())
        return out;
    // The search goes on at the place of the removal and not from the start, so a match formed
    // across the gap can remain: removing "ab" from "aabb" leaves "ab".
    for (auto at = out.find(what); at != std::string::npos; at = out.find(what, at))
        out.erase(at, what.size());
    return out;
}

namespace {

// Sign, digits and at most one separator when `decimal`.
bool Numero(std::string_view text, bool decimal, double &out)
{
    const std::string t = Trim(text);
    std::size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        negativo = t[i++] == '-';
    // Digits gathered as a whole number and divided once, so "2.345" is
    // the double nearest to 2.345.
    double mantissa = 0, divisor = 1;
    bool digitos = false, separador = false;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c >= '0' && c <= '9') {
            digitos = true;
            mantissa = mantissa * 10 + (c - '0');
            if (separador)
                divisor *= 10;
        } else if (decimal && (c == '.' || c == ',') && !separador) {
            separador = true;
        } else {
            // A second separator, a blank between digits or a letter makes the whole text no
            // number, and `out` keeps its value.
            return false;
        }
    }
    // Refuses an empty text, a lone sign and a lone separator.
    if (!digitos)
        return false;
    out = mantissa / divisor * (negativo ? -1 : 1);
    return true;
}

} // namespace

bool TentaDecimal(std::string_view text, double &out)
{
    return Numero(text, true, out);
}

bool TentaInteiro(std::string_view text, double &out)
{
    return Numero(text, false, out);
}

bool RegraDecimal(std::string_view text, double divisor, double &out)
{
    // The separator decides the unit: "01500" with divisor 1000 is 1.5, and "1.500" is 1.5 as it
    // stands, not divided again.
    if (text.find_first_of(".,") != std::string_view::npos)
        return TentaDecimal(text, out);
    double inteiro = 0;
    if (!TentaInteiro(text, inteiro))
        return false;
    out = inteiro / divisor;
    return true;
}

double CodigoLetra(std::string_view text, double outro)
{
    const std::string t = Trim(text);
    // An empty text counts as a blank and gives `outro`. So does "+III,III", as only the first
    // character is looked at.
    switch (t.empty() ? ' ' : t.front()) {
    case 'I': return kPesoInstavel;
    case 'N': return kPesoNegativo;
    case 'S': return kPesoSobrecarga;
    default: return outro;
    }
}

} // namespace zel::scale::texto
