/*
 * Tests the helpers that treat XML as plain text: cleaning field values, searching, building the
 * signature skeleton, finding the Id and cutting out an element. Inputs are short literals, and
 * results are mostly compared whole, since a stray blank or attribute would change the XML. Not
 * finding something gives 0 or an empty string, while an Id with broken quotes raises
 * EZarDFeException.
 */
#include "nfe/base/dfe_exception.h"
#include "nfe/base/dfe_signature.h"
#include "nfe/base/dfe_text.h"

#include <gtest/gtest.h>

namespace zel::nfe {
namespace {

TEST(LimparTextoCampo, CleansInOrder)
{
    // The flag espacos reduces runs of blanks to one, acentos strips accents, and quebra is the
    // text that replaces each line break.
    struct Case {
        const char *in;
        bool espacos, acentos;
        const char *quebra;
        const char *out;
    };
    // The expected values show the order of the steps. An arrow becomes a blank when accents are
    // removed, leaving three in a row, and these shrink to one only if espacos is set as well. A
    // "\r\n" pair counts as one break, so three breaks give three bars. An empty quebra joins the
    // lines.
    const Case cases[] = {
        {"a  &  b", true, false, "", "a &amp; b"},
        {"a  &  b", false, false, "", "a  &amp;  b"},
        {"<b> \"x\" 'y'", false, false, "", "&lt;b&gt; &quot;x&quot; &#39;y&#39;"},
        {"Ação Ñandu Ü ÿ", false, true, "", "Acao Nandu U y"},
        {"Ação", false, false, "", "Ação"},
        {"seta → fim", false, false, "", "seta ? fim"},  // outside Windows-1252
        {"seta → fim", false, true, "", "seta   fim"},   // blanked before the code page
        {"seta → fim", true, true, "", "seta fim"},
        {"preço €5", false, false, "", "preço €5"},      // the euro sign is in the code page
        {"a\r\nb\rc\nd", false, false, "|", "a|b|c|d"},
        {"a\r\nb\rc\nd", false, false, "\n", "a\nb\nc\nd"},
        {"a\r\nb", false, false, "", "ab"},
        {"  \t x \n", false, false, "", "x"},
        {"bad \xff byte", false, false, "", "bad ? byte"},
        {"", true, true, "|", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LimparTextoCampo(c.in, c.espacos, c.acentos, c.quebra), c.out) << c.in;
    // Without line-break substitution, breaks stay and are only trimmed at the ends.
    EXPECT_EQ(LimparTextoCampo("a\r\nb\n", false, false, "|", false), "a\r\nb");
}

TEST(DfeText, PositionsAndSignatureDetection)
{
    // Positions count from 1, and 0 means not found. The start position is included: from 3, the
    // next "b" of "abcb" is at 4, while "cb" begins at 3 and is missed from 4. A start past the
    // end gives 0 too.
    EXPECT_EQ(PosicaoAPartirDe("b", "abcb", 1), 2);
    EXPECT_EQ(PosicaoAPartirDe("b", "abcb", 3), 4);
    EXPECT_EQ(PosicaoAPartirDe("cb", "abcb", 4), 0);
    EXPECT_EQ(PosicaoAPartirDe("", "abcb", 1), 0);
    EXPECT_EQ(PosicaoAPartirDe("b", "abcb", 9), 0);
    EXPECT_TRUE(XmlTemAssinatura("<NFe><Signature xmlns=\"x\"/></NFe>"));
    // The tag is found whatever its letter case.
    EXPECT_TRUE(XmlTemAssinatura("<ds:x/><SIGNATURE>"));
    EXPECT_FALSE(XmlTemAssinatura("<NFe><infNFe/></NFe>"));
}

TEST(DfeText, HashCsrtOfTheTechnicalNote)
{
    EXPECT_EQ(CalcularResumoCSRT("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO",
                                 "41180678393592000146558900000006041028190697"),
              "aWv6LeEM4X6u4+qBI2OYZ8grigw=");
    // Empty input is still hashed: the 20 bytes of a SHA-1 digest take 28 base64 characters. In
    // the code page each accented letter and the euro sign is one byte, so ten UTF-8 bytes become
    // six.
    EXPECT_EQ(CalcularResumoCSRT("", "").size(), 28u);
    EXPECT_EQ(Utf8ParaCp1252("Ação €"), "A\xE7\xE3o \x80");
}

TEST(MontarSignature, OneLineSkeletonPerDigest)
{
    const std::string sha1 = MontarSignature("NFe123", true, TSSLDgst::dgstSHA1);
    // Compared whole, because the elements for digest, signature value and certificate must be
    // present but empty, with no line breaks between the tags.
    EXPECT_EQ(sha1,
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
              "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
              "<Reference URI=\"#NFe123\"><Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
              "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
              "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" />"
              "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
              "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo></Signature>");
    // MD5 gets the same skeleton as SHA-1.
    EXPECT_EQ(MontarSignature("x", true, TSSLDgst::dgstMD5), MontarSignature("x", true, TSSLDgst::dgstSHA1));

    // The empty id gives an empty URI, which in XML Signature means the whole document. The last
    // two arguments are inserted as they are, so they must begin with a blank. With false, KeyInfo
    // has no X509Data.
    const std::string sha256 = MontarSignature("", false, TSSLDgst::dgstSHA256, " Id=\"s\"", " Id=\"v\"");
    EXPECT_NE(sha256.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"s\">"), std::string::npos);
    // For SHA-256 the signature and digest identifiers belong to different namespaces, so one
    // cannot be derived from the other by swapping the name.
    EXPECT_NE(sha256.find("xmldsig-more#rsa-sha256\" />"), std::string::npos);
    EXPECT_NE(sha256.find("xmlenc#sha256\" />"), std::string::npos);
    EXPECT_NE(sha256.find("<Reference URI=\"\">"), std::string::npos);
    EXPECT_NE(sha256.find("<SignatureValue Id=\"v\"></SignatureValue><KeyInfo></KeyInfo>"), std::string::npos);
    EXPECT_NE(MontarSignature("a", true, TSSLDgst::dgstSHA512).find("xmldsig-more#rsa-sha512"),
              std::string::npos);
}

TEST(ObterURIdoId, FindsTheIdOrRaises)
{
    const std::string xml = "<NFe xmlns=\"n\"><infNFe versao=\"4.00\" Id=\"NFe35\"><ide/></infNFe></NFe>";
    EXPECT_EQ(ObterURIdoId(xml), "NFe35");
    EXPECT_EQ(ObterURIdoId(xml, "infNFe"), "NFe35");
    // Naming an element limits the search to it. A missing element or attribute gives an empty
    // string and not an exception.
    EXPECT_EQ(ObterURIdoId(xml, "evento"), "");
    EXPECT_EQ(ObterURIdoId("<infNFe versao=\"4.00\"/>"), "");
    EXPECT_EQ(ObterURIdoId("<a ref=\"r1\"/>", "", "ref"), "r1");
    try {
        // The opening quote is there and the closing one is not; the second block has neither, and
        // its message names the opening one.
        ObterURIdoId("<infNFe Id=\"NFe35>");
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas final");
    }
    try {
        ObterURIdoId("<infNFe Id=NFe35>");
        FAIL();
    } catch (const EZarDFeException &e) {
        EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas inicial");
    }
}

TEST(ObterElementoComNamespace, BothBranches)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // An element that declares its own xmlns is copied unchanged, and the namespace argument is
    // ignored. The XML declaration is kept in front.
    EXPECT_EQ(ObterElementoComNamespace(decl + "<nfeProc><NFe xmlns=\"http://x\"><a/></NFe><p/></nfeProc>",
                                        "NFe", "http://ignored"),
              decl + "<NFe xmlns=\"http://x\"><a/></NFe>");
    // Without an xmlns of its own the element is rebuilt: the prefix and the versao attribute are
    // dropped, and the given namespace is written in.
    EXPECT_EQ(ObterElementoComNamespace(
                  "<env:Body><ns:consStatServ versao=\"4.00\"><tpAmb>2</tpAmb></ns:consStatServ></env:Body>",
                  "consStatServ", "http://www.portalfiscal.inf.br/nfe"),
              "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"><tpAmb>2</tpAmb></consStatServ>");
    // The search ignores letter case, but the new tags use the caller's spelling.
    EXPECT_EQ(ObterElementoComNamespace("<a><CONSSTATSERV><x/></CONSSTATSERV></a>", "consStatServ", "n"),
              "<consStatServ xmlns=\"n\"><x/></consStatServ>");
    EXPECT_EQ(ObterElementoComNamespace(decl + "<a/>", "NFe", "n"), "");
    // An element with no content gives the same empty result as one that is absent.
    EXPECT_EQ(ObterElementoComNamespace("<NFe></NFe>", "NFe", "n"), "");
}

} // namespace
} // namespace zel::nfe
