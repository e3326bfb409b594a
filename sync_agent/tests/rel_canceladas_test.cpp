// The cancelled-sales report: the model from the checkout's database and
// its PDF as pdftotext reads it.

#include "common/db/connection.h"
#include "common/report/receipt_render.h"
#include "sync_agent/rel_vendas_canceladas.h"
#include "testing/checkout_seed.h"
#include "testing/pdf_reader.h"
#include "testing/plan_log.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace zel::lumaro::test {
namespace {

// Checks the cancelled-sales report from one small seeded checkout, both as the loaded model and
// as the text of the rendered PDF. The fixture fills the database for each test;
// CarregaVendasCanceladas then builds sessions holding sales holding items, and pdf() takes the
// same load on through rendering and text extraction. ocorrencias counts matches in that text,
// overlapping ones included, so a heading printed twice is noticed where a plain find would miss
// it. One test watches the query plans with thousands of older sales present, and the last one
// formats amounts without a database.
std::size_t ocorrencias(const std::string &texto, const std::string &trecho)
{
    std::size_t n = 0;
    for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1))
        ++n;
    return n;
}

class RelCanceladas : public ::testing::Test {
protected:
    // The body runs after db has been built by its initialiser at the end of the class, so the
    // schema is there before the first INSERT. googletest builds a new fixture object for each
    // test, so rows added by one test are not carried into the next.
    RelCanceladas()
    {
        auto &c = db.connection();
        // The point of sale, customer and user all get ID 1, which the sales below refer to by
        // that fixed number.
        c.execute("INSERT INTO PONTOVENDA (ID, CODIGO, FILIALRAZAOSOCIAL, FILIALCNPJ) "
                  "VALUES (1, '003', 'ZEL COMERCIO LTDA', '11222333000181')");
        c.execute("INSERT INTO CLIENTE (ID, CODIGO, NOMEFANTASIA) VALUES (1, '10', 'Maria')");
        c.execute("INSERT INTO USUARIO (ID, CODIGO, NOME) VALUES (1, 1, 'Caixa Um')");
        c.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (1, '100', 'Arroz 5kg', 'UN')");
        c.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, UNIDADE) VALUES (2, '200', 'Feijao 1kg', 'UN')");
        // Sessions 7 and 8 interleaved by id; sale 4 is finished, 5 has no
        // items, 6 is on another day.
        const struct {
            int id, sessao;
            const char *status, *data;
            // In currency units here, while the model's totals are whole cents: 1234.56 + 0.45 for
            // session 7 is expected back as 123501.
            double valor;
        } vendas[] = {
            {1, 7, "C", "2026-08-01", 1234.56}, {2, 8, "C", "2026-08-01", 10.10}, {3, 7, "C", "2026-08-01", 0.45},
            {4, 7, "F", "2026-08-01", 99.00},   {5, 7, "C", "2026-08-01", 77.77}, {6, 8, "C", "2026-08-02", 5.00},
        };
        // The number is built from the id, so sale 4 becomes N1004. That text can be searched for
        // in the PDF without matching a quantity, a code or a date.
        for (const auto &v : vendas)
            c.execute("INSERT INTO MOVIMENTO (ID, NUMERO, STATUS, SESSAOCAIXAID, DATAEMISSAO, HORAINSERCAO, "
                      "VALORLIQUIDO, PONTOVENDAID, CLIENTEID, USUARIOID, CONDICAOPAGAMENTOCODIGO) "
                      "VALUES (?, ?, ?, ?, CAST(? AS DATE), '09:05:07', ?, 1, 1, 1, '001')",
                      db::Params{v.id, "N" + std::to_string(1000 + v.id), v.status, v.sessao, v.data, v.valor});
        const struct {
            int id, venda, produto;
            // A nullptr status is stored as SQL NULL, which must stay distinct from 'C': a
            // condition such as STATUS <> 'C' is not true for NULL and would drop the item of sale
            // 2.
            const char *codigo, *status;
            double qtd, total;
        } itens[] = {
            {1, 1, 1, "100", "F", 2, 1234.56}, {2, 1, 2, "200", "C", 1, 8.88}, {3, 2, 2, "200", nullptr, 1, 10.10},
            {4, 3, 1, "100", "F", 1, 0.45},    {5, 4, 1, "100", "F", 1, 99.00}, {6, 6, 1, "100", "F", 1, 5.00},
        };
        // The unit price is derived from the line total, 1234.56 / 2 = 617.28 for the first item,
        // so a quantity of zero cannot be used in the table.
        for (const auto &i : itens)
            c.execute("INSERT INTO MOVIMENTOITEM (ID, MOVIMENTOID, PRODUTOID, PRODUTOCODIGO, STATUS, QUANTIDADE, "
                      "PRECOUNITARIO, PRECOTOTAL) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                      db::Params{i.id, i.venda, i.produto, i.codigo,
                                 i.status ? db::Value(i.status) : db::Value(nullptr), i.qtd, i.total / i.qtd,
                                 i.total});
    }

    // Loads afresh on each call, so two calls with the same filter can be compared whole. The date
    // handed to the document is fixed at 3 August 2026, which keeps the text independent of the
    // day the test runs.
    std::string pdf(const std::optional<TFiltroDatas> &filtro)
    {
        const auto rel = CarregaVendasCanceladas(db.connection(), filtro);
        // Columns are laid out with runs of blanks: one blank stands for any run.
        const std::string layout =
            zel::testing::pdfTextOf(report::RenderizarPdf(DocumentoVendasCanceladas(rel, EncodeDate(2026, 8, 3))));
        std::string texto;
        // A blank is dropped only when the previous kept character is a blank too. Line breaks
        // pass through, so a searched phrase has to stand on one line of the page.
        for (char ch : layout)
            if (ch != ' ' || texto.empty() || texto.back() != ' ')
                texto += ch;
        return texto;
    }

    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
};

