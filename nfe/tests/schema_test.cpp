/*
 * Checks the XML Schema validation of TDFeSSL on stored and freshly signed NFC-e texts, and the
 * lookup that picks a schema file from a folder by stem and version. The validation tests share a
 * fixture with one TDFeSSL set to libxml2, and only the signing step adds OpenSSL and a
 * certificate. Failure texts are compared by prefix or fragment. The lookup test needs no real
 * schemas: it runs on dummy files in a temporary folder, and then once on the real package.
 */
#include "nfe/base/dfe_exception.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/schema_files.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

using namespace zel;
using namespace zel::nfe;
using zel::nfe::test::fixtureSemAssinatura;

namespace {

std::filesystem::path pacote()
{
    return zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
}

class SchemaValidation : public ::testing::Test {
protected:
    // Each test gets its own TDFeSSL, so the library has to be chosen again before every test.
    void SetUp() override { ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2); }
    std::string schema() const { return (pacote() / "nfe_v4.00.xsd").string(); }
    TDFeSSL ssl;
};

} // namespace

TEST_F(SchemaValidation, PublishedAndSignedDocumentsAreValid)
{
    std::string msg;
    const std::string published =
        zel::testing::readFile(zel::testing::sharedFolder() / "fixtures" / "nfe" / "nfce_sem_qrcode.xml");
    EXPECT_TRUE(ssl.Validar(published, schema(), msg)) << msg;
    // A valid document adds nothing to the message.
    EXPECT_EQ(msg, "");

    const auto &c = zel::testing::testCertificates();
    // Library, certificate file and password must be in place before Assinar; the validation above
    // needed none of them.
    ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
    ssl.SetArquivoPFX(c.storePfx.string());
    ssl.SetSenha(c.password);
    const std::string signedXml = ssl.Assinar(fixtureSemAssinatura("nfce_sem_qrcode.xml"), "NFe", "infNFe");
    EXPECT_TRUE(ssl.Validar(signedXml, schema(), msg)) << msg;
}

TEST_F(SchemaValidation, InvalidDocumentsGiveTheReason)
{
    std::string xml =
        zel::testing::readFile(zel::testing::sharedFolder() / "fixtures" / "nfe" / "nfce_sem_qrcode.xml");
    const auto pos = xml.find("<mod>65</mod>");
    ASSERT_NE(pos, std::string::npos);
    // The new text has the same 13 characters, so the XML stays well formed and only the value of
    // mod breaks the schema.
    xml.replace(pos, 13, "<mod>99</mod>");
    std::string msg;
    EXPECT_FALSE(ssl.Validar(xml, schema(), msg));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(msg.rfind(" --> ", 0), 0u) << msg;
    EXPECT_NE(msg.find(" - Element '{http://www.portalfiscal.inf.br/nfe}mod'"), std::string::npos) << msg;

    // Without its signature the document is incomplete.
    EXPECT_FALSE(ssl.Validar(fixtureSemAssinatura("nfce_sem_qrcode.xml"), schema(), msg));
    EXPECT_NE(msg.find("Missing child element(s)"), std::string::npos) << msg;

    // These two fail in the parser, before any schema rule applies: aberto is never closed, and an
    // empty text has no root.
    EXPECT_FALSE(ssl.Validar("<NFe><aberto></NFe>", schema(), msg));
    EXPECT_EQ(msg.rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> ", 0), 0u) << msg;
    EXPECT_FALSE(ssl.Validar("", schema(), msg));
    EXPECT_EQ(msg.rfind("Erro: Falha ao interpretar o XML \"xmlParseDoc\"", 0), 0u) << msg;
}

TEST_F(SchemaValidation, AFileThatIsNoSchema)
{
    zel::testing::TempDir dir;
    zel::testing::writeFile(dir / "falso.xsd", "<html><body>nada</body></html>");
    std::string msg;
    // The document is well formed, so the failure can come only from the schema file.
    EXPECT_FALSE(ssl.Validar("<a/>", (dir / "falso.xsd").string(), msg));
    EXPECT_EQ(msg.rfind("Erro: Schema inválido --> ", 0), 0u) << msg;
}

TEST(SchemaLookup, ByStemAndVersion)
{
    zel::testing::TempDir dir;
    for (const char *name : {"Nfe_v4.00.xsd", "nfe_v3.x.xsd", "consStatServ_v3.10.xsd", "consStatServ_v4.00.xsd",
                             "tiposBasico_v4.00.xsd", "leiaMe.txt"})
        zel::testing::writeFile(dir / name, "<x/>");
    const std::string pasta = dir.path().string() + "/";
    TListaSchemas lista;
    struct Case {
        const char *stem;
        double pedida;
        std::string arquivo;
        double achada;
    } cases[] = {
        {"nfe", 4.00, "Nfe_v4.00.xsd", 4.00},       // case ignored for the exact name
        {"Nfe", 4.10, "Nfe_v4.00.xsd", 4.00},       // best version not above the one asked
        {"Nfe", 3.10, "", 0.0},                     // nothing at or below
        {"nfe", 4.10, "", 0.0},                     // the fallback keeps the capitals
        {"consStatServ", 3.50, "consStatServ_v3.10.xsd", 3.10},
        {"tiposBasico", 0.0, "", 0.0},
    };
    for (const auto &c : cases) {
        // Goes in as the version asked for and comes back as the one found, or 0.0 without a
        // match: consStatServ at 3.50 passes over 4.00 and returns 3.10.
        double versao = c.pedida;
        const std::string got = lista.Localizar(pasta, c.stem, versao);
        EXPECT_EQ(got, c.arquivo.empty() ? "" : pasta + c.arquivo) << c.stem << " " << c.pedida;
        EXPECT_DOUBLE_EQ(versao, c.achada) << c.stem << " " << c.pedida;
    }

    double versao = 4.0;
    EXPECT_EQ(lista.Localizar(pacote().string() + "/", "nfe", versao), pacote().string() + "/nfe_v4.00.xsd");

    zel::testing::TempDir vazia;
    const std::string pastaVazia = vazia.path().string() + "/";
    // A folder without any schema throws, while one that merely lacks a fitting file gives an
    // empty name, as in the cases above.
    try {
        lista.Localizar(pastaVazia, "nfe", versao);
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_EQ(std::string(e.what()), "Nenhum arquivo de Schema encontrado na pasta: \r\n" + pastaVazia);
    }
}
