#include "nfe/tests/sample_documents.h"

#include "nfe/writer/nfe_w.h"
#include "nfe/xml/proc_nfe.h"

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
    for (const auto &a : alertas)
        ADD_FAILURE() << a;
    const auto resultado = validarComXmllint(xml, pastaSchemas() / "nfe_v4.00.xsd");
    EXPECT_EQ(resultado.status, 0) << resultado.saida << "\n" << xml;
}

INSTANTIATE_TEST_SUITE_P(Exemplos, SampleSchemaTest, ::testing::ValuesIn(todosExemplos()),
                         [](const auto &info) { return std::string(info.param.nome); });

} // namespace
