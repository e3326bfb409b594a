/*
 * Checks XML signing and schema validation through TDFeSSL with the libxml2 back-end. The fixture
 * loads the store's certificate, each test signs a text with Assinar, and the result is checked
 * both as text and, where xmlsec1 is installed, by that independent program. Further tests cover
 * the error texts, external entities, the reuse of compiled schemas, and the signature template
 * that MontarSignature and ObterURIdoId work on. Most of the exact text checks matter because a
 * byte changed after signing can make the signature invalid.
 */
#include "nfe/base/dfe_exception.h"
#include "nfe/base/dfe_signature.h"
#include "nfe/security/dfe_ssl.h"
#include "nfe/security/dfe_xmlsign_libxml2.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace zel;
using namespace zel::nfe;
using zel::nfe::test::falha;
using zel::nfe::test::contar;
using zel::nfe::test::fixtureSemAssinatura;
using zel::nfe::test::runProgram;

namespace {

// Returns the text between the first start tag and the first end tag, or an empty string if either
// is missing. A start tag with attributes is not matched. For "<a>1</a>" and tag "a", the
// positions are 0 and 4, so one character is taken from offset 3.
std::string entre(const std::string &xml, const std::string &tag)
{
    const auto a = xml.find("<" + tag + ">");
    const auto b = xml.find("</" + tag + ">");
    if (a == std::string::npos || b == std::string::npos)
        return {};
    return xml.substr(a + tag.size() + 2, b - a - tag.size() - 2);
}

class XmlSign : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto &c = zel::testing::testCertificates();
        ssl.SetSSLCryptLib(TSSLCryptLib::cryOpenSSL);
        ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
        ssl.SetArquivoPFX(c.storePfx.string());
        ssl.SetSenha(c.password);
        // Comes last because the libraries, the PFX path and the password have to be set before
        // the certificate is loaded.
        ssl.CarregarCertificado();
    }

    // xmlsec1 checks the signature against the test CA on its own.
    void expectVerifies(const std::string &xml)
    {
        // GTEST_SKIP returns from this helper only. The calling test runs on, and its remaining
        // checks still count, though it is reported as skipped.
        if (!zel::nfe::test::haveProgram("xmlsec1"))
            GTEST_SKIP() << "xmlsec1 is not installed";
        const auto r = zel::nfe::test::verificarAssinatura(xml);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("OK"), std::string::npos) << r.output;
    }

    // GoogleTest builds a new fixture for each test, so a setting changed in one, such as the
    // digest in SigningErrors, does not reach the next.
    TDFeSSL ssl;
};

} // namespace

