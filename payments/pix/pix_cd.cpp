/*
 * Joins the receiver's data, one attached provider and the log of a PIX component. A QR code
 * request is logged, checked for receiver name and city, and handed to a local BR Code object
 * whose payload is logged and returned. Each log line passes through the credential mask before a
 * handler or the log file sees it. Component and provider point at each other without owning each
 * other, so attaching, detaching and destroying must update both sides.
 */
#include "payments/pix/pix_cd.h"
#include "common/util/write_all.h"

#include "common/util/datetime.h"
#include "common/util/document_validators.h"
#include "common/util/text.h"
#include "payments/pix/br_code.h"
#include "payments/pix/psp.h"

#include <array>
#include <fstream>
#include <cctype>
#include <string_view>

namespace zel::pix {

namespace {

// The size must equal the number of codes: a spare element would be a null pointer, which SetUF
// would then compare with a string.
constexpr std::array<const char *, 27> kUFs{"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                                             "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is lowered, so the word itself must be given in lower case or it cannot match.
bool matchesAt(const std::string &text, std::size_t pos, std::string_view word)
{
    if (pos + word.size() > text.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowerAscii(text[pos + i]) != word[i])
            return false;
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::size_t skipBlanks(const std::string &text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    return pos;
}

/// Replaces text[from, end) by the mask, end being the first character of
/// the stop set (or the end of the text); answers the position after it.
std::size_t maskUntil(std::string &text, std::size_t from, std::string_view stops)
{
    std::size_t end = from;
    while (end < text.size() && stops.find(text[end]) == std::string_view::npos)
        ++end;
    // An empty value stays empty and gains no mask.
    if (end == from)
        return from;
    text.replace(from, end - from, kMascara);
    // The mask has a fixed length, so the text may grow or shrink and positions beyond it that
    // were taken earlier no longer hold.
    return from + std::char_traits<char>::length(kMascara);
}

// Where a credential sits in a line: after these names, in a header
// ("name: value"), a JSON member ("name":"value") or a form or query pair
// (name=value).
constexpr std::string_view kHeaderNames[] = {"x-sandbox-token", "client_id", "client_secret"};
constexpr std::string_view kJsonNames[] = {"access_token", "refresh_token", "client_id", "client_secret", "id_token"};
constexpr std::string_view kPairNames[] = {"client_id", "client_secret", "gw-dev-app-key", "access_token"};

} // namespace

// Makes one pass over a copy, trying at each word start the Authorization header, then a quoted
// JSON name, then the pair and header forms. The copy changes length during the pass, which is why
// the loop reads its size afresh each time.
std::string MascararSegredosConhecidos(const std::string &line)
{
    std::string out = line;
    for (std::size_t pos = 0; pos < out.size(); ++pos) {
        const char before = pos == 0 ? ' ' : out[pos - 1];
        if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == '-')
            continue;   // only at the start of a word
        if (matchesAt(out, pos, "authorization:")) {
            // 14 is the length of "authorization:".
            std::size_t value = skipBlanks(out, pos + 14);
            // The scheme word stays readable and only what follows is masked: "Authorization:
            // Bearer abc" becomes "Authorization: Bearer ********". The blank after the scheme is
            // required, so a value that merely begins with those letters is masked whole.
            for (std::string_view scheme : {std::string_view("bearer"), std::string_view("basic")})
                if (matchesAt(out, value, scheme) && value + scheme.size() < out.size()
                    && isBlank(out[value + scheme.size()]))
                    value = skipBlanks(out, value + scheme.size());
            // Masks to the end of the line, since such a value may contain blanks, and resumes the
            // scan behind the mask.
            pos = maskUntil(out, value, "\r\n");
            continue;
        }
        if (out[pos] == '"') {
            for (std::string_view name : kJsonNames) {
                const std::size_t close = pos + 1 + name.size();
                // The closing quote must follow at once, so a longer name that only begins with a
                // listed one does not match.
                if (!matchesAt(out, pos + 1, name) || close >= out.size() || out[close] != '"')
                    continue;
                std::size_t value = skipBlanks(out, close + 1);
                if (value < out.size() && out[value] == ':')
                    value = skipBlanks(out, value + 1);
                if (value < out.size() && out[value] == '"')
                    maskUntil(out, value + 1, "\"");
                break;
            }
            // The next step reaches the name itself, but the pair and header rules find its
            // closing quote where they need "=" or ":" and leave it alone.
            continue;
        }
        for (std::string_view name : kPairNames)
            if (matchesAt(out, pos, name) && pos + name.size() < out.size() && out[pos + name.size()] == '=') {
                // Stops at "&" so that the remaining pairs of a query or form body stay readable.
                maskUntil(out, pos + name.size() + 1, "& \t\r\n");
                break;
            }
        for (std::string_view name : kHeaderNames) {
            if (!matchesAt(out, pos, name))
                continue;
            const std::size_t colon = skipBlanks(out, pos + name.size());
            if (colon < out.size() && out[colon] == ':')
                maskUntil(out, skipBlanks(out, colon + 1), " \t\r\n\",}");
            break;
        }
    }
    return out;
}

void TZarPixRecebedor::SetNome(const std::string &value)
{
    m_nome = RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 25));
}

void TZarPixRecebedor::SetCidade(const std::string &value)
{
    m_cidade = RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 15));
}

