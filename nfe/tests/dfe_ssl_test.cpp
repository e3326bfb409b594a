/*
 * Tests the TDFeSSL front end: how certificate sources replace one another, what unloads a loaded
 * certificate, the exact error texts, the names cut from subject and issuer, and the scrambling of
 * secrets. falha runs a callable and returns the text of its failure, or "(sem falha)" when there
 * is none, so errors are compared as strings. A TDFeSSL with no library chosen has base classes as
 * its back-ends, whose errors name the class and so show how far a call got.
 */
#include "nfe/base/dfe_exception.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/scramble.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::nfe;
using zel::nfe::test::falha;

namespace {

// Reads the file anew on each call, so the tests for an unchanged source compare equal contents
// and not a shared buffer.
std::string pfxBytes()
{
    return zel::testing::readFile(zel::testing::testCertificates().storePfx);
}

} // namespace

TEST(Scramble, RoundTripAndEqualBytes)
{
    EXPECT_EQ(Scramble("", "123"), "");
    EXPECT_EQ(Scramble("abc", ""), "abc");
    // Equal bytes stay; the key repeats.
    EXPECT_EQ(Scramble("1a1", "1"), std::string("1") + char('a' ^ '1') + "1");
    // Longer than the key below, so the key has to wrap around, and with bytes outside the
    // printable range. XOR undoes itself: 'a' under '1' becomes 'P', and 'P' under '1' is 'a'
    // again.
    const std::string secret = "minhasenha\x01\xff";
    const std::string key = "123456789";
    EXPECT_NE(Scramble(secret, key), secret);
    EXPECT_EQ(Scramble(Scramble(secret, key), key), secret);
}

TEST(Scramble, SecretKeepsItsValueAcrossNewKeys)
{
    int n = 0;
    // The key source is shared by all ScrambledSecret objects. Counting its calls shows when a new
    // key is drawn: once for each value that really changes.
    ScrambledSecret::setKeySource([&] { return std::to_string(++n) + "key"; });
    ScrambledSecret s;
    EXPECT_TRUE(s.set("1234"));
    EXPECT_FALSE(s.set("1234"));  // same value: nothing changes
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(s.set("4321"));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(s.get(), "4321");
    // The lambda refers to the local n, so it must be dropped before this test returns.
    ScrambledSecret::setKeySource({});
    EXPECT_EQ(ScrambledSecret::defaultKey().size(), 9u);
}

TEST(DFeSSL, SourcesExcludeEachOther)
{
    TDFeSSL ssl;
    // The setter removes blanks, tabs included, and turns letters to upper case.
    ssl.SetNumeroSerie(" ab 12\tcd ");
    EXPECT_EQ(ssl.NumeroSerie(), "AB12CD");
    ssl.SetDadosPFX("bytes");
    EXPECT_EQ(ssl.NumeroSerie(), "");
    ssl.SetArquivoPFX("/x.pfx");
    EXPECT_EQ(ssl.DadosPFX(), "");
    ssl.SetURLPFX("https://x");
    EXPECT_EQ(ssl.ArquivoPFX(), "/x.pfx");  // a URL clears only serial and data
    ssl.SetNumeroSerie("01");
    EXPECT_EQ(ssl.ArquivoPFX(), "");
    EXPECT_EQ(ssl.URLPFX(), "");
    ssl.SetNumeroSerie("");  // empty only empties
    EXPECT_EQ(ssl.NumeroSerie(), "");
}

TEST(DFeSSL, SameSourceAndPasswordKeepTheCertificateLoaded)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // The OpenSSL back-end cannot load by serial number, so the load below succeeds only if the
    // data really replaced it.
    ssl.SetNumeroSerie("AB CD");
    ssl.SetDadosPFX(pfxBytes());
    ssl.SetSenha(c.password);
    ssl.CarregarCertificado();  // uses the data: the serial number was cleared
    ASSERT_TRUE(ssl.CertificadoLido());

    // Setting equal values again must not unload, or applying the same configuration twice would
    // force a new load.
    ssl.SetDadosPFX(pfxBytes());
    ssl.SetSenha(c.password);
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    EXPECT_TRUE(ssl.CertificadoLido());

    // A changed password unloads at once, before anyone tries to load with it.
    ssl.SetSenha("outra");
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.Senha(), "outra");

    ssl.SetSenha(c.password);
    ssl.CarregarCertificadoSeNecessario();
    EXPECT_TRUE(ssl.CertificadoLido());
    ssl.SetSSLCryptLib(TSSLCryptLib::cryNone);  // replacing the back-end unloads
    EXPECT_FALSE(ssl.CertificadoLido());
}

