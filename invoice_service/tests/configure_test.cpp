#include "common/util/cript_senha.h"
#include "invoice_service/sale_document.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/util/base64.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::nfe;
using namespace zel::cobrel;

class ConfigureTest : public ::testing::Test {
protected:
    TDFeSSL m_ssl;
    TConfiguracoesNFe m_conf{&m_ssl};
};

TEST_F(ConfigureTest, SetsTheComponentForTheSalesBranch)
{
    auto nota = cobrel::test::vendaBasica();
    nota.FilialEstado = "RS";
    nota.FilialAmbienteNFe = 1;
    nota.FilialNumeroToken = 7;
    m_conf.Geral.FormaEmissao = TdfeTipoEmissao::teOffLine;  // a previous request's contingency
    ConfigurarNFCe(m_conf, nota, "/srv/cobrel");
    EXPECT_EQ(m_conf.WebServices.UF(), "RS");
    EXPECT_EQ(m_conf.WebServices.UFCodigo(), 43);
    EXPECT_EQ(m_conf.WebServices.Ambiente, TdfeTipoAmbiente::taProducao);
    EXPECT_EQ(m_conf.Geral.CSC(), "0123456789ABCDEF");
    EXPECT_EQ(m_conf.Geral.IdCSC(), "000007");
    EXPECT_EQ(m_conf.Geral.FormaEmissao, TdfeTipoEmissao::teNormal);
    EXPECT_EQ(m_conf.Geral.ModeloDF(), TdfeModeloDF::moNFCe);
    EXPECT_EQ(m_conf.Geral.VersaoQRCode, TdfeVersaoQrCode::veqr200);
    EXPECT_EQ(m_conf.Geral.SSLLib(), TSSLLib::libOpenSSL);
    EXPECT_EQ(m_conf.Arquivos.PathSchemas(), "/srv/cobrel/SchemasNFe/");
    EXPECT_EQ(m_conf.Arquivos.PathNFe, "/srv/cobrel/NFCe");
    EXPECT_EQ(m_conf.Arquivos.PathInu, "/srv/cobrel/NFCeInu");
    EXPECT_FALSE(m_conf.Arquivos.SepararPorMes());
}

TEST_F(ConfigureTest, LoadsTheCertificateThatTravelsWithTheSale)
{
    const auto &certs = zel::testing::testCertificates();
    auto nota = cobrel::test::vendaBasica();
    ConfigurarNFCe(m_conf, nota, "/srv/cobrel");
    nota.FilialCertificadoDigitalPfx = EncodeBase64(zel::testing::readFile(certs.storePfx));
    nota.FilialSenhaCertificado = CriptSenha(certs.password);
    CarregarCertificadoNFCe(m_conf, nota, CriptSenhaSettings{});
    EXPECT_TRUE(m_ssl.CertificadoLido());
    EXPECT_EQ(m_ssl.CertCNPJ(), certs.cnpj);

    nota.FilialSenhaCertificado = certs.password;  // not scrambled: the wrong password
    EXPECT_ANY_THROW(CarregarCertificadoNFCe(m_conf, nota, CriptSenhaSettings{}));
}

} // namespace
