/*
 * Cuts the holder's name, its CNPJ or CPF and the authority's name out of a certificate's name
 * texts by searching for fixed marks, and keeps them beside the text they came from. Clear()
 * empties those texts too, so that loading the same certificate again derives everything anew.
 */
#include "nfe/security/dados_certificado.h"

#include "common/util/document_validators.h"
#include "nfe/security/text_util.h"

#include <cctype>

namespace zel::nfe {

// "CN=EMPRESA LTDA:11222333000181, O=ICP-Brasil" gives "EMPRESA LTDA".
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
    // Fourteen characters fit a CNPJ; with a CPF they also take in what follows, as in
    // "12345678909, O", hence the digit filter.
    const std::string digits = OnlyDigits(subject.substr(colon + 1, 14));
    return (CNPJValido(digits) || CPFValido(digits)) ? digits : std::string();
}

std::string CertificadoraDoIssuer(const std::string &issuer)
{
    const auto cn = issuer.find("CN=");
    if (cn == std::string::npos)
        return {};
    const auto start = cn + 3;
    auto end = issuer.find("RFB", start);
    // "CN=AC EXEMPLO RFB G5, O=ICP-Brasil" gives "AC EXEMPLO".
    if (end == std::string::npos)
        end = issuer.find(',', start);
    return trimBlanks(issuer.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

void TDadosCertificado::SetSubjectName(const std::string &value)
{
    // An unchanged subject leaves RazaoSocial and CNPJ alone, including a CNPJ assigned directly
    // after the subject was set.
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
