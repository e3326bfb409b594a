// A power cut: the program killed loses as well what it had not made
// durable. First the cut itself, on plain programs (a table of writes and
// names: not synced, fsynced, written O_SYNC, with and without their
// folder's fsync, renamed, a file that was there before); then the
// checkout killed with its sale's closing committed and its card confirmed:
// after the cut the restarted checkout still finishes the sale with that
// card, so its commit reached the disk.

#include "faults/harness.h"
#include "faults/power_cut.h"
#include "faults/referees.h"
#include "testing/demo_store/demo_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

namespace zel::faults::test {
namespace {

namespace fs = std::filesystem;

std::string Joined(const Findings &findings)
{
    std::string text;
    for (const auto &f : findings)
        text += f + "\n";
    return text;
}

std::string Read(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("<nenhum>");
}

TEST(PowerCut, KeepsWhatWasSyncedAndLosesTheRest)
{
    // `sync F` fsyncs F, `sync .` the folder itself.
    struct Case {
        const char *name;
        bool before;        // f holds "old" when the watch starts
        const char *script; // run by sh in the folder, then SIGKILL
        const char *left;   // f's content after the cut
    };
    const std::vector<Case> cases{
        {"not synced", false, "printf abc > f", "<nenhum>"},
        {"fsynced, its folder not", false, "printf abc | dd of=f conv=fsync status=none", "<nenhum>"},
        {"fsynced, then its folder", false, "printf abc | dd of=f conv=fsync status=none; sync .", "abc"},
        {"its folder fsynced before the name was made", false, "sync .; printf abc | dd of=f conv=fsync status=none",
         "<nenhum>"},
        {"its folder fsynced, the file not", false, "printf abc > f; sync .", ""},
        {"written O_SYNC, its folder not", false, "printf abc | dd of=f oflag=sync status=none", "<nenhum>"},
        {"written O_SYNC, then its folder", false, "printf abc | dd of=f oflag=sync status=none; sync .", "abc"},
        {"synced, then more unsynced", false, "printf abc > f; sync f .; printf def >> f", "abc"},
        {"there before, rewritten unsynced", true, "printf xyz > f", "old"},
        {"there before, rewritten and synced", true, "printf xyz | dd of=f conv=fsync status=none", "xyz"},
        {"there before, replaced by a rename, its folder not synced", true,
         "printf xyz | dd of=g conv=fsync status=none; mv g f", "old"},
        {"there before, replaced by a rename, then its folder synced", true,
         "printf xyz | dd of=g conv=fsync status=none; mv g f; sync .", "xyz"},
        {"there before, renamed away, its folder not synced", true, "mv f g", "old"},
        {"there before, renamed away, then its folder synced", true, "mv f g; sync .", "<nenhum>"},
        {"there before, removed", true, "rm f", "<nenhum>"},
    };
    for (const Case &c : cases) {
        testing::TempDir dir{"power-cut"};
        const fs::path folder = dir / "dados";
        fs::create_directories(folder);
        if (c.before)
            std::ofstream(folder / "f") << "old";
        const auto env = PowerCutKept(folder);
        Child sh("/bin/sh", {"-c", std::string("cd '") + folder.string() + "' && " + c.script + " && kill -9 $$"},
                 env, dir / "sh.out");
        const auto ending = sh.wait(std::chrono::seconds(30));
        ASSERT_TRUE(ending && ending->killed) << c.name << Read(dir / "sh.out");
        const bool renamedAway = std::string(c.script).find("mv f g") != std::string::npos;
        const std::string cut = PowerCut(folder);
        EXPECT_EQ(Read(folder / "f"), c.left) << c.name << "\n" << cut;
        // g, made in the folder, lasts only when the folder was synced after.
        EXPECT_EQ(fs::exists(folder / "g"), renamedAway && std::string(c.script).find("sync .") != std::string::npos)
            << c.name << "\n" << cut;
        EXPECT_FALSE(fs::exists(dir / "dados.duravel")) << c.name;
    }
}

/// fault-checkout's arguments for one sale paid by debit card.
std::vector<std::string> CardSale(const testing::DemoStore &store, const std::string &item)
{
    return {ZEL_FAULT_CHECKOUT_PROGRAM, "--home", store.checkoutHome().string(), "--usuario",
            testing::DemoStore::kOperador, "--senha", testing::DemoStore::kSenhaOperador, "--abertura", "100",
            "--forma", "4", "--valor", "restante", "--item", item};
}

TEST(PowerCut, TheCheckoutsClosingCommitSurvivesIt)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    store.prepare();
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        bo.execute("UPDATE TPRODUTO SET INATIVO = 'F' WHERE INATIVO IS NULL");
        bo.close();
    }
    store.start();
    const fs::path dados = store.checkoutDatabase().parent_path();
    // A first sale, undisturbed: the session opened, the database settled.
    ASSERT_EQ(store.runToEnd("fault-checkout", CardSale(store, "7891000100103"), 60000, {"QT_QPA_PLATFORM=offscreen"}),
              0)
        << store.childLog("fault-checkout");

    std::vector<std::string> env = PowerCutKeptTexts(dados);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("ZEL_FAULT_POINT=tessik.cards-confirmed");
    const auto args = CardSale(store, "7891000100202");
    EXPECT_EQ(store.runToEnd("fault-checkout", args, 90000, env), 128 + SIGKILL) << store.childLog("fault-checkout");
    const std::string cut = PowerCut(dados);
    // The engine made its database file long before the watch: its name is
    // on the disk, whatever the cut takes of its pages.
    ASSERT_TRUE(fs::exists(store.checkoutDatabase())) << cut;
    ASSERT_EQ(store.runToEnd("fault-checkout", args, 60000, {"QT_QPA_PLATFORM=offscreen"}), 0)
        << store.childLog("fault-checkout");
    const std::string log = store.childLog("fault-checkout");
    EXPECT_EQ(log.find("excluídos na recuperação"), std::string::npos) << log;

    db::Connection checkout = db::Connection::open(store.checkout());
    EXPECT_EQ(FinishedSales(checkout).size(), 2u);
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    EXPECT_EQ(Joined(CardsSettled(testing::readFile(store.tefFolder() / "fake-tef-gp.ledger"), checkout)), "");
    checkout.close();
    store.stop();
}

} // namespace
} // namespace zel::faults::test
