/*
 * Converts raw field and attribute text into trimmed or upper-cased text, decoded references,
 * integers, decimals and date-times. The integer readers drop what is not a digit and give 0 when
 * nothing usable is left, and lerDecimal falls back to a default. The date and time readers
 * instead cut fixed columns with copia, parse them strictly with textoParaInteiro and throw
 * EConvertError on a bad part, lerDataHora's seconds excepted. Three decoders replace references,
 * each choosing its own subset of the shared constant tables, and never decode their own output
 * again. No function keeps state between calls.
 */
#include "nfe/reader/leitor_conversoes.h"

#include "common/util/datetime.h"
#include "common/util/cp1252.h"
#include "nfe/reader/codificacao.h"

#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace zel::nfe {

namespace {

// One table row. The name includes its '&' and ';', so it can be compared with a cut reference or
// tested as a prefix of the remaining text.
struct Referencia {
    std::string_view nome;
    std::string_view texto;
};

// The accented letters of Portuguese (and their neighbours) by name.
constexpr std::array<Referencia, 46> kLetrasAcentuadas = {{
    {"&Agrave;", "À"}, {"&Aacute;", "Á"}, {"&Acirc;", "Â"},  {"&Atilde;", "Ã"}, {"&Auml;", "Ä"},
    {"&Ccedil;", "Ç"}, {"&Egrave;", "È"}, {"&Eacute;", "É"}, {"&Ecirc;", "Ê"},  {"&Euml;", "Ë"},
    {"&Igrave;", "Ì"}, {"&Iacute;", "Í"}, {"&Icirc;", "Î"},  {"&Iuml;", "Ï"},   {"&Ograve;", "Ò"},
    {"&Oacute;", "Ó"}, {"&Ocirc;", "Ô"},  {"&Otilde;", "Õ"}, {"&Ouml;", "Ö"},   {"&Ugrave;", "Ù"},
    {"&Uacute;", "Ú"}, {"&Ucirc;", "Û"},  {"&Uuml;", "Ü"},   {"&agrave;", "à"}, {"&aacute;", "á"},
    {"&acirc;", "â"},  {"&atilde;", "ã"}, {"&auml;", "ä"},   {"&ccedil;", "ç"}, {"&egrave;", "è"},
    {"&eacute;", "é"}, {"&ecirc;", "ê"},  {"&euml;", "ë"},   {"&igrave;", "ì"}, {"&iacute;", "í"},
    {"&icirc;", "î"},  {"&iuml;", "ï"},   {"&ograve;", "ò"}, {"&oacute;", "ó"}, {"&ocirc;", "ô"},
    {"&otilde;", "õ"}, {"&ouml;", "ö"},   {"&ugrave;", "ù"}, {"&uacute;", "ú"}, {"&ucirc;", "û"},
    {"&uuml;", "ü"},
}};

// The named references a text field may carry besides the accented letters.
constexpr std::array<Referencia, 12> kReferenciasNomeadas = {{
    {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"},  {"&gt;", ">"},  {"&quot;", "\""}, {"&#39;", "'"},
    {"&cent;", "¢"}, {"&pound;", "£"}, {"&yen;", "¥"}, {"&euro;", "€"}, {"&copy;", "©"}, {"&reg;", "®"},
}};

// Shared by two decoders that each leave part of it out: decodificarAtributo skips "&#45;", and
// substituirReferenciasBasicas skips the rows that ehMarcacao recognizes by their replacement
// text.
constexpr std::array<Referencia, 6> kReferenciasXml = {{
    {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&#45;", "-"},
}};

// The characters that would read as markup or start a reference.
bool ehMarcacao(std::string_view texto)
{
    return texto == "&" || texto == "<" || texto == ">";
}

// Compares against ASCII directly, so the bytes of multi-byte UTF-8 characters are never digits
// and no locale is involved.
bool ehDigito(char c)
{
    return c >= '0' && c <= '9';
}

// Gives 0 to 15, or -1 for a character that is not hexadecimal; decodificarBytesHex relies on the
// -1 to check its digits before combining them.
int valorHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Copy of Delphi's 1-based Copy(S, inicio, n): parts beyond the end are cut.
std::string_view copia(std::string_view s, std::size_t inicio, std::size_t n)
{
    // substr throws std::out_of_range when the start lies beyond the end, so a short text must be
    // caught here. The empty result then makes textoParaInteiro report the missing part as
    // EConvertError.
    if (inicio == 0 || inicio > s.size())
        return {};
    return s.substr(inicio - 1, n);
}

// Turns the false result of TryEncodeDate into an exception, so that numeric parts that form no
// date, such as month 13, do not pass as the value 0.
double codificarData(int ano, int mes, int dia)
{
    double valor = 0;
    if (!TryEncodeDate(ano, mes, dia, valor))
        throw EConvertError("Invalid argument to date encode");
    return valor;
}

double codificarHora(int hora, int minuto, int segundo)
{
    double valor = 0;
    if (!TryEncodeTime(hora, minuto, segundo, 0, valor))
        throw EConvertError("Invalid argument to time encode");
    return valor;
}

// Seconds of a date-time: absent or not a number read as 0.
int segundosTolerantes(std::string_view texto)
{
    // Only the parsing is forgiving: "5x" or an empty text gives 0, but a number such as 75 is
    // returned as it is and left for codificarHora to judge.
    try {
        return textoParaInteiro(texto);
    } catch (const EConvertError &) {
        return 0;
    }
}

// Numeric character reference ("&#233;", "&#xE9;") between '&' and ';'.
bool decodificarNumerica(std::string_view ref, std::string &saida)
{
    // The shortest form that can hold a digit is four characters long, as in "&#9;".
    if (ref.size() < 4 || ref[1] != '#')
        return false;
    const bool hex = ref[2] == 'x' || ref[2] == 'X';
    // Cuts away "&#" or "&#x" in front and ';' behind: "&#233;" has 6 characters, so 3 are taken
    // from index 2, giving "233"; "&#xE9;" gives 2 from index 3, "E9".
    const std::string_view digitos = ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3));
    if (digitos.empty())
        return false;
    std::uint32_t codigo = 0;
    const auto [fim, erro] =
        std::from_chars(digitos.data(), digitos.data() + digitos.size(), codigo, hex ? 16 : 10);
    // Every digit must be consumed and the number must fit 32 bits; "&#12a;" stops at the 'a' and
    // is refused.
    if (erro != std::errc{} || fim != digitos.data() + digitos.size())
        return false;
    // A refused code point (0, a surrogate, beyond U+10FFFF) appends nothing, so the caller can
    // still keep the reference as plain text.
    return acrescentarUtf8(saida, codigo);
}

