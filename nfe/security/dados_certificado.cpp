#include "nfe/security/dados_certificado.h"

#include <cctype>

namespace zel::nfe {

namespace {

std::string trim(const std::string &s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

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

bool allSame(const std::string &d)
{
    return d.find_first_not_of(d[0]) == std::string::npos;
}

} // namespace

std::string SomenteDigitos(const std::string &text)
{
    std::string out;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

bool CNPJValido(const std::string &doc)
{
    bool ok = false;
    const std::string d = cleanDoc(doc, ok);
    if (!ok || d.size() != 14 || allSame(d))
        return false;
    const int d1 = mod11Digit(d.substr(0, 12), 9);
    const int d2 = mod11Digit(d.substr(0, 12) + char('0' + d1), 9);
    return d[12] - '0' == d1 && d[13] - '0' == d2;
}

bool CPFValido(const std::string &doc)
{
    bool ok = false;
    const std::string d = cleanDoc(doc, ok);
    if (!ok || d.size() != 11 || allSame(d))
        return false;
    const int d1 = mod11Digit(d.substr(0, 9), 11);
    const int d2 = mod11Digit(d.substr(0, 9) + char('0' + d1), 11);
    return d[9] - '0' == d1 && d[10] - '0' == d2;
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
    return trim(issuer.substr(start, end == std::string::npos ? std::string::npos : end - start));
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
