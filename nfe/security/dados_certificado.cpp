#include "nfe/security/dados_certificado.h"

#include "nfe/security/text_util.h"

#include <cctype>

namespace zel::nfe {

namespace {

std::string cleanDoc(const std::string &doc, bool &ok)
{
    ok = true;
    std::string digits;
    for (char c : doc) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != '.' && c != '/' && c != '-')
            ok = false;
    }
    return digits;
}

// Modulus-11 check digit with weights running 2..maxWeight from the right.
int mod11Digit(const std::string &digits, int maxWeight)
{
    int sum = 0, weight = 2;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        sum += (*it - '0') * weight;
        weight = weight == maxWeight ? 2 : weight + 1;
    }
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

// Two modulus-11 check digits at the end of a document of `size` digits.
bool checkDigitsValid(const std::string &doc, std::size_t size, int maxWeight)
{
    bool ok = false;
    const std::string d = cleanDoc(doc, ok);
    if (!ok || d.size() != size || d.find_first_not_of(d[0]) == std::string::npos)
        return false;
    const std::string base = d.substr(0, size - 2);
    const int d1 = mod11Digit(base, maxWeight);
    const int d2 = mod11Digit(base + char('0' + d1), maxWeight);
    return d[size - 2] - '0' == d1 && d[size - 1] - '0' == d2;
}

} // namespace

std::string SomenteDigitos(const std::string &text)
{
    return onlyDigits(text);
}

bool CNPJValido(const std::string &doc)
{
    return checkDigitsValid(doc, 14, 9);
}

bool CPFValido(const std::string &doc)
{
    return checkDigitsValid(doc, 11, 11);
}

std::string RazaoSocialDoSubject(const std::string &subject)
{
    const auto cn = subject.find("CN=");
    if (cn == std::string::npos)
        return {};
    const auto start = cn + 3;
    auto end = subject.find(':', start);
    if (end == std::string::npos)
        end = subject.find(',', start);
    return subject.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CNPJDoSubject(const std::string &subject)
{
    const auto cn = subject.find("CN=");
    if (cn == std::string::npos)
        return {};
    const auto colon = subject.find(':', cn + 3);
    if (colon == std::string::npos)
        return {};
    const std::string digits = SomenteDigitos(subject.substr(colon + 1, 14));
    return (CNPJValido(digits) || CPFValido(digits)) ? digits : std::string();
}

std::string CertificadoraDoIssuer(const std::string &issuer)
{
    const auto cn = issuer.find("CN=");
    if (cn == std::string::npos)
        return {};
    const auto start = cn + 3;
    auto end = issuer.find("RFB", start);
    if (end == std::string::npos)
        end = issuer.find(',', start);
    return trimBlanks(issuer.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

void TDadosCertificado::SetSubjectName(const std::string &value)
{
    if (value == m_subjectName)
        return;
    m_subjectName = value;
    RazaoSocial = RazaoSocialDoSubject(value);
    CNPJ = CNPJDoSubject(value);
}

void TDadosCertificado::SetIssuerName(const std::string &value)
{
    if (value == m_issuerName)
        return;
    m_issuerName = value;
    Certificadora = CertificadoraDoIssuer(value);
}

void TDadosCertificado::Clear()
{
    NumeroSerie.clear();
    ThumbPrint.clear();
    m_subjectName.clear();
    RazaoSocial.clear();
    CNPJ.clear();
    m_issuerName.clear();
    Certificadora.clear();
    DataVenc = TDateTime{};
    Tipo = TSSLTipoCertificado::tpcDesconhecido;
    DER64base.clear();
}

} // namespace zel::nfe
