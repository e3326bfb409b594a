/*
 * Converts PIX values between their text forms and the program's types, and checks keys and
 * identifiers. Enum names, amounts, date-times, the CRC and text reduced to plain ASCII each have
 * their own functions, which share no changing state. Text converters either fall back to an empty
 * value, report failure through a bool, or, for a date, raise EZarPixException. The Validacao
 * functions return an empty string for accepted input and a message for the user otherwise.
 */
#include "payments/pix/pix_types.h"

#include "common/util/cp1252.h"
#include "common/util/datetime.h"
#include "common/util/document_validators.h"
#include "common/util/text.h"

#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <random>

namespace zel::pix {

namespace {

std::string upperTrim(std::string_view text)
{
    std::string out = Trim(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The enum value is the index into the table. Entry 0 stands for no value, and it gives an empty
// text like any index past the end.
template <typename E, std::size_t N>
std::string enumText(E value, const std::array<const char *, N> &texts)
{
    const auto i = static_cast<std::size_t>(value);
    return i == 0 || i >= N ? std::string() : std::string(texts[i]);
}

// Compares without regard to case or outer blanks, so " ativa " finds "ATIVA". The table entry is
// raised to upper case as well because some names, such as "cob", are sent in lower case. Unknown
// text gives the zero enumerator.
template <typename E, std::size_t N>
E enumFromText(std::string_view text, const std::array<const char *, N> &texts)
{
    const std::string key = upperTrim(text);
    for (std::size_t i = 1; i < N; ++i) {
        std::string candidate = texts[i];
        for (char &c : candidate)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (candidate == key)
            return static_cast<E>(i);
    }
    return static_cast<E>(0);
}

// In this and the following tables the position must equal the number of the enumerator: a new
// name goes where its enumerator stands, and slot 0 stays empty.
constexpr std::array<const char *, 5> kStatusCobranca{"", "ATIVA", "CONCLUIDA", "REMOVIDA_PELO_USUARIO_RECEBEDOR",
                                                      "REMOVIDA_PELO_PSP"};
constexpr std::array<const char *, 4> kModalidadeAgente{"", "AGTEC", "AGTOT", "AGPSS"};
constexpr std::array<const char *, 4> kStatusDevolucao{"", "EM_PROCESSAMENTO", "DEVOLVIDO", "NAO_REALIZADO"};
constexpr std::array<const char *, 3> kNaturezaDevolucao{"", "ORIGINAL", "RETIRADA"};
constexpr std::array<const char *, 3> kTipoCobranca{"", "cob", "cobv"};

bool isAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Empty text is refused, so callers need no separate test for it.
bool allDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void randomBytes(unsigned char *out, int size)
{
    // RAND_bytes returns 1 on success; any other result falls back to the standard random device,
    // one byte per call.
    if (RAND_bytes(out, size) == 1)
        return;
    std::random_device device;
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(device());
}

// Latin-1 letters (U+00C0 to U+00FF) and their plain forms.
constexpr const char *kLatin1Plain = "AAAAAAACEEEEIIII"   // C0-CF
                                     "DNOOOOOxOUUUUYbB"   // D0-DF
                                     "aaaaaaaceeeeiiii"   // E0-EF
                                     "onooooo/0uuuuyby";  // F0-FF

// Reads a fixed-width decimal field. It only ever sets ok to false, so a caller can start with
// true, read several fields and test once at the end. A field running past the end of the text
// counts as a failure.
int digitsAt(std::string_view text, std::size_t from, std::size_t count, bool &ok)
{
    if (from + count > text.size()) {
        ok = false;
        return 0;
    }
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            ok = false;
            return 0;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Time parts: a missing or non-numeric part reads as 0.
int timePart(std::string_view text, std::size_t from)
{
    bool ok = true;
    const int value = digitsAt(text, from, 2, ok);
    return ok ? value : 0;
}

} // namespace

std::string StatusCobrancaComoTexto(TZarPIXStatusCobranca value) { return enumText(value, kStatusCobranca); }
TZarPIXStatusCobranca StatusCobrancaDoTexto(std::string_view text)
{
    return enumFromText<TZarPIXStatusCobranca>(text, kStatusCobranca);
}
std::string ModalidadeAgenteComoTexto(TZarPIXModalidadeAgente value) { return enumText(value, kModalidadeAgente); }
TZarPIXModalidadeAgente ModalidadeAgenteDoTexto(std::string_view text)
{
    return enumFromText<TZarPIXModalidadeAgente>(text, kModalidadeAgente);
}
std::string StatusDevolucaoComoTexto(TZarPIXStatusDevolucao value) { return enumText(value, kStatusDevolucao); }
TZarPIXStatusDevolucao StatusDevolucaoDoTexto(std::string_view text)
{
    return enumFromText<TZarPIXStatusDevolucao>(text, kStatusDevolucao);
}
std::string NaturezaDevolucaoComoTexto(TZarPIXNaturezaDevolucao value) { return enumText(value, kNaturezaDevolucao); }
TZarPIXNaturezaDevolucao NaturezaDevolucaoDoTexto(std::string_view text)
{
    return enumFromText<TZarPIXNaturezaDevolucao>(text, kNaturezaDevolucao);
}
std::string TipoCobrancaComoTexto(TZarPIXTipoCobranca value) { return enumText(value, kTipoCobranca); }
TZarPIXTipoCobranca TipoCobrancaDoTexto(std::string_view text)
{
    return enumFromText<TZarPIXTipoCobranca>(text, kTipoCobranca);
}

bool EmailValido(std::string_view email)
{
    const auto at = email.find('@');
    // Exactly one '@' is allowed, and not in first place. This also ensures that local is not
    // empty, which the front and back calls below need.
    if (at == std::string_view::npos || at == 0 || email.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = email.substr(at + 1);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos)
        return false;
    for (char c : local)
        if (!isAsciiAlnum(c) && std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) == std::string_view::npos)
            return false;
    const auto dot = domain.rfind('.');
    // The last dot needs at least one character before and after it: "a.b" passes, since 1 + 2 is
    // not above 3, while "a." fails. An empty domain stops at the first test, before front is
    // called.
    if (dot == std::string_view::npos || dot == 0 || dot + 2 > domain.size() || domain.find("..") != std::string_view::npos
        || domain.front() == '-' || domain.front() == '.')
        return false;
    for (char c : domain)
        if (!isAsciiAlnum(c) && c != '-' && c != '.')
            return false;
    return true;
}

// Tests the shape only: 36 characters in groups of 8, 4, 4, 4 and 12, with hyphens at positions 8,
// 13, 18 and 23 and ASCII letters or digits elsewhere.
bool FormaDeChaveAleatoria(std::string_view text)
{
    const std::string key = Trim(text);
    if (key.size() != 36)
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? key[i] != '-' : !isAsciiAlnum(key[i]))
            return false;
    }
    return true;
}

TZarPIXTipoChave TipoDaChavePix(std::string_view keyText)
{
    const std::string key = Trim(keyText);
    if (key.empty())
        return TZarPIXTipoChave::tchNenhuma;
    // All-digit keys are settled here by length and check digits. An 11-digit phone number without
    // its prefix is therefore tested as a CPF and never taken as a phone.
    if (allDigits(key)) {
        if (key.size() == 11 && CPFValido(key))
            return TZarPIXTipoChave::tchCPF;
        if (key.size() == 14 && CNPJValido(key))
            return TZarPIXTipoChave::tchCNPJ;
        return TZarPIXTipoChave::tchNenhuma;
    }
    // "+55" and 11 digits make 14 characters, as in "+5511987654321". The plus sign keeps such a
    // key out of the 14-digit CNPJ branch above.
    if (key.rfind("+55", 0) == 0 && key.size() == 14 && allDigits(key.substr(3)))
        return TZarPIXTipoChave::tchCelular;
    // Any '@' commits the key to being an e-mail; a malformed one is not tried as another kind.
    if (key.find('@') != std::string::npos)
        return EmailValido(key) ? TZarPIXTipoChave::tchEmail : TZarPIXTipoChave::tchNenhuma;
    return FormaDeChaveAleatoria(key) ? TZarPIXTipoChave::tchAleatoria : TZarPIXTipoChave::tchNenhuma;
}

std::string ValidacaoDaChavePix(std::string_view key)
{
    // An empty key has no type either, so it is reported as invalid.
    if (TipoDaChavePix(key) != TZarPIXTipoChave::tchNenhuma)
        return {};
    return "Chave Inválida: " + std::string(key);
}

std::string NovoGUID()
{
    std::array<unsigned char, 16> bytes{};
    randomBytes(bytes.data(), static_cast<int>(bytes.size()));
    // Bits are fixed by mask: a byte AB becomes 4B here, and in the next line FF becomes BF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);   // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);   // RFC 4122 variant
    // The text takes 38 characters, 32 hex digits, 4 hyphens and 2 braces, plus the closing zero.
    char out[40];
    std::snprintf(out, sizeof out, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return out;
}

// Dropping the braces and hyphens of a new GUID leaves 32 characters, digits and the letters A to
// F, which meets the character rule of ValidacaoDoTxId.
std::string NovoTxId()
{
    std::string out;
    for (char c : NovoGUID())
        if (c != '{' && c != '}' && c != '-')
            out += c;
    return out;
}

std::string ValidacaoDoTxId(std::string_view txIdText, int maxLength, int minLength)
{
    // Length and characters are judged on the trimmed text, so a caller that sends the identifier
    // must trim it as well. Both limits are inclusive.
    const std::string txId = Trim(txIdText);
    const auto size = static_cast<int>(txId.size());
    if (size < minLength)
        return "Chave TxId inferior a " + std::to_string(minLength) + " Caracteres";
    if (size > maxLength)
        return "Chave TxId excede " + std::to_string(maxLength) + " Caracteres";
    for (char c : txId)
        if (!isAsciiAlnum(c))
            return "Caracteres inválidos no TxId";
    return {};
}

std::string ValidacaoDoIspb(long long ispb)
{
    return ispb < 100000000 ? std::string() : std::string("Código ISPB fora da Faixa, 0-99999999");
}

std::string ValidacaoDoEndToEndId(std::string_view idText)
{
    const std::string id = Trim(idText);
    // An empty identifier is accepted as not given; a caller that requires one has to test for
    // that itself.
    if (id.empty())
        return {};
    bool ok = id.size() == 32;
    for (char c : id)
        ok = ok && isAsciiAlnum(c);
    return ok ? std::string() : std::string("EndToEndIdentification deve ser 32 caracteres alfanuméricos");
}

// Formats with two decimals, a point and no thousands mark, from a raw value that counts
// ten-thousandths. 12.3450 has raw 123450; (123450 + 50) / 100 is 1235, which gives "12.35".
std::string ValorPixComoTexto(Currency value)
{
    std::int64_t raw = value.raw();
    const bool negative = raw < 0;
    // Rounding works on the magnitude, so negative amounts round like positive ones.
    if (negative)
        raw = -raw;
    const std::int64_t cents = (raw + 50) / 100;   // half away from zero
    char out[32];
    // The sign depends on the rounded cents: raw -40 rounds to zero and is written "0.00", not
    // "-0.00".
    std::snprintf(out, sizeof out, "%s%lld.%02lld", negative && cents != 0 ? "-" : "",
                  static_cast<long long>(cents / 100), static_cast<long long>(cents % 100));
    return out;
}

// Bitwise CRC with polynomial 1021 hex and start value FFFF, highest bit first, without a final
// inversion. The usual check text "123456789" gives 29B1, which is a handy test after any change.
std::uint16_t Crc16CcittFalse(std::string_view bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        // The shift is done in a wider int; the cast back to 16 bits drops the bit that was
        // shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// The sum runs over the Windows-1252 bytes, not the UTF-8 ones, so accented text gives a different
// result from a CRC of the string as held. The four digits are upper case and padded with zeros.
std::string Crc16ComoTexto(std::string_view utf8Text)
{
    char out[8];
    std::snprintf(out, sizeof out, "%04X", Crc16CcittFalse(Utf8ToCp1252(utf8Text)));
    return out;
}

// Strict reader: an optional sign, digits and at most one point. Commas, blanks inside, exponents
// or a text without digits fail, and out keeps its old value then.
bool TryTextoParaValor(std::string_view textIn, Currency &out)
{
    const std::string text = Trim(textIn);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t whole = 0, fraction = 0;
    int fractionDigits = 0;
    bool digits = false, point = false, roundUp = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                // Tested before the multiplication, this bounds whole at 900000000000009. Scaled
                // by ten thousand that is about 9.0e18, still below the 64-bit limit of about
                // 9.22e18.
                if (whole > 90000000000000LL)
                    return false;
                whole = whole * 10 + (c - '0');
            } else if (fractionDigits < 4) {
                fraction = fraction * 10 + (c - '0');
                ++fractionDigits;
            } else if (fractionDigits == 4) {
                // Only the fifth decimal decides the rounding, and later ones are checked to be
                // digits but otherwise ignored. "1.23456" keeps 2345, sees 6 and ends as raw
                // 12346.
                roundUp = c >= '5';
                ++fractionDigits;
            }
        } else {
            return false;
        }
    }
    if (!digits)
        return false;
    // Pads the fraction to four places: "12.5" has fraction 5, which becomes 5000, so the raw
    // value is 125000. The count can reach 5 because of the rounding digit, hence the min.
    for (int d = std::min(fractionDigits, 4); d < 4; ++d)
        fraction *= 10;
    std::int64_t raw = whole * Currency::kScale + fraction + (roundUp ? 1 : 0);
    // The sign comes last, so a half rounds away from zero on both sides: "-1.23455" gives raw
    // -12346.
    out = Currency::fromRaw(negative ? -raw : raw);
    return true;
}

