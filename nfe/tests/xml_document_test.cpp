/*
 * Pins down how an NF-e answer is parsed into a tree and how its nodes are read as typed values.
 * Each test parses literal text with LoadFromXml, walks from Root through Childrens, and hands the
 * nodes to readers such as LerConteudoNo, LerTexto and PreencherSignature. Those readers accept a
 * null node, so the result of a failed lookup can be passed straight on. Other tests cover what
 * LoadFromXml refuses and which tree the document holds afterwards. No document is shared between
 * tests.
 */
#include "nfe/xml/signature.h"
#include "nfe/xml/xml_document.h"

#include "common/util/datetime.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using zel::TDateTime;

// Holds the edge cases TypedReaders relies on: an escaped ampersand, a decimal with blanks around
// it and Brazilian separators, a negative integer, a time with an offset, and a CNPJ that contains
// only a space beside a filled CPF.
const char *const answerDefaultNs =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
    "<tpAmb>2</tpAmb><cStat>107</cStat><xMotivo>Servico em Operacao &amp; ok</xMotivo>"
    "<dhRecbto>2025-03-01T10:20:30-03:00</dhRecbto><vTotal> 1.234,56 </vTotal><neg>-12</neg>"
    "<emit><CNPJ> </CNPJ><CPF>12345678909</CPF></emit></retConsStatServ>";

const char *const answerPrefixed =
    "<nfe:retConsStatServ xmlns:nfe=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">"
    "<nfe:cStat>107</nfe:cStat></nfe:retConsStatServ>";

TEST(XmlDocument, FindsFieldsWithDefaultAndPrefixedNamespaces)
{
    for (const char *text : {answerDefaultNs, answerPrefixed}) {
        TZarXmlDocument doc;
        doc.LoadFromXml(text);
        ASSERT_NE(doc.Root(), nullptr);
        EXPECT_EQ(doc.Root()->LocalName(), "retConsStatServ");
        EXPECT_EQ(std::get<std::int32_t>(LerConteudoNo(doc.Root()->Childrens().FindAnyNs("cStat"),
                                                       TZarTipoCampo::ccInteiro)), 107);
        // Find ignores the prefix too: the second text writes the element as nfe:cStat and it is
        // still found as cStat.
        EXPECT_NE(doc.Root()->Childrens().Find("cStat"), nullptr);
        EXPECT_EQ(doc.Root()->Childrens().FindAnyNs("cstat"), nullptr);   // case-sensitive
        EXPECT_EQ(ObterConteudoAtributo(doc.Root()->Attributes().Items("versao")), "4.00");
    }
}

TEST(XmlDocument, TypedReaders)
{
    TZarXmlDocument doc;
    doc.LoadFromXml(answerDefaultNs);
    const auto &c = doc.Root()->Childrens();
    EXPECT_EQ(LerTexto(c.FindAnyNs("xMotivo")), "Servico em Operacao & ok");
    EXPECT_EQ(std::get<std::int32_t>(LerConteudoNo(c.FindAnyNs("neg"), TZarTipoCampo::ccInteiro)), 12);
    // The dot is a thousands separator and the comma the decimal one, so " 1.234,56 " gives
    // 1234.56.
    EXPECT_DOUBLE_EQ(std::get<double>(LerConteudoNo(c.FindAnyNs("vTotal"), TZarTipoCampo::ccDecimal2)), 1234.56);
    const TDateTime recebido = LerDataHora(c.FindAnyNs("dhRecbto"));
    const auto p = zel::DecodeDateTime(recebido.value);
    EXPECT_EQ(p.year, 2025);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 10);     // the offset is ignored
    EXPECT_EQ(p.second, 30);
    // Absent nodes read as empty values.
    EXPECT_EQ(std::get<std::int32_t>(LerConteudoNo(nullptr, TZarTipoCampo::ccInteiro)), 0);
    EXPECT_EQ(LerTexto(nullptr), "");
    EXPECT_EQ(LerDataHora(nullptr).value, 0.0);
    // The CNPJ element exists but is blank, so the reader goes on to the CPF.
    EXPECT_EQ(LerCNPJouCPF(c.FindAnyNs("emit")), "12345678909");
    // An unknown field type raises instead of reading as an empty value.
    EXPECT_THROW(LerConteudoNo(c.FindAnyNs("neg"), 99), std::runtime_error);
    // Starts as true so that the call has to clear it: "3" matches no environment, and the value
    // returned with it is only a fallback.
    bool ok = true;
    EXPECT_EQ(TextoParaAmbiente(ok, "3"), TdfeTipoAmbiente::taProducao);
    EXPECT_FALSE(ok);
}

