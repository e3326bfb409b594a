/*
 * Builds the address coded in an NFC-e's QR code and the consultation address for its receipt. The
 * base address comes from the service table by state and environment; the document's fields are
 * then appended in a fixed order and closed with a SHA-1 hash over that text plus the CSC. Since
 * the hash covers the exact characters, a change of order, letter case or padding changes it. The
 * CSC enters only the hash, never the returned text.
 */
#include "nfe/webservices/qrcode_nfce.h"

#include "nfe/webservices/service_table.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zel::nfe {

namespace {

constexpr double versaoLayout310 = 3.10;

// SP, PR and MS read the hexadecimal of the QR code in lower case.
bool hexMinusculo(int cUF)
{
    return cUF == 35 || cUF == 41 || cUF == 50;
}

// Codes the characters as they stand, without decoding Base64 first: "O=" becomes "4F3D", or
// "4f3d" in lower case. sha1Hex asks for upper case in every state.
std::string hexOf(const std::string &bytes, bool lower)
{
    const char *digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

std::string sha1Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
    return hexOf(std::string(reinterpret_cast<const char *>(digest), size), false);
}

// Two decimals, "." and no grouping, from ten-thousandths rounded half away
// from zero.
std::string money(std::int64_t tenThousandths)
{
    const bool negative = tenThousandths < 0;
    // Negating as unsigned also works for the lowest int64 value, whose positive counterpart does
    // not fit the signed type.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(tenThousandths)
                                       : static_cast<std::uint64_t>(tenThousandths);
    // Half a cent is added before the division: 123450 (12.3450) gives 1235 cents and "12.35". An
    // amount of -40 rounds to 0 cents and prints "0.00", without a minus sign.
    const std::uint64_t cents = (magnitude + 50) / 100;
    std::string fraction = std::to_string(cents % 100);
    if (fraction.size() < 2)
        fraction.insert(0, 1, '0');
    return (negative && cents != 0 ? "-" : "") + std::to_string(cents / 100) + "." + fraction;
}

// The whole text must be a number: "000001" gives 1, while an empty text, "12a", a negative or an
// overflowing value gives 0.
int idCscNumero(const std::string &idCsc)
{
    int value = 0;
    const auto *first = idCsc.data();
    const auto *last = idCsc.data() + idCsc.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return (ec != std::errc{} || ptr != last || value < 0) ? 0 : value;
}

std::string tpAmbCodigo(TdfeTipoAmbiente tpAmb)
{
    return tpAmb == TdfeTipoAmbiente::taProducao ? "1" : "2";
}

// 1-based, as the key's layout is described: characters first..first+count-1.
std::string chars(const std::string &text, std::size_t first, std::size_t count)
{
    // A start beyond the end gives an empty text, where substr alone could throw.
    return first - 1 < text.size() ? text.substr(first - 1, count) : std::string();
}

// The CSC, or when none is set the stand-in built from the key and the
// CSC identifier text (the authority rejects the hash, but the code stays
// well formed).
std::string cscOuSubstituto(const std::string &csc, const std::string &chave, const std::string &idTexto)
{
    if (!csc.empty())
        return csc;
    // With key positions 7 to 14 "12345678", positions 3 and 4 "24" and identifier "000001", the
    // result is "12345678" + "2024" + "0001".
    return chars(chave, 7, 8) + "20" + chars(chave, 3, 2) + chars(idTexto, 3, 4);
}

// The emission type digit of the key; a SAT key (model 59) counts as 0.
char tipoEmissaoChave(const std::string &chave)
{
    if (chars(chave, 21, 2) == "59" || chave.size() < 35)
        return '0';
    // Index 34 is the 35th digit; the length test above makes sure that it exists.
    return chave[34];
}

std::string enderecoDaTabela(ServiceTable &table, int cUF, TdfeTipoAmbiente tpAmb, const std::string &chave,
                             double versao)
{
    const std::string uf = CodigoUFParaUF(cUF);
    if (uf.empty())
        return {};
    try {
        return table.LerURLDeParams("NFCe", uf, tpAmb, chave, versao);
    } catch (const EZarDFeException &) {
        return {};   // no entry for the state and environment: an empty address
    }
}

std::string twoDigits(int value)
{
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

} // namespace

int AjustarVersaoQRCode(TdfeVersaoQrCode VersaoQRCode, double VersaoDF)
{
    // The small margin absorbs floating-point error, so 3.10 itself still counts as an old layout.
    // Later layouts get at least 1.
    if (VersaoDF <= versaoLayout310 + 1e-9)
        return 0;
    return std::max(1, static_cast<int>(VersaoQRCode));
}

std::string GetURLQRCode(ServiceTable &table, const TDadosQRCodeNFCe &dados, const TConfigQRCodeNFCe &config)
{
    const bool lower = hexMinusculo(dados.cUF);
    const std::string d = hexOf(dados.DigestValue, lower);
    const std::string &chave = dados.chNFe;

    if (AjustarVersaoQRCode(config.VersaoQRCode, dados.VersaoDF) == 2) {
        const std::string u = enderecoDaTabela(table, dados.cUF, dados.tpAmb, "URL-QRCode", 2.00);
        const std::string id = std::to_string(idCscNumero(config.IdCSC));
        std::string p = chave + "|2|" + tpAmbCodigo(dados.tpAmb) + "|";
        // Type 9 is the offline form, which also carries the day, the total and the digest.
        if (tipoEmissaoChave(chave) == '9')
            p += twoDigits(DecodeDateTime(dados.dEmi.value).day) + "|" + money(dados.vNF) + "|" + d + "|";
        // Here the identifier has no leading zeros, while version 1 pads it to six digits; each
        // hash uses the same form as its address.
        const std::string h = sha1Hex(p + id + cscOuSubstituto(config.CSC, chave, id));
        return u + (u.find("?p=") == std::string::npos ? "?p=" : "") + p + id + "|" + h;
    }

    const std::string u = enderecoDaTabela(table, dados.cUF, dados.tpAmb, "URL-QRCode", 1.00);
    std::string id = std::to_string(idCscNumero(config.IdCSC));
    if (id.size() < 6)
        id.insert(0, 6 - id.size(), '0');
    std::string c = dados.cDest;
    // A text of blanks only ends up empty, as both searches find nothing, and the cDest parameter
    // is then left out altogether.
    c.erase(0, c.find_first_not_of(' '));
    c.erase(c.find_last_not_of(' ') + 1);
    const std::string e = hexOf(dados.dhEmi, lower);
    std::string q = "chNFe=" + chave + "&nVersao=100&tpAmb=" + tpAmbCodigo(dados.tpAmb);
    if (!c.empty())
        q += "&cDest=" + c;
    q += "&dhEmi=" + e + "&vNF=" + money(dados.vNF) + "&vICMS=" + money(dados.vICMS) + "&digVal=" + d
         + "&cIdToken=";
    const std::string h = sha1Hex(q + id + cscOuSubstituto(config.CSC, chave, id));
    return u + (u.find('?') == std::string::npos ? "?" : "&") + q + id + "&cHashQRCode=" + h;
}

std::string GetURLConsultaNFCe(ServiceTable &table, int cUF, TdfeTipoAmbiente tpAmb, double VersaoDF,
                               TdfeVersaoQrCode VersaoQRCode)
{
    const int versao = AjustarVersaoQRCode(VersaoQRCode, VersaoDF);
    return enderecoDaTabela(table, cUF, tpAmb, "URL-ConsultaNFCe", static_cast<double>(versao));
}

} // namespace zel::nfe
