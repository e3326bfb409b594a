/*
 * Posts, opens and deletes persisted objects against a real test database and compares both the
 * SQL text and the stored rows. A header object carries a list of items: posting the header writes
 * its pending items after it, and opening it loads them by the header's id. Other tests cover the
 * pending state, failed statements, conditions that hold a row back, encoding of secret columns
 * and JSON. Rows are read back by direct queries too, so that an object's own view is not the only
 * evidence.
 */
#include "common/db/database_error.h"
#include "common/expr/text_format.h"
#include "common/persist/secret_codec.h"
#include "common/tests/persist_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::persist;
using namespace zel::persist::testing;

using PersistObject = PersistDatabase;

// The text is built from the column map as it stands at the call, so it shows the ids that a post
// has filled in by then.
std::string updateOrInsertText(const TDataObject &object)
{
    return TSQLBuilder(object.ColumnMap()).UpdateOrInsert();
}

// A header posted with the reference mode off is inserted, then updated by
// its id; its pending items follow by UPDATE OR INSERT and read their ids
// back. Reopened, the header and its items come back equal.
TEST_F(PersistObject, PostsHeaderAndItemsAndReopensThem)
{
    // In the SQL text this date has the month first, '03/05/2024', so day and month cannot be
    // mixed up unnoticed.
    const double emissao = EncodeDate(2024, 3, 5);
    TCabecalho cab(conn());
    cab.UsingReference(false);
    cab.Numero = "N1";
    cab.Status = "I";
    cab.DataEmissao = TDate(emissao);
    cab.HoraInsercao = TTime(EncodeTime(8, 0, 0));
    cab.DataHora = TDateTime(emissao + EncodeTime(14, 7, 9));
    cab.Total = 1234.5;
    cab.Fiscal = true;
    // Bytes travel as the parameter :XMLNFE and not as text in the statement; the 0 and the 255
    // would show a value cut short or converted.
    cab.XmlNfe = TBytes{0, 1, 2, 255};
    cab.Calculado = "not written";
    // The reference is still used after the second Add and after the posts, so the list must not
    // move its elements when it grows.
    auto &a = cab.Add();
    a.Sequencial = 1;
    a.Descricao = "O'Brien";
    a.Quantidade = 1.5;
    auto &b = cab.Add();
    b.Sequencial = 2;
    // This differs from 0.3 only in the last digits. It must come back as the same double, so the
    // number may not be shortened on its way to the database.
    b.Quantidade = 0.30000000000000004;

    // Taken before the post, so there is no id yet: ID is missing from the column list and asked
    // for with RETURNING. Calculado is left out as well, and the unset Senha is written as NULL.
    EXPECT_EQ(cab.StatementText(TBuildState::bsInsert),
              "INSERT INTO CABECALHO (NUMERO,STATUS,DATAEMISSAO,HORAINSERCAO,DATAHORA,TOTAL,FISCAL,XMLNFE,SENHA) "
              "VALUES ('N1','I','03/05/2024','08:00:00','03/05/2024 14:07:09',1234.5,'True',:XMLNFE,NULL) "
              "RETURNING ID;");
    cab.Post();
    ASSERT_TRUE(cab.Id.GetHasValue());
    const std::int32_t id = cab.Id.GetValue();
    EXPECT_EQ(cab.GetDataState(), TDataState::dsNone);
    EXPECT_FALSE(cab.Numero.GetChanged());
    const std::string idText = std::to_string(id);
    // The item's CabecalhoId was never assigned here; the header's post filled it in. SEQUENCIAL
    // and CABECALHOID together decide whether a row is updated or inserted.
    EXPECT_EQ(updateOrInsertText(a),
              "UPDATE OR INSERT INTO ITEMTESTE (SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE) VALUES ('1','" + idText
                  + "','O''Brien',1.5) MATCHING (SEQUENCIAL,CABECALHOID) RETURNING ID;");
    ASSERT_TRUE(a.Id.GetHasValue());
    ASSERT_TRUE(b.Id.GetHasValue());
    EXPECT_NE(a.Id.GetValue(), b.Id.GetValue());
    EXPECT_EQ(a.CabecalhoId.GetValue(), id);
    // The database supplies this value from the number, N1 giving N1*, whatever the object held.
    EXPECT_EQ(scalar("SELECT CALCULADO FROM CABECALHO", "CALCULADO").asString(), "N1*");

    // Posted again: an UPDATE by ID; only the pending item is written.
    connection().execute("UPDATE ITEMTESTE SET DESCRICAO = 'kept' WHERE ID = " + std::to_string(b.Id.GetValue()));
    cab.Status = "F";
    a.Quantidade = 3.0;
    // The update lists all written columns, not just the changed Status.
    EXPECT_EQ(cab.StatementText(TBuildState::bsUpdate),
              "UPDATE CABECALHO SET ID = '" + idText
                  + "',NUMERO = 'N1',STATUS = 'F',DATAEMISSAO = '03/05/2024',HORAINSERCAO = '08:00:00',"
                    "DATAHORA = '03/05/2024 14:07:09',TOTAL = 1234.5,FISCAL = 'True',XMLNFE = :XMLNFE,SENHA = NULL "
                    "WHERE ID = '" + idText + "' RETURNING ID;");
    cab.Post();
    EXPECT_EQ(scalar("SELECT STATUS FROM CABECALHO", "STATUS").asString(), "F");
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM CABECALHO", "N").asInt(), 1);
    // The object b still has no description, so writing it again would have replaced the text set
    // directly in its row.
    EXPECT_EQ(scalar("SELECT DESCRICAO FROM ITEMTESTE WHERE SEQUENCIAL = 2", "DESCRICAO").asString(), "kept");
    EXPECT_EQ(scalar("SELECT QUANTIDADE FROM ITEMTESTE WHERE SEQUENCIAL = 1", "QUANTIDADE").asDouble(), 3.0);

    TCabecalho back(conn());
    back.UsingReference(false);
    back.Id = id;
    back.Open();
    // The last query is the one for the items, run after the header was read because it needs the
    // header's id.
    EXPECT_EQ(back.LastQuery(), "SELECT ID,SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE FROM ITEMTESTE WHERE CABECALHOID = "
                                    + idText);
    EXPECT_EQ(back.GetDataState(), TDataState::dsNone);
    EXPECT_EQ(back.Numero.GetValue(), "N1");
    EXPECT_EQ(back.DataEmissao.GetValue().value, emissao);
    EXPECT_EQ(back.HoraInsercao.GetValue().value, EncodeTime(8, 0, 0));
    // Date and time are added as fractions of a day, so the sum may differ slightly after storage.
    // The tolerance of 1e-9 days is about 0.09 milliseconds.
    EXPECT_NEAR(back.DataHora.GetValue().value, emissao + EncodeTime(14, 7, 9), 1e-9);
    EXPECT_EQ(back.Total.GetValue(), 1234.5);
    EXPECT_TRUE(back.Fiscal.GetValue());
    EXPECT_EQ(back.XmlNfe.GetValue(), (TBytes{0, 1, 2, 255}));
    EXPECT_EQ(back.Calculado.GetValue(), "N1*");
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back[0].Descricao.GetValue(), "O'Brien");
    EXPECT_EQ(back[1].Quantidade.GetValue(), 0.30000000000000004);

    back.Delete();
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM CABECALHO", "N").asInt(), 0);
    EXPECT_EQ(back.Numero.GetValue(), "N1");  // the object keeps its values
}

