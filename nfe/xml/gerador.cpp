/*
 * Builds XML text by appending to one string and checks each field on the way. wGrupo opens and
 * closes groups, keeping the indentation level and the path of open tags in TagNivel. wCampo turns
 * a typed value into text, decides whether it counts as empty, checks its length, then writes the
 * element, writes it empty or omits it. Problems go through wAlerta, which stamps them with the
 * current TagNivel, so groups must be opened and closed in document order for alerts to show the
 * right place. Output, path, level and alerts belong to the generator object and build up across
 * calls.
 */
#include "nfe/xml/gerador.h"

#include "nfe/base/dfe_checks.h"
#include "nfe/base/dfe_text.h"
#include "nfe/xml/decimal_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <type_traits>

namespace zel::nfe {

namespace {

const char *const msgNenhumValor = "Nenhum valor informado";
const char *const msgTamanhoMenor = "Tamanho menor que o mínimo permitido";
const char *const msgTamanhoMaior = "Tamanho maior que o máximo permitido";
const char *const msgConteudoInvalido = "Conteúdo inválido";

// Takes an unsigned byte so that the bytes of UTF-8 accented letters, 0x80 and up, compare above
// the space; as signed chars they would be negative and be trimmed away.
bool isBlankOrControl(unsigned char c) { return c <= ' '; }

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    if (from.empty())
        return;
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
}

/// Decodes one UTF-8 sequence at `pos`; an invalid byte reads as U+FFFD.
char32_t nextCodePoint(const std::string &text, std::size_t &pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; }
    else { ++pos; return 0xFFFD; }
    // On a cut or broken sequence only the lead byte is consumed, so the caller still advances and
    // the following bytes are read afresh.
    if (pos + static_cast<std::size_t>(length) > text.size()) { ++pos; return 0xFFFD; }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += static_cast<std::size_t>(length);
    return cp;
}

} // namespace

std::size_t ContarCaracteres(const std::string &text)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Only the movement of `pos` matters here. "ção" is 5 bytes and counts 3; each byte that
        // cannot be decoded counts as one.
        nextCodePoint(text, pos);
        ++count;
    }
    return count;
}

namespace {

/// Reads a whole trimmed text as a number (a leading "+" allowed; for
/// doubles "," counts as the decimal separator).
template <typename Number>
bool parseNumber(const std::string &text, Number &out)
{
    std::string trimmed = Aparar(text);
    if (trimmed.empty())
        return false;
    // With two separators, as in "1.234,5", the text becomes "1.234.5" and fails below instead of
    // losing its fraction.
    if constexpr (std::is_floating_point_v<Number>)
        for (char &c : trimmed)
            if (c == ',')
                c = '.';
    const char *first = trimmed.data();
    const char *last = first + trimmed.size();
    if (*first == '+')
        ++first;
    const auto result = std::from_chars(first, last, out);
    // The end check rejects trailing characters: "12abc" reads 12 but stops early. An out-of-range
    // number fails too.
    return result.ec == std::errc{} && result.ptr == last;
}

/// The value as text, as it was given (used in alerts and for text fields).
std::string valueAsText(const TGeradorValor &valor)
{
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(double d) const { return TextoCurtoDouble(d); }
        std::string operator()(ValorFixo v) const
        {
            // Four places show every stored digit. The zeros go first and stop at the separator,
            // so 15000 gives "1.5" and 100000 gives "10", not "1".
            std::string text = FormatarDecimalFixo(v.tenThousandths, 4);
            while (!text.empty() && text.back() == '0')
                text.pop_back();
            if (!text.empty() && text.back() == '.')
                text.pop_back();
            return text;
        }
        std::string operator()(TDateTime t) const { return TextoCurtoDouble(t.value); }
    };
    return std::visit(Visitor{}, valor.storage());
}

/// The value as an integer; false when it does not read as one.
bool valueAsInteger(const TGeradorValor &valor, std::int64_t &out)
{
    const auto &v = valor.storage();
    if (const auto *n = std::get_if<std::int64_t>(&v)) { out = *n; return true; }
    if (const auto *s = std::get_if<std::string>(&v)) return parseNumber(*s, out);
    if (const auto *d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return false;
        out = std::llround(*d);
        return true;
    }
    if (const auto *f = std::get_if<ValorFixo>(&v)) {
        // Adding half a unit with the value's own sign before the truncating division rounds half
        // away from zero, as llround does for doubles: 15000 gives 2, -15000 gives -2, 14999 gives
        // 1.
        out = (f->tenThousandths >= 0 ? f->tenThousandths + 5000 : f->tenThousandths - 5000) / 10000;
        return true;
    }
    return false;
}