TEST_F(RelCanceladas, GroupsEachSessionOnceWithItsItemsAndTotals)
{
    const auto rel = CarregaVendasCanceladas(db.connection(), std::nullopt);
    ASSERT_EQ(rel.sessoes.size(), 2u);
    EXPECT_EQ(rel.sessoes[0].sessaoCaixaId, 7);
    ASSERT_EQ(rel.sessoes[0].vendas.size(), 2u); // 1 and 3: the finished and the empty sale are not listed
    // Sales 1 and 3 only. Counting sale 5, which has no items, would give 131278 instead.
    EXPECT_EQ(rel.sessoes[0].total, 123501);
    EXPECT_EQ(rel.sessoes[1].total, 1510);
    EXPECT_EQ(rel.total, 125011);
    ASSERT_EQ(rel.sessoes[0].vendas[0].itens.size(), 1u); // its cancelled item is hidden
    ASSERT_EQ(rel.sessoes[1].vendas[0].itens.size(), 1u); // an item without status is not cancelled

    const std::string texto = pdf(std::nullopt);
    EXPECT_EQ(ocorrencias(texto, "Relatório de Vendas Canceladas no PDV"), 1u) << texto;
    // The total line says "na sessão: 7", so it does not match this heading text and the count
    // stays at one per session. Ids alternate between the sessions, so starting a new group at
    // each change of session in id order would print 7 twice.
    EXPECT_EQ(ocorrencias(texto, "Sessão de Caixa: 7"), 1u);
    EXPECT_EQ(ocorrencias(texto, "Sessão de Caixa: 8"), 1u);
    EXPECT_NE(texto.find("Total de Movimento cancelado na sessão: 7 = 1.235,01"), std::string::npos) << texto;
    EXPECT_NE(texto.find("Total de Movimento cancelado na sessão: 8 = 15,10"), std::string::npos);
    EXPECT_NE(texto.find("Valor Total de Movimento cancelado = 1.250,11"), std::string::npos);
    // The time was stored as 09:05:07; the hour is printed without its leading zero and the year
    // with two digits.
    EXPECT_NE(texto.find("01/08/26 9:05:07"), std::string::npos);
    EXPECT_NE(texto.find("Arroz 5kg"), std::string::npos);
    EXPECT_NE(texto.find("ZEL COMERCIO LTDA"), std::string::npos);
    // The finished sale, the sale without items and the price of the cancelled item of sale 1.
    for (const char *ausente : {"N1004", "N1005", "8,88"})
        EXPECT_EQ(texto.find(ausente), std::string::npos) << ausente;
    EXPECT_EQ(pdf(std::nullopt), texto); // nothing accumulates between runs
}

