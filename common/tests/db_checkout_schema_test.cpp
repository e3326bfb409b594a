/*
 * Compares a freshly created checkout database with the entity classes: table names, column order,
 * types and null rules are derived from the entity metadata and matched against what the database
 * reports. Further tests look at the seed rows, the recorded structure versions, the indexes and
 * the embedded script. The tests that only look share one database, while those that insert rows
 * create their own, because they depend on the generator values.
 */
#include "common/db/checkout_schema.h"
#include "common/db/connection.h"
#include "common/db/table_columns.h"
#include "common/entities/entities.h"
#include "common/util/datetime.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

using zel::db::Connection;
using zel::db::FieldType;
using zel::db::Params;
using zel::db::ResultSet;
using zel::testing::TempDatabase;

struct ExpectedColumn {
    std::string name;
    zel::NullableKind kind;
};

struct ExpectedTable {
    std::string name;
    std::vector<ExpectedColumn> columns;
};

// The tables and columns of the checkout database as the entities declare
// them: every Nullable field, in declaration order, with its value type.
const std::vector<ExpectedTable> &expectedTables()
{
    // Built on the first call and then shared; callers get a reference to the same list.
    static const std::vector<ExpectedTable> tables = [] {
        std::vector<ExpectedTable> out;
        zel::entities::ForEachEntity([&]<class T>() {
            ExpectedTable table{T::Meta().Table(), {}};
            // Other kinds of field, such as lists, and fields marked NotPersisted are left out, so
            // a table that had a column for one of them would fail the column count.
            for (const zel::meta::FieldMeta &f : T::Meta().Fields())
                if (f.kind == zel::meta::FieldKind::Nullable && !f.Has(zel::meta::TMemberType::NotPersisted))
                    table.columns.push_back({f.column, f.nullableKind});
            out.push_back(std::move(table));
        });
        return out;
    }();
    return tables;
}

bool matches(zel::NullableKind kind, FieldType type)
{
    using zel::NullableKind;
    // A string may live in a VARCHAR or in a text blob; the other listed kinds accept exactly one
    // column type. A kind without a case matches nothing, so a column of a new kind fails until it
    // is added here.
    switch (kind) {
    case NullableKind::Integer: return type == FieldType::Integer;
    case NullableKind::Double: return type == FieldType::Double;
    case NullableKind::String: return type == FieldType::VarChar || type == FieldType::BlobText;
    case NullableKind::Date: return type == FieldType::Date;
    case NullableKind::Time: return type == FieldType::Time;
    case NullableKind::DateTime: return type == FieldType::Timestamp;
    case NullableKind::Bytes: return type == FieldType::BlobBinary;
    default: return false;
    }
}

// One database serves all tests of this fixture, created before the first and deleted after the
// last. A test that wrote rows here would change what the others see.
class CheckoutSchema : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_db = new TempDatabase(TempDatabase::Schema::Checkout); }
    static void TearDownTestSuite()
    {
        delete s_db;
        s_db = nullptr;
    }
    Connection &connection() { return s_db->connection(); }

    static TempDatabase *s_db;
};

TempDatabase *CheckoutSchema::s_db = nullptr;

TEST_F(CheckoutSchema, TablesAndColumnsFollowTheEntities)
{
    std::vector<std::string> expectedNames;
    for (const ExpectedTable &table : expectedTables()) {
        expectedNames.push_back(table.name);
        SCOPED_TRACE(table.name);
        auto columns = zel::db::tableColumns(connection(), table.name);
        // Both lists are indexed with the same i below, so their sizes have to agree first.
        // Position matters as well: the table has to keep the order in which the entity declares
        // its fields.
        ASSERT_EQ(columns.size(), table.columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(columns[i].name, table.columns[i].name) << "position " << i;
            EXPECT_TRUE(matches(table.columns[i].kind, columns[i].type))
                << columns[i].name << " is " << columns[i].typeText();
            // Only the key refuses NULL: empty values are written as NULL.
            EXPECT_EQ(columns[i].notNull, columns[i].name == "ID") << columns[i].name;
        }
    }
    // The lists are compared element by element, so the names are put in order first. A table that
    // no entity declares fails here too.
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(zel::db::tableNames(connection()), expectedNames);
}

TEST_F(CheckoutSchema, SeedRowsAreThere)
{
    ResultSet versao = connection().execute("SELECT DATA, HORA, VERSAO FROM VERSAO");
    ASSERT_EQ(versao.rowCount(), 1u);
    EXPECT_EQ(versao.getString("VERSAO"), zel::db::kVersaoEstrutura);
    EXPECT_EQ(versao.getDate("DATA").value, zel::Date());
    EXPECT_FALSE(versao.isNull("HORA"));

    ResultSet config = connection().execute("SELECT ATIVO, PONTOVENDAID FROM CONFIG");
    ASSERT_EQ(config.rowCount(), 1u);
    EXPECT_EQ(config.getString("ATIVO"), "T");
    EXPECT_TRUE(config.isNull("PONTOVENDAID"));
}