// Matches the whole name with letter case, as "&Aacute;" and "&aacute;" are different letters. The
// pointer returned refers into the table passed in, so that table must outlive it; nullptr means
// no match.
template <std::size_t N>
const Referencia *procurar(const std::array<Referencia, N> &tabela, std::string_view ref)
{
    for (const Referencia &r : tabela)
        if (r.nome == ref)
            return &r;
    return nullptr;
}

// Collects the digits wherever they stand and parses them as one number, so signs and separators
// vanish: "1.234" gives 1234 and "-12" gives 12. No digits at all gives 0.
template <typename T>
T somenteDigitos(std::string_view conteudo)
{
    std::string digitos;
    for (const char c : conteudo)
        if (ehDigito(c))
            digitos += c;
    if (digitos.empty())
        return 0;
    T valor = 0;
    const auto [fim, erro] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), valor);
    if (erro != std::errc{} || fim != digitos.data() + digitos.size())
        return 0; // beyond the type's range
    return valor;
}

// An attribute's "&#x" reference at the start of `texto` (through its ';', or
// through the end when there is none): the bytes its digits spell, two digits
// a byte, read as Windows-1252; digits that are not hexadecimal stay as text.
// Returns the length consumed.
std::size_t decodificarBytesHex(std::string_view texto, std::string &saida)
{
    // The text must start with "&#x", since the cut below begins at index 3 without testing the
    // length.
    const std::size_t fim = texto.find(';');
    const std::size_t consumido = fim == std::string_view::npos ? texto.size() : fim + 1;
    const std::string_view digitos = texto.substr(3, (fim == std::string_view::npos ? texto.size() : fim) - 3);
    bool hex = !digitos.empty();
    for (const char c : digitos)
        hex = hex && valorHex(c) >= 0;
    // With a digit that is not hexadecimal, only the "&#x" and the ';' go: "&#xZZ;" leaves "ZZ".
    if (!hex) {
        saida += digitos;
        return consumido;
    }
    std::string bytes;
    // Takes the digits in pairs from the left, and an odd last digit forms a byte alone: "416"
    // gives the bytes 0x41 and 0x06. This differs from decodificarNumerica, which reads all digits
    // as one code point.
    for (std::size_t k = 0; k < digitos.size(); k += 2) {
        int valor = valorHex(digitos[k]);
        if (k + 1 < digitos.size())
            valor = valor * 16 + valorHex(digitos[k + 1]);
        bytes += static_cast<char>(valor);
    }
    saida += Cp1252ToUtf8(bytes);
    return consumido;
}

} // namespace

