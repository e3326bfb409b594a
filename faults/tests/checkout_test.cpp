// The checkout killed at its points during scripted sales on the real sale
// screen, over the whole store (DemoStore): restarted, it recovers the sale
// and finishes it; the upload then brings each sale to the back office once.

#include "faults/harness.h"
#include "faults/referees.h"
#include "testing/demo_store/demo_store.h"
#include "testing/temp_dir.h"
#include "common/log/log.h"
#include "common/util/datetime.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace zel::faults::test {
namespace {

/// The fake tax authority's journal of authorisations ("<key> <protocol>").
std::vector<testing::FakeSefazAuthorization> Autorizacoes(const std::filesystem::path &journal)
{
    std::vector<testing::FakeSefazAuthorization> all;
    for (const std::string &line : ReadLines(journal)) {
        std::istringstream in(line);
        testing::FakeSefazAuthorization a;
        if (in >> a.key >> a.protocol)
            all.push_back(a);
    }
    return all;
}

std::string Joined(const Findings &findings)
{
    std::string text;
    for (const auto &f : findings)
        text += f + "\n";
    return text;
}

struct SaleCase {
    const char *point;              // where the first run dies
    std::vector<std::string> items; // as typed
};

TEST(CheckoutKills, EachSaleKilledAtAPointEndsOnceWithItsNoteAndItsStock)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(store.prepare());
    db::Connection bo = db::Connection::open(store.backOffice());
    // The load sends a product whose INATIVO is unset as inactive.
    bo.execute("UPDATE TPRODUTO SET INATIVO = 'F' WHERE INATIVO IS NULL");
    ASSERT_NO_THROW(store.start());
    const auto before = Balances(bo);
    const auto journal = home / "faults.journal";

    const std::vector<SaleCase> cases{
        {"tessik.item-posted@2", {"7891000100103", "3*", "7891000100202"}},
        {"tessik.lancamento-added", {"7891000100301"}},
        {"tessik.nfce-sent", {"7891000100400", "2*", "7891000100509"}},
    };
    std::vector<std::string> fired;
    for (const SaleCase &c : cases) {
        std::vector<std::string> args{ZEL_FAULT_CHECKOUT_PROGRAM, "--home", store.checkoutHome().string(),
                                      "--usuario", testing::DemoStore::kOperador, "--senha",
                                      testing::DemoStore::kSenhaOperador, "--abertura", "100",
                                      "--forma", "1", "--valor", "100"};
        for (const auto &item : c.items) {
            args.push_back("--item");
            args.push_back(item);
        }
        const int killed = store.runToEnd("fault-checkout", args, 60000,
                                          {"QT_QPA_PLATFORM=offscreen", std::string("ZEL_FAULT_POINT=") + c.point,
                                           "ZEL_FAULT_JOURNAL=" + journal.string()});
        EXPECT_EQ(killed, 128 + SIGKILL) << c.point << "\n" << store.childLog("fault-checkout");
        std::string name = c.point;
        fired.push_back(name.substr(0, name.find('@')));
        const int again = store.runToEnd("fault-checkout", args, 60000, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(again, 0) << c.point << "\n" << store.childLog("fault-checkout");
        if (again != 0) {
            std::ifstream log(LogFilePath(Now()).filename().string());
            for (const auto &entry : std::filesystem::recursive_directory_iterator(store.checkoutHome()))
                if (entry.path().extension() == ".txt" || entry.path().extension() == ".log")
                    std::cout << "--- " << entry.path() << "\n" << testing::readFile(entry.path()).substr(0, 4000) << "\n";
            break;
        }
    }
    EXPECT_EQ(ReadLines(journal), fired);

    store.runLumaro({"--enviar-vendas"});
    db::Connection checkout = db::Connection::open(store.checkout());
    const auto sales = FinishedSales(checkout);
    EXPECT_EQ(sales.size(), cases.size());
    EXPECT_EQ(Joined(AuthorisationsHeld(Autorizacoes(store.sefazFolder() / "autorizacoes.journal"), sales)), "");
    EXPECT_EQ(Joined(SalesOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(StockMovedOnce(checkout, before, Balances(bo))), "");
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO IS DISTINCT FROM 'T'")
                  .getInt(std::size_t{0}), 0) << store.childLog("lumaro");
    checkout.close();
    bo.close();
    store.stop();
}

} // namespace
} // namespace zel::faults::test
