/*
 * Runs typed list queries on an embedded Firebird database and checks both the SQL text sent and
 * the objects loaded from it. A test inserts rows, hands Table a callback that builds the filter
 * from column members, and then reads LastQuery, Count and the items. In joined lists the main
 * object at index i belongs with the objects at index i of Join0 and Join1. The last test builds
 * its texts on lists without a connection and has the shared connection only prepare them. The
 * fixture empties the tables before each test, so counts hold whatever ran earlier.
 */
#include "common/db/database_error.h"
#include "common/tests/persist_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace zel;
using namespace zel::persist;
using namespace zel::persist::testing;

using PersistList = PersistDatabase;

// The whole query text is compared, so column order and spacing count. A limited query cannot
// start with this text, because FIRST 2 goes between SELECT and the columns.
constexpr const char *kItemColumns = "SELECT ID,SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE FROM ITEMTESTE";

// Numbers the items from 1 in each call: {"A", "B"} for header 1 stores (1, 1, A) and (2, 1, B). A
// second call for the same header would start at 1 again and repeat those pairs.
void addItems(db::Connection &c, int cabecalho, std::initializer_list<const char *> descricoes)
{
    int sequencial = 0;
    for (const char *d : descricoes)
        c.execute("INSERT INTO ITEMTESTE (SEQUENCIAL, CABECALHOID, DESCRICAO) VALUES (?, ?, ?)",
                  db::Params{++sequencial, cabecalho, d});
}

// The id is captured by value because the callback outlives this call. Inside it == compares
// nothing: it builds an expression from the column member, which for id 1 prints as ("CABECALHOID"
// = 1).
auto byCabecalho(int id)
{
    return [id](TItemTeste &i, expr::TValueExpression &filter) { filter = i.CabecalhoId == id; };
}

TEST_F(PersistList, LimitsOneQueryAndAppendsEveryQuery)
{
    addItems(connection(), 1, {"ARROZ", "FEIJAO", "ARROZ INTEGRAL"});
    addItems(connection(), 2, {"CAFE"});
    TPesItemTeste lista(conn());
    lista.SetLimit(2);
    lista.Table(byCabecalho(1));
    EXPECT_EQ(lista.LastQuery(), "SELECT FIRST 2 ID,SEQUENCIAL,CABECALHOID,DESCRICAO,QUANTIDADE FROM ITEMTESTE "
                                 "WHERE (\"CABECALHOID\" = 1)");
    // Three rows match header 1; FIRST 2 lets two through.
    EXPECT_EQ(lista.Count(), 2u);
    // Table uses the limit up, and -1 stands for no limit.
    EXPECT_EQ(lista.GetLimite(), -1);

    // The next query has no limit; its rows follow the first query's.
    lista.Table(byCabecalho(2));
    EXPECT_EQ(lista.LastQuery(), std::string(kItemColumns) + " WHERE (\"CABECALHOID\" = 2)");
    // Two rows from the limited query plus one from this query. The check is fatal since the next
    // lines read index 2.
    ASSERT_EQ(lista.Count(), 3u);
    EXPECT_EQ(lista[2].Descricao.GetValue(), "CAFE");
    EXPECT_EQ(lista[2].GetConnection(), conn());

    // Zero and negative limits mean no limit, so all three rows come back. Printed as FIRST 0, the
    // limit would return no rows at all.
    for (int limit : {0, -3}) {
        TPesItemTeste other(conn());
        other.SetLimit(limit);
        other.Table(byCabecalho(1));
        EXPECT_EQ(other.Count(), 3u) << limit;
    }

    // Literals are upper-cased with the whole filter, whatever the letters.
    TPesItemTeste busca(conn());
    busca.Table([](TItemTeste &i, expr::TValueExpression &filter) {
        // The word is given in lower case but the rows are stored in upper case. ARROZ and ARROZ
        // INTEGRAL match, FEIJAO does not, hence the count of 2.
        filter = i.Descricao.StartingWith("arroz") && (i.CabecalhoId == 1);
    });
    EXPECT_EQ(busca.LastQuery(), std::string(kItemColumns)
                                     + " WHERE ((\"DESCRICAO\" STARTING WITH 'ARROZ') AND (\"CABECALHOID\" = 1))");
    EXPECT_EQ(busca.Count(), 2u);
    // The letters go beyond ASCII: ÿ is in Latin-1 but its capital Ÿ is not, and ß has no
    // one-letter capital in common upper-casing, so it stays.
    EXPECT_EQ(UpperFilterText("'ação' 'ÿ' 'œ' 'ß' 'x'"), "'AÇÃO' 'Ÿ' 'Œ' 'ß' 'X'");

    // A failing query has used its limit too.
    TPesItemTeste falha(conn());
    falha.SetLimit(5);
    // The callback never assigns the filter, so its default text reaches the database, which
    // rejects it.
    EXPECT_THROW(falha.Table([](TItemTeste &, expr::TValueExpression &) {}), db::DatabaseError);  // "(NONE)"
    EXPECT_EQ(falha.GetLimite(), -1);
    // The failed query added no items, and the index operator checks its range.
    EXPECT_THROW(falha[0], std::out_of_range);
}