std::string_view aparar(std::string_view texto)
{
    // Control characters such as tab, CR and LF count as blanks too. The unsigned cast matters
    // where char is signed: UTF-8 bytes from 0x80 up would be negative there and be trimmed away.
    while (!texto.empty() && static_cast<unsigned char>(texto.front()) <= ' ')
        texto.remove_prefix(1);
    return apararDireita(texto);
}

std::string_view apararDireita(std::string_view texto)
{
    while (!texto.empty() && static_cast<unsigned char>(texto.back()) <= ' ')
        texto.remove_suffix(1);
    return texto;
}

// Changes bytes in place and keeps the length, so a position found in the result is valid in the
// source text. TLeitor searches the upper-cased group and cuts from the original on that basis.
std::string maiusculasAscii(std::string_view texto)
{
    std::string saida(texto);
    for (char &c : saida)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return saida;
}

std::int32_t textoParaInteiro(std::string_view texto)
{
    std::string_view t = texto;
    // Only leading spaces are skipped; a trailing space fails the digit test below and makes the
    // text invalid.
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    bool negativo = false;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negativo = t.front() == '-';
        t.remove_prefix(1);
    }
    std::int64_t valor = 0;
    bool valido = !t.empty();
    for (const char c : t) {
        // Stops before the 64-bit accumulator can overflow on a long run of digits. The limit is
        // one above the 32-bit maximum because 2147483648 is still valid after a minus sign.
        if (!ehDigito(c) || valor > std::numeric_limits<std::int32_t>::max() + std::int64_t{1}) {
            valido = false;
            break;
        }
        valor = valor * 10 + (c - '0');
    }
    if (negativo)
        valor = -valor;
    // The range is tested after the sign is applied: "-2147483648" passes, "2147483648" throws. An
    // empty text or a lone sign is invalid as well.
    if (!valido || valor > std::numeric_limits<std::int32_t>::max() ||
        valor < std::numeric_limits<std::int32_t>::min())
        throw EConvertError("'" + std::string(texto) + "' is not a valid integer value");
    return static_cast<std::int32_t>(valor);
}

std::string decodificarReferencias(std::string_view conteudo)
{
    std::string saida;
    saida.reserve(conteudo.size());
    std::size_t i = 0;
    while (i < conteudo.size()) {
        const char c = conteudo[i];
        // A reference needs a ';' somewhere after its '&'; without one the '&' is copied like any
        // other character.
        const std::size_t fim = c == '&' ? conteudo.find(';', i) : std::string_view::npos;
        if (fim == std::string_view::npos) {
            saida += c;
            ++i;
            continue;
        }
        const std::string_view ref = conteudo.substr(i, fim - i + 1);
        // The numeric form is tried first and appends only on success, so the table lookups after
        // it start from an unchanged output.
        if (decodificarNumerica(ref, saida)) {
            i = fim + 1;
        } else if (const Referencia *r = procurar(kReferenciasNomeadas, ref)) {
            saida += r->texto;
            // Going on after the ';' keeps the replacement out of the scan: "&amp;lt;" becomes
            // "&lt;" and not "<".
            i = fim + 1;
        } else if (const Referencia *l = procurar(kLetrasAcentuadas, ref)) {
            saida += l->texto;
            i = fim + 1;
        } else {
            // Not a reference we know: the '&' stays and scanning goes on after
            // it, so "A & B &amp; C" still decodes its "&amp;".
            saida += c;
            ++i;
        }
    }
    return saida;
}

std::int32_t lerInteiro(std::string_view conteudo)
{
    return somenteDigitos<std::int32_t>(conteudo);
}

std::int64_t lerInteiro64(std::string_view conteudo)
{
    return somenteDigitos<std::int64_t>(conteudo);
}