// Takes the last point or comma as the decimal mark and drops the earlier ones, so "1.234,56" and
// "1,234.56" both give 1234.56. A single separator is always decimal: "1.234" is a little over
// one, not a thousand. Text that still cannot be read gives zero.
Currency TextoLivreParaValor(std::string_view textIn)
{
    const std::string text = Trim(textIn);
    const auto separator = text.find_last_of(".,");
    std::string normal;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' || c == ',') {
            if (i == separator)
                normal += '.';
        } else {
            normal += c;
        }
    }
    Currency value;
    return TryTextoParaValor(normal, value) ? value : Currency();
}

// Writes the date-time as it stands, without shifting it, and adds the zone from bias. A value of
// zero or less means no date and gives an empty text.
std::string DataHoraPixComoTexto(double value, int bias)
{
    if (value <= 0)
        return {};
    const DateTimeParts p = DecodeDateTime(value);
    char out[48];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second, p.millisecond);
    std::string text = out;
    if (bias == 0) {
        text += 'Z';
    } else {
        const int absolute = bias < 0 ? -bias : bias;
        // Bias counts the minutes to add to reach UTC, so its sign is the reverse of the printed
        // one: 180 gives "-03:00" and -60 gives "+01:00".
        std::snprintf(out, sizeof out, "%c%02d:%02d", bias < 0 ? '+' : '-', absolute / 60, absolute % 60);
        text += out;
    }
    return text;
}

