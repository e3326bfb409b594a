#pragma once

#include "nfe/security/dfe_ssl_crypt.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace zel::nfe {

/// Certificate and digest back-end over OpenSSL: the PFX bytes and password
/// of the facade become an in-memory key and certificate.
class TDFeOpenSSL : public TDFeSSLCryptClass {
public:
    explicit TDFeOpenSSL(TDFeSSL &owner);
    ~TDFeOpenSSL() override;

    const char *ClassName() const override { return "TDFeOpenSSL"; }

    void Clear() override;
    std::string Versao() override;
    std::string CalcHash(std::istream &stream, TSSLDgst digest, bool Assina) override;
    void DescarregarCertificado() override;

    /// The loaded certificate and key (none before a load).
    X509 *Certificado() const { return m_cert; }
    EVP_PKEY *ChavePrivada() const { return m_key; }

    /// The CNPJ (or CPF) held in an ICP-Brasil extension's value, or empty.
    /// Every length byte is checked against the end of the data.
    static std::string CNPJDaExtensao(const std::string &extensionValue);
    /// The company's CNPJ (2.16.76.1.3.3) from the first extension holding
    /// it, else the CPF out of the holder's data (2.16.76.1.3.1).
    static std::string CNPJDasExtensoes(const std::vector<std::string> &extensionValues);

protected:
    void CarregarCertificadoDeDadosPFX() override;

private:
    void lerDadosCertificado();
    void liberar();

    EVP_PKEY *m_key = nullptr;
    X509 *m_cert = nullptr;
    std::string m_versao;
};

/// Converts a certificate time (seconds since the Unix epoch, UTC) to local
/// time with the offset in force at that instant.
double UnixUtcParaLocal(std::int64_t seconds);

} // namespace zel::nfe
