/*
 * Checks the SQL text built from system-table values, and which version fixes are due, without
 * opening a database. Column types, trigger kinds and version gates are tables of cases, run one
 * by one through parameterized fixtures. Quoting, engine-made names and the triggers taken from
 * the checkout script have plain tests of their own.
 */
#include "common/db/checkout_schema.h"
#include "db_updater/correcoes_versao.h"
#include "db_updater/ddl_texto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

using namespace zel::db_updater;

// tamanho is the length in characters, as in VARCHAR(60), while comprimento is the segment length
// of a blob. escala is zero or negative: -2 means two decimals.
struct CasoTipo {
    int tipo, subtipo, comprimento, precisao, tamanho, escala;
    const char *esperado;
};

// GoogleTest finds this by the argument's type and prints a failing case with it instead of its
// raw bytes.
void PrintTo(const CasoTipo &c, std::ostream *os)
{
    *os << c.tipo << "/" << c.subtipo << " -> " << c.esperado;
}

class TipoCampoTest : public ::testing::TestWithParam<CasoTipo> {};

TEST_P(TipoCampoTest, WritesTheColumnType)
{
    const CasoTipo c = GetParam();
    EXPECT_EQ(TipoCampo(c.tipo, c.subtipo, c.comprimento, c.precisao, c.tamanho, c.escala), c.esperado);
}

// Without a declared precision the storage type decides it: 9 digits for type 8, 18 for 16 and 15
// for 27. A blob's segment length of 80 is the engine's default and is not written, while 4096 is.
// The test names carry the index because some type codes occur more than once and names must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Tipos, TipoCampoTest,
    ::testing::Values(CasoTipo{37, 0, 0, 0, 60, 0, "VARCHAR(60)"},
                      CasoTipo{16, 1, 0, 15, 0, -2, "NUMERIC(15, 2)"},   // BIGINT storage, declared precision
                      CasoTipo{27, 0, 0, 0, 0, -2, "NUMERIC(15, 2)"},    // dialect-1 numeric in a double
                      CasoTipo{8, 0, 0, 0, 0, -3, "NUMERIC(9, 3)"},      // no sub-type, no precision
                      CasoTipo{8, 2, 0, 9, 0, -2, "DECIMAL(9, 2)"},
                      CasoTipo{16, 0, 0, 0, 0, -4, "NUMERIC(18, 4)"},
                      CasoTipo{23, 0, 0, 0, 0, 0, "BOOLEAN"},
                      CasoTipo{261, 1, 80, 0, 0, 0, "BLOB SUB_TYPE 1"},
                      CasoTipo{261, 0, 4096, 0, 0, 0, "BLOB SUB_TYPE 0 SEGMENT SIZE 4096"},
                      CasoTipo{14, 0, 0, 0, 1, 0, "CHAR(1)"},
                      CasoTipo{8, 0, 0, 0, 0, 0, "INTEGER"},
                      CasoTipo{35, 0, 0, 0, 0, 0, "TIMESTAMP"},
                      CasoTipo{99, 0, 0, 0, 0, 0, ""}),
    [](const auto &info) { return "codigo" + std::to_string(info.param.tipo) + "_" + std::to_string(info.index); });

// A quote inside the text is doubled, the double quote in names and the single quote in literals.
// A list is split at its commas and each name is quoted by itself.
TEST(DdlTexto, QuotesIdentifiersAndLiterals)
{
    EXPECT_EQ(Identificador("CLIENTE"), "\"CLIENTE\"");
    EXPECT_EQ(Identificador("A\"B"), "\"A\"\"B\"");
    EXPECT_EQ(ListaIdentificadores("NCM,CEST"), "\"NCM\", \"CEST\"");
    EXPECT_EQ(Literal("it's"), "'it''s'");
}

// The prefix must open the name and a digit must follow it, so GEN_RDB$1 and a bare RDB$ do not
// count.
TEST(DdlTexto, SystemMadeNamesAreThoseWithADigitAfterThePrefix)
{
    EXPECT_TRUE(NomeDoSistema("SQL$1"));
    EXPECT_TRUE(NomeDoSistema("RDB$3"));
    EXPECT_FALSE(NomeDoSistema("RDB$X"));
    EXPECT_FALSE(NomeDoSistema("GEN_RDB$1"));
    EXPECT_FALSE(NomeDoSistema("RDB$"));
}

// tipo is the engine's trigger code. For a table trigger, code + 1 holds a low bit for AFTER and
// then two bits for each event: 114 + 1 = 115, binary 1110011, reads from the right as AFTER, 01
// insert, 10 update, 11 delete.
struct CasoTrigger {
    int tipo, posicao;
    bool inativo;
    const char *esperado;
};

void PrintTo(const CasoTrigger &c, std::ostream *os)
{
    *os << c.tipo << " -> " << c.esperado;
}

