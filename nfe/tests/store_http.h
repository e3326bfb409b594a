#pragma once

#include "nfe/component/zar_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

namespace zel::nfe::tests {

/// Sets a facade up as the store's for HTTPS: the OpenSSL HTTP back-end,
/// the store's PFX as client certificate, the test CA as the trusted
/// authority, a time-out well above loopback.
inline void useStoreCertificate(TDFeSSL &ssl)
{
    const auto &certs = zel::testing::testCertificates();
    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    ssl.SetDadosPFX(zel::testing::readFile(certs.storePfx));
    ssl.SetSenha(certs.password);
    ssl.CAFile = certs.caPem.string();
    ssl.TimeOut = 3000;
}

/// Sets an NF-e component up as the invoice service does for a store in
/// homologation in SP, NFC-e: the OpenSSL bundle, the store's certificate,
/// the test CA, the official schema package, files saved under `folder`.
inline void useStoreComponent(TZarNFe &nfe, const std::filesystem::path &folder)
{
    const auto &certs = zel::testing::testCertificates();
    TConfiguracoesNFe &conf = nfe.Configuracoes();
    conf.Geral.SetSSLLib(TSSLLib::libOpenSSL);
    conf.Geral.SetModeloDF(TdfeModeloDF::moNFCe);
    conf.WebServices.SetUF("SP");
    conf.WebServices.Ambiente = TdfeTipoAmbiente::taHomologacao;
    conf.WebServices.SetTimeOut(3000);
    conf.Certificados.SetDadosPFX(zel::testing::readFile(certs.storePfx));
    conf.Certificados.SetSenha(certs.password);
    conf.Arquivos.SetPathSalvar(folder.string());
    conf.Arquivos.SetPathSchemas((zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4").string());
    conf.Arquivos.SetIniServicos((folder / "sem-tabela.ini").string());
    nfe.SSL().CAFile = certs.caPem.string();
}

} // namespace zel::nfe::tests
