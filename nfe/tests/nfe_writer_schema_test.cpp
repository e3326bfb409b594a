/*
 * Validates whole written documents against the NF-e 4.00 schema with xmllint, an outside check on
 * the writer. The sample documents are written in the same process, while the second part runs the
 * nfe-write program on a JSON example and on a faulty input.
 */
#include "nfe/tests/sample_documents.h"

#include "nfe/writer/nfe_w.h"
#include "nfe/xml/proc_nfe.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::nfe;
using namespace zel::nfe::exemplos;

class SampleSchemaTest : public ::testing::TestWithParam<Exemplo> {};

TEST_P(SampleSchemaTest, WrittenDocumentPassesTheSchema)
{
    TNFe nfe = GetParam().criar();
    std::vector<std::string> alertas;
    const std::string xml = escreverCompleto(nfe, &alertas);
    // An alert counts as a failure even if the schema accepts the document, since the samples are
    // meant to be complete.
    for (const auto &a : alertas)
        ADD_FAILURE() << a;
    const auto resultado = validarComXmllint(xml, pastaSchemas() / "nfe_v4.00.xsd");
    EXPECT_EQ(resultado.status, 0) << resultado.saida << "\n" << xml;
}

INSTANTIATE_TEST_SUITE_P(Exemplos, SampleSchemaTest, ::testing::ValuesIn(todosExemplos()),
                         [](const auto &info) { return std::string(info.param.nome); });

} // namespace

namespace {

TEST(NfeWriteTool, WritesTheExampleDocumentAndRejectsBadInput)
{
    // The program is started from the build folder, so it must be built before this test runs.
    const std::string programa = std::string(ZEL_BINARY_DIR) + "/nfe/nfe-write";
    const std::string exemplo = std::string(ZEL_SOURCE_DIR) + "/nfe/tools/examples/nfce_exemplo.json";
    zel::testing::TempDir pasta("zel-tool");
    const std::string saida = (pasta.path() / "nfce.xml").string();
    const auto escrita = executar({programa, "--estrito", "--saida", saida, exemplo});
    ASSERT_EQ(escrita.status, 0) << escrita.saida;
    const auto r = validarComXmllint(zel::testing::readFile(saida), pastaSchemas() / "nfe_v4.00.xsd");
    EXPECT_EQ(r.status, 0) << r.saida;

    // The code 7 is no known tpAmb, so the program must exit with 1 and name both field and value.
    zel::testing::writeFile(pasta / "ruim.json", R"({"ide": {"tpAmb": "7"}})");
    const auto ruim = executar({programa, (pasta / "ruim.json").string()});
    EXPECT_EQ(ruim.status, 1);
    EXPECT_NE(ruim.saida.find("campo \"tpAmb\": código desconhecido \"7\""), std::string::npos) << ruim.saida;
}

} // namespace