// A post clears the pending state, and only an assignment that differs from the held value brings
// it back.
TEST_F(PersistObject, StateFollowsChangesAfterPost)
{
    TItemTeste item(conn());
    item.Sequencial = 1;
    item.CabecalhoId = 9;
    EXPECT_EQ(item.GetDataState(), TDataState::dsPendingUpdate);
    item.Post();
    EXPECT_EQ(item.GetDataState(), TDataState::dsNone);
    item.Sequencial = 1;  // the value it holds
    EXPECT_EQ(item.GetDataState(), TDataState::dsNone);
    item.Descricao = "novo";
    EXPECT_EQ(item.GetDataState(), TDataState::dsPendingUpdate);
    // A reference-mode post of the same row updates it in place.
    const auto id = item.Id.GetValue();
    // Zero means no value, so the post cannot find the row by id. It matches on SEQUENCIAL 1 and
    // CABECALHOID 9, updates that row and reads the old id back into the object.
    item.Id = 0;
    item.Post();
    EXPECT_EQ(item.Id.GetValue(), id);
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM ITEMTESTE", "N").asInt(), 1);
}

// When no row is found, Open does not reset the whole object: Status keeps "I", while the
// timestamp and the bytes lose their values. Code that opens an object must not take a filled text
// as proof that a row exists.
TEST_F(PersistObject, OpenOfAMissingRowKeepsTextsAndClearsTimestampsAndBytes)
{
    TCabecalho cab(conn());
    cab.UsingReference(false);
    cab.Id = 999;
    cab.Status = "I";
    cab.DataHora = TDateTime(EncodeDate(2024, 1, 1));
    cab.XmlNfe = TBytes{1};
    cab.Open();
    EXPECT_EQ(cab.Status.GetValue(), "I");
    EXPECT_FALSE(cab.DataHora.GetHasValue());
    EXPECT_FALSE(cab.XmlNfe.GetHasValue());
    EXPECT_EQ(cab.Count(), 0u);

    // A key without a value is compared with NULL: nothing is found, and the
    // detail query is not run.
    TCabecalho semId(conn());
    semId.UsingReference(false);
    semId.Status = "I";
    semId.Open();
    EXPECT_EQ(semId.Status.GetValue(), "I");
    EXPECT_TRUE(semId.LastQuery().empty());
}