// Reads by fixed positions, with the year at 0, month at 5, day at 8 and time from 11. A bad date
// raises, while a missing or bad time is tolerated. The result is the time as written, not
// converted to UTC; the zone goes to bias.
double DataHoraPixDoTexto(std::string_view textIn, int &bias)
{
    const std::string text = Trim(textIn);
    bool ok = true;
    const int year = digitsAt(text, 0, 4, ok);
    const int month = digitsAt(text, 5, 2, ok);
    const int day = digitsAt(text, 8, 2, ok);
    double date = 0;
    if (!ok || !TryEncodeDate(year, month, day, date))
        throw EZarPixException("'" + text + "' não é uma data válida");
    const int hour = timePart(text, 11), minute = timePart(text, 14), second = timePart(text, 17);
    int millisecond = 0, msDigits = 0;
    for (std::size_t i = 20; i < 23 && i < text.size(); ++i)
        if (text[i] >= '0' && text[i] <= '9') {
            millisecond = millisecond * 10 + (text[i] - '0');
            ++msDigits;
        }
    // Scales one or two digits up to thousandths: a lone 5 becomes 500.
    for (; msDigits > 0 && msDigits < 3; ++msDigits)
        millisecond *= 10;
    double time = 0;
    // A time out of range falls back to midnight, and the date is kept.
    if (!TryEncodeTime(hour, minute, second, millisecond, time))
        time = 0;

    // -1 marks a text without a readable zone, which keeps it apart from 0 for UTC.
    bias = -1;
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) {
        bias = 0;
    } else if (text.size() >= 6) {
        const std::string_view offset = std::string_view(text).substr(text.size() - 6);
        // The colon test matters for a text with only a date: the last six characters of
        // "2024-05-10" are "-05-10", which start like an offset but are not one.
        bool offsetOk = (offset[0] == '+' || offset[0] == '-') && offset[3] == ':';
        const int h = digitsAt(offset, 1, 2, offsetOk), m = digitsAt(offset, 4, 2, offsetOk);
        // The inverse of the writer: "-03:00" gives 3 * 60 + 0 = 180.
        if (offsetOk)
            bias = (offset[0] == '+' ? -1 : 1) * (h * 60 + m);
    }
    return date + time;
}