TEST_F(PersistList, DeletesFromTheListAndFromTheDatabase)
{
    addItems(connection(), 1, {"A", "B", "C"});
    TPesItemTeste lista(conn());
    lista.Table(byCabecalho(1));
    ASSERT_EQ(lista.Count(), 3u);

    // By index: the caller takes the object; the row stays.
    std::unique_ptr<TItemTeste> first = lista.Delete(std::size_t{0});
    // The list gave up ownership, so the object stays usable after it has left the list.
    EXPECT_EQ(first->Descricao.GetValue(), "A");
    EXPECT_EQ(lista.Count(), 2u);
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM ITEMTESTE", "N").asInt(), 3);

    // An object not in the list: nothing happens.
    lista.Delete(*first);
    // The row of this object still exists, but the object left the list above. Being in the list
    // decides whether Delete touches the database.
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM ITEMTESTE", "N").asInt(), 3);

    // An object of the list: its row goes, and the object with it.
    lista.Delete(lista[0]);
    // The reference passed to Delete is dead from here on. C moves down to index 0.
    EXPECT_EQ(lista.Count(), 1u);
    EXPECT_EQ(lista[0].Descricao.GetValue(), "C");
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM ITEMTESTE WHERE DESCRICAO = 'B'", "N").asInt(), 0);

    // A query list writes nothing of its own, nor its items.
    lista[0].Descricao = "changed";
    lista.Post();
    // The changed text lives only in memory, so the row is still found under its old text.
    EXPECT_EQ(scalar("SELECT COUNT(*) N FROM ITEMTESTE WHERE DESCRICAO = 'C'", "N").asInt(), 1);
}

