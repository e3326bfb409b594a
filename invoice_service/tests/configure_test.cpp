/*
 * Checks how the branch data of a sale becomes the settings of the NF-e component, and how the
 * certificate that comes with the sale is opened. The fixture gives a test a fresh configuration
 * bound to its own SSL object: ConfigurarNFCe fills the configuration, CarregarCertificadoNFCe
 * loads the PFX through it, and the result is read back from the SSL object. Tests that load a
 * certificate run the two calls in that order. The two helpers build a scrambled password and a
 * PFX without using CriptSenha, so the service is tried against inputs made by another route.
 */
#include "common/util/cript_senha.h"
#include "invoice_service/sale_document.h"
#include "invoice_service/tests/sale_fixture.h"

#include "common/util/base64.h"
#include "nfe/config/configuracoes_nfe.h"
#include "nfe/security/dfe_ssl.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include "common/util/cp1252.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <cstdio>
#include <memory>

namespace {

using namespace zel;
using namespace zel::nfe;
using namespace zel::cobrel;

// A password scrambled the way the back office stores it, step by step: the
// bit string of the text, every even position inverted, back to hex, two
// digits a character.
std::string scrambleByBitString(const std::string &clear)
{
    std::string bits = StrToBinStr(clear);
    // Zero-based odd indexes are the even positions counted from one. At eight bits a character
    // this equals XOR with 0x55: "1" is 0x31, 00110001, and becomes 01100100, 0x64.
    for (std::size_t i = 1; i < bits.size(); i += 2)
        bits[i] = bits[i] == '1' ? '0' : '1';
    const std::string hex = BinStrToHexStr(bits);
    std::string out;
    // A pair of hex digits is one character code, appended as UTF-8, so a result above 0x7F takes
    // two bytes in the stored text.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        AppendUtf8(out, static_cast<char32_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The test store's certificate and key in a PFX with another password, given
// as the 8-bit text the service opens it with.
std::string pfxWithPassword(const std::string &password)
{
    const auto &certs = zel::testing::testCertificates();
    std::unique_ptr<FILE, int (*)(FILE *)> certFile(std::fopen(certs.storePem.c_str(), "rb"), std::fclose);
    std::unique_ptr<FILE, int (*)(FILE *)> keyFile(std::fopen(certs.storeKey.c_str(), "rb"), std::fclose);
    // An empty string is how this helper reports failure; the caller asserts on it before using
    // the PFX.
    if (!certFile || !keyFile)
        return {};
    std::unique_ptr<X509, void (*)(X509 *)> cert(PEM_read_X509(certFile.get(), nullptr, nullptr, nullptr), X509_free);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    // The password is passed as a C string and would end at a zero byte, so clear passwords given
    // here must not contain code 0. The zeros leave algorithms and iteration counts to the
    // library's defaults.
    std::unique_ptr<PKCS12, void (*)(PKCS12 *)> p12(
        PKCS12_create(password.c_str(), "store", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0), PKCS12_free);
    if (!p12)
        return {};
    // A null pointer makes i2d_PKCS12 allocate the buffer itself, which is why OPENSSL_free
    // releases it after the copy.
    unsigned char *der = nullptr;
    const int size = i2d_PKCS12(p12.get(), &der);
    std::string bytes(reinterpret_cast<const char *>(der), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

class ConfigureTest : public ::testing::Test {
protected:
    // Declared before m_conf, which keeps its address: members are built in this order and
    // destroyed in reverse, so the SSL object outlives the configuration.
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
    // The numeric token 7 is padded with zeros to six digits.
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
    // The right certificate is already loaded at this point, so the load has to try the new
    // password and not settle for what it holds.
    EXPECT_ANY_THROW(CarregarCertificadoNFCe(m_conf, nota, CriptSenhaSettings{}));
}

TEST_F(ConfigureTest, PasswordsScrambledByTheBackOfficeOpenTheCertificate)
{
    // Codes 1 to 0xFF in one password; 0 is left out because it would end the C string when the
    // PFX is made.
    std::string every;
    for (char32_t code = 1; code <= 0xFF; ++code)
        AppendUtf8(every, code);
    // "U" is the character that scrambles to code 0.
    const std::vector<std::string> passwords = {"1234", every, "U", "aUbUc", "Senha Ação Õ Ê 2025!", "~\x7F\x01"};
    auto nota = cobrel::test::vendaBasica();
    ConfigurarNFCe(m_conf, nota, "/srv/cobrel");
    for (const std::string &clear : passwords) {
        SCOPED_TRACE(clear);
        // The PFX is locked with the single-byte form of the password while the scrambled text is
        // built from the UTF-8 form, so the load must arrive at the same bytes from the other
        // encoding.
        const std::string pfx = pfxWithPassword(Utf8ToCp1252(clear));
        ASSERT_FALSE(pfx.empty());
        nota.FilialCertificadoDigitalPfx = EncodeBase64(pfx);
        // The stored form may hold code 0 where the shared routine writes "U".
        for (const std::string &scrambled : {scrambleByBitString(clear), CriptSenha(clear)}) {
            nota.FilialSenhaCertificado = scrambled;
            ASSERT_NO_THROW(CarregarCertificadoNFCe(m_conf, nota, CriptSenhaSettings{}));
            EXPECT_TRUE(m_ssl.CertificadoLido());
            EXPECT_EQ(m_ssl.CertCNPJ(), zel::testing::testCertificates().cnpj);
        }
    }
}

TEST_F(ConfigureTest, ASeriesChangeKeepsTheCertificateOfTheSale)
{
    const auto &certs = zel::testing::testCertificates();
    auto nota = cobrel::test::vendaBasica();
    nota.FilialCertificadoDigitalPfx = EncodeBase64(zel::testing::readFile(certs.storePfx));
    nota.FilialSenhaCertificado = CriptSenha(certs.password);
    // The list covers a first series, a change, an empty series and a return to one already used.
    // The whole configuration runs again on each pass, followed by the load.
    for (const char *serie : {"1", "2", "", "2"}) {
        SCOPED_TRACE(serie);
        nota.FilialSerie = serie;
        ConfigurarNFCe(m_conf, nota, "/srv/cobrel");
        ASSERT_NO_THROW(CarregarCertificadoNFCe(m_conf, nota, CriptSenhaSettings{}));
        EXPECT_EQ(m_ssl.CertCNPJ(), certs.cnpj);
    }
}

TEST_F(ConfigureTest, TheEnvironmentMustBeGiven)
{
    auto nota = cobrel::test::vendaBasica();
    // Only 1 and 2 name an environment. The values just outside that range must throw, and the
    // same configuration must still accept 2 afterwards.
    for (int ambiente : {0, 3, -1}) {
        nota.FilialAmbienteNFe = ambiente;
        EXPECT_THROW(ConfigurarNFCe(m_conf, nota, "/srv/cobrel"), std::runtime_error) << ambiente;
    }
    nota.FilialAmbienteNFe = 2;
    ConfigurarNFCe(m_conf, nota, "/srv/cobrel");
    EXPECT_EQ(m_conf.WebServices.Ambiente, TdfeTipoAmbiente::taHomologacao);
}

} // namespace