/// The decimal text of a number value; unreadable values count as 0.
std::string decimalText(const TGeradorValor &valor, int decimals, char separator, bool &isZero)
{
    const auto &v = valor.storage();
    if (const auto *f = std::get_if<ValorFixo>(&v)) {
        // Zero is judged on the stored amount, not on the printed text: 10 (0.0010) with two
        // places prints "0.00" but is not zero, so an optional field is still written.
        isZero = f->tenThousandths == 0;
        return FormatarDecimalFixo(f->tenThousandths, decimals, separator);
    }
    double number = 0.0;
    if (const auto *d = std::get_if<double>(&v)) number = *d;
    else if (const auto *n = std::get_if<std::int64_t>(&v)) number = static_cast<double>(*n);
    else if (const auto *s = std::get_if<std::string>(&v)) { if (!parseNumber(*s, number)) number = 0.0; }
    else if (const auto *t = std::get_if<TDateTime>(&v)) number = t->value;
    // Catches an infinite or NaN double and also texts such as "nan", which from_chars accepts.
    if (!std::isfinite(number))
        number = 0.0;
    isZero = number == 0.0;
    return FormatarDecimal(number, decimals, separator);
}

/// The date-time of a value; text values are not dates and raise, like the
/// platform's conversion.
TDateTime valueAsDateTime(const TGeradorValor &valor)
{
    const auto &v = valor.storage();
    if (const auto *t = std::get_if<TDateTime>(&v)) return *t;
    if (const auto *d = std::get_if<double>(&v)) return TDateTime(*d);
    if (const auto *n = std::get_if<std::int64_t>(&v)) return TDateTime(static_cast<double>(*n));
    // Day zero, which wCampo treats as an empty date.
    if (std::holds_alternative<std::monostate>(v)) return TDateTime(0.0);
    // Text and ValorFixo end here. wCampo does not catch the exception, so it reaches the caller
    // before anything is written or reported for the field.
    throw std::invalid_argument("Could not convert variant of type (String) into type (Date)");
}

std::string twoDigits(int n)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

std::string fourDigits(int n)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", n);
    return buffer;
}

std::string padLeft(std::string text, int width, char fill)
{
    if (width > 0 && static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), fill);
    return text;
}

int decimalsOf(TdfeTipoCampo tipo)
{
    switch (tipo) {
    case TdfeTipoCampo::tcDe1: return 1;
    case TdfeTipoCampo::tcDe2: return 2;
    case TdfeTipoCampo::tcDe3: return 3;
    case TdfeTipoCampo::tcDe4: return 4;
    case TdfeTipoCampo::tcDe5: return 5;
    case TdfeTipoCampo::tcDe6: return 6;
    case TdfeTipoCampo::tcDe7: return 7;
    case TdfeTipoCampo::tcDe8: return 8;
    case TdfeTipoCampo::tcDe10: return 10;
    default: return -1;
    }
}

