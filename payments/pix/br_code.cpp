/*
 * Builds the text of a PIX QR code as a chain of fields, each made of a two-digit identifier, a
 * two-digit length and a value. Setters check or normalise a value and store it in a map by
 * identifier; nested templates are lists of the same kind. The final rendering checks the required
 * fields, folds the nested lists into their parent fields, joins everything in identifier order
 * and adds the CRC at the end. Clearing a code puts its defaults back, so a fresh one needs only
 * the merchant data, plus the URL for the dynamic kind.
 */
#include "payments/pix/br_code.h"

#include "common/util/document_validators.h"
#include "common/util/text.h"
#include "payments/pix/pix_types.h"

#include <cctype>
#include <cstdio>

namespace zel::pix {

namespace {

constexpr std::size_t kMaxValue = 99;
constexpr int kMaxId = 99;

std::string padded(int value, int width)
{
    char out[16];
    std::snprintf(out, sizeof out, "%0*d", width, value);
    return out;
}

// Text that is not a number gives 0, so a caller cannot tell an absent field from a stored zero.
int numberOf(const std::string &text)
{
    std::int64_t n = 0;
    return TryStrToInt64(Trim(text), n) ? static_cast<int>(n) : 0;
}

} // namespace

void TZarTLV::SetV(const std::string &value)
{
    m_value = PrimeirosCaracteres(value, kMaxValue);
}

int TZarTLV::L() const
{
    return static_cast<int>(ContarCaracteres(m_value));
}

// Identifier 5 with the value "***" gives "0503***".
std::string TZarTLV::AsString() const
{
    return padded(T, 2) + padded(L(), 2) + m_value;
}

std::string TZarEMVList::GetValueID(int id) const
{
    const auto it = m_fields.find(id);
    return it == m_fields.end() ? std::string() : it->second;
}

// Both limits follow from the two digits a rendered field has for its identifier and its length.
// The checks run before the map is touched, so a rejected value leaves the old one in place.
void TZarEMVList::SetValueID(int id, const std::string &value)
{
    if (id < 0 || id > kMaxId)
        throw EZarPixException("O ID máximo para EMV é 99");
    if (ContarCaracteres(value) > kMaxValue)
        throw EZarPixException("O tamanho máximo para conteúdo EMV é 99");
    if (value.empty())
        m_fields.erase(id);
    else
        m_fields[id] = value;
}

std::string TZarEMVList::AsString() const
{
    std::string out;
    for (const auto &[id, value] : m_fields) {
        // Stored values keep their blanks. The length is counted after trimming, so it matches
        // what is written.
        const std::string trimmed = Trim(value);
        if (trimmed.empty())
            continue;
        TZarTLV tlv;
        tlv.T = id;
        tlv.SetV(trimmed);
        out += tlv.AsString();
    }
    return out;
}

TZarBRCode::TZarBRCode()
{
    // Overrides do not run while the base is being constructed, so a derived class must call Clear
    // again in its own constructor to get its defaults.
    TZarBRCode::Clear();
}

void TZarBRCode::Clear()
{
    TZarEMVList::Clear();
    m_merchantAccountInformation.Clear();
    m_merchantAccountOtherInformation.Clear();
    m_additionalDataField.Clear();
    m_unreservedTemplates.Clear();
    // A virtual call: on a finished object it restores the derived defaults too. IgnoreErrors
    // keeps its value.
    AddDefaultValues();
}

void TZarBRCode::AddDefaultValues()
{
    SetPayloadFormatIndicator(1);
    SetMerchantCategoryCode(0);
    SetTransactionCurrency(986);
    SetCountryCode("BR");
    SetTxId("***");
}

void TZarBRCode::fail(const std::string &message) const
{
    throw EZarPixException(message);
}

void TZarBRCode::required(bool present, const char *name) const
{
    if (!present && !IgnoreErrors)
        fail(std::string("Campo obrigatório, não informado: ") + name);
}

int TZarBRCode::PayloadFormatIndicator() const { return numberOf(GetValueID(0)); }
void TZarBRCode::SetPayloadFormatIndicator(int value) { SetValueID(0, padded(value, 2)); }
int TZarBRCode::PointOfInformationMethod() const { return numberOf(GetValueID(1)); }
void TZarBRCode::SetPointOfInformationMethod(int value) { SetValueID(1, padded(value, 2)); }
int TZarBRCode::MerchantCategoryCode() const { return numberOf(GetValueID(52)); }
int TZarBRCode::TransactionCurrency() const { return numberOf(GetValueID(53)); }
void TZarBRCode::SetTransactionCurrency(int value) { SetValueID(53, padded(value, 3)); }

void TZarBRCode::SetMerchantCategoryCode(int value)
{
    // 0 is accepted because it is the default; it is stored as "0000".
    if (value != 0 && (value < 100 || value > 9999))
        fail("MCC fora da Faixa, 0100-9999");
    SetValueID(52, padded(value, 4));
}

void TZarBRCode::SetTransactionAmount(Currency value)
{
    SetValueID(54, value.raw() > 0 ? ValorPixComoTexto(value) : std::string());
}

void TZarBRCode::SetCountryCode(const std::string &value)
{
    // The result has two characters: "b" becomes "B ", and an empty value becomes two blanks,
    // which render treats as missing.
    std::string code = value.size() >= 2 ? value.substr(0, 2) : value + std::string(2 - value.size(), ' ');
    for (char &c : code)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    SetValueID(58, code);
}

void TZarBRCode::SetMerchantName(const std::string &value)
{
    SetValueID(59, RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 25)));
}

