/*
 * Checks how the reader turns the answer to a document query into fields: the root's values, the
 * protocol, and a refusal when the text is no complete, plain XML answer. A fixed protocol and an
 * answer builder compose the inputs. One parameterized test runs the table of cases, and a second
 * test looks at the protocol's fields and at reusing a reader. XmlRetorno has to be set before
 * LerXml is called.
 */
#include "nfe/webservices/ret_cons_sit_nfe.h"

#include <gtest/gtest.h>

namespace {

using zel::nfe::TRetConsSitNFe;

const std::string protocolo =
    "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP_NFCE</verAplic>"
    "<chNFe>35250511222333000181650010000000011000000010</chNFe><dhRecbto>2025-05-01T10:00:05-03:00</dhRecbto>"
    "<nProt>135250000000001</nProt><digVal>abc=</digVal><cStat>100</cStat>"
    "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";

// The blanks around xMotivo show whether the reader trims it. The root's dhRecbto is one second
// later than the protocol's, so mixing the two up gives a different time.
std::string resposta(const std::string &cStat, const std::string &conteudo)
{
    return "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
           "<verAplic>SP_NFCE</verAplic><cStat>" + cStat + "</cStat><xMotivo> Lote processado </xMotivo>"
           "<cUF>35</cUF><dhRecbto>2025-05-01T10:00:06-03:00</dhRecbto>" + conteudo + "</retConsSitNFe>";
}

struct Case {
    const char *name;
    std::string xml;
    bool ok;
    int cStat;
    // Kept apart from nProt because a protNFe without infProt gives its XML but no number.
    bool protXml;        // XMLprotNFe filled
    std::string nProt;   // the protocol read from infProt
};

class RetConsSitNFeTest : public ::testing::TestWithParam<Case> {};

TEST_P(RetConsSitNFeTest, ReadsTheRootAndTheProtocolOnlyForStatusesThatCarryOne)
{
    const Case &c = GetParam();
    TRetConsSitNFe reader;
    reader.XmlRetorno = c.xml;
    EXPECT_EQ(reader.LerXml(), c.ok);
    // A refused text must leave 0 here, even the truncated one, whose 104 could be read.
    EXPECT_EQ(reader.cStat, c.cStat);
    EXPECT_EQ(!reader.XMLprotNFe.empty(), c.protXml);
    EXPECT_EQ(reader.protNFe.nProt, c.nProt);
    if (c.ok) {
        EXPECT_EQ(reader.versao, "4.00");
        EXPECT_EQ(reader.xMotivo, "Lote processado");
        EXPECT_EQ(reader.cUF, 35);
        EXPECT_EQ(reader.tpAmb, zel::nfe::TdfeTipoAmbiente::taHomologacao);
    }
}

// Of the statuses tried, only 104 yields a protocol; 103 and 105 come with the same one and must
// ignore it. " 1 0 4x" counts as 104 because only its digits matter. The names end up in the test
// names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Answers, RetConsSitNFeTest,
    ::testing::Values(Case{"Authorized", resposta("104", protocolo), true, 104, true, "135250000000001"},
                      Case{"Received103", resposta("103", "<nRec>351</nRec>" + protocolo), true, 103, false, ""},
                      Case{"Processing105", resposta("105", protocolo), true, 105, false, ""},
                      Case{"Rejected225", resposta("225", ""), true, 225, false, ""},
                      Case{"WithoutInfProt", resposta("104", "<protNFe versao=\"4.00\"/>"), true, 104, true, ""},
                      Case{"DigitsAmongBlanks", resposta(" 1 0 4x", protocolo), true, 104, true, "135250000000001"},
                      Case{"Empty", "", false, 0, false, ""},
                      Case{"NotXml", "Service Unavailable", false, 0, false, ""},
                      Case{"Truncated", "<retConsSitNFe><cStat>104", false, 0, false, ""},
                      // An answer with a DOCTYPE is no answer, entities or not.
                      Case{"Doctype", "<!DOCTYPE retConsSitNFe>" + resposta("104", protocolo), false, 0, false, ""},
                      Case{"EntityBomb",
                           "<!DOCTYPE r [<!ENTITY a \"104\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                               + resposta("&b;", protocolo),
                           false, 0, false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RetConsSitNFe, ProtocolFieldsAndItsXmlAsReceived)
{
    TRetConsSitNFe reader;
    reader.XmlRetorno = resposta("104", "<nRec>351000000000001</nRec>" + protocolo);
    ASSERT_TRUE(reader.LerXml());
    EXPECT_EQ(reader.XMLprotNFe, protocolo);
    EXPECT_EQ(reader.nRec, "351000000000001");
    EXPECT_EQ(reader.protNFe.chDFe, "35250511222333000181650010000000011000000010");
    EXPECT_EQ(reader.protNFe.digVal, "abc=");
    EXPECT_EQ(reader.protNFe.cStat, 100);
    EXPECT_EQ(reader.protNFe.xMotivo, "Autorizado o uso da NF-e");
    EXPECT_EQ(reader.protNFe.verAplic, "SP_NFCE");

    // A batch received for later processing gives its receipt in infRec.
    reader.XmlRetorno = resposta("103", "<infRec><nRec>351000000000002</nRec><tMed>1</tMed></infRec>");
    ASSERT_TRUE(reader.LerXml());
    EXPECT_EQ(reader.nRec, "351000000000002");
    // The second answer has no protNFe, so this is the first protocol's time, still there after
    // the reader is reused. The tolerance of 1e-6 day is about 0.09 seconds, enough to tell
    // 10:00:05 from the root's 10:00:06.
    EXPECT_NEAR(reader.protNFe.dhRecbto.value, zel::EncodeDate(2025, 5, 1) + zel::EncodeTime(10, 0, 5), 1e-6);
}

} // namespace