double lerDecimal(std::string_view conteudo, double padrao)
{
    std::string texto(aparar(conteudo));
    // Every '.' and ',' may be the separator; only the last one counts.
    std::size_t ultimo = texto.find_last_of(".,");
    // Keeps the last separator as the decimal point and drops the others: "1.234,56" becomes
    // "1234.56". A single separator is taken as decimal, so "1.234" reads as 1.234 and not as a
    // thousand.
    if (ultimo != std::string::npos) {
        std::string semMilhar;
        for (std::size_t k = 0; k < texto.size(); ++k)
            if (k == ultimo)
                semMilhar += '.';
            else if (texto[k] != '.' && texto[k] != ',')
                semMilhar += texto[k];
        texto = std::move(semMilhar);
    }
    // Sign, digits with an optional separator, optional exponent; nothing else.
    std::size_t k = 0;
    const bool sinalMais = k < texto.size() && texto[k] == '+';
    if (k < texto.size() && (texto[k] == '+' || texto[k] == '-'))
        ++k;
    // Digits on both sides of the point are counted together, so ".5" and "5." are numbers while
    // "." or a lone sign gives the default. This also keeps out "inf" and "nan", which from_chars
    // would accept.
    std::size_t digitos = 0;
    while (k < texto.size() && ehDigito(texto[k]))
        ++k, ++digitos;
    if (k < texto.size() && texto[k] == '.')
        ++k;
    while (k < texto.size() && ehDigito(texto[k]))
        ++k, ++digitos;
    if (digitos == 0)
        return padrao;
    if (k < texto.size() && (texto[k] == 'e' || texto[k] == 'E')) {
        ++k;
        if (k < texto.size() && (texto[k] == '+' || texto[k] == '-'))
            ++k;
        std::size_t expoente = 0;
        while (k < texto.size() && ehDigito(texto[k]))
            ++k, ++expoente;
        // An 'e' without digits after it, as in "12e", rejects the whole text instead of reading
        // as 12.
        if (expoente == 0)
            return padrao;
    }
    if (k != texto.size())
        return padrao;
    // std::from_chars takes a leading '-' but no '+', so a plus sign is stepped over.
    const char *inicio = texto.data() + (sinalMais ? 1 : 0);
    double valor = 0;
    const auto [fim, erro] = std::from_chars(inicio, texto.data() + texto.size(), valor);
    // A well-formed number beyond the range of double, such as "1e999", ends here and gives the
    // default.
    if (erro != std::errc{} || fim != texto.data() + texto.size())
        return padrao;
    return valor;
}

// Reads the columns of "2024-05-17": year from 1, month from 6, day from 9. The separators are not
// looked at, and text after the day is ignored. Empty text gives 0.
double lerData(std::string_view c)
{
    if (c.empty())
        return 0;
    const int ano = textoParaInteiro(copia(c, 1, 4));
    const int mes = textoParaInteiro(copia(c, 6, 2));
    const int dia = textoParaInteiro(copia(c, 9, 2));
    return codificarData(ano, mes, dia);
}

double lerDataHora(std::string_view c)
{
    if (c.empty())
        return 0;
    int ano = 0, mes = 0, dia = 0;
    std::size_t hora = 12; // 1-based start of the hour
    // A '/' anywhere selects day-first order, as in "17/05/2024 10:20:30"; otherwise the year
    // comes first, as in "2024-05-17T10:20:30".
    if (c.find('/') != std::string_view::npos) {
        dia = textoParaInteiro(copia(c, 1, 2));
        mes = textoParaInteiro(copia(c, 4, 2));
        ano = textoParaInteiro(copia(c, 7, 4));
        // Column 11 normally holds the 'T' or space before the hour. When a day-first text has
        // neither there, the hour starts in that column, as in "17/05/202410:20:30". The length
        // test must come first, as it guards c[10].
        if (c.size() < 11 || (c[10] != 'T' && c[10] != ' '))
            hora = 11;
    } else {
        ano = textoParaInteiro(copia(c, 1, 4));
        mes = textoParaInteiro(copia(c, 6, 2));
        dia = textoParaInteiro(copia(c, 9, 2));
    }
    const double data = codificarData(ano, mes, dia);
    if (c.size() <= 10)
        return data; // a date without time of day
    // With the hour at 12, minutes start at 15 and seconds at 18. Whatever follows is not read, so
    // "2024-05-17T10:20:30-03:00" gives 10:20:30 with no shift for the offset.
    const int h = textoParaInteiro(copia(c, hora, 2));
    const int m = textoParaInteiro(copia(c, hora + 3, 2));
    const int s = segundosTolerantes(copia(c, hora + 6, 2));
    return data + codificarHora(h, m, s);
}

// Expects "10:20:30". The seconds are strict here, unlike in lerDataHora: "10:20" throws
// EConvertError.
double lerHora(std::string_view c)
{
    if (c.empty())
        return 0;
    return codificarHora(textoParaInteiro(copia(c, 1, 2)), textoParaInteiro(copia(c, 4, 2)),
                         textoParaInteiro(copia(c, 7, 2)));
}

