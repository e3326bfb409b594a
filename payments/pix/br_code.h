#pragma once

#include "common/util/currency.h"

#include <map>
#include <string>

namespace zel::pix {

/// One EMV field: identifier, length and value.
class TZarTLV {
public:
    int T = 0;
    const std::string &V() const { return m_value; }
    /// Keeps at most the first 99 characters.
    void SetV(const std::string &value);
    /// Length of the value in characters.
    int L() const;
    /// "TT" + "LL" + value: field 00 holding "01" reads "000201".
    std::string AsString() const;

private:
    std::string m_value;
};

/// Fields by identifier, rendered in ascending identifier order.
class TZarEMVList {
public:
    std::string GetValueID(int id) const;
    /// Replaces the value; an empty value removes the field. A value of 100
    /// characters or more fails with "O tamanho máximo para conteúdo EMV é
    /// 99", an identifier of 100 or more with "O ID máximo para EMV é 99".
    void SetValueID(int id, const std::string &value);
    void Clear() { m_fields.clear(); }
    bool Empty() const { return m_fields.empty(); }
    /// Values trimmed of blanks; empty ones skipped.
    std::string AsString() const;

private:
    std::map<int, std::string> m_fields;
};

/// The BR Code of a PIX payment (the EMV merchant-presented QR payload in
/// the central bank's profile).
class TZarBRCode : public TZarEMVList {
public:
    TZarBRCode();
    virtual ~TZarBRCode() = default;

    virtual void Clear();
    virtual void AddDefaultValues();

    int PayloadFormatIndicator() const;
    void SetPayloadFormatIndicator(int value);
    int PointOfInformationMethod() const;
    void SetPointOfInformationMethod(int value);
    int MerchantCategoryCode() const;
    /// 0, or 100 to 9999; else "MCC fora da Faixa, 0100-9999".
    void SetMerchantCategoryCode(int value);
    int TransactionCurrency() const;
    void SetTransactionCurrency(int value);
    /// Above 0 stored as "12.50"; 0 or less removes the field.
    void SetTransactionAmount(Currency value);
    std::string CountryCode() const { return GetValueID(58); }
    void SetCountryCode(const std::string &value);
    /// Trimmed, first 25 characters, accents removed.
    std::string MerchantName() const { return GetValueID(59); }
    void SetMerchantName(const std::string &value);
    /// Trimmed, first 15 characters, accents removed.
    std::string MerchantCity() const { return GetValueID(60); }
    void SetMerchantCity(const std::string &value);
    /// Digits only; none removes the field.
    void SetPostalCode(const std::string &value);
    std::string TxId() const { return m_additionalDataField.GetValueID(5); }
    /// "***" or empty stores "***"; any other value must pass the
    /// transaction-id check (26 to 35 letters and digits).
    void SetTxId(const std::string &value);

    /// While false a missing required field or an invalid transaction id
    /// fails with its message.
    bool IgnoreErrors = false;

    /// The complete payload, CRC included.
    virtual std::string AsString();

protected:
    void fail(const std::string &message) const;
    void required(bool present, const char *name) const;
    /// Fills templates 26, 27, 62 and 80 and appends the CRC.
    std::string render();

    TZarEMVList m_merchantAccountInformation;      // field 26
    TZarEMVList m_merchantAccountOtherInformation; // field 27, never filled
    TZarEMVList m_additionalDataField;             // field 62
    TZarEMVList m_unreservedTemplates;             // field 80, never filled
};

/// The dynamic payload of an immediate charge, pointing to its location.
class TZarPIXQRCodeDinamico : public TZarBRCode {
public:
    TZarPIXQRCodeDinamico();
    void AddDefaultValues() override;
    std::string URL() const { return m_merchantAccountInformation.GetValueID(25); }
    /// Trimmed; a leading "https://" (exact lower case) is removed.
    void SetURL(const std::string &value);
    std::string AsString() override;
};

} // namespace zel::pix