TEST(DFeSSL, LoadFailures)
{
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    EXPECT_EQ(falha([&] { ssl.CarregarCertificado(); }),
              "DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !");
    ssl.SetArquivoPFX("/nao/existe.pfx");
    EXPECT_EQ(falha([&] { ssl.CarregarCertificado(); }), "Arquivo: /nao/existe.pfx não encontrado");
    // The serial number replaces the file path, so the load takes the serial number route, which
    // this back-end does not support.
    ssl.SetNumeroSerie("12");
    EXPECT_EQ(falha([&] { ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeNumeroSerie\" não suportado em: TDFeOpenSSL");
    EXPECT_FALSE(ssl.CertificadoLido());

    // No library is chosen here, so the calls end in the base classes, whose names appear in the
    // messages.
    TDFeSSL none;
    none.SetDadosPFX("x");
    EXPECT_EQ(falha([&] { none.CarregarCertificado(); }),
              "\"CarregarCertificadoDeDadosPFX\" não implementado em: TDFeSSLCryptClass");
    EXPECT_EQ(falha([&] { none.CalcHash("abc", TSSLDgst::dgstSHA1, TSSLHashOutput::outHexa, false); }),
              "\"CalcHash\" não suportado em: TDFeSSLCryptClass");
    std::string msg;
    EXPECT_EQ(falha([&] { none.SSLXmlSignClass().Validar("<a/>", "x.xsd", msg); }),
              "\"Validar\" não suportado em: TDFeSSLXmlSignClass");
    EXPECT_EQ(falha([&] { none.Assinar("<a/>", "a", "a"); }), "TDFeSSLXmlSignClass.Assinar, não implementado");
}

TEST(DFeSSL, NamesFromSubjectAndIssuer)
{
    struct Case {
        // The common name is split at the colon. The number is kept only if its check digits are
        // right; the name is kept either way.
        std::string subject, razao, cnpj;
    } cases[] = {
        {"C=BR, O=ICP-Brasil, CN=ZEL COMERCIO LTDA:11222333000181, OU=x", "ZEL COMERCIO LTDA", "11222333000181"},
        {"C=BR, CN=ZEL COMERCIO LTDA, OU=x", "ZEL COMERCIO LTDA", ""},
        {"C=BR, CN=LOJA:11222333000180, OU=x", "LOJA", ""},       // wrong check digit
        {"C=BR, CN=FULANO DE TAL:90483926086", "FULANO DE TAL", "90483926086"},  // a CPF is kept
        {"CN=SO NOME", "SO NOME", ""},
        {"O=sem nome comum", "", ""},
    };
    for (const auto &c : cases) {
        // A new object for each case, so that a value left by the previous subject cannot stand
        // where an empty one is expected.
        TDadosCertificado d;
        d.SetSubjectName(c.subject);
        EXPECT_EQ(d.RazaoSocial, c.razao) << c.subject;
        EXPECT_EQ(d.CNPJ, c.cnpj) << c.subject;
    }
    TDadosCertificado d;
    // The RFB part and the version after it are left out of the name; the next sample shows that a
    // blank before the comma is trimmed.
    d.SetIssuerName("C=BR, O=ICP-Brasil, CN=AC SOLUTI Multipla RFB v5, OU=x");
    EXPECT_EQ(d.Certificadora, "AC SOLUTI Multipla");
    d.SetIssuerName("C=BR, CN=AC ZEL TESTE , O=x");
    EXPECT_EQ(d.Certificadora, "AC ZEL TESTE");
}

TEST(DFeSSL, DocumentCnpjAgainstTheCertificate)
{
    const auto &c = zel::testing::testCertificates();
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    // There is no load call here: the first document that has to be compared makes the object load
    // its certificate.
    ssl.SetArquivoPFX(c.storePfx.string());
    ssl.SetSenha(c.password);
    // Only the first eight digits, the company root, are compared, so 11222333000262 passes
    // against a certificate with the root 11222333. The check digits of the document come first:
    // 11222333000180 has the same root and still gives the invalid CNPJ error.
    struct Case {
        std::string doc, erro;
    } cases[] = {
        {"11.222.333/0001-81", ""},
        {"11222333000262", ""},  // another branch of the same company
        {"33657677000156", "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
        {"11222333000180", "Erro CNPJ Documento: CNPJ inválido"},
        {"90483926086", ""},  // a CPF is not compared
        {"", ""},
    };
    for (const auto &cs : cases) {
        const std::string got = falha([&] { ssl.ValidarCNPJCertificado(cs.doc); });
        EXPECT_EQ(got, cs.erro.empty() ? "(sem falha)" : cs.erro) << cs.doc;
    }
}

TEST(DFeSSL, SigningKeepsTheCallersUtf8Declaration)
{
    TDFeSSL ssl;
    // A hook that changes the XML takes the place of the back-end: its text is returned, and the
    // base class, which would throw, is not reached.
    ssl.AntesDeAssinar = [](std::string &xml, const std::string &, const std::string &, const std::string &,
                            const std::string &, const std::string &) { xml = "<NFe>assinado</NFe>"; };
    EXPECT_EQ(ssl.Assinar("<?xml version='1.0' encoding='utf-8'?><NFe/>", "NFe", "infNFe"), "<NFe>assinado</NFe>");
    // A hook that changes nothing leaves the work to the back-end.
    ssl.AntesDeAssinar = [](std::string &, const std::string &, const std::string &, const std::string &,
                            const std::string &, const std::string &) {};
    EXPECT_EQ(falha([&] { ssl.Assinar("<NFe/>", "NFe", "infNFe"); }),
              "TDFeSSLXmlSignClass.Assinar, não implementado");
}

TEST(DFeSSL, ValidationNeedsASchemaFile)
{
    TDFeSSL ssl;
    std::string msg = "x";
    // An empty name and a path without a file give different texts. Both are caught before the
    // back-end is asked, whose own error would otherwise show up here.
    EXPECT_EQ(falha([&] { ssl.Validar("<a/>", "", msg); }), "Arquivo de Schema não especificado");
    EXPECT_EQ(falha([&] { ssl.Validar("<a/>", "/nao/ha.xsd", msg); }), "Arquivo \r\n/nao/ha.xsd\r\nNão encontrado");
}

TEST(DFeSSL, HttpBackEndSeam)
{
    TDFeSSL ssl;
    // Without this the request would involve a certificate, and none is set.
    ssl.UseCertificateHTTP = false;
    std::string body = "<a/>";
    const std::string erro = falha([&] { ssl.Enviar(body, "https://127.0.0.1:1/ws", "acao"); });
    EXPECT_EQ(erro.rfind("Erro Interno: 0\r\nErro HTTP: 0\r\nURL: https://127.0.0.1:1/ws\r\n", 0), 0u) << erro;
    // The request settings stay on the HTTP object after the failure, so they can still be read. A
    // request with a body is a POST.
    EXPECT_EQ(ssl.SSLHttpClass().Method, "POST");
    EXPECT_EQ(ssl.SSLHttpClass().MimeType, "application/soap+xml; charset=utf-8");

    ssl.SetSSLHttpLib(TSSLHttpLib::httpOpenSSL);
    EXPECT_STREQ(ssl.SSLHttpClass().ClassName(), "TDFeHttpOpenSSL");
    std::string empty;
    // Nothing should be listening on port 1 of the local machine, so the connection fails without
    // reaching an outside server. The codes can vary by system, so only the fixed words are
    // searched for. The empty body turns the request into a GET.
    EXPECT_NE(falha([&] { ssl.Enviar(empty, "https://127.0.0.1:1/ws", ""); }).find("Erro Interno"),
              std::string::npos);
    EXPECT_EQ(ssl.SSLHttpClass().Method, "GET");
}