TEST_F(RelCanceladas, ADayFilterListsOnlyThatDay)
{
    // Both ends are the same day, so the range has to include its last day for sale 6 to be found.
    const TFiltroDatas dia{TDate(EncodeDate(2026, 8, 2)), TDate(EncodeDate(2026, 8, 2))};
    const auto rel = CarregaVendasCanceladas(db.connection(), dia);
    ASSERT_EQ(rel.sessoes.size(), 1u);
    ASSERT_EQ(rel.sessoes[0].vendas.size(), 1u);
    EXPECT_EQ(rel.sessoes[0].vendas[0].numero, "N1006");
    const std::string texto = pdf(dia);
    EXPECT_NE(texto.find("Valor Total de Movimento cancelado = 5,00"), std::string::npos) << texto;
    EXPECT_EQ(pdf(dia), texto);
    EXPECT_EQ(texto.find("N1001"), std::string::npos);
}

// Beside a few thousand kept sales, a thousand of them cancelled on other
// days, the day's report lists that day's cancelled sale, reading the sales
// by their status and day and the items by their sale.
TEST_F(RelCanceladas, TheReportReadsNoGrowingTableWhole)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    auto &c = db.connection();
    // The hand-written rows use ids 1 to 6. Starting the generators at 100 keeps the bulk rows
    // clear of them and lets the UPDATE below pick bulk rows by id alone.
    c.executeRaw("ALTER SEQUENCE GEN_MOVIMENTO_ID RESTART WITH 100");
    c.executeRaw("ALTER SEQUENCE GEN_MOVIMENTOITEM_ID RESTART WITH 100");
    zel::testing::seed::OlderSales(c, 3000);
    c.execute("UPDATE MOVIMENTO SET STATUS = 'C', DATAEMISSAO = CAST('2026-07-01' AS DATE) WHERE ID >= 100 AND ID < 1100");
    // Created after the bulk insert and before the first load. It is still alive during the
    // unfiltered load further down, which matters when the recorded plans are judged.
    zel::testing::PlanLog planos;
    const TFiltroDatas dia{TDate(EncodeDate(2026, 8, 2)), TDate(EncodeDate(2026, 8, 2))};
    const auto rel = CarregaVendasCanceladas(c, dia);
    ASSERT_EQ(rel.sessoes.size(), 1u);
    ASSERT_EQ(rel.sessoes[0].vendas.size(), 1u);
    EXPECT_EQ(rel.sessoes[0].vendas[0].numero, "N1006");
    EXPECT_EQ(rel.sessoes[0].vendas[0].itens.size(), 1u);
    const int antigas =
        c.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'C' AND DATAEMISSAO = CAST('2026-07-01' AS DATE)")
            .getInt(0);
    EXPECT_GT(antigas, 900);
    // Each old sale is expected to add 1000 cents to the 125011 of the fixture. The number of
    // sales is counted from the table, so the sum does not depend on exactly 1000 rows being
    // changed.
    EXPECT_EQ(CarregaVendasCanceladas(c, std::nullopt).total, 125011 + 1000 * antigas) << "all of them without the filter";

    // Without this, a log that caught nothing would let the loop below pass with no statement
    // examined.
    EXPECT_TRUE(planos.Saw("FROM MOVIMENTOITEM I")) << "the items were read";
    // A range on the status alone reads every cancelled sale kept.
    const std::set<std::string> soStatus = {"MOVIMENTO_IDX1", "MOVIMENTO_IDX5"};
    // The unfiltered load may read all cancelled sales, so a sales statement counts as a failure
    // only when it carries the date condition. Item statements count from either load.
    for (const std::string &s : planos.FullReads(zel::testing::CheckoutGrowingTables(), soStatus))
        if (s.find("DATAEMISSAO >= ?") != std::string::npos || s.find("FROM MOVIMENTOITEM I") != std::string::npos)
            ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

// Amounts are whole cents. The cases hold the padding (5 becomes 0,05), the dot before each group
// of three digits and the sign placed ahead of the grouped number.
TEST(FormataValor, ThousandsAndSign)
{
    const std::pair<std::int64_t, const char *> casos[] = {
        {0, "0,00"}, {5, "0,05"}, {123456, "1.234,56"}, {-123456789, "-1.234.567,89"}, {100000, "1.000,00"}};
    for (const auto &[v, t] : casos)
        EXPECT_EQ(FormataValor(v), t);
}

} // namespace
} // namespace zel::lumaro::test