TEST_F(XmlSign, SignedNfceVerifiesIndependently)
{
    const std::string xml = fixtureSemAssinatura("nfce_sem_qrcode.xml");
    const std::string signed1 = ssl.Assinar(xml, "NFe", "infNFe");

    expectVerifies(signed1);
    // The space after the name keeps SignatureMethod and SignatureValue out of the count.
    EXPECT_EQ(contar(signed1, "<Signature "), 1u);
    // The signature is the last child of NFe, after infNFe.
    EXPECT_NE(signed1.find("</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), std::string::npos);
    // 18 is the length of the expected ending: 12 characters for the Signature end tag and 6 for
    // that of NFe.
    EXPECT_EQ(signed1.substr(signed1.size() - 18), "</Signature></NFe>");
    EXPECT_NE(signed1.find("<Reference URI=\"#NFe29181033657677000156650010001654399001654399\">"),
              std::string::npos);
    // The certificate in the signature must be the one loaded in SetUp, so a receiver can verify
    // with the key it carries.
    EXPECT_EQ(entre(signed1, "X509Certificate"), ssl.DadosCertificado().DER64base);
    EXPECT_EQ(signed1.find('\n'), std::string::npos);
    EXPECT_EQ(signed1.find('\r'), std::string::npos);
    // Empty elements come out as start and end tags.
    EXPECT_EQ(signed1.find("/>"), std::string::npos);
    EXPECT_NE(signed1.find("<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod>"),
              std::string::npos);
    // Declared UTF-8 in, the library's declaration out.
    EXPECT_EQ(signed1.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe", 0), 0u);
}

TEST_F(XmlSign, SigningAgainKeepsOneSignatureAndFollowsChanges)
{
    const std::string xml = fixtureSemAssinatura("nfce_sem_qrcode.xml");
    const std::string signed1 = ssl.Assinar(xml, "NFe", "infNFe");
    const std::string signed2 = ssl.Assinar(signed1, "NFe", "infNFe");
    EXPECT_EQ(contar(signed2, "<Signature "), 1u);
    EXPECT_EQ(entre(signed2, "DigestValue"), entre(signed1, "DigestValue"));
    // The whole text can be compared because RSA signing as used by rsa-sha1 adds no random data:
    // the same input and key give the same signature.
    EXPECT_EQ(signed2, signed1);

    std::string changed = signed1;
    const auto pos = changed.find("<nNF>165439</nNF>");
    ASSERT_NE(pos, std::string::npos);
    // 17 is the length of the replaced text, 5 + 6 + 6. The number lies inside the signed element,
    // so the old signature no longer fits and the digest has to change.
    changed.replace(pos, 17, "<nNF>165440</nNF>");
    const std::string signed3 = ssl.Assinar(changed, "NFe", "infNFe");
    EXPECT_EQ(contar(signed3, "<Signature "), 1u);
    EXPECT_NE(entre(signed3, "DigestValue"), entre(signed1, "DigestValue"));
    expectVerifies(signed3);
}

TEST_F(XmlSign, LineBreaksInTheInputAreCoveredBySignature)
{
    // A pretty-printed input: the breaks go before signing, so the bytes
    // that are sent are the bytes that were signed.
    std::string xml = fixtureSemAssinatura("nfce_sem_qrcode.xml");
    std::string broken;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        broken += xml[i];
        // Breaks go only between two tags, never inside a value, and only where the index is a
        // multiple of 3, so the input mixes broken and unbroken joins.
        if (xml[i] == '>' && i + 1 < xml.size() && xml[i + 1] == '<' && i % 3 == 0)
            broken += "\r\n";
    }
    const std::string signedXml = ssl.Assinar(broken, "NFe", "infNFe");
    EXPECT_EQ(signedXml.find('\n'), std::string::npos);
    expectVerifies(signedXml);
}

TEST_F(XmlSign, DeclarationRulesAndEmptyId)
{
    // infNFe has no Id here, so the reference URI comes out empty, which in XML signatures means
    // the whole document. The short form of b also has to be written out as two tags.
    const std::string body = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\"><a>1</a><b/></infNFe></NFe>";
    const std::string semDecl = ssl.Assinar(body, "NFe", "infNFe");
    EXPECT_EQ(semDecl.rfind("<NFe", 0), 0u);  // no declaration in, none out
    EXPECT_NE(semDecl.find("<Reference URI=\"\">"), std::string::npos);
    EXPECT_NE(semDecl.find("<b></b>"), std::string::npos);
    expectVerifies(semDecl);

    // A declaration with another encoding is not carried over: the output starts directly at NFe.
    const std::string latin = ssl.Assinar("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body, "NFe", "infNFe");
    EXPECT_EQ(latin.rfind("<NFe", 0), 0u);
}

TEST_F(XmlSign, SigningErrors)
{
    // The expected text is only a beginning, since the rest of a parser message belongs to
    // libxml2. The two cases with a missing quote are malformed XML as well, yet they expect the
    // URI message, so the Id is looked up in the text before the parser can complain.
    struct Case {
        const char *label;
        std::string xml, docElement, erro;
    } cases[] = {
        {"malformed", "<NFe><infNFe Id=\"NFe1\"></NFe>", "NFe", "Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> 77 - Premature end of data"},
        {"no opening quote", "<NFe><infNFe Id=NFe1></infNFe></NFe>", "NFe", "Não encontrei inicio do URI: aspas inicial"},
        {"no closing quote", "<NFe><infNFe Id=\"NFe1></infNFe></NFe>", "NFe", "Não encontrei inicio do URI: aspas final"},
        {"no document element", "<outro><infNFe Id=\"NFe1\"></infNFe></outro>", "NFe", "Nenhum elemento encontrado"},
        {"no signed element", "<NFe><x Id=\"NFe1\"></x></NFe>", "NFe", "Erro: Falha ao localizar o nó de Assinatura"},
    };
    for (const auto &c : cases) {
        const std::string got = falha([&] { ssl.Assinar(c.xml, c.docElement, "infNFe"); });
        EXPECT_EQ(got.substr(0, c.erro.size()), c.erro) << c.label << ": " << got;
    }

    // MD5 is refused as a signing digest, and the failure has to name it.
    ssl.SSLDgst = TSSLDgst::dgstMD5;
    EXPECT_NE(falha([&] { ssl.Assinar("<NFe><infNFe/></NFe>", "NFe", "infNFe"); }).find("md5"), std::string::npos);
}

TEST_F(XmlSign, ExternalEntitiesAreNeverRead)
{
    zel::testing::TempDir dir;
    const std::string secret = "SEGREDO-DO-ARQUIVO-LOCAL";
    zel::testing::writeFile(dir / "secret.txt", secret);
    const std::string xxe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE NFe [<!ENTITY xxe SYSTEM \"file://" +
                            (dir / "secret.txt").string() +
                            "\">]><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" versao=\"4.00\"><x>&xxe;</x></infNFe></NFe>";
    // Signing may either succeed or raise EZarDFeException. Both outcomes land in out, so the
    // check for the file's content covers the signed text and the error message alike.
    std::string out;
    try {
        out = ssl.Assinar(xxe, "NFe", "infNFe");
    } catch (const EZarDFeException &e) {
        out = e.what();
    }
    EXPECT_EQ(out.find(secret), std::string::npos) << out;

    std::string msg;
    const auto schema = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4" / "nfe_v4.00.xsd";
    // Validation has to fail as well, and its message must not quote the file.
    EXPECT_FALSE(ssl.Validar(xxe, schema.string(), msg));
    EXPECT_EQ(msg.find(secret), std::string::npos) << msg;
}

TEST_F(XmlSign, CompiledSchemaFollowsItsFile)
{
    zel::testing::TempDir dir;
    const auto schema = dir / "a.xsd";
    const auto write = [&](const std::string &type, int secondsLater) {
        zel::testing::writeFile(schema, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                        "<xs:element name=\"a\" type=\"xs:" + type + "\"/></xs:schema>");
        // The time is set by hand because two quick writes could carry the same timestamp, and the
        // change would then go unnoticed. Five seconds is also more than a coarse file system
        // clock rounds away.
        std::filesystem::last_write_time(schema, std::filesystem::file_time_type::clock::now()
                                                     + std::chrono::seconds(secondsLater));
    };
    std::string msg;
    write("integer", 0);
    EXPECT_TRUE(ssl.Validar("<a>12</a>", schema.string(), msg)) << msg;
    // The same text is refused as an integer here and accepted below once the type is string,
    // which shows that the new schema is in use.
    EXPECT_FALSE(ssl.Validar("<a>x</a>", schema.string(), msg));
    // A changed file is compiled again; an unchanged one is not read again.
    write("string", 5);
    EXPECT_TRUE(ssl.Validar("<a>x</a>", schema.string(), msg)) << msg;
    std::filesystem::remove(schema);
    // A schema compiled earlier does not stand in for a file that has been removed.
    EXPECT_ANY_THROW(ssl.Validar("<a>x</a>", schema.string(), msg));
}

TEST(XmlSignLibrary, UnavailableLibrary)
{
    TDFeSSL ssl;
    ssl.SetSSLXmlSignLib(TSSLXmlSignLib::xsLibXml2);
    // The switch is not tied to the ssl object, so it has to be turned off again or later tests
    // would fail too. The check in between is an EXPECT, which lets the reset run even on a
    // mismatch.
    XmlRuntime::simulateFailure(true);
    std::string msg;
    EXPECT_EQ(falha([&] { ssl.Assinar("<NFe/>", "NFe", "infNFe"); }), "Erro ao inicializar a Biblioteca LibXML2");
    XmlRuntime::simulateFailure(false);
}

TEST(XmlSignTemplate, EmptySignatureText)
{
    // A non-empty Id gets a # in front. The second argument decides whether KeyInfo holds an empty
    // certificate element, as here, or nothing, as in the SHA-256 call below, whose last two
    // arguments go into the Signature and SignatureValue start tags.
    EXPECT_EQ(MontarSignature("NFe1", true, TSSLDgst::dgstSHA1),
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
              "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
              "<Reference URI=\"#NFe1\"><Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
              "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" /></Transforms>"
              "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" /><DigestValue></DigestValue>"
              "</Reference></SignedInfo><SignatureValue></SignatureValue>"
              "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>");
    const std::string sha256 = MontarSignature("", false, TSSLDgst::dgstSHA256, " Id=\"s\"", " Id=\"v\"");
    EXPECT_NE(sha256.find("xmldsig#\" Id=\"s\">"), std::string::npos);
    EXPECT_NE(sha256.find("#rsa-sha256"), std::string::npos);
    EXPECT_NE(sha256.find("xmlenc#sha256"), std::string::npos);
    EXPECT_NE(sha256.find("<Reference URI=\"\">"), std::string::npos);
    EXPECT_NE(sha256.find("<SignatureValue Id=\"v\"></SignatureValue><KeyInfo></KeyInfo>"), std::string::npos);
    // The search begins at the named element, so the Id of the outer a is passed over. An empty
    // attribute name works like "Id", and a missing attribute or element gives an empty string.
    EXPECT_EQ(ObterURIdoId("<a Id=\"x\"><NFe><infNFe Id=\"NFe9\">", "NFe", ""), "NFe9");
    EXPECT_EQ(ObterURIdoId("<NFe><infNFe versao=\"4\">", "NFe", "Id"), "");
    EXPECT_EQ(ObterURIdoId("<x Id=\"1\"/>", "NFe", ""), "");
}
