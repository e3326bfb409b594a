/*
 * Runs TProductSearch against a temporary database and checks which products come back, in what
 * order, on which thread, and how a cancelled or failed search ends. A search works in the
 * background and hands its results to callbacks, so the run helper turns the main thread's event
 * loop until the after callback arrives. Searches share a lock, which is why the failure test ends
 * with a normal search that has to get through.
 */
#include "checkout/sale/product_search.h"
#include "testing/qt/dialog_driver.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace zel::checkout {
namespace {

class ProductSearchTest : public ::testing::Test {
protected:
    zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
    // Refers into db, so it has to be declared after it.
    db::Connection &cx = db.connection();

    struct Result {
        std::vector<std::string> rows;  // "code|promotion price"
        bool before = false;
        // Stays empty when the after callback never ran; otherwise it holds the cancelled flag
        // that was passed.
        std::optional<bool> after;
        // Starts true and turns false at the first row delivered on another thread, so it says
        // nothing when there are no rows.
        bool rowsOnMainThread = true;
    };

    void SetUp() override { zel::testing::EnsureQtApplication(); }
    // Waits for running searches before the database member is destroyed.
    void TearDown() override { TProductSearch::WaitAll(); }

    void product(int id, const std::string &codigo, const std::string &descricao, const std::string &barras = "",
                 const std::string &ref = "", const std::string &ativo = "T")
    {
        cx.execute("INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, CODIGOBARRAS, REFERENCIAFAB2, ATIVO)"
                   " VALUES (?, ?, ?, 1, 'UN', ?, ?, ?)",
                   {id, codigo, descricao, barras, ref, ativo});
    }

    /// Runs one search through the main thread's event loop until it ends.
    Result run(const std::string &text, std::function<void(TProductSearch &)> adjust = {})
    {
        // The callbacks hold shared copies, so one that arrives after the deadline still writes to
        // live memory.
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto search = TProductSearch::Create(cx, text);
        QThread *mainThread = QCoreApplication::instance()->thread();
        search->OnBeforeUpdate([result] { result->before = true; });
        search->OnUpdateListView([result, mainThread](const entities::TProduto &p, const entities::TPromocaoItem &pr) {
            result->rowsOnMainThread = result->rowsOnMainThread && QThread::currentThread() == mainThread;
            result->rows.push_back(p.Codigo.GetValue() +
                                   (pr.Preco.GetHasValue() ? "|" + std::to_string(pr.Preco.GetValue()) : ""));
        });
        search->OnAfterUpdate([result, done](bool canceled) {
            result->after = canceled;
            done->store(true);
        });
        // Comes after the callbacks are set, so a test can replace one of them as well as cancel.
        if (adjust)
            adjust(*search);
        // Read before Start because a search cancelled by then never calls the after callback, and
        // the loop would wait the full 20 seconds for it.
        const bool startsCancelled = search->Canceled();
        search->Start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!startsCancelled && !done->load() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        TProductSearch::WaitAll();
        return *result;
    }
};

// Rows are ranked by the place of the first word, then the second. In 15 and 10 ARROZ is at 1, and
// BRANCO at 9 beats 14; in 11 ARROZ is at 8. Matches outside the description follow. 13 lacks a
// word and 14 is inactive.
TEST_F(ProductSearchTest, WordsAreAndedOverTheColumnsAndOrderedByPlace)
{
    product(1, "10", "ARROZ TIPO 1 BRANCO");
    product(2, "11", "BRANCO ARROZ");       // first word further on
    product(3, "12", "FEIJAO BRANCO", "ARROZ123");  // first word only in the bar code
    product(4, "13", "ARROZ INTEGRAL");     // second word missing
    product(5, "14", "ARROZ BRANCO VELHO", "", "", "F");
    product(6, "15", "ARROZ A BRANCO");     // tie with 1 on "ARROZ", before it on "BRANCO"
    product(7, "16", "MACARRAO", "", "arroz-branco-ref");
    const Result r = run("arroz branco");
    EXPECT_EQ(r.rows, (std::vector<std::string>{"15", "10", "11", "12", "16"}));
    EXPECT_TRUE(r.before);
    EXPECT_EQ(r.after, false);
    EXPECT_TRUE(r.rowsOnMainThread);
}

// Both words stand at the same places in 20 and 21, so the final A and B decide. The filter
// doubles the apostrophe, which keeps it inside the SQL literal.
TEST_F(ProductSearchTest, TiesAreAlphabeticalAndAnApostropheIsJustText)
{
    product(1, "20", "COPO D'AGUA B");
    product(2, "21", "COPO D'AGUA A");
    product(3, "22", "COPO");
    EXPECT_EQ(run("copo d'agua").rows, (std::vector<std::string>{"21", "20"}));

    entities::TProduto p;
    p.InitNullables();
    expr::TValueExpression filter;
    TProductSearch::Filtro("D'AGUA", p, filter);
    EXPECT_NE(filter.ToString().find("POSITION(UPPER('D''AGUA')"), std::string::npos) << filter.ToString();
}

// The limit counts rows, not products: C100 has two promotions and takes two of the 100 rows.
TEST_F(ProductSearchTest, AtMostOneHundredRowsAndOnePerPromotion)
{
    for (int i = 0; i < 150; ++i)
        product(100 + i, "C" + std::to_string(100 + i), "LAPIS " + std::to_string(100 + i));
    cx.execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO) VALUES (1, 1, 'C100', 0.5)");
    cx.execute("INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO) VALUES (2, 2, 'C100', 0.75)");
    const Result r = run("lapis");
    ASSERT_EQ(r.rows.size(), 100u);
    EXPECT_EQ(std::count_if(r.rows.begin(), r.rows.end(), [](const std::string &s) { return s.rfind("C100|", 0) == 0; }),
              2);
}

