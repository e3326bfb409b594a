#pragma once

#include "nfe/security/dados_certificado.h"
#include "nfe/security/ssl_types.h"

#include <istream>
#include <string>

namespace zel::nfe {

class TDFeSSL;

/// Base of the certificate and digest back-ends. Every operation that needs
/// a real implementation fails here with the operation's name and the
/// back-end's class name.
class TDFeSSLCryptClass {
public:
    explicit TDFeSSLCryptClass(TDFeSSL &owner);
    virtual ~TDFeSSLCryptClass() = default;
    TDFeSSLCryptClass(const TDFeSSLCryptClass &) = delete;
    TDFeSSLCryptClass &operator=(const TDFeSSLCryptClass &) = delete;

    virtual const char *ClassName() const { return "TDFeSSLCryptClass"; }

    virtual void Clear();
    virtual std::string Versao();
    /// The raw digest of the stream, or with Assina the raw RSA signature.
    virtual std::string CalcHash(std::istream &stream, TSSLDgst digest, bool Assina);
    virtual bool ValidarHash(std::istream &stream, TSSLDgst digest, const std::string &hash, bool Assinado);
    virtual void DescarregarCertificado();
    virtual void SelecionarCertificado();
    virtual void LerCertificadosStore();
    virtual void CarregarCertificadoPublico(const std::string &DadosX509Base64);

    /// Loads from the facade's configured source (PFX data, PFX file, ...).
    void CarregarCertificado();

    bool CertificadoLido() const { return m_certificadoLido; }
    TDadosCertificado &DadosCertificado() { return m_dados; }
    TListaCertificados &ListaCertificados() { return m_lista; }

protected:
    virtual void CarregarCertificadoDeDadosPFX();
    virtual void CarregarCertificadoDeNumeroSerie();
    virtual void CarregarCertificadoDeURLPFX();
    virtual void LerInfoCertificadoCarregado() {}
    virtual std::string GetCertPFXData();

    [[noreturn]] void naoSuportado(const std::string &operation) const;

    TDFeSSL &m_ssl;
    TDadosCertificado m_dados;
    TListaCertificados m_lista;
    bool m_certificadoLido = false;
};

} // namespace zel::nfe