/// Whether `tag` begins with one of the items of a "|a|b|" list.
bool startsWithListItem(const std::string &tag, const std::string &list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find('|', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string item = list.substr(start, end - start);
        // The bars at both ends of "|a|b|" yield empty items; an empty item is a prefix of every
        // tag, so it must be skipped. Only the start is compared: item "det" also matches
        // "detPag".
        if (!item.empty() && tag.compare(0, item.size(), item) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

std::string Aparar(const std::string &texto)
{
    std::size_t first = 0;
    std::size_t last = texto.size();
    while (first < last && isBlankOrControl(static_cast<unsigned char>(texto[first])))
        ++first;
    while (last > first && isBlankOrControl(static_cast<unsigned char>(texto[last - 1])))
        --last;
    return texto.substr(first, last - first);
}

std::string EscaparXML(const std::string &texto)
{
    std::string out;
    out.reserve(texto.size());
    // One pass over the input, so the ampersands of inserted entities are not escaped again. Text
    // that arrives already escaped is escaped a second time.
    for (char c : texto) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string AtributoXML(const std::string &texto)
{
    return EscaparXML(SemControlesXml(texto));
}

void TGerador::appendIndented(const std::string &text)
{
    if (Opcoes.IdentarXML) {
        // The level can fall below zero when more groups are closed than opened; clamping keeps a
        // negative value from turning into a huge unsigned count.
        ArquivoFormatoXML.append(static_cast<std::size_t>(std::max(0, Opcoes.TamanhoIdentacao * Opcoes.NivelIdentacao)), ' ');
        ArquivoFormatoXML += text;
        ArquivoFormatoXML += "\r\n";
    } else {
        ArquivoFormatoXML += text;
    }
}

void TGerador::wGrupo(const std::string &TAG, const std::string &ID, bool Identar)
{
    const bool closing = !TAG.empty() && TAG[0] == '/';
    const std::string tagText = closing ? "/" + Prefixo + TAG.substr(1) : Prefixo + TAG;

    if (!startsWithListItem(tagText, IgnorarTagNivel)) {
        if (!closing) {
            TagNivel += "<" + tagText + ">";
        } else if (tagText == "/" + Prefixo + "det") {
            // The opening is looked up by its start, since one with attributes would not equal the
            // bare name. Everything after it goes too, so leftover inner tags do not pile up from
            // one det to the next.
            const std::size_t cut = TagNivel.find("<" + Prefixo + "det");
            if (cut != std::string::npos)
                TagNivel.erase(cut);
        } else {
            const std::string open = "<" + tagText.substr(1) + ">";
            const std::size_t at = TagNivel.find(open);
            if (at != std::string::npos)
                TagNivel.erase(at, open.size());
        }
    }
    // The level drops before a closing tag is written and rises after an opening one, so the two
    // line up and the content sits one step deeper.
    if (Identar && closing)
        --Opcoes.NivelIdentacao;
    if (startsWithListItem(tagText, IgnorarTagIdentacao))
        --Opcoes.NivelIdentacao;
    appendIndented("<" + tagText + ">");
    if (Identar && !closing)
        ++Opcoes.NivelIdentacao;
}

void TGerador::wCampo(TdfeTipoCampo Tipo, const std::string &ID, const std::string &TAG, int min, int max,
                      int ocorrencias, const TGeradorValor &valor, const std::string &Descricao,
                      bool ParseTextoXML, const std::string &Atributo)
{
    if (ocorrencias < 0)
        return;
    const std::string id = Aparar(ID);
    const std::string atributo = Aparar(Atributo);
    const std::string tag = Prefixo + Aparar(TAG);
    int tamMin = min;
    int tamMax = max;

    std::string conteudo;
    bool vazio = false;
    bool emptyElement = false;   // tcDatBol: written empty, never "empty"

    switch (Tipo) {
    // Control characters are dropped before the checks, so that a text made
    // only of them counts as empty and a required field is reported.
    case TdfeTipoCampo::tcStr:
        conteudo = Aparar(SemControlesXml(valueAsText(valor)));
        vazio = conteudo.empty();
        break;
    case TdfeTipoCampo::tcStrOrig:
        conteudo = SemControlesXml(valueAsText(valor));
        vazio = conteudo.empty();
        break;
    case TdfeTipoCampo::tcNumStr:
        conteudo = Aparar(SemControlesXml(valueAsText(valor)));
        // Emptiness is decided before padding; afterwards an empty text with min 3 would be "000"
        // and pass as filled.
        vazio = conteudo.empty();
        conteudo = padLeft(conteudo, tamMin, '0');
        break;
    case TdfeTipoCampo::tcInt:
    case TdfeTipoCampo::tcInt64: {
        std::int64_t number = 0;
        if (!valueAsInteger(valor, number))
            number = 0;
        if (Tipo == TdfeTipoCampo::tcInt)
            number = static_cast<std::int32_t>(number);
        conteudo = std::to_string(number);
        // Zero stands for "not given" only in an optional field; a required 0 is written. Padding
        // comes later because it could turn "0" into "00".
        vazio = conteudo == "0" && ocorrencias == 0;
        conteudo = padLeft(conteudo, tamMin, '0');
        break;
    }
    case TdfeTipoCampo::tcEsp:
        conteudo = Aparar(valueAsText(valor));
        vazio = conteudo.empty();
        if (conteudo.empty() || conteudo.find_first_not_of("0123456789") != std::string::npos)
            wAlerta(id, tag, Descricao, msgConteudoInvalido);
        break;
    case TdfeTipoCampo::tcDat:
    case TdfeTipoCampo::tcDatCFe:
    case TdfeTipoCampo::tcDatVcto:
    case TdfeTipoCampo::tcDatHor:
    case TdfeTipoCampo::tcDatHorCFe: {
        const TDateTime moment = valueAsDateTime(valor);
        const DateTimeParts p = DecodeDateTime(moment.value);
        // 1899-12-30 is day zero of TDateTime, the value of an unset date. The time of day is
        // ignored, so 0.5 is empty as well.
        vazio = p.year == 1899 && p.month == 12 && p.day == 30;
        const std::string y = fourDigits(p.year), m = twoDigits(p.month), d = twoDigits(p.day);
        const std::string hh = twoDigits(p.hour), nn = twoDigits(p.minute), ss = twoDigits(p.second);
        if (Tipo == TdfeTipoCampo::tcDat) conteudo = y + "-" + m + "-" + d;
        else if (Tipo == TdfeTipoCampo::tcDatCFe) conteudo = y + m + d;
        else if (Tipo == TdfeTipoCampo::tcDatVcto) conteudo = d + "/" + m + "/" + y;
        else if (Tipo == TdfeTipoCampo::tcDatHor) conteudo = y + "-" + m + "-" + d + "T" + hh + ":" + nn + ":" + ss;
        else conteudo = y + m + d + hh + nn + ss;
        break;
    }
    case TdfeTipoCampo::tcHor:
    case TdfeTipoCampo::tcHorCFe: {
        const TDateTime moment = valueAsDateTime(valor);
        const DateTimeParts p = DecodeDateTime(moment.value);
        // Midnight is the empty time, whatever the date, so an optional field at 00:00:00 is left
        // out.
        vazio = p.hour == 0 && p.minute == 0 && p.second == 0;
        const std::string sep = Tipo == TdfeTipoCampo::tcHor ? ":" : "";
        conteudo = twoDigits(p.hour) + sep + twoDigits(p.minute) + sep + twoDigits(p.second);
        break;
    }
    case TdfeTipoCampo::tcBoolStr: {
        std::int64_t number = 0;
        const std::string text = Aparar(valueAsText(valor));
        // Other texts are read as a number, so "1" is true and "yes" is false. `vazio` stays
        // false: even an optional false is written.
        const bool truth = text == "true" || text == "True" || text == "TRUE"
                           || (valueAsInteger(valor, number) && number != 0);
        conteudo = truth ? "true" : "false";
        break;
    }
    case TdfeTipoCampo::tcDatBol:
        emptyElement = true;
        break;
    default: {
        const int decimals = decimalsOf(Tipo);
        // One is added to each limit for the separator. With min 3 and max 15, 0.5 at two places
        // gives "0.50", 4 characters against limits of 4 and 16.
        if (!Opcoes.SuprimirDecimais) {
            ++tamMax;
            ++tamMin;
        }
        bool isZero = false;
        conteudo = decimalText(valor, decimals, Opcoes.DecimalChar, isZero);
        if (Opcoes.SuprimirDecimais) {
            const std::size_t sep = conteudo.find(Opcoes.DecimalChar);
            if (sep != std::string::npos && conteudo.find_first_not_of('0', sep + 1) == std::string::npos)
                conteudo.erase(sep);
        }
        vazio = isZero && ocorrencias == 0;
        conteudo = padLeft(conteudo, tamMin, '0');
        break;
    }
    }

    // Alert: the last rule that holds wins.
    std::string alerta;
    // Measured after padding but before LimparTextoCampo, so the limits do not see what that call
    // changes.
    const int length = static_cast<int>(ContarCaracteres(conteudo));
    if (ocorrencias == 1 && vazio && tamMin > 0)
        alerta = msgNenhumValor;
    // Zero length is exempt, so an empty optional field is not reported as short.
    if (alerta.empty() && length > 0 && length < tamMin)
        alerta = msgTamanhoMenor;
    if (length > tamMax)
        alerta = msgTamanhoMaior;
    if (!alerta.empty() && alerta != msgNenhumValor && !vazio)
        alerta += " [" + valueAsText(valor) + "]";
    wAlerta(id, tag, Descricao, alerta);

    if (Opcoes.SomenteValidar)
        return;
    const std::string startTag = atributo.empty() ? tag : tag + " " + atributo;
    // A required empty field drops its text: an unset date yields an empty element, not
    // 1899-12-30. An optional empty one matches neither branch and is omitted.
    if (emptyElement || (ocorrencias == 1 && vazio)) {
        if (Opcoes.TagVaziaNoFormatoResumido)
            appendIndented("<" + startTag + "/>");
        else
            appendIndented("<" + startTag + "></" + tag + ">");
    } else if (ocorrencias == 1 || !vazio) {
        // With ParseTextoXML false the content goes in as it stands, so the caller must give text
        // that is valid inside an element.
        const std::string content =
            ParseTextoXML ? LimparTextoCampo(conteudo, Opcoes.RetirarEspacos, Opcoes.RetirarAcentos, Opcoes.QuebraLinha)
                          : conteudo;
        appendIndented("<" + startTag + ">" + content + "</" + tag + ">");
    }
}

void TGerador::wCampoCNPJCPF(const std::string &IDCNPJ, const std::string &IDCPF, const std::string &CNPJCPF,
                             bool obrigatorio, bool PreencheZeros)
{
    std::string numero = OnlyDigits(Aparar(CNPJCPF));
    std::size_t n = numero.size();
    const int ocorrencias = obrigatorio ? 1 : 0;
    if (n == 0 || n > 11) {
        // An empty optional number stays empty so that wCampo omits it; an empty required one
        // becomes 14 zeros. Twelve digits gain two leading zeros.
        if (PreencheZeros && n != 14 && (obrigatorio || n > 0)) {
            numero = padLeft(numero, 14, '0').substr(0, 14);
            n = 14;
        }
        wCampo(TdfeTipoCampo::tcStr, IDCNPJ, "CNPJ", 0, 14, ocorrencias, numero);
        if (n > 0 && !CNPJValido(numero))
            wAlerta(IDCNPJ, "CNPJ", "CNPJ", msgConteudoInvalido);
    } else {
        if (PreencheZeros && n != 11) {
            numero = padLeft(numero, 11, '0');
            n = 11;
        }
        wCampo(TdfeTipoCampo::tcStr, IDCPF, "CPF", 0, 11, ocorrencias, numero);
        if (!CPFValido(numero))
            wAlerta(IDCPF, "CPF", "CPF", msgConteudoInvalido);
    }
    // With PreencheZeros `n` is by now 0, 11 or 14, so this fires only when padding is off, for
    // example on 9 or 12 digits.
    if (n != 0 && n != 11 && n != 14)
        wAlerta(IDCNPJ + "-" + IDCPF, "CNPJ-CPF", "CNPJ/CPF", msgConteudoInvalido);
}

void TGerador::wCampoCNPJ(const std::string &ID, const std::string &CNPJ, int cPais, bool obrigatorio)
{
    if (cPais == 1058) {
        const std::string numero = OnlyDigits(Aparar(CNPJ));
        wCampo(TdfeTipoCampo::tcEsp, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, numero, "CNPJ(MF)");
        if (!CNPJValido(numero))
            wAlerta(ID, "CNPJ", "CNPJ(MF)", msgConteudoInvalido);
    } else {
        // min 0 keeps the missing value from being reported, and occurrence 1 forces the empty
        // element even when `obrigatorio` is false.
        wCampo(TdfeTipoCampo::tcStr, ID, "CNPJ", 0, 0, 1, "");
    }
}

void TGerador::wAlerta(const std::string &ID, const std::string &TAG, const std::string &Descricao,
                       const std::string &Alerta)
{
    if (Aparar(Alerta).empty())
        return;
    // The format is copied and filled at once, so the line keeps TagNivel as it is now; groups
    // opened or closed later do not alter stored alerts.
    std::string line = Opcoes.FormatoAlerta;
    replaceAll(line, "%TAGNIVEL%", TagNivel);
    replaceAll(line, "%TAG%", TAG);
    replaceAll(line, "%ID%", ID);
    replaceAll(line, "%MSG%", Alerta);
    replaceAll(line, "%DESCRICAO%", Aparar(Descricao));
    ListaDeAlertas.push_back(std::move(line));
}

void TGerador::wTexto(const std::string &Texto)
{
    // TagNivel and the indentation level are not touched, so wGrupo knows nothing of groups inside
    // Texto, and no line break follows even when indenting.
    ArquivoFormatoXML += Texto;
}

std::string TGerador::alertasTexto() const
{
    std::string out;
    for (const auto &line : ListaDeAlertas) {
        if (!out.empty())
            out += "\r\n";
        out += line;
    }
    return out;
}

} // namespace zel::nfe