TEST_F(ProductSearchTest, CancelledBeforeStartCallsNothing)
{
    product(1, "10", "ARROZ");
    const Result r = run("arroz", [](TProductSearch &s) { s.Cancel(); });
    EXPECT_FALSE(r.before);
    EXPECT_FALSE(r.after.has_value());
    EXPECT_TRUE(r.rows.empty());
}

TEST_F(ProductSearchTest, CancelledDuringTheQueryHandsOverNoRow)
{
    product(1, "10", "ARROZ");
    const Result r = run("arroz", [](TProductSearch &s) {
        // The screen's cancel arrives while the query runs.
        auto state = s.CancelState();
        // Replaces the callback from run(), so the cancel lands after the start and before any
        // row. It captures the shared state, not the search.
        s.OnBeforeUpdate([state] { state->store(true); });
    });
    EXPECT_EQ(r.after, true);
    EXPECT_TRUE(r.rows.empty());
}

TEST_F(ProductSearchTest, AFailedQueryReleasesTheLock)
{
    product(1, "10", "ARROZ");
    const Result empty = run("");  // no condition: the database refuses the query
    EXPECT_EQ(empty.after, false);
    EXPECT_TRUE(empty.rows.empty());

    // A database that cannot be attached: the search still ends, unlocked.
    zel::testing::TempDir dir{"zel-search"};
    db::ConnectionParams missing = cx.params();
    missing.database = (dir.path() / "NAOEXISTE.FDB").string();
    // Captured by reference, which is sound because WaitAll returns before it goes out of scope.
    std::atomic<int> afters{0};
    auto broken = TProductSearch::Create(missing, "arroz");
    broken->OnAfterUpdate([&afters](bool) { ++afters; });
    broken->Start();
    TProductSearch::WaitAll();
    // The after callback has run exactly once by the time WaitAll returns, although no query was
    // possible.
    EXPECT_EQ(afters.load(), 1);

    // Would not deliver its row if one of the two failed searches still held the lock.
    EXPECT_EQ(run("arroz").rows, std::vector<std::string>{"10"});
}

} // namespace
} // namespace zel::checkout