// A new structure is a new version: the script's structure is the last one
// recorded, each recorded structure has a version of its own, later ones
// greater, so a change of the structure cannot go out under the version
// the previous release's databases carry.
TEST_F(CheckoutSchema, EveryStructureHasAVersionOfItsOwn)
{
    const auto &historico = zel::db::kHistoricoEstrutura;
    const std::string digesto = zel::db::structureDigest(connection());
    EXPECT_EQ(digesto, std::end(historico)[-1].digesto)
        << "the structure changed: move kVersaoEstrutura (and the version the script records) and add it with "
        << digesto << " to kHistoricoEstrutura";
    EXPECT_EQ(std::string(std::end(historico)[-1].versao), zel::db::kVersaoEstrutura);
    for (std::size_t i = 1; i < std::size(historico); ++i) {
        // Versions compare as text, character by character, so "10" would sort before "9"; a new
        // version has to be written so that it is greater as text.
        EXPECT_LT(std::string(historico[i - 1].versao), std::string(historico[i].versao));
        // The digest is compared with all earlier entries and not just the previous one, so
        // returning to an old structure under a new version fails too.
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_NE(std::string(historico[j].digesto), historico[i].digesto) << historico[i].versao;
    }
}

TEST_F(CheckoutSchema, SearchedColumnsAreIndexed)
{
    const std::vector<std::pair<std::string, std::string>> searched = {
        {"PRODUTO", "CODIGOBARRAS"}, {"PRODUTO", "CODIGO"},        {"MOVIMENTOITEM", "MOVIMENTOID"},
        {"LANCAMENTO", "MOVIMENTOID"}, {"LANCAMENTO", "SESSAOCAIXAID"}, {"NFE", "MOVIMENTOID"},
        {"MOVIMENTO", "STATUS"},     {"CLIENTE", "CODIGO"},        {"IBPT", "NCM"},
        {"PROMOCAOITEM", "PRODUTOCODIGO"}, {"SESSAOCAIXA", "CONTACAIXAID"}, {"BANDEIRACARTAO", "CODIGO"},
    };
    // RDB$FIELD_POSITION counts from 0. A column further back in a compound index does not help a
    // search on that column alone, so it does not count here.
    for (const auto &[table, column] : searched) {
        // The column leads some index of the table.
        ResultSet rs = connection().execute(
            "SELECT COUNT(*) FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
            "WHERE I.RDB$RELATION_NAME = ? AND S.RDB$FIELD_NAME = ? AND S.RDB$FIELD_POSITION = 0",
            Params{table, column});
        EXPECT_GT(rs.getInt(0), 0) << table << "." << column;
    }
}

TEST_F(CheckoutSchema, EmbeddedScriptIsTheSourceScript)
{
    // The whole text is compared, so a change to db/checkout.sql that has not reached the embedded
    // copy fails here.
    EXPECT_EQ(std::string{zel::db::checkoutSchemaScript()},
              zel::testing::readFile(std::filesystem::path{ZEL_SOURCE_DIR} / "db" / "checkout.sql"));
}

TEST(CheckoutSchemaIds, EveryTableGetsItsIdFromItsGenerator)
{
    TempDatabase db{TempDatabase::Schema::Checkout};
    Connection &c = db.connection();
    for (const ExpectedTable &table : expectedTables()) {
        SCOPED_TRACE(table.name);
        // DEFAULT VALUES names no column, which works for every table because ID is the one column
        // that refuses NULL, and the database fills that in.
        const std::string insert = "INSERT INTO " + table.name + " DEFAULT VALUES RETURNING ID";
        int first = c.execute(insert).getInt("ID");
        int second = c.execute(insert).getInt("ID");
        // Some tables already hold seed rows, so the first id is only required to be positive; the
        // second shows that the generator moves by one.
        EXPECT_GT(first, 0);
        EXPECT_EQ(second, first + 1);
        // A given id is kept.
        EXPECT_EQ(c.execute("INSERT INTO " + table.name + " (ID) VALUES (1000) RETURNING ID").getInt(0),
                  1000);
    }
}

TEST(CheckoutSchemaIds, SaleAndSessionIdsJumpPastTheBackOfficeIds)
{
    // Exact ids are expected below, so the generators must not have been used by another test.
    TempDatabase db{TempDatabase::Schema::Checkout};
    Connection &c = db.connection();
    // Without a point of sale the generators count from 1.
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 1);

    int pdv = c.execute("INSERT INTO PONTOVENDA (CODIGO, ULTIDVENDARETAGUARDA, ULTIDSESSAORETAGUARDA) "
                        "VALUES ('001', 500, 70) RETURNING ID")
                  .getInt(0);
    // The active configuration row is pointed at the new point of sale. While PONTOVENDAID was
    // still null, the insert above got a plain 1.
    c.execute("UPDATE CONFIG SET PONTOVENDAID = ? WHERE ATIVO = 'T'", Params{pdv});

    // Next value 2 is not above 500: the generator advances by 500 + 2000.
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2502);
    // 2502 is already above 500, so the generator goes back to steps of one.
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2503);
    // The same rule with the session's own limit: the next value 1 is not above 70, so it becomes
    // 1 + 70 + 2000 = 2071.
    EXPECT_EQ(c.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(0), 2071);
    EXPECT_EQ(c.execute("INSERT INTO SESSAOCAIXA (STATUS) VALUES ('A') RETURNING ID").getInt(0), 2072);

    // A second active configuration row does not stop sales from being written.
    c.execute("INSERT INTO CONFIG (ATIVO, PONTOVENDAID) VALUES ('T', ?)", Params{pdv});
    EXPECT_EQ(c.execute("INSERT INTO MOVIMENTO (STATUS) VALUES ('I') RETURNING ID").getInt(0), 2504);
}

} // namespace
