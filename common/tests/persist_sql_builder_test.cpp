/*
 * Checks the SQL text made for single values and for whole objects, without a database. The first
 * test prints values through SqlLiteral while a comma-decimal global locale is in force and
 * compares them once it is restored. The second fills entity members and compares StatementText
 * for each build state, which decides the columns written, the columns that find the row and the
 * values sent as parameters.
 */
#include "common/expr/text_format.h"
#include "common/persist/sql_builder.h"
#include "common/tests/persist_test_entities.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

namespace {

using namespace zel;
using namespace zel::persist;
using namespace zel::persist::testing;

// A decimal comma, as on the stores' systems, without touching the C locale.
struct CommaNumpunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping string holds group sizes as character values, so this is the number three and
    // not the digit '3'.
    std::string do_grouping() const override { return "\3"; }
};

// Passes the value through a Nullable, the form in which an entity member reaches SqlLiteral.
// Assigned zeros and empty texts therefore print as NULL.
template <class T>
std::string literal(const T &value)
{
    Nullable<T> member;
    member = value;
    return SqlLiteral(member);
}

TEST(PersistSqlBuilder, LiteralsFollowNoLocale)
{
    // The call returns the locale it replaces, kept for restoring. The new locale owns the facet
    // and deletes it.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    // A stream takes the global locale when it is constructed, so the probe has to be made after
    // the switch.
    std::ostringstream probe;
    probe << 1234.5;
    const std::string commaText = probe.str();

    struct Case {
        const char *name;
        std::string actual;
        const char *expected;
    };
    // The literals are computed while this array is being filled, so it must stay between the
    // switch and the restore.
    const Case cases[] = {
        {"date", literal(TDate(EncodeDate(2024, 3, 5))), "'03/05/2024'"},
        {"timestamp", literal(TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9))), "'03/05/2024 14:07:09'"},
        {"time", literal(TTime(EncodeTime(8, 0, 0))), "'08:00:00'"},
        {"midnight is no value", literal(TTime(0.0)), "NULL"},
        {"decimal point under a comma locale", literal(1234.5), "1234.5"},
        {"zero double is no value", literal(0.0), "NULL"},
        {"double reads back exactly", literal(0.1 + 0.2), "0.30000000000000004"},
        {"tiny double", literal(1e-7), "1E-7"},
        {"negative double", literal(-2.25), "-2.25"},
        {"quote doubled", literal(std::string("O'Brien")), "'O''Brien'"},
        {"empty text is no value", literal(std::string()), "NULL"},
        {"integer zero is no value", literal(std::int32_t{0}), "NULL"},
        {"integer quoted", literal(std::int32_t{10}), "'10'"},
        {"boolean", literal(true), "'True'"},
        {"bytes travel as a parameter", literal(TBytes{1, 2}), ""},
    };
    // Restored before the first assertion: a fatal one leaves the test at once and would hand the
    // comma locale to the tests after it.
    std::locale::global(previous);
    ASSERT_EQ(commaText, "1.234,5");  // the locale was in force
    for (const auto &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
    // The sum 0.1 + 0.2 is not the same double as 0.3. All 17 digits are needed to read the same
    // value back.
    EXPECT_EQ(expr::ParseNumberText(literal(0.1 + 0.2)), 0.1 + 0.2);
}

// The five statements of one object, as the builder prints them.
TEST(PersistSqlBuilder, PrintsTheFiveStatements)
{
    TItemTeste item;
    item.Id = 7;
    item.Sequencial = 1;
    item.CabecalhoId = 12;
    item.Quantidade = 1.5;
    // The row is matched on the two reference columns, so ID is not written although it is set;
    // RETURNING hands it back. Descricao was never set and prints as NULL.
    EXPECT_EQ(item.StatementText(TBuildState::bsInsertOrUpdate),
              "UPDATE OR INSERT INTO ITEMTESTE (SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE) "
              "VALUES ('1','12',NULL,1.5) MATCHING (SEQUENCIAL,CABECALHOID) RETURNING ID;");
    EXPECT_EQ(item.StatementText(TBuildState::bsInsert),
              "INSERT INTO ITEMTESTE (SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE) VALUES ('1','12',NULL,1.5) "
              "RETURNING ID;");
    // An update finds the row by ID and writes every column listed, so a member without a value
    // overwrites the stored one with NULL.
    EXPECT_EQ(item.StatementText(TBuildState::bsUpdate),
              "UPDATE ITEMTESTE SET ID = '7',SEQUENCIAL = '1',CABECALHOID = '12',DESCRICAO = NULL,QUANTIDADE = 1.5 "
              "WHERE ID = '7' RETURNING ID;");
    EXPECT_EQ(item.StatementText(TBuildState::bsDelete), "DELETE FROM ITEMTESTE WHERE ID = '7' RETURNING ID;");
    EXPECT_EQ(item.StatementText(TBuildState::bsSelect),
              "SELECT ID,SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE FROM ITEMTESTE "
              "WHERE SEQUENCIAL = '1' AND CABECALHOID = '12';");
    // Without references the select looks the row up by its primary key instead of SEQUENCIAL and
    // CABECALHOID.
    item.UsingReference(false);
    EXPECT_EQ(item.StatementText(TBuildState::bsSelect),
              "SELECT ID,SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE FROM ITEMTESTE WHERE ID = '7';");

    // A primary column that is also a reference column stays in the column
    // list of UPDATE OR INSERT, since MATCHING names it.
    TSessaoTeste sessao;
    sessao.Id = 5;
    sessao.Status = "A";
    sessao.ContaCaixaId = 2;
    EXPECT_EQ(sessao.StatementText(TBuildState::bsInsertOrUpdate),
              "UPDATE OR INSERT INTO SESSAOTESTE (ID,STATUS,CONTACAIXAID) VALUES ('5','A','2') "
              "MATCHING (ID,CONTACAIXAID) RETURNING ID;");
    // A plain insert has no MATCHING clause, so ID is dropped even though it is set to 5.
    EXPECT_EQ(sessao.StatementText(TBuildState::bsInsert),
              "INSERT INTO SESSAOTESTE (STATUS,CONTACAIXAID) VALUES ('A','2') RETURNING ID;");

    // Ignore columns are selected, never written; byte arrays are parameters.
    TCabecalho cab;
    cab.Numero = "N1";
    cab.XmlNfe = TBytes{'<', 'a', '>'};
    cab.Calculado = "x";
    // Calculado holds a value here and is still left out. The bytes appear only as the name
    // :XMLNFE, to be bound when the statement runs.
    EXPECT_EQ(cab.StatementText(TBuildState::bsInsert),
              "INSERT INTO CABECALHO (NUMERO,STATUS,DATAEMISSAO,HORAINSERCAO,DATAHORA,TOTAL,FISCAL,XMLNFE,SENHA) "
              "VALUES ('N1',NULL,NULL,NULL,NULL,NULL,NULL,:XMLNFE,NULL) RETURNING ID;");
    EXPECT_EQ(cab.SelectAllText(),
              "SELECT ID,NUMERO,STATUS,DATAEMISSAO,HORAINSERCAO,DATAHORA,TOTAL,FISCAL,XMLNFE,SENHA,CALCULADO "
              "FROM CABECALHO");
}

} // namespace
