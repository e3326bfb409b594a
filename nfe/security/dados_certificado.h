#pragma once

#include "common/util/datetime.h"
#include "nfe/security/ssl_types.h"

#include <memory>
#include <string>
#include <vector>

namespace zel::nfe {

/// The data of the loaded certificate. Setting the subject derives the
/// holder's name and CNPJ; setting the issuer derives the authority's name.
class TDadosCertificado {
public:
    std::string NumeroSerie;
    std::string ThumbPrint;
    std::string RazaoSocial;
    std::string CNPJ;
    std::string Certificadora;
    TDateTime DataVenc;
    TDateTime DataInicioValidade;
    TSSLTipoCertificado Tipo = TSSLTipoCertificado::tpcDesconhecido;
    std::string DER64base;

    const std::string &SubjectName() const { return m_subjectName; }
    void SetSubjectName(const std::string &value);
    const std::string &IssuerName() const { return m_issuerName; }
    void SetIssuerName(const std::string &value);

    /// Empties every field but the start of validity.
    void Clear();

private:
    std::string m_subjectName;
    std::string m_issuerName;
};

using TListaCertificados = std::vector<std::unique_ptr<TDadosCertificado>>;

/// The holder's name out of a subject: after the first "CN=" up to ":" or
/// "," or the end.
std::string RazaoSocialDoSubject(const std::string &subject);
/// The CNPJ (or CPF) after the ":" of the common name, when its check digits
/// are right; empty otherwise.
std::string CNPJDoSubject(const std::string &subject);
/// The certification authority's name out of an issuer.
std::string CertificadoraDoIssuer(const std::string &issuer);

} // namespace zel::nfe