// Columns without separators: "20240517" is 17 May 2024. Longer text is accepted and its tail
// ignored, which lerDataHoraCFe relies on.
double lerDataCFe(std::string_view c)
{
    if (c.empty())
        return 0;
    return codificarData(textoParaInteiro(copia(c, 1, 4)), textoParaInteiro(copia(c, 5, 2)),
                         textoParaInteiro(copia(c, 7, 2)));
}

// Six digits without separators: "102030" is 10:20:30.
double lerHoraCFe(std::string_view c)
{
    if (c.empty())
        return 0;
    return codificarHora(textoParaInteiro(copia(c, 1, 2)), textoParaInteiro(copia(c, 3, 2)),
                         textoParaInteiro(copia(c, 5, 2)));
}

// Day first with one separator character between the parts: "17/05/2024".
double lerDataVcto(std::string_view c)
{
    if (c.empty())
        return 0;
    return codificarData(textoParaInteiro(copia(c, 7, 4)), textoParaInteiro(copia(c, 4, 2)),
                         textoParaInteiro(copia(c, 1, 2)));
}

double lerDataHoraCFe(std::string_view c)
{
    if (c.empty())
        return 0;
    // In "20240517102030" the time starts at column 9. With the date alone, copia returns an empty
    // text, lerHoraCFe gives 0 and the result is midnight of that day.
    return lerDataCFe(c) + lerHoraCFe(copia(c, 9, 6));
}

// Day first without separators: "17052024" is 17 May 2024.
double lerDataBol(std::string_view c)
{
    if (c.empty())
        return 0;
    return codificarData(textoParaInteiro(copia(c, 5, 4)), textoParaInteiro(copia(c, 3, 2)),
                         textoParaInteiro(copia(c, 1, 2)));
}

std::string decodificarAtributo(std::string_view valor)
{
    std::string saida;
    // One CDATA marker anywhere switches the whole value to this branch: the markers are removed
    // and references stay as written, so "<![CDATA[a &amp; b]]>" gives "a &amp; b".
    if (valor.find("<![CDATA[") != std::string_view::npos) {
        saida.reserve(valor.size());
        std::size_t i = 0;
        while (i < valor.size()) {
            if (valor.substr(i).starts_with("<![CDATA["))
                i += 9;
            else if (valor.substr(i).starts_with("]]>"))
                i += 3;
            else
                saida += valor[i++];
        }
    } else {
        // One pass: a replaced text is never decoded again.
        std::size_t i = 0;
        while (i < valor.size()) {
            const std::string_view resto = valor.substr(i);
            const Referencia *r = nullptr;
            for (const Referencia &cand : kReferenciasXml)
                if (cand.nome != "&#45;" && resto.starts_with(cand.nome))
                    r = &cand;
            if (r) {
                saida += r->texto;
                i += r->nome.size();
            } else if (resto.starts_with("&#x")) {
                // The helper returns the length it consumed, including the ';' when there is one.
                // Without a ';' it takes the rest of the value.
                i += decodificarBytesHex(resto, saida);
            } else {
                saida += valor[i++];
            }
        }
    }
    // Trims after decoding, so blanks that came from references or stood inside CDATA at either
    // end go too.
    return std::string(aparar(saida));
}

// Decodes quotes, the hyphen and accented letters but leaves "&amp;", "&lt;" and "&gt;" alone, so
// the result can still be read as markup: "&lt;b&gt; &quot;&eacute;&quot;" becomes "&lt;b&gt;
// "é"".
std::string substituirReferenciasBasicas(std::string_view texto)
{
    std::string saida;
    saida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        if (texto[i] == '&') {
            const std::string_view resto = texto.substr(i);
            const Referencia *r = nullptr;
            for (const Referencia &cand : kReferenciasXml)
                if (resto.starts_with(cand.nome) && !ehMarcacao(cand.texto))
                    r = &cand;
            if (!r)
                for (const Referencia &cand : kLetrasAcentuadas)
                    if (resto.starts_with(cand.nome))
                        r = &cand;
            if (r) {
                saida += r->texto;
                i += r->nome.size();
                continue;
            }
        }
        // An '&' that starts no replaceable reference is copied alone and the scan moves one byte
        // on, so "&amp;quot;" stays unchanged.
        saida += texto[i++];
    }
    return saida;
}

} // namespace zel::nfe