// Gives exactly one ASCII character for each decoded character, so a length counted in characters
// does not change.
std::string RemoverAcentosPix(std::string_view utf8)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = DecodeUtf8Char(utf8, pos);
        // A BR Code value holds printable ASCII only: a line feed, a
        // carriage return or any other control character in a name would
        // break the payers' readers, so it becomes a blank like the rest.
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp >= 0xC0 && cp <= 0xFF) {
            // The table starts at U+00C0, so the code point minus that is the index: U+00E9 gives
            // 41, which holds 'e'.
            out += kLatin1Plain[cp - 0xC0];
        } else if (cp != kInvalidCodePoint && Cp1252ByteOf(cp) < 0) {
            out += '?';   // no such character in the code page
        } else {
            // Reached by control characters, bytes that are not valid UTF-8 and other characters
            // that exist in Windows-1252 without a plain form here, such as the euro sign.
            out += ' ';
        }
    }
    return out;
}

// Cuts after n characters, not bytes, so a multi-byte letter is never split: the first 2 of "São"
// take 3 bytes. A shorter text is returned whole.
std::string PrimeirosCaracteres(std::string_view utf8, std::size_t n)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < n && pos < utf8.size(); ++count)
        DecodeUtf8Char(utf8, pos);
    return std::string(utf8.substr(0, pos));
}

// Counts decoded characters, so "São" counts 3 although it takes 4 bytes. Use it, not size, for
// limits given in characters.
std::size_t ContarCaracteres(std::string_view utf8)
{
    std::size_t pos = 0, count = 0;
    while (pos < utf8.size()) {
        DecodeUtf8Char(utf8, pos);
        ++count;
    }
    return count;
}

} // namespace zel::pix