TEST_F(PersistList, JoinListKeepsJoinedRowsAligned)
{
    // P1 gets two promotions and P2 none. An unfiltered left join would therefore give three rows:
    // P1 with promotion 1, P1 with promotion 2, and P2 with nothing.
    connection().execute("INSERT INTO PRODUTOTESTE (CODIGO, DESCRICAO, PRECO) VALUES ('P1', 'CAFE', 10)");
    connection().execute("INSERT INTO PRODUTOTESTE (CODIGO, DESCRICAO, PRECO) VALUES ('P2', 'ACUCAR', 5)");
    connection().execute("INSERT INTO PROMOCAOTESTE (CODIGO, PRODUTOCODIGO, PRECO, DATAFIM) VALUES (1, 'P1', 9, '2024-03-31')");
    connection().execute("INSERT INTO PROMOCAOTESTE (CODIGO, PRODUTOCODIGO, PRECO, DATAFIM) VALUES (2, 'P1', 8, '2024-04-30')");

    TPesquisaProdutoTeste pesquisa(conn());
    pesquisa.Table([](TProdutoTeste &p, TPromocaoTeste &, expr::TValueExpression &filter) {
        filter = p.Descricao == "cafe";
    });
    // ID, CODIGO and PRECO exist in both tables. The joined columns get a PROMOCAOTESTE$ alias so
    // that reading a row by column name cannot mix the two.
    EXPECT_EQ(pesquisa.LastQuery(),
              "SELECT PRODUTOTESTE.ID,PRODUTOTESTE.CODIGO,PRODUTOTESTE.DESCRICAO,PRODUTOTESTE.PRECO,"
              "PRODUTOTESTE.ATIVO,PRODUTOTESTE.DATAEMISSAO,PRODUTOTESTE.HORA,PRODUTOTESTE.REGISTRO ,  "
              "\"PROMOCAOTESTE\".\"ID\" PROMOCAOTESTE$ID,  \"PROMOCAOTESTE\".\"CODIGO\" PROMOCAOTESTE$CODIGO,  "
              "\"PROMOCAOTESTE\".\"PRODUTOCODIGO\" PROMOCAOTESTE$PRODUTOCODIGO,  "
              "\"PROMOCAOTESTE\".\"PRECO\" PROMOCAOTESTE$PRECO,  \"PROMOCAOTESTE\".\"DATAFIM\" PROMOCAOTESTE$DATAFIM "
              "FROM PRODUTOTESTE LEFT JOIN PROMOCAOTESTE ON \"PROMOCAOTESTE\".\"PRODUTOCODIGO\" = "
              "\"PRODUTOTESTE\".\"CODIGO\" WHERE (\"PRODUTOTESTE\".\"DESCRICAO\" = 'CAFE')");
    // One product with two promotions counts twice: the main list repeats it so that the indexes
    // match those of Join0.
    ASSERT_EQ(pesquisa.Count(), 2u);
    ASSERT_EQ(pesquisa.Join0().Count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(pesquisa[i].Codigo.GetValue(), "P1");
        EXPECT_EQ(pesquisa[i].Preco.GetValue(), 10.0);  // the product's own, not the promotion's
        EXPECT_EQ(pesquisa.Join0().Item(i)->ProdutoCodigo.GetValue(), "P1");
    }
    // The query has no ORDER BY, so the promotions may come in either order. The sum 9 + 8 = 17
    // shows that both are there without relying on it.
    EXPECT_EQ(pesquisa.Join0().Item(0)->Preco.GetValue() + pesquisa.Join0().Item(1)->Preco.GetValue(), 17.0);

    // A filter on the joined table; a product without a promotion comes
    // once, with an empty joined row.
    TPesquisaProdutoTeste semPromocao(conn());
    semPromocao.Table([](TProdutoTeste &p, TPromocaoTeste &promocao, expr::TValueExpression &filter) {
        // Promotion 1 ends on 31 March and fails the date test; promotion 2 ends on 30 April and
        // passes. With P2 from the first half of the OR, two rows remain. The date prints month
        // first, as '04/01/2024'.
        filter = (p.Codigo == "P2") || (promocao.DataFim > TDate(EncodeDate(2024, 4, 1)));
    });
    EXPECT_NE(semPromocao.LastQuery().find(
                  "WHERE ((\"PRODUTOTESTE\".\"CODIGO\" = 'P2') OR (\"PROMOCAOTESTE\".\"DATAFIM\" > '04/01/2024'))"),
              std::string::npos)
        << semPromocao.LastQuery();
    ASSERT_EQ(semPromocao.Count(), 2u);
    // Row order is not fixed, so the index of P2 is looked up before its joined row is read.
    const TPromocaoTeste *vazia = semPromocao.Join0().Item(semPromocao[0].Codigo.GetValue() == "P2" ? 0 : 1);
    // The join's NULL columns still produce an object, only with members that hold no value.
    // Leaving it out would shift the later indexes of Join0.
    EXPECT_FALSE(vazia->Id.GetHasValue());
    EXPECT_FALSE(vazia->Preco.GetHasValue());

    // The limit counts joined rows.
    TPesquisaProdutoTeste limitada(conn());
    // P1 alone would give two joined rows, so a limit of 1 cuts between the promotions of one
    // product.
    limitada.SetLimit(1);
    limitada.Table([](TProdutoTeste &p, TPromocaoTeste &, expr::TValueExpression &filter) { filter = p.Codigo == "P1"; });
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(limitada.LastQuery().rfind("SELECT FIRST 1 PRODUTOTESTE.ID,", 0), 0u);
    EXPECT_EQ(limitada.Count(), 1u);
}

TEST_F(PersistList, ThreeTableJoinRepeatsTheHeaderForEachItem)
{
    TCabecalho cab(conn());
    cab.UsingReference(false);
    cab.Numero = "M1";
    for (int s = 1; s <= 3; ++s)
        cab.Add().Sequencial = s;
    // Saves the header together with its three items and gives it the id that the answer needs
    // below, so it has to come first.
    cab.Post();
    TResposta resposta(conn());
    resposta.CabecalhoId = cab.Id.GetValue();
    resposta.Chave = "35240311222333000181650010000000011000000010";
    resposta.Post();

    TCabecalhoItensResposta lista(conn());
    lista.Table([](TCabecalho &c, TItemTeste &, TResposta &, expr::TValueExpression &filter) { filter = c.Numero == "m1"; });
    // No reference column on the header: its id is the join column; the
    // answer has no foreign column: its reference column is used.
    EXPECT_NE(lista.LastQuery().find(
                  "FROM CABECALHO LEFT JOIN ITEMTESTE ON \"ITEMTESTE\".\"CABECALHOID\" = \"CABECALHO\".\"ID\"  "
                  "LEFT JOIN RESPOSTA ON \"RESPOSTA\".\"CABECALHOID\" = \"CABECALHO\".\"ID\" "
                  "WHERE (\"CABECALHO\".\"NUMERO\" = 'M1')"),
              std::string::npos)
        << lista.LastQuery();
    // One header, three items and one answer make 1 x 3 x 1 = 3 rows, with the header and the
    // answer repeated in each.
    ASSERT_EQ(lista.Count(), 3u);
    ASSERT_EQ(lista.Join0().Count(), 3u);
    ASSERT_EQ(lista.Join1().Count(), 3u);
    // Summed because the query sets no order for the items.
    int sequenciais = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lista[i].Id.GetValue(), cab.Id.GetValue());
        sequenciais += lista.Join0().Item(i)->Sequencial.GetValue();
        EXPECT_EQ(lista.Join1().Item(i)->Chave.GetValue(), resposta.Chave.GetValue());
    }
    EXPECT_EQ(sequenciais, 1 + 2 + 3);
}

} // namespace