void TZarPixRecebedor::SetCEP(const std::string &value)
{
    m_cep = OnlyDigits(value);
}

void TZarPixRecebedor::SetUF(const std::string &value)
{
    const std::string uf = Trim(value);
    if (uf == m_uf)
        return;
    if (!uf.empty()) {
        bool valid = false;
        // The comparison is exact, so "sp" is refused. On failure the stored value does not
        // change.
        for (const char *code : kUFs)
            valid = valid || uf == code;
        if (!valid)
            throw EZarPixException("UF inválida: " + uf);
    }
    m_uf = uf;
}

void TZarPixRecebedor::SetCodCategoriaComerciante(int value)
{
    if (value == m_mcc)
        return;
    if (value != 0 && (value < 100 || value > 9999))
        throw EZarPixException("MCC fora da Faixa, 0100-9999");
    m_mcc = value;
}

TZarPixCD::TZarPixCD(std::string name) : m_name(std::move(name)) {}

TZarPixCD::~TZarPixCD()
{
    // Without this the provider would keep a pointer to a destroyed component.
    if (m_psp != nullptr)
        m_psp->fPixCD = nullptr;
}

// Clears only this side of the link and ignores a provider that is not the attached one. The log
// uses the class name SetPSP saved when attaching.
void TZarPixCD::forgetPSP(TZarPSP *psp)
{
    if (m_psp != psp)
        return;
    RegistrarLog("Removendo PSP: " + psp->m_attachedClassName + ", Nome: " + psp->Name(), 1);
    m_psp = nullptr;
}

void TZarPixCD::SetPSP(TZarPSP *psp)
{
    if (psp == m_psp)
        return;
    RegistrarLog(psp == nullptr ? std::string("Atribuindo PSP: Nil")
                                : std::string("Atribuindo PSP: ") + psp->ClassName() + ", Nome: " + psp->Name(),
                 1);
    TZarPSP *previous = m_psp;
    // Both ends of the old link are cleared before the new one is made, so no provider is left
    // pointing at a component that has moved on.
    m_psp = nullptr;
    if (previous != nullptr && previous->fPixCD == this)
        previous->fPixCD = nullptr;
    if (psp != nullptr) {
        // A provider serves one component at a time: taking it from another one empties that
        // component's pointer first.
        if (psp->fPixCD != nullptr && psp->fPixCD != this)
            psp->fPixCD->m_psp = nullptr;
        psp->fPixCD = this;
        psp->m_attachedClassName = psp->ClassName();
    }
    m_psp = psp;
}

void TZarPixCD::RegistrarLog(const std::string &ALinha, int aNivelLog)
{
    // The handler is offered lines of every level; NivelLog and ArqLOG govern only the file.
    if (!QuandoGravarLog && (NivelLog < aNivelLog || ArqLOG.empty()))
        return;   // nobody reads it: no masking work on every send
    const std::string line = MascararSegredosConhecidos(ALinha);
    bool tratado = false;
    if (QuandoGravarLog) {
        try {
            // The handler receives the masked line. If it throws after setting tratado, the flag
            // still counts and the file is skipped.
            QuandoGravarLog(line, tratado);
        } catch (...) {
            // A failing handler must not break the payment.
        }
    }
    if (tratado || NivelLog < aNivelLog || ArqLOG.empty())
        return;
    // Never through a link left in the log's name.
    // The umask decides its mode, as before.
    AppendNoFollow(ArqLOG, FormatDateTime("dd/mm/yy hh:nn:ss:zzz", Now()) + " - " + line + "\r\n", 0666);
}

std::string TZarPixCD::GerarQRCodeDinamico(const std::string &Location, const std::string &TxID, Currency Valor)
{
    std::string linha = "GerarQRCodeDinamico( " + Location;
    if (!TxID.empty())
        linha += ", " + TxID;
    if (Valor.raw() > 0)
        linha += ", " + ValorPixComoTexto(Valor);
    RegistrarLog(linha + " )", 1);

    // Both checks run before throwing, so the caller gets the two messages together. This happens
    // outside the try block, which keeps the failure from being logged twice.
    std::string erros;
    if (Recebedor.Nome().empty())
        erros += "Nome do Recebedor não informado\r\n";
    if (Recebedor.Cidade().empty())
        erros += "Cidade do Recebedor não informada\r\n";
    if (!erros.empty()) {
        RegistrarLog("TZarPixCD: " + erros, 1);
        throw EZarPixException(erros);
    }
    try {
        TZarPIXQRCodeDinamico qr;
        qr.SetMerchantName(Recebedor.Nome());
        qr.SetMerchantCity(Recebedor.Cidade());
        qr.SetPostalCode(Recebedor.CEP());
        qr.SetURL(Location);
        // Without an id the code keeps its default "***".
        if (!TxID.empty())
            qr.SetTxId(TxID);
        // A negative amount gets this far, but SetTransactionAmount then leaves the field out.
        if (!Valor.isZero())
            qr.SetTransactionAmount(Valor);
        const std::string payload = qr.AsString();
        RegistrarLog("   " + payload, 1);
        return payload;
    } catch (const EZarPixException &e) {
        // Logged and rethrown unchanged. Other exception types pass through without this log line.
        RegistrarLog(std::string("TZarPixCD: ") + e.what(), 1);
        throw;
    }
}

} // namespace zel::pix