// The cash-session shape: the primary column is a reference column too.
TEST_F(PersistObject, PostsByReferenceWhenThePrimaryIsAReference)
{
    TSessaoTeste sessao(conn());
    // The id is chosen by the caller and not by the database. It identifies the row on both posts,
    // so the second one updates row 5 instead of adding another.
    sessao.Id = 5;
    sessao.Status = "A";
    sessao.ContaCaixaId = 2;
    sessao.Post();
    EXPECT_EQ(sessao.Id.GetValue(), 5);
    sessao.Status = "F";
    sessao.Post();
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM SESSAOTESTE", "N").asInt(), 1);
    EXPECT_EQ(scalar("SELECT STATUS FROM SESSAOTESTE WHERE ID = 5", "STATUS").asString(), "F");
}

TEST_F(PersistObject, FailedWriteCarriesTheStatementWithSecretsMasked)
{
    TCabecalho cab(conn());
    cab.UsingReference(false);
    cab.Numero = "NUMERO-LONGO-DEMAIS-PARA-A-COLUNA";  // 20 characters at most
    cab.Senha = "s3gr3d0";
    try {
        cab.Post();
        FAIL() << "the write should fail";
    } catch (const db::DatabaseError &e) {
        const std::string text = e.what();
        // The error text has two parts split by the first line break: the database's message, then
        // the statement.
        const auto crlf = text.find("\r\n");
        ASSERT_NE(crlf, std::string::npos) << text;
        EXPECT_NE(text.find("truncation", 0), std::string::npos) << text;  // the database's own message first
        const std::string sql = text.substr(crlf + 2);
        // The 33-character number is shown in full to explain the failure, but the secret appears
        // as '****'. Unset columns stay NULL.
        EXPECT_EQ(sql, "INSERT INTO CABECALHO (NUMERO,STATUS,DATAEMISSAO,HORAINSERCAO,DATAHORA,TOTAL,FISCAL,XMLNFE,SENHA) "
                       "VALUES ('NUMERO-LONGO-DEMAIS-PARA-A-COLUNA',NULL,NULL,NULL,NULL,NULL,NULL,NULL,'****') "
                       "RETURNING ID;");
        EXPECT_EQ(e.statement(), sql);
        // Searches the whole text, so the secret may not appear in the database's part either.
        EXPECT_EQ(text.find("s3gr3d0"), std::string::npos);
    }
    // A failed post leaves the object as it was, without an id and still marked as changed, so
    // that the values can be corrected and posted again.
    EXPECT_FALSE(cab.Id.GetHasValue());
    EXPECT_EQ(cab.GetDataState(), TDataState::dsPendingUpdate);
    EXPECT_TRUE(cab.Numero.GetChanged());
}