namespace {

// Printed filters, the way a list sends them (upper-cased whole), prepared
// by Firebird against a real table: the printer writes SQL it accepts.
TEST_F(PersistList, FirebirdAcceptsThePrintedFilters)
{
    using expr::TValueExpression;
    using Filter = std::function<void(TProdutoTeste &, TValueExpression &)>;
    // Ranks a row by where the word starts in the column: "cafe" gives 1 in CAFE PRETO and 7 in PO
    // DE CAFE. Position 0 means not found and is replaced by 999, which in rising order puts such
    // rows after the matches instead of before them.
    const auto searchOrder = [](const std::string &word, const NullableString &column) {
        const auto position = TValueExpression::Position(word, column);
        return TValueExpression::IfThen(position > 0, position, 999);
    };
    // Each entry pairs a name for the failure message with a callback that fills the filter. The
    // parameters are generic, and Filter fixes their types.
    const std::vector<std::pair<const char *, Filter>> cases = {
        {"and of two comparisons", [](auto &p, auto &f) { f = p.Codigo == "123" && p.Ativo == "T"; }},
        {"integer", [](auto &p, auto &f) { f = p.Id == 5; }},
        {"date", [](auto &p, auto &f) { f = p.DataEmissao >= TDate(EncodeDate(2024, 12, 31)); }},
        {"time", [](auto &p, auto &f) { f = p.Hora == TTime(EncodeTime(8, 5, 9)); }},
        {"timestamp", [](auto &p, auto &f) { f = p.Registro != TDateTime(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9)); }},
        {"quote inside a literal", [](auto &p, auto &f) { f = p.Descricao == "O'Brien"; }},
        {"input text is a value", [](auto &p, auto &f) { f = TValueExpression("name:Codigo") == TValueExpression("x"); }},
        {"empty operands", [](auto &p, auto &f) { f = (p.Codigo == NullableString()) && (p.Id == NullableInteger()); }},
        {"or over and", [](auto &p, auto &f) { f = p.Ativo == "T" || (p.Id > 3 && p.Id >= 1); }},
        {"not", [](auto &p, auto &f) { f = !(p.Id == 5); }},
        {"starting with, containing",
         [](auto &p, auto &f) { f = p.Codigo.StartingWith("12") && p.Descricao.Containing("caf'e"); }},
        {"in list with an empty member", [](auto &p, auto &f) {
             NullableString a;
             a = "A";
             f = p.Codigo.InList({a, NullableString()});
         }},
        {"in constant array",
         [](auto &p, auto &f) { f = TValueExpression(p.Codigo).In(TValueExpression::FromArray(std::vector<std::string>{"a", "b'c"})); }},
        {"arithmetic and decimals",
         [](auto &p, auto &f) { f = TValueExpression::Column("Preco") * 1.5 + 1234567.25 > TValueExpression(0.000001); }},
        {"negative", [](auto &p, auto &f) { f = -TValueExpression::Column("Preco") < TValueExpression(1e20); }},
        {"boolean constant", [](auto &, auto &f) { f = expr::TBooleanExpression(true); }},
        {"conditional", [](auto &p, auto &f) {
             f = TValueExpression::IfThen(p.Id == 5 && p.Ativo == "T", 1, 2) == TValueExpression(3);
         }},
        {"ordered by the search position", [&](auto &p, auto &f) {
             f = p.Descricao.Containing("cafe") && p.Ativo == "T";
             // The order is set on the filter expression itself, after the condition has been
             // assigned, so both end up in one query text.
             f.OrderBy({searchOrder("cafe", p.Descricao), p.Descricao}, true);
         }},
    };
    for (const auto &[name, filter] : cases) {
        TDataObjectList<TProdutoTeste> lista;  // no connection: the text only
        lista.Table(filter);
        SCOPED_TRACE(lista.LastQuery());
        // Preparing makes Firebird parse the statement and resolve its columns without running it,
        // so no rows are needed.
        EXPECT_NO_THROW(connection().prepare(lista.LastQuery())) << name;
    }
}

} // namespace