void TZarBRCode::SetMerchantCity(const std::string &value)
{
    SetValueID(60, RemoverAcentosPix(PrimeirosCaracteres(Trim(value), 15)));
}

void TZarBRCode::SetPostalCode(const std::string &value)
{
    SetValueID(61, OnlyDigits(value));
}

void TZarBRCode::SetTxId(const std::string &value)
{
    std::string txId = Trim(value);
    if (txId.empty())
        txId = "***";
    // The placeholder is shorter than the minimum of 26 and has to bypass the check;
    // AddDefaultValues depends on that.
    if (txId != "***" && !IgnoreErrors) {
        if (const std::string erro = ValidacaoDoTxId(txId, 35, 26); !erro.empty())
            fail(erro);
    }
    m_additionalDataField.SetValueID(5, txId);
}

std::string TZarBRCode::render()
{
    required(PayloadFormatIndicator() != 0, "PayloadFormatIndicator");
    // Tests the text and not the number, because the default "0000" reads as 0 and still counts as
    // present.
    required(!GetValueID(52).empty(), "MerchantCategoryCode");
    required(TransactionCurrency() != 0, "TransactionCurrency");
    required(!Trim(CountryCode()).empty(), "CountryCode");
    required(!Trim(MerchantName()).empty(), "MerchantName");
    required(!Trim(MerchantCity()).empty(), "MerchantCity");

    if (!m_merchantAccountInformation.Empty()) {
        // This entry takes 4 + 14 = 18 characters and the URL entry 4 more for its own header,
        // which leaves 77 for the URL before SetValueID refuses field 26.
        m_merchantAccountInformation.SetValueID(0, "br.gov.bcb.pix");
        SetValueID(26, m_merchantAccountInformation.AsString());
    } else {
        SetValueID(26, {});
    }
    SetValueID(27, m_merchantAccountOtherInformation.AsString());
    SetValueID(62, m_additionalDataField.AsString());
    SetValueID(80, m_unreservedTemplates.AsString());

    // Drops the CRC left by an earlier call, which would otherwise be rendered into the new
    // payload and change its sum. The CRC is appended by hand because field 80 would sort after it
    // in the map.
    SetValueID(63, {});
    const std::string payload = TZarEMVList::AsString() + "6304";
    // Over the very bytes handed out (and put in the QR code), so that a
    // value outside ASCII cannot leave a CRC the payer's bank rejects.
    char crc[8];
    // Zero-padded to the four digits that "6304" announces: 0x1AB is written as "01AB".
    std::snprintf(crc, sizeof crc, "%04X", Crc16CcittFalse(payload));
    SetValueID(63, crc);
    return payload + crc;
}

std::string TZarBRCode::AsString()
{
    return render();
}

TZarPIXQRCodeDinamico::TZarPIXQRCodeDinamico()
{
    Clear();
}

void TZarPIXQRCodeDinamico::AddDefaultValues()
{
    TZarBRCode::AddDefaultValues();
    SetPointOfInformationMethod(12);
}

void TZarPIXQRCodeDinamico::SetURL(const std::string &value)
{
    std::string url = Trim(value);
    if (url.rfind("https://", 0) == 0)
        url.erase(0, 8);
    m_merchantAccountInformation.SetValueID(25, url);
}

std::string TZarPIXQRCodeDinamico::AsString()
{
    if (Trim(URL()).empty() && !IgnoreErrors)
        fail("Campo obrigatório, não informado: URL");
    return render();
}

} // namespace zel::pix