TEST_F(PersistObject, ReadFailureCarriesTheMessageAlone)
{
    TDataObjectList<TItemTeste> query(conn());  // no table: its own SELECT names nothing
    try {
        query.Open();
        FAIL() << "the read should fail";
    } catch (const db::DatabaseError &e) {
        // Unlike a failed write, a failed read puts no statement in the message and leaves
        // statement() empty.
        EXPECT_EQ(std::string(e.what()).find("SELECT"), std::string::npos) << e.what();
        EXPECT_TRUE(e.statement().empty());
    }
}

// The post-validation evaluates its condition over the members' typed
// values: a value never becomes part of an expression text.
TEST_F(PersistObject, ValidationDecidesWhetherTheRowIsWritten)
{
    // The cast holds because the handler below passes on only the objects that are not the header,
    // and those are all items.
    auto onlyOpen = [](TDataObject &object, expr::TValueExpression &condition) {
        condition = static_cast<TItemTeste &>(object).Descricao == "aberto";
    };
    TCabecalho cab(conn());
    cab.Numero = "V1";
    auto &open = cab.Add();
    open.Sequencial = 1;
    open.Descricao = "aberto";
    auto &tricky = cab.Add();
    tricky.Sequencial = 2;
    // Pasted between quotes into an expression text, this would read 'x' or 'a' = 'a' and could
    // let the row through. Compared as a value, it is simply not "aberto".
    tricky.Descricao = "x' or 'a' = 'a";
    auto &empty = cab.Add();
    empty.Sequencial = 3;
    // One handler on the header is asked about the header and about each of its items, so it tells
    // them apart by address.
    cab.AddOnPostValidate([&](TDataObject &object, expr::TValueExpression &condition) {
        if (&object == &cab)
            condition = cab.Status == "F";  // false: the header is skipped, its items still go
        else
            onlyOpen(object, condition);
    });
    cab.Post();
    // A header held back by its condition still ends up with no pending state, although no row was
    // written.
    EXPECT_EQ(cab.GetDataState(), TDataState::dsNone);
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM CABECALHO", "N").asInt(), 0);
    auto rows = connection().execute("SELECT SEQUENCIAL FROM ITEMTESTE");
    // Of the three items only the first has the text "aberto"; the tricky one and the one without
    // a description are held back.
    ASSERT_EQ(rows.rowCount(), 1u);
    EXPECT_EQ(rows.getInt("SEQUENCIAL"), 1);

    // An empty condition lets the row through.
    TItemTeste item(conn());
    item.Sequencial = 9;
    item.AddOnPostValidate([](TDataObject &, expr::TValueExpression &) {});
    item.Post();
    EXPECT_TRUE(item.Id.GetHasValue());
}

