#include "common/datamodule/upload_queries.h"
#include "testing/checkout_seed.h"
#include "testing/plan_log.h"
#include "testing/temp_database.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace zel;

const std::set<std::string> &kCrescem = zel::testing::CheckoutGrowingTables();

// The sync agent's upload on a checkout keeping a few thousand integrated
// sales: a batch with sales, and a tick with nothing to send while the
// session is open. Every statement of both reads by an index, and the
// payments' statement still gives the batch's payments and the open
// session's cash lines once each, in id order.
TEST(UploadPlans, TheUploadReadsNoGrowingTableWhole)
{
    zel::testing::TempDatabase banco(zel::testing::TempDatabase::Schema::Checkout);
    db::Connection &cx = banco.connection();
    zel::testing::seed::PointOfSale(cx);
    zel::testing::seed::OlderSales(cx, 3000);
    cx.execute("INSERT INTO SESSAOCAIXA (STATUS, CONTACAIXAID, USUARIOSESSAOID, INTEGRADO) VALUES ('A', 1, 1, 'T')");
    const int sessao = cx.execute("SELECT MAX(ID) FROM SESSAOCAIXA").getInt(0);
    cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS, VALORBAIXADO,"
               " SESSAOCAIXAOPERACAO) VALUES (-1, 1, ?, 'B', 50, 'A')",
               {sessao});
    std::vector<int> vendas;
    for (int n = 0; n < 3; ++n) {
        cx.execute("INSERT INTO MOVIMENTO (NUMERO, SERIE, STATUS, PONTOVENDAID, PONTOVENDACODIGO, INTEGRADO,"
                   " SESSAOCAIXAID, VALORBRUTO, VALORLIQUIDO) VALUES (?, '1', 'F', 1, '001', 'F', ?, 10, 10)",
                   {std::to_string(5000 + n), sessao});
        vendas.push_back(cx.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(0));
        cx.execute("INSERT INTO LANCAMENTO (SEQUENCIAL, MOVIMENTOID, FORMAPAGAMENTOID, SESSAOCAIXAID, STATUS,"
                   " VALORBAIXADO, DATABAIXA) VALUES (1, ?, 1, ?, 'B', 10, CURRENT_DATE)",
                   {vendas.back(), sessao});
        // The sale's own payment, also booked on the session's cash line:
        // both arms find it, it comes once.
        if (n == 0)
            cx.execute("UPDATE LANCAMENTO SET SESSAOCAIXAOPERACAO = 'V' WHERE MOVIMENTOID = ?", {vendas.back()});
    }

    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::PlanLog planos;
    auto lote = cx.execute(upload::kPendingBatchSql);
    std::string batch;
    for (bool mais = !lote.empty(); mais; mais = lote.next())
        batch += (batch.empty() ? "" : ", ") + std::to_string(lote.getInt(0));
    EXPECT_EQ(batch, std::to_string(vendas[0]) + ", " + std::to_string(vendas[1]) + ", " + std::to_string(vendas[2]));
    for (const std::string &b : {batch, std::string()}) {
        for (const upload::UploadQuery &q : upload::UploadQueries(b)) {
            auto rows = cx.execute(q.sql);
            if (q.name == "Extrato") {
                std::vector<int> ids;
                for (bool mais = !rows.empty(); mais; mais = rows.next())
                    ids.push_back(rows.getInt("LANCAMENTOID"));
                auto esperado = cx.execute(
                    "SELECT ID FROM LANCAMENTO WHERE (MOVIMENTOID IN (" + (b.empty() ? std::string("0") : b) +
                    ") AND DATABAIXA IS NOT NULL AND VALORBAIXADO <> 0) OR (SESSAOCAIXAID = " +
                    std::to_string(sessao) + " AND SESSAOCAIXAOPERACAO <> '') ORDER BY ID + 0");
                std::string lista, listaEsperada;
                for (bool mais = !esperado.empty(); mais; mais = esperado.next())
                    listaEsperada += (listaEsperada.empty() ? "" : ",") + std::to_string(esperado.getInt(0));
                for (int id : ids)
                    lista += (lista.empty() ? "" : ",") + std::to_string(id);
                EXPECT_EQ(lista, listaEsperada) << (b.empty() ? "tick" : "batch");
            }
        }
    }
    cx.execute(upload::MovimentoSql(nullptr));

    EXPECT_GE(planos.Plans().size(), 8u);
    for (const std::string &s : planos.CheckoutFullReads())
        ADD_FAILURE() << "reads a growing table whole:\n" << s;
}

// The check itself: a statement reading a growing table whole, or walking
// the whole of one of its indexes, is caught; one bounded by an index is not.
TEST(UploadPlans, TheCheckCatchesAFullRead)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::TempDatabase banco(zel::testing::TempDatabase::Schema::Checkout);
    db::Connection &cx = banco.connection();
    zel::testing::PlanLog planos;
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE PONTOVENDAID <> 1");
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO ORDER BY ID");
    cx.execute("SELECT ID FROM MOVIMENTO WHERE SESSAOCAIXAID = 1");
    const auto achados = planos.FullReads(kCrescem);
    ASSERT_EQ(achados.size(), 2u);
    EXPECT_NE(achados[0].find("PONTOVENDAID <> 1"), std::string::npos);
    EXPECT_NE(achados[1].find("ORDER BY ID"), std::string::npos);
}

// A match on a sale's status alone reads every sale of that status into a
// bitmap, even beneath a FIRST 1 walking the ids: caught for the finished
// sales, which grow with the years; not for the open sale, of which a
// checkout holds one, nor for a walk of the ids that filters the status
// row by row.
TEST(UploadPlans, TheCheckCatchesAStatusBitmap)
{
    if (!db::planRecordingBuilt())
        GTEST_SKIP() << "this build records no plans";
    zel::testing::TempDatabase banco(zel::testing::TempDatabase::Schema::Checkout);
    db::Connection &cx = banco.connection();
    zel::testing::PlanLog planos;
    cx.execute("SELECT FIRST 1 ID, NUMERO FROM MOVIMENTO WHERE ID > 0 AND STATUS = 'F' ORDER BY ID DESC");
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS = 'I' AND PONTOVENDACODIGO = ? ORDER BY ID + 0 DESC",
               {std::string("001")});
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS = ? AND DATAEMISSAO >= ?",
               {std::string("F"), std::string("2026-01-01")});
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE ID > 0 AND STATUS || '' = 'F' ORDER BY ID DESC");
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS IN ('E', 'P') AND PONTOVENDACODIGO = ?",
               {std::string("001")});
    // A parameter may be the finished status.
    cx.execute("SELECT FIRST 1 ID FROM MOVIMENTO WHERE STATUS IN (?, ?) AND PONTOVENDACODIGO = ?",
               {std::string("E"), std::string("P"), std::string("001")});
    const auto achados = planos.CheckoutFullReads();
    ASSERT_EQ(achados.size(), 2u) << (achados.empty() ? "" : achados.back());
    EXPECT_NE(achados[0].find("STATUS = 'F' ORDER BY"), std::string::npos);
    EXPECT_NE(achados[1].find("STATUS IN (?, ?)"), std::string::npos);
}

} // namespace
