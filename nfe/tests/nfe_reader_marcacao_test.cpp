// Markup that must not cut the item list: CDATA sections and comments
// holding what looks like tags, in schema-valid documents, read back whole
// by the reader and by nfe-read; and a refused document, which is a failure
// with its reason.
#include "nfe/model/nfe_document.h"
#include "nfe/reader/nfe_reader.h"
#include "nfe/tests/nfe_test_support.h"
#include "nfe/tests/sample_documents.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using zel::nfe::exemplos::pastaSchemas;
using zel::nfe::exemplos::validarComXmllint;
using zel::nfe::test::runProgram;

// The program is run from the build folder, so it has to be built before these tests run.
const std::string kNfeRead = std::string(ZEL_BINARY_DIR) + "/nfe/nfe-read";
// Both names must match the sample file to the letter: the first is searched for in order to
// replace it, and both are compared with what is read.
const std::string kItem1 = "(153 - C2075) -CILINDRO MESTRE DUPLO UN";
const std::string kItem2 = "(292 - BAH0031D) -ROLAMENTO RODA DIANTEIRO SEM ABS UN";

std::string amostra()
{
    return zel::testing::readFile(zel::testing::sharedFolder() / "fixtures" / "nfe" / "nfce_com_qrcode.xml");
}

// Replaces the first occurrence. If the text is not there, it reports a failure and returns the
// input unchanged, so a sample that has changed is noticed and does not leave a case without its
// markup.
std::string trocar(std::string texto, const std::string &de, const std::string &para)
{
    const std::size_t p = texto.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos)
        texto.replace(p, de.size(), para);
    return texto;
}

struct Marcacao {
    const char *nome;
    std::string xml;
    std::string xProd1;
    std::string xProd2;
};

// GoogleTest finds this function by the type's namespace and prints the short name in place of the
// whole document.
void PrintTo(const Marcacao &m, std::ostream *os) { *os << m.nome; }

// Each case hides a tag that could be taken for the end of an item or of the item list. The third
// also relies on the exact line break and indent before total in the sample.
std::vector<Marcacao> casos()
{
    const std::string nota = amostra();
    return {
        {"CdataComTotal",
         trocar(nota, "<xProd>" + kItem1 + "</xProd>", "<xProd><![CDATA[CILINDRO <total> & <totalX]]></xProd>"),
         "CILINDRO <total> & <totalX", kItem2},
        {"CdataComFimDeItem",
         trocar(nota, "<xProd>" + kItem1 + "</xProd>", "<xProd><![CDATA[CILINDRO </det><det nItem=\"9\">]]></xProd>"),
         "CILINDRO </det><det nItem=\"9\">", kItem2},
        {"ComentarioComTotalDepoisDoUltimoItem",
         trocar(nota, "</det>\n        <total>", "</det><!-- <total><ICMSTot><vNF>1.00</vNF></ICMSTot></total> --><total>"),
         kItem1, kItem2},
    };
}

class NFeRMarcacao : public ::testing::TestWithParam<Marcacao> {};

TEST_P(NFeRMarcacao, TodoItemELido)
{
    const Marcacao &m = GetParam();
    // Well-formed and valid by an independent checker.
    const auto valido = validarComXmllint(m.xml, pastaSchemas() / "nfe_v4.00.xsd");
    // A document that breaks the schema would prove nothing about the reader, so the test stops
    // here.
    ASSERT_EQ(valido.status, 0) << valido.saida;

    TNFe nfe;
    ASSERT_TRUE(LerXmlNFe(nfe, m.xml));
    ASSERT_EQ(nfe.Det.Count(), 2);
    EXPECT_EQ(nfe.Det[0].Prod.xProd, m.xProd1);
    EXPECT_EQ(nfe.Det[1].Prod.xProd, m.xProd2);
    EXPECT_EQ(nfe.Det[1].Prod.nItem, 2);
    // 150 is the sample's real total. The comment in the third case holds a vNF of 1.00, which
    // would show up here if it were read.
    EXPECT_EQ(nfe.Total.ICMSTot.vNF, zel::Currency(150));

    zel::testing::TempDir pasta("nfe-read");
    zel::testing::writeFile(pasta / "nota.xml", m.xml);
    const auto lido = runProgram({kNfeRead, (pasta / "nota.xml").string()});
    EXPECT_EQ(lido.exitCode, 0) << lido.output;
    // The second item's name comes after the hidden tags, so finding it in the output shows that
    // the list was not cut.
    EXPECT_NE(lido.output.find(m.xProd2), std::string::npos) << lido.output;
}

INSTANTIATE_TEST_SUITE_P(Leitor, NFeRMarcacao, ::testing::ValuesIn(casos()),
                         [](const auto &info) { return std::string(info.param.nome); });

TEST(NFeRRecusa, DocumentoComDoctypeFalhaComOMotivo)
{
    const std::string nota = "<!DOCTYPE NFe>" + amostra();
    try {
        TNFe nfe;
        // The refusal is an exception, so no result is checked; reaching the next line is the
        // failure.
        LerXmlNFe(nfe, nota);
        ADD_FAILURE() << "lido";
    } catch (const std::runtime_error &erro) {
        EXPECT_STREQ(erro.what(), "Documento XML com DOCTYPE não é aceito");
    }
    zel::testing::TempDir pasta("nfe-read");
    zel::testing::writeFile(pasta / "nota.xml", nota);
    const auto lido = runProgram({kNfeRead, (pasta / "nota.xml").string()});
    // The program turns the exception into exit code 1 and still prints its reason.
    EXPECT_EQ(lido.exitCode, 1) << lido.output;
    EXPECT_NE(lido.output.find("Documento XML com DOCTYPE não é aceito"), std::string::npos) << lido.output;
}

} // namespace