TEST(XmlDocument, TimeFields)
{
    TZarXmlDocument doc;
    doc.LoadFromXml("<r><a>10:20</a><b>10:20:xx</b><c>1020</c><d>xx:20:00</d><e>25:00:00</e>"
                    "<f>0000-00-00</f><g>01/03/2025</g><h>03/01/2025</h></r>");
    const auto &c = doc.Root()->Childrens();
    const auto seconds = [](const zel::nfe::TZarValor &v) {
        // TDateTime counts days, so 10:20 is 37200 / 86400. Adding 0.5 before the cut to int keeps
        // a product such as 37199.9999 from becoming 37199.
        return static_cast<int>(std::get<TDateTime>(v).value * 86400.0 + 0.5);
    };
    EXPECT_EQ(seconds(LerConteudoNo(c.Find("a"), TZarTipoCampo::ccHora)), 10 * 3600 + 20 * 60);
    // Seconds that are not a number count as zero, while a bad hour, as in d and e below, raises.
    EXPECT_EQ(seconds(LerConteudoNo(c.Find("b"), TZarTipoCampo::ccHora)), 10 * 3600 + 20 * 60);
    EXPECT_EQ(seconds(LerConteudoNo(c.Find("c"), TZarTipoCampo::ccHoraCompacta)), 10 * 3600 + 20 * 60);
    EXPECT_THROW(LerConteudoNo(c.Find("d"), TZarTipoCampo::ccHora), std::invalid_argument);
    EXPECT_THROW(LerConteudoNo(c.Find("e"), TZarTipoCampo::ccHora), std::invalid_argument);
    // An all-zero date reads as the empty value, not as an error.
    EXPECT_EQ(std::get<TDateTime>(LerConteudoNo(c.Find("f"), TZarTipoCampo::ccData)).value, 0.0);
    // Both texts mean 1 March 2025, one with the day first and one with the month first.
    EXPECT_EQ(std::get<TDateTime>(LerConteudoNo(c.Find("g"), TZarTipoCampo::ccDataBR)).value,
              std::get<TDateTime>(LerConteudoNo(c.Find("h"), TZarTipoCampo::ccDataEUA)).value);
}

TEST(XmlDocument, MalformedTextRaisesAndKeepsTheTree)
{
    TZarXmlDocument doc;
    doc.LoadFromXml(answerPrefixed);
    // A failed load must leave the earlier tree in place; the successful load further down
    // replaces it.
    EXPECT_THROW(doc.LoadFromXml("<a><b></a>"), EZarXmlException);
    ASSERT_NE(doc.Root(), nullptr);
    EXPECT_EQ(doc.Root()->LocalName(), "retConsStatServ");
    doc.LoadFromXml("<outro/>");
    EXPECT_EQ(doc.Root()->Name(), "outro");
}

TEST(XmlDocument, EntitiesAreNotExpanded)
{
    // An internal entity and an external one: neither reaches the content.
    const std::string text =
        "<!DOCTYPE r [<!ENTITY x \"EXPANDIDO\"><!ENTITY y SYSTEM \"file:///etc/passwd\">]>"
        "<r><a>&x;</a><b>&y;</b></r>";
    TZarXmlDocument doc;
    // A document with a DOCTYPE is refused whole, so nothing can expand.
    try {
        doc.LoadFromXml(text);
        ADD_FAILURE() << "a DOCTYPE was accepted";
    } catch (const EZarXmlException &e) {
        EXPECT_NE(std::string(e.what()).find("DOCTYPE"), std::string::npos) << e.what();
    }
    // With no tree left behind, npos is compared with itself; the search only runs if a root
    // exists after the refusal.
    EXPECT_EQ(doc.Root() ? doc.Root()->OuterXml().find("EXPANDIDO") : std::string::npos, std::string::npos);
    for (const char *text2 : {"<!DOCTYPE r><r/>", "<!DOCTYPE r SYSTEM \"x.dtd\"><r/>",
                              "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>"})
        EXPECT_THROW(doc.LoadFromXml(text2), EZarXmlException) << text2;
    // The same object still loads after the refusals, and a predefined entity is still decoded.
    doc.LoadFromXml("<r>&amp;</r>");
    EXPECT_EQ(doc.Root()->Content(), "&");
}

TEST(XmlDocument, PreencherSignature)
{
    TZarXmlDocument doc;
    doc.LoadFromXml("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                    "<Reference URI=\"#NFe1\"><DigestValue>ZGln</DigestValue></Reference></SignedInfo>"
                    "<SignatureValue>c2ln</SignatureValue><KeyInfo><X509Data><X509Certificate>Y2Vy"
                    "</X509Certificate></X509Data></KeyInfo></Signature>");
    TSignature s;
    // Values are copied as written: the base64 text is not decoded and the URI keeps its leading
    // #.
    PreencherSignature(doc.Root(), s);
    EXPECT_EQ(s.URI, "#NFe1");
    EXPECT_EQ(s.DigestValue, "ZGln");
    EXPECT_EQ(s.SignatureValue, "c2ln");
    EXPECT_EQ(s.X509Certificate, "Y2Vy");
    // A null node is accepted and leaves the URI read before in place.
    PreencherSignature(nullptr, s);
    EXPECT_EQ(s.URI, "#NFe1");
}

} // namespace