// A codec that the secret columns go through (the real one encrypts).
class ReversingCodec : public SecretCodec {
public:
    // Reverses the text and adds a prefix, so "abc" is stored as "enc:cba". The expectations
    // inside also check that the codec is asked only about SENHA, under its table and column
    // names.
    std::string EncodeText(const SecretColumn &column, const std::string &plain) const override
    {
        EXPECT_EQ(column.table, "CABECALHO");
        EXPECT_EQ(column.column, "SENHA");
        return "enc:" + std::string(plain.rbegin(), plain.rend());
    }
    std::string DecodeText(const SecretColumn &, const std::string &stored) const override
    {
        if (stored.rfind("enc:", 0) != 0)
            return stored;  // plain values still read
        // Reading "enc:cba" backwards gives "abc:cne"; stopping four characters early leaves out
        // the reversed prefix and returns "abc".
        return std::string(stored.rbegin(), stored.rend() - 4);
    }
    // Bytes are reversed without a prefix, which makes encoding and decoding the same operation.
    TBytes EncodeBytes(const SecretColumn &, const TBytes &plain) const override { return TBytes(plain.rbegin(), plain.rend()); }
    TBytes DecodeBytes(const SecretColumn &, const TBytes &stored) const override { return TBytes(stored.rbegin(), stored.rend()); }
};

TEST_F(PersistObject, SecretColumnsGoThroughTheDatabasesCodec)
{
    // The codec is registered under the database's name, not on an object, so it applies to each
    // object used with that database below until it is removed.
    SetSecretCodec(s_db->params().database, std::make_shared<ReversingCodec>());
    TCabecalho cab(conn());
    cab.UsingReference(false);
    cab.Numero = "S1";
    cab.Senha = "abc";
    cab.Post();
    EXPECT_EQ(cab.Senha.GetValue(), "abc");  // plain in memory
    EXPECT_EQ(scalar("SELECT SENHA FROM CABECALHO", "SENHA").asString(), "enc:cba");

    // Inserted by plain SQL, this row bypasses the codec and stands for a value stored unencoded.
    const auto legacyId = connection()
                              .execute("INSERT INTO CABECALHO (NUMERO, SENHA) VALUES ('S2', 'plain') RETURNING ID")
                              .getInt("ID");
    TCabecalho back(conn());
    back.UsingReference(false);
    back.Id = cab.Id;
    back.Open();
    EXPECT_EQ(back.Senha.GetValue(), "abc");
    TCabecalho legacy(conn());
    legacy.UsingReference(false);
    legacy.Id = legacyId;
    legacy.Open();
    EXPECT_EQ(legacy.Senha.GetValue(), "plain");

    // Another database has no codec.
    zel::testing::TempDatabase other;
    other.connection().executeRaw(kTestTables[0]);
    // The object only points to the connection, so the database declared before it has to outlive
    // it, which the reverse order of destruction ensures.
    TCabecalho elsewhere(&other.connection());
    elsewhere.UsingReference(false);
    elsewhere.Numero = "S1";
    elsewhere.Senha = "abc";
    elsewhere.Post();
    EXPECT_EQ(other.connection().execute("SELECT SENHA FROM CABECALHO").getString("SENHA"), "abc");
    // Removes the codec again, because the tests share this database and the others expect plain
    // text in SENHA.
    SetSecretCodec(s_db->params().database, nullptr);
}

// Neither direction needs a connection: the object is built without one and the one read back has
// none, so it would need one before a post. Items travel along with their header. Text that is not
// valid JSON gives a null pointer instead of an exception.
TEST_F(PersistObject, ConvertsToJsonAndBack)
{
    TCabecalho cab;
    cab.Id = 3;
    cab.Numero = "J1";
    cab.Total = 10.25;
    cab.Add().Descricao = "item";
    const std::string text = cab.ToJson();
    auto back = TDataObject::FromJson<TCabecalho>(text);
    ASSERT_NE(back, nullptr) << text;
    EXPECT_EQ(back->Id.GetValue(), 3);
    EXPECT_EQ(back->Numero.GetValue(), "J1");
    EXPECT_EQ(back->Total.GetValue(), 10.25);
    ASSERT_EQ(back->Count(), 1u);
    EXPECT_EQ((*back)[0].Descricao.GetValue(), "item");
    EXPECT_EQ(back->GetConnection(), nullptr);
    EXPECT_EQ(TDataObject::FromJson<TCabecalho>("{not json"), nullptr);
    json::SetNullableAccessor(nullptr);  // as the other tests expect to find it
}

} // namespace
