// The vouchers the module prints from a checkout that has traded for a
// while: each finds the sale's rows by an index, never by reading the item
// or payment tables whole, and still prints what the sale holds.

#include "module/receipts/comprovantes.h"

#include "testing/checkout_seed.h"
#include "testing/plan_log.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

namespace {

using zel::db::Connection;

int novaVenda(Connection &cx, const char *numero, double valor)
{
    cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, CANCELADORETAGUARDA,"
               " VALORBRUTO, VALORLIQUIDO, DESCONTO, SESSAOCAIXAID) VALUES (?, '1', 'F', 1, '001', 'F', ?, ?, 0, 1)",
               {std::string(numero), valor, valor});
    const int id = cx.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0);
    cx.execute("INSERT INTO MOVIMENTOITEM (SEQUENCIAL, MOVIMENTOID, STATUS, PRODUTOCODIGO, QUANTIDADE, PRECOUNITARIO,"
               " PRECOTOTAL) VALUES (1, ?, 'F', 'P-ULTIMA', 1, ?, ?)",
               {id, valor, valor});
    return id;
}

void lancamento(Connection &cx, int venda, int parcela, double lancado, double baixado, const char *status,
                const char *pix = "")
{
    cx.execute("INSERT INTO LANCAMENTO (MOVIMENTOID, FORMAPAGAMENTOID, PARCELA, NUMEROPARCELAS, VALORLANCAMENTO,"
               " VALORBAIXADO, STATUS, IDTRANSACAOPIX, NUMEROLANCAMENTO, CONTACAIXAID, SESSAOCAIXAID)"
               " VALUES (?, 1, ?, 2, ?, ?, ?, NULLIF(?, ''), 'DOC' || ?, 1, 1)",
               {venda, parcela, lancado, baixado, std::string(status), std::string(pix), parcela});
}

// The sale voucher of a sale without a note, the instalment slips of a sale
// with an open part, the PIX voucher and the cash vouchers, on a checkout
// keeping a few thousand sales: every statement they prepare reads by an
// index.
TEST(VoucherPlans, NoVoucherStatementReadsAGrowingTableWhole)
{
    if (!zel::db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::TempDatabase db(zel::testing::TempDatabase::Schema::Checkout);
    Connection &cx = db.connection();
    zel::testing::seed::PointOfSale(cx);
    cx.execute("INSERT INTO FORMAPAGAMENTO (ID, CODIGO, NOME, TIPOPRIMITIVO, ATIVO) VALUES (1, '1', 'DINHEIRO', 1, 'T')");
    zel::testing::seed::OlderSales(cx, 3000);

    const int semNota = novaVenda(cx, "9001", 30);
    lancamento(cx, semNota, 1, 30, 30, "B");
    const int aPrazo = novaVenda(cx, "9002", 100);
    lancamento(cx, aPrazo, 1, 50, 50, "B");
    lancamento(cx, aPrazo, 2, 50, 0, "A");
    const int pix = novaVenda(cx, "9003", 25);
    lancamento(cx, pix, 1, 25, 25, "B", "E2EPIX9003");

    cx.execute("INSERT INTO LANCAMENTO (FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO, SESSAOCAIXAOPERACAO,"
               " HISTORICO) VALUES (1, 1, 'B', 40, 'S', 'RECOLHIMENTO')");
    const int sangria = cx.execute("SELECT MAX(ID) FROM LANCAMENTO").getInt(0);

    zel::testing::PlanLog planos;
    const auto dav = zel::ferrant::MontarImpMov(cx, semNota);
    EXPECT_TRUE(dav.Contem("9001"));
    EXPECT_TRUE(dav.Contem("P-ULTIMA"));
    EXPECT_TRUE(dav.Contem("DINHEIRO"));
    const auto duplicatas = zel::ferrant::MontarImpDuplicatas(cx, aPrazo);
    ASSERT_TRUE(duplicatas);
    EXPECT_TRUE(duplicatas->Contem("2/2"));
    EXPECT_FALSE(duplicatas->Contem("1/2")) << "the instalment paid at the checkout is left off";
    const auto comprovantePix = zel::ferrant::MontarImpPix(cx, pix);
    ASSERT_TRUE(comprovantePix);
    EXPECT_TRUE(comprovantePix->Contem("E2EPIX9003"));
    EXPECT_TRUE(comprovantePix->Contem("DOC1"));
    EXPECT_FALSE(zel::ferrant::MontarImpPix(cx, semNota)) << "a sale without PIX has no PIX voucher";

    // The cash vouchers of a session kept among the others.
    EXPECT_TRUE(zel::ferrant::MontarImpSangriaSuprimento(cx, sangria, 1, "S").Contem("RECOLHIMENTO"));
    EXPECT_TRUE(zel::ferrant::MontarImpSessaoCaixa(cx, 1, "ZEL").Contem("FECHAMENTO CAIXA"));

    EXPECT_TRUE(planos.Saw("FROM MOVIMENTOITEM I")) << "the statements were recorded";
    EXPECT_TRUE(planos.Saw("FROM SESSAOCAIXAFECHAMENTO S"));
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

} // namespace