class ClausulaTriggerTest : public ::testing::TestWithParam<CasoTrigger> {};

TEST_P(ClausulaTriggerTest, KeepsKindPositionAndState)
{
    const CasoTrigger c = GetParam();
    EXPECT_EQ(ClausulaTrigger(c.tipo, c.posicao, c.inativo), c.esperado);
}

// The codes from 8192 on belong to database events, which have no BEFORE or AFTER. The test names
// use the code alone, so it must not repeat in this table.
INSTANTIATE_TEST_SUITE_P(
    Tipos, ClausulaTriggerTest,
    ::testing::Values(CasoTrigger{1, 0, false, "ACTIVE BEFORE INSERT POSITION 0"},
                      CasoTrigger{4, 5, false, "ACTIVE AFTER UPDATE POSITION 5"},
                      CasoTrigger{6, 2, true, "INACTIVE AFTER DELETE POSITION 2"},
                      CasoTrigger{17, 0, false, "ACTIVE BEFORE INSERT OR UPDATE POSITION 0"},
                      CasoTrigger{28, 1, false, "ACTIVE AFTER UPDATE OR DELETE POSITION 1"},
                      CasoTrigger{114, 0, false, "ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 0"},
                      CasoTrigger{8192, 0, false, "ACTIVE ON CONNECT POSITION 0"},
                      CasoTrigger{8196, 3, false, "ACTIVE ON TRANSACTION ROLLBACK POSITION 3"},
                      CasoTrigger{16385, 0, false, ""}, // DDL trigger
                      CasoTrigger{0, 0, false, ""}),
    [](const auto &info) { return "tipo" + std::to_string(info.param.tipo); });

// A trigger on a database event belongs to no table, so its statement has no FOR part.
TEST(DdlTexto, TriggerStatementQuotesNamesAndKeepsTheBody)
{
    EXPECT_EQ(ComandoTrigger("T_AU", "MOVIMENTO", 4, 5, false, "AS\nBEGIN\nEND"),
              "CREATE TRIGGER \"T_AU\" FOR \"MOVIMENTO\"\nACTIVE AFTER UPDATE POSITION 5\nAS\nBEGIN\nEND");
    EXPECT_EQ(ComandoTrigger("T_C", "", 8192, 0, false, "AS BEGIN END"),
              "CREATE TRIGGER \"T_C\"\nACTIVE ON CONNECT POSITION 0\nAS BEGIN END");
}

struct CasoGate {
    const char *versao;
    int correcoes;
};

void PrintTo(const CasoGate &c, std::ostream *os)
{
    *os << '"' << c.versao << "\" -> " << c.correcoes;
}

class CorrecoesTest : public ::testing::TestWithParam<CasoGate> {};

TEST_P(CorrecoesTest, RunForEveryGateNotPassed)
{
    int aplicaveis = 0;
    for (const auto &c : CorrecoesVersao())
        aplicaveis += CorrecaoAplicavel(GetParam().versao, c.versao) ? 1 : 0;
    EXPECT_EQ(aplicaveis, GetParam().correcoes) << GetParam().versao;
}

INSTANTIATE_TEST_SUITE_P(Versoes, CorrecoesTest,
                         ::testing::Values(CasoGate{"", 3}, CasoGate{"22.12.05", 3}, CasoGate{"23.04.01", 3},
                                           CasoGate{"25.03.01", 2}, CasoGate{"25.04.00", 1}, CasoGate{"25.05.01", 1},
                                           CasoGate{"25.05.02", 0}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // 25.03.01 becomes v25_03_01.
                             std::string nome = std::string{"v"} + info.param.versao;
                             std::replace(nome.begin(), nome.end(), '.', '_');
                             return nome;
                         });

// The script says CREATE TRIGGER and the answer CREATE OR ALTER TRIGGER, which also replaces a
// trigger that already exists. All the text after those words must match.
TEST(Correcoes, TriggersAreTheCheckoutScriptsOwn)
{
    const std::string script{zel::db::checkoutSchemaScript()};
    for (const char *trigger : {"MOVIMENTO_BI", "SESSAOCAIXA_BI"}) {
        const std::string texto = TriggerDoScript(trigger);
        ASSERT_TRUE(texto.starts_with(std::string{"CREATE OR ALTER TRIGGER "} + trigger)) << texto;
        // The body after the name is the script's text, character for character.
        const std::string corpo = texto.substr(std::string{"CREATE OR ALTER TRIGGER "}.size());
        // Puts the script's own opening back before the search.
        EXPECT_NE(script.find("CREATE TRIGGER " + corpo), std::string::npos) << trigger;
    }
    EXPECT_THROW(TriggerDoScript("MOVIMENTO"), std::logic_error); // a prefix of a name is no name
}

} // namespace
