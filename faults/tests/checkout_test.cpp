// The checkout killed at its points during scripted sales on the real sale
// screen, over the whole store (DemoStore): restarted, it recovers the sale
// (or, once handed to the invoice service, resumes it) and finishes it; the
// upload then brings each sale to the back office once.

#include "faults/harness.h"
#include "faults/power_cut.h"
#include "faults/referees.h"
#include "common/db/checkout_schema.h"
#include "common/db/table_columns.h"
#include "testing/demo_store/demo_store.h"
#include "invoice_service/tests/sale_fixture.h"
#include "testing/system_account.h"
#include "common/util/text.h"
#include "testing/plan_log.h"
#include "testing/run_program.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"
#include "common/log/log.h"
#include "common/util/datetime.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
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

/// The PIX charges the bank concluded: the txids of its journal.
std::vector<std::string> PixConcluidos(const testing::DemoStore &store)
{
    std::vector<std::string> concluded;
    for (const std::string &line : ReadLines(store.pixFolder() / "concluidas.journal"))
        concluded.push_back(line.substr(0, line.find(' ')));
    return concluded;
}

/// The upload takes each sale once, with its payments.
void EnviaEConfere(testing::DemoStore &store, db::Connection &checkout, db::Connection &bo)
{
    store.runLumaro({"--enviar-vendas"});
    EXPECT_EQ(Joined(SalesOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(PaymentsOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
}

/// Checks that the checkout finished `sales` sales, each paid once, and
/// that every card in the TEF's ledger is settled on its sale; answers the
/// ledger for a test's own checks of it.
std::string SalesEndedOnce(const testing::DemoStore &store, db::Connection &checkout, std::size_t sales)
{
    EXPECT_EQ(FinishedSales(checkout).size(), sales);
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    std::string ledger = testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
    EXPECT_EQ(Joined(CardsSettled(ledger, checkout)), "");
    return ledger;
}

/// fault-checkout's arguments for one scripted sale paid in cash.
std::vector<std::string> SaleArgs(const testing::DemoStore &store, const std::vector<std::string> &items,
                                  const std::string &forma = "1", const std::string &valor = "100")
{
    std::vector<std::string> args{ZEL_FAULT_CHECKOUT_PROGRAM, "--home", store.checkoutHome().string(), "--usuario",
                                  testing::DemoStore::kOperador, "--senha", testing::DemoStore::kSenhaOperador,
                                  "--abertura", "100", "--forma", forma, "--valor", valor,
                                  // The bank is asked every second rather than every ten.
                                  "--relogio-rapido", "10"};
    for (const auto &item : items) {
        args.push_back("--item");
        args.push_back(item);
    }
    return args;
}

/// The whole store with its products active, started in `home`.
void StartStore(testing::DemoStore &store)
{
    store.prepare();
    db::Connection bo = db::Connection::open(store.backOffice());
    // The load sends a product whose INATIVO is unset as inactive.
    bo.execute("UPDATE TPRODUTO SET INATIVO = 'F' WHERE INATIVO IS NULL");
    bo.close();
    store.start();
}

/// The whole store started, its authority refusing a number or key it
/// already holds for another document, as the real one does.
void StartStoreRefusingDuplicates(testing::DemoStore &store)
{
    StartStore(store);
    testing::writeFile(store.sefazFolder() / "recusa-duplicadas", "");
}

/// How many times the vouchers file holds the card of `nsu`.
int ViasDoCartao(const testing::DemoStore &store, const std::string &nsu)
{
    // No file: nothing printed yet.
    const std::string texto =
        std::filesystem::exists(store.vouchersFile()) ? testing::readFile(store.vouchersFile()) : std::string();
    const std::string marca = "NSU: " + nsu;
    int vezes = 0;
    for (auto pos = texto.find(marca); pos != std::string::npos; pos = texto.find(marca, pos + 1)) {
        const auto fim = pos + marca.size();
        vezes += fim >= texto.size() || !std::isdigit(static_cast<unsigned char>(texto[fim]));
    }
    return vezes;
}

struct SaleCase {
    const char *point;              // where the first run dies
    std::vector<std::string> items; // as typed
    std::string forma = "1";        // cash, debit card (4), PIX (14)
    std::string valor = "100";
};

/// The back office's row counts once the same sales, each made once and
/// never killed, are uploaded from a store of their own: the reference.
std::string ReferenceCounts(const std::vector<SaleCase> &cases)
{
    testing::TempDir home{"faults-reference"};
    testing::DemoStore store({home.path()});
    StartStore(store);
    for (const SaleCase &c : cases)
        EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, c.items, c.forma, c.valor), 60000,
                                 {"QT_QPA_PLATFORM=offscreen"}),
                  0)
            << store.childLog("fault-checkout");
    store.runLumaro({"--enviar-vendas"});
    db::Connection bo = db::Connection::open(store.backOffice());
    const std::string counts = RowCounts(bo);
    bo.close();
    store.stop();
    return counts;
}

TEST(CheckoutKills, EachSaleKilledAtAPointEndsOnceWithItsNoteAndItsStock)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    db::Connection bo = db::Connection::open(store.backOffice());
    const auto before = Balances(bo);
    const auto journal = home / "faults.journal";

    const std::vector<SaleCase> cases{
        {"tessik.item-posted@2", {"7891000100103", "3*", "7891000100202"}},
        {"tessik.lancamento-added", {"7891000100301"}},
        {"tessik.nfce-sent", {"7891000100400", "2*", "7891000100509"}},
        {"tessik.card-approved", {"7891000100103"}, "4", "restante"},
        // Handed to the invoice service with the card confirmed: resumed
        // with its card, not paid again.
        {"tessik.nfce-sent", {"7891000100202"}, "4", "restante"},
        // Its card confirmed, its vouchers just back from the TEF.
        {"tessik.vouchers-taken", {"7891000100400"}, "4", "restante"},
        {"tessik.pix-concluded", {"7891000100301", "7891000100509"}, "14", "restante"},
    };
    std::vector<std::string> fired;
    std::string shown; // what the checkout told its operator
    for (const SaleCase &c : cases) {
        const auto args = SaleArgs(store, c.items, c.forma, c.valor);
        const auto started = std::chrono::steady_clock::now();
        const int killed = store.runToEnd("fault-checkout", args, 60000,
                                          {"QT_QPA_PLATFORM=offscreen", std::string("ZEL_FAULT_POINT=") + c.point,
                                           "ZEL_FAULT_JOURNAL=" + journal.string()});
        EXPECT_EQ(killed, 128 + SIGKILL) << c.point << "\n" << store.childLog("fault-checkout");
        std::string name = c.point;
        fired.push_back(name.substr(0, name.find('@')));
        const int again = store.runToEnd("fault-checkout", args, 60000, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(again, 0) << c.point << "\n" << store.childLog("fault-checkout");
        shown += testing::readFile(store.logsFolder() / "fault-checkout.log");
        std::cout << c.point << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started).count() << " ms\n";
        if (again != 0) {
            // The checkout's own logs, for whoever reads the failure.
            for (const auto &entry : std::filesystem::recursive_directory_iterator(store.checkoutHome()))
                if (entry.path().extension() == ".txt" || entry.path().extension() == ".log")
                    std::cout << "--- " << entry.path() << "\n" << testing::readFile(entry.path()).substr(0, 4000) << "\n";
            break;
        }
    }

    // The invoice service dies with the note authorised and its answer
    // unsent (kept or not yet kept), and is back at once (its unit restarts
    // it): the waiting checkout sends the sale again and gets that note.
    for (const char *ponto : {"cobrel.before-reply", "cobrel.answer-received"}) {
        const std::vector<std::string> cobrel{store.program("cobrel").string(), "--home",
                                              store.cobrelHome().string()};
        store.stopChild("cobrel");
        store.startChild("cobrel", cobrel,
                         {std::string("ZEL_FAULT_POINT=") + ponto, "ZEL_FAULT_JOURNAL=" + journal.string()});
        ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
        EnvironmentVars env{{"QT_QPA_PLATFORM", "offscreen"}};
        for (const std::string &e : store.childEnvironment())
            env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
        const auto args = SaleArgs(store, {"7891000100608"});
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), env,
                   home / "logs" / "fault-checkout-cobrel.log");
        EXPECT_TRUE(WaitFor([&] { return !store.childRunning("cobrel"); }, std::chrono::seconds(60))) << ponto;
        store.stopChild("cobrel");
        store.startChild("cobrel", cobrel);
        ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
        const auto ending = sale.wait(std::chrono::seconds(60));
        EXPECT_TRUE(ending && ending->exitCode == 0)
            << ponto << "\n" << testing::readFile(home / "logs" / "fault-checkout-cobrel.log");
        fired.push_back(ponto);
    }
    EXPECT_EQ(ReadLines(journal), fired);

    store.runLumaro({"--enviar-vendas"});
    db::Connection checkout = db::Connection::open(store.checkout());
    const auto sales = FinishedSales(checkout);
    EXPECT_EQ(sales.size(), cases.size() + 2);
    EXPECT_EQ(Joined(AuthorisationsHeld(Autorizacoes(store.sefazFolder() / "autorizacoes.journal"), sales)), "");
    EXPECT_EQ(Joined(SalesOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(PaymentsOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(StockMovedOnce(checkout, before, Balances(bo))), "");
    // Sales, items, payments (FLAN), cash lines (FEXTRATO) and every other
    // row as many as the same sales give undisturbed.
    std::vector<SaleCase> referencia = cases;
    referencia.push_back({"", {"7891000100608"}});
    referencia.push_back({"", {"7891000100608"}});
    EXPECT_EQ(RowCounts(bo), ReferenceCounts(referencia));
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO IS DISTINCT FROM 'T'")
                  .getInt(std::size_t{0}), 0) << store.childLog("lumaro");
    EXPECT_EQ(Joined(CardsSettled(testing::readFile(store.tefFolder() / "fake-tef-gp.ledger"), checkout)), "");
    const std::vector<std::string> concluded = PixConcluidos(store);
    // The charge the killed checkout never booked counts for its sale: no
    // second one is made for it.
    EXPECT_EQ(concluded.size(), 1u) << "the killed checkout's charge, not charged again";
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout, shown)), "");
    checkout.close();
    bo.close();
    store.stop();
}

/// The card confirmation killed at each of its steps inside the checkout:
/// the sale marked as closing, the card's backup marked, the CNF handed to
/// the manager, the CNF taken, the cards confirmed with the hand-off not
/// recorded; a PIX-paid sale in the same span. Restarted, the checkout
/// finishes each sale with its payments: the manager's ledger, the sales'
/// payments and the cash session agree, each card confirmed once and booked
/// once (or undone and booked nowhere), no sale paid twice.
TEST(CheckoutKills, TheCardConfirmationKilledAtEachStepIsPaidOnce)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    db::Connection bo = db::Connection::open(store.backOffice());
    const auto journal = home / "faults.journal";
    const std::vector<SaleCase> cases{
        {"tessik.closing-marked", {"7891000100103"}, "4", "restante"},
        {"tef.cnf-marked", {"7891000100202"}, "4", "restante"},
        {"tef.cnf-handed-over", {"7891000100301"}, "4", "restante"},
        {"tef.cnf-answered", {"7891000100400"}, "4", "restante"},
        {"tessik.cards-confirmed", {"7891000100509"}, "4", "restante"},
        {"tessik.closing-marked", {"7891000100608"}, "14", "restante"},
        {"tessik.cards-confirmed", {"7891000100103", "7891000100202"}, "14", "restante"},
    };
    std::vector<std::string> fired;
    std::string shown;
    for (const SaleCase &c : cases) {
        const auto args = SaleArgs(store, c.items, c.forma, c.valor);
        const int killed = store.runToEnd("fault-checkout", args, 60000,
                                          {"QT_QPA_PLATFORM=offscreen", std::string("ZEL_FAULT_POINT=") + c.point,
                                           "ZEL_FAULT_JOURNAL=" + journal.string()});
        EXPECT_EQ(killed, 128 + SIGKILL) << c.point << "\n" << store.childLog("fault-checkout");
        fired.push_back(c.point);
        const int again = store.runToEnd("fault-checkout", args, 60000, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(again, 0) << c.point << "\n" << store.childLog("fault-checkout");
        const std::string log = testing::readFile(store.logsFolder() / "fault-checkout.log");
        shown += log;
        // Finished with its payments, never reopened to be paid again, and
        // its card settled at once, not left to a later card sale.
        EXPECT_EQ(log.find("excluídos na recuperação"), std::string::npos) << c.point << "\n" << log;
        const std::string agora = testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
        EXPECT_EQ(agora.find("pendente\""), std::string::npos) << c.point << "\n" << agora;
        if (again != 0)
            break;
    }
    EXPECT_EQ(ReadLines(journal), fired);

    db::Connection checkout = db::Connection::open(store.checkout());
    const std::string ledger = SalesEndedOnce(store, checkout, cases.size());
    // Every card of these sales was kept: five confirmed, none undone.
    const auto estados = nlohmann::json::parse(ledger).value("nsus", nlohmann::json::object());
    int confirmados = 0;
    for (const auto &[nsu, estado] : estados.items())
        confirmados += estado == "confirmado";
    EXPECT_EQ(confirmados, 5) << ledger;
    EXPECT_EQ(estados.size(), 5u) << ledger;
    // Each confirmed card's vouchers printed once, wherever its checkout died.
    std::map<std::string, int> vias;
    for (const auto &[nsu, estado] : estados.items())
        if (estado == "confirmado")
            vias[nsu] = ViasDoCartao(store, nsu);
    for (const auto &[nsu, vezes] : vias) {
        EXPECT_GT(vezes, 0) << nsu;
        EXPECT_EQ(vezes, vias.begin()->second) << nsu;
    }
    const std::vector<std::string> concluded = PixConcluidos(store);
    EXPECT_EQ(concluded.size(), 2u) << "one charge per PIX sale, none paid again";
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout, shown)), "");
    // The upload takes each sale once, with its payments.
    EnviaEConfere(store, checkout, bo);
    checkout.close();
    bo.close();
    store.stop();
}

/// Payments the terminal or the bank settled before the checkout died on an
/// open sale are kept by the reopened sale, which is paid only for the rest:
/// a first card confirmed when a second one started, the checkout killed at
/// the second's approval; a PIX concluded for part of the sale, killed once
/// it was booked. Each settled payment ends booked once; the second card,
/// booked nowhere, is undone; no confirmed card without its sale.
TEST(CheckoutKills, SettledPaymentsOfAReopenedSaleAreKeptAndTheRestIsPaid)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto journal = home / "faults.journal";
    struct Caso {
        const char *point;
        std::vector<std::string> items;
        std::vector<std::pair<std::string, std::string>> killed; // the payments of the killed run
        std::pair<std::string, std::string> rest;                // the payment after the restart
    };
    const std::vector<Caso> cases{
        {"tessik.card-approved@2", {"7891000100103"}, {{"4", "1"}, {"4", "restante"}}, {"4", "restante"}},
        {"tessik.pix-booked", {"7891000100202"}, {{"14", "1"}}, {"1", "restante"}},
    };
    std::string shown;
    for (const Caso &c : cases) {
        auto args = SaleArgs(store, c.items, c.killed.front().first, c.killed.front().second);
        for (std::size_t i = 1; i < c.killed.size(); ++i)
            args.insert(args.end(), {"--forma", c.killed[i].first, "--valor", c.killed[i].second});
        // The bank's PIX takes a while even on the fast clock.
        const int killed = store.runToEnd("fault-checkout", args, 180000,
                                          {"QT_QPA_PLATFORM=offscreen", std::string("ZEL_FAULT_POINT=") + c.point,
                                           "ZEL_FAULT_JOURNAL=" + journal.string()});
        EXPECT_EQ(killed, 128 + SIGKILL) << c.point << "\n" << store.childLog("fault-checkout");
        std::string point = c.point;
        const auto fired = ReadLines(journal);
        EXPECT_TRUE(!fired.empty() && fired.back() == point.substr(0, point.find('@')))
            << c.point << "\n" << store.childLog("fault-checkout");
        const int again = store.runToEnd("fault-checkout", SaleArgs(store, c.items, c.rest.first, c.rest.second),
                                         180000, {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(again, 0) << c.point << "\n" << store.childLog("fault-checkout");
        const std::string log = testing::readFile(store.logsFolder() / "fault-checkout.log");
        shown += log;
        EXPECT_NE(log.find("foram mantidos na recuperação"), std::string::npos) << c.point << "\n" << log;
        EXPECT_EQ(log.find("excluídos na recuperação"), std::string::npos) << c.point << "\n" << log;
        if (again != 0)
            break;
    }
    EXPECT_EQ(ReadLines(journal).size(), cases.size());

    db::Connection checkout = db::Connection::open(store.checkout());
    const std::string ledger = SalesEndedOnce(store, checkout, cases.size());
    // The first card and the one paid after the restart confirmed, each
    // booked once; the second, approved as the checkout died, undone.
    const auto estados = nlohmann::json::parse(ledger).value("nsus", nlohmann::json::object());
    int confirmados = 0;
    for (const auto &[nsu, estado] : estados.items())
        confirmados += estado == "confirmado";
    EXPECT_EQ(confirmados, 2) << ledger;
    EXPECT_EQ(estados.size(), 3u) << ledger;
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM LANCAMENTO WHERE NUMERONSU IS NOT NULL AND NUMERONSU <> ''")
                  .getInt(std::size_t{0}), 2);
    const std::vector<std::string> concluded = PixConcluidos(store);
    EXPECT_EQ(concluded.size(), 1u) << "the partial PIX charged once, not again";
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout, shown)), "");
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM LANCAMENTO WHERE ENDTOENDIDPIX IS NOT NULL AND ENDTOENDIDPIX <> ''")
                  .getInt(std::size_t{0}), 1);
    // The upload takes each sale once, with its payments.
    db::Connection bo = db::Connection::open(store.backOffice());
    EnviaEConfere(store, checkout, bo);
    bo.close();
    checkout.close();
    store.stop();
}

/// Random mode over the whole store (scripts/faults.sh --seed S): each
/// sale's checkout dies by chance at its points and is restarted until the
/// sale is finished; the upload goes through a store server and an agent
/// that die by chance as well; then every referee.
TEST(RandomCheckout, SalesEndOnceWhateverDies)
{
    const char *seedText = std::getenv("ZEL_FAULTS_SEED");
    if (!seedText || !*seedText)
        GTEST_SKIP() << "random mode runs by hand: scripts/faults.sh --seed S";
    const std::uint64_t seed = std::strtoull(seedText, nullptr, 10);
    constexpr int kTries = 8; // per step; the last try runs without faults
    int draws = 0;
    testing::TempDir notes{"faults-notes"};
    const auto journal = notes / "journal";
    auto draw = [&](const std::string &prefix) {
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        for (const auto &[key, value] :
             KillAtRandom(prefix, seed * 1000 + static_cast<std::uint64_t>(++draws), 0.3, journal))
            env.push_back(key + "=" + value);
        return env;
    };

    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    db::Connection bo = db::Connection::open(store.backOffice());
    const auto before = Balances(bo);
    struct Venda {
        std::vector<std::string> items;
        std::string forma = "1", valor = "100";
    };
    const std::vector<Venda> vendas{
        {{"7891000100103", "2*", "7891000100202"}},
        {{"7891000100301"}, "4", "restante"},
        {{"7891000100400", "7891000100509"}},
        {{"3*", "7891000100608", "7891000100103"}, "14", "restante"}};
    // The invoice service dies by chance too, and is started again (with a
    // new draw) as soon as it is gone, while the checkout waits.
    const std::vector<std::string> cobrel{store.program("cobrel").string(), "--home", store.cobrelHome().string()};
    int cobrelStarts = 0;
    bool cobrelSemFalhas = false;
    auto startCobrel = [&](bool semFalhas = false) {
        store.stopChild("cobrel");
        cobrelSemFalhas = semFalhas || ++cobrelStarts >= kTries;
        store.startChild("cobrel", cobrel, cobrelSemFalhas ? std::vector<std::string>{} : draw("cobrel."));
        return WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20));
    };
    ASSERT_TRUE(startCobrel());
    EnvironmentVars base;
    for (const std::string &e : store.childEnvironment())
        base.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    for (const Venda &venda : vendas) {
        std::optional<Ending> ending;
        for (int tentativa = 0; !(ending && ending->exitCode == 0) && tentativa < kTries; ++tentativa) {
            // The last try runs without faults, the invoice service too.
            if (tentativa + 1 == kTries && !cobrelSemFalhas)
                ASSERT_TRUE(startCobrel(true));
            EnvironmentVars env = base;
            for (const std::string &e : tentativa + 1 < kTries ? draw("tessik.,tef.")
                                                               : std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"})
                env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
            const auto args = SaleArgs(store, venda.items, venda.forma, venda.valor);
            Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), env,
                       store.logsFolder() / "fault-checkout.log");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            while (!(ending = sale.wait(std::chrono::milliseconds(50))) && std::chrono::steady_clock::now() < end)
                if (!store.childRunning("cobrel"))
                    ASSERT_TRUE(startCobrel(tentativa + 1 == kTries));
            if (!ending)
                ending = sale.stop();
        }
        ASSERT_TRUE(ending && ending->exitCode == 0) << store.childLog("fault-checkout");
    }

    // The upload: the agent and the store server die by chance.
    db::Connection checkout = db::Connection::open(store.checkout());
    auto pendentes = [&] {
        return checkout.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO IS DISTINCT FROM 'T'")
            .getInt(std::size_t{0});
    };
    for (int tentativa = 0; pendentes() > 0 && tentativa < kTries; ++tentativa) {
        const bool ultima = tentativa + 1 == kTries;
        store.stopChild("halvex");
        store.startChild("halvex", {store.program("halvex").string(), "--home", (store.home() / "Halvex").string()},
                         ultima ? std::vector<std::string>{} : draw("halvex."));
        ASSERT_TRUE(WaitFor([&] { return Listening(store.halvexPort()); }, std::chrono::seconds(20)));
        store.runToEnd("lumaro", {store.program("lumaro").string(), "--home", store.checkoutHome().string(),
                                  "--enviar-vendas"},
                       60000, ultima ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"} : draw("lumaro.upload"));
    }
    EXPECT_EQ(pendentes(), 0) << store.childLog("lumaro");

    const auto sales = FinishedSales(checkout);
    EXPECT_EQ(sales.size(), vendas.size());
    EXPECT_EQ(Joined(AuthorisationsHeld(Autorizacoes(store.sefazFolder() / "autorizacoes.journal"), sales)), "");
    EXPECT_EQ(Joined(SalesOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(PaymentsOnceInBackOffice(checkout, bo, testing::DemoStore::kPontoVenda)), "");
    EXPECT_EQ(Joined(StockMovedOnce(checkout, before, Balances(bo))), "");
    const std::string cartoes =
        Joined(CardsSettled(testing::readFile(store.tefFolder() / "fake-tef-gp.ledger"), checkout));
    EXPECT_EQ(cartoes, "");
    if (!cartoes.empty()) {
        // What the checkouts and the manager did, for whoever reads the failure.
        std::cout << testing::readFile(store.logsFolder() / "fault-checkout.log") << "\n--- gerenciador TEF\n"
                  << testing::readFile(store.tefFolder() / "fake-tef-gp.journal") << "\n";
        for (const auto &entry : std::filesystem::recursive_directory_iterator(store.checkoutHome()))
            if (entry.path().extension() == ".txt" || entry.path().extension() == ".log")
                std::cout << "--- " << entry.path() << "\n" << testing::readFile(entry.path()) << "\n";
    }
    const std::vector<std::string> concluded = PixConcluidos(store);
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout,
                                         testing::readFile(store.logsFolder() / "fault-checkout.log"))),
              "");
    checkout.close();
    bo.close();
    store.stop();

    std::cout << "semente " << seed << ", pontos disparados:\n";
    for (const auto &line : ReadLines(journal))
        std::cout << "  " << line << "\n";
}

/// The fake tax authority out of reach or back (fake-sefaz watches the file).
void SefazForaDoAr(const testing::DemoStore &store, bool fora)
{
    const auto arquivo = store.sefazFolder() / "fora-do-ar";
    if (fora)
        testing::writeFile(arquivo, "");
    else
        std::filesystem::remove(arquivo);
    // The fake looks every 50 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

/// The child environment of the store, offscreen, plus `extra`.
EnvironmentVars Ambiente(const testing::DemoStore &store, const std::vector<std::string> &extra = {})
{
    EnvironmentVars env{{"QT_QPA_PLATFORM", "offscreen"}};
    for (const std::string &e : store.childEnvironment())
        env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    for (const std::string &e : extra)
        env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    return env;
}

/// Every log the checkout wrote in its home.
std::string LogsDoCheckout(const testing::DemoStore &store)
{
    std::string text;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(store.checkoutHome()))
        if (entry.path().extension() == ".txt" || entry.path().extension() == ".log")
            text += testing::readFile(entry.path());
    return text;
}

/// The signed notes the invoice service still holds as sent and unanswered.
std::vector<std::string> RegistrosPendentes(const testing::DemoStore &store)
{
    std::vector<std::string> pendentes;
    const auto pasta = store.cobrelHome() / "NFCe" / "Autorizadas";
    if (std::filesystem::exists(pasta))
        for (const auto &entry : std::filesystem::directory_iterator(pasta)) {
            const std::string nome = entry.path().filename().string();
            if (nome.size() > 14 && nome.substr(nome.size() - 14) == ".pendente.json")
                pendentes.push_back(nome);
        }
    return pendentes;
}

/// The number (nNF) an access key carries.
std::string NumeroDaChave(const std::string &chave)
{
    const std::string n = chave.size() == 44 ? chave.substr(25, 9) : std::string();
    const auto primeiro = n.find_first_not_of('0');
    return primeiro == std::string::npos ? std::string() : n.substr(primeiro);
}

// The invoice service dies while the note is at the authority (authorised,
// its answer lost) or kept and not yet sent; the authority is then out of
// reach for longer than the checkout waits for an answer, and back later.
// The sale waits as "sent, answer pending" (the cashier goes on), and once
// the authority is back it settles by itself within a bounded time, no other
// sale rung up: its one authorised note, the protocol in its row, no pending
// record left at the service.
TEST(SefazAguardada, ASaleWhoseNoteMayBeAtTheAuthoritySettlesOnceItAnswersAgain)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto journal = home / "faults.journal";
    const std::vector<std::string> cobrel{store.program("cobrel").string(), "--home", store.cobrelHome().string()};
    std::vector<std::string> fired;
    for (const char *ponto : {"cobrel.answer-received", "cobrel.pending-kept"}) {
        SCOPED_TRACE(ponto);
        store.stopChild("cobrel");
        store.startChild("cobrel", cobrel,
                         {std::string("ZEL_FAULT_POINT=") + ponto, "ZEL_FAULT_JOURNAL=" + journal.string()});
        ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
        const auto saida = home / "logs" / (std::string("fault-checkout-") + ponto + ".log");
        auto args = SaleArgs(store, {"7891000100608"});
        args.insert(args.end(), {"--espera-sefaz", "240"});
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store), saida);
        ASSERT_TRUE(WaitFor([&] { return !store.childRunning("cobrel"); }, std::chrono::seconds(120)));
        fired.push_back(ponto);
        SefazForaDoAr(store, true);
        store.stopChild("cobrel");
        store.startChild("cobrel", cobrel);
        ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
        // The checkout's wait for the answer is over: the sale awaits the
        // authority and the screen is on the next sale.
        ASSERT_TRUE(WaitFor([&] { return testing::readFile(saida).find("vendas aguardando a SEFAZ: 1") != std::string::npos; },
                            std::chrono::seconds(180)))
            << testing::readFile(saida) << LogsDoCheckout(store);
        const std::size_t autorizadas = Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size();
        // Out of reach much longer than the checkout waits for an answer
        // (EsperaNota, 30 s on its clock, which runs ten times faster).
        std::this_thread::sleep_for(std::chrono::seconds(10));
        EXPECT_FALSE(sale.wait(std::chrono::milliseconds(0))) << "the sale was given up:\n" << testing::readFile(saida);
        EXPECT_EQ(RegistrosPendentes(store).size(), 1u) << "its number stays held while the authority cannot say";
        SefazForaDoAr(store, false);
        const auto volta = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor([&] { return testing::readFile(saida).find("vendas ainda aguardando a SEFAZ: 0") != std::string::npos; },
                            std::chrono::seconds(120)))
            << testing::readFile(saida) << LogsDoCheckout(store);
        std::cout << ponto << ": a venda concluiu "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - volta).count()
                  << " ms depois da volta da SEFAZ" << std::endl;
        const auto ending = sale.wait(std::chrono::seconds(30));
        EXPECT_TRUE(ending && ending->exitCode == 0) << testing::readFile(saida);
        // The note the authority holds is the one it authorised: once, either
        // before the kill or after its return.
        EXPECT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(), fired.size());
        EXPECT_EQ(autorizadas, fired.size() - (std::string(ponto) == "cobrel.pending-kept" ? 1 : 0));
    }
    EXPECT_EQ(ReadLines(journal), fired);
    EXPECT_EQ(RegistrosPendentes(store), std::vector<std::string>{});

    db::Connection checkout = db::Connection::open(store.checkout());
    const auto sales = FinishedSales(checkout);
    EXPECT_EQ(sales.size(), 2u);
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0}), 2) << "no other sale rung up";
    const auto autorizacoes = Autorizacoes(store.sefazFolder() / "autorizacoes.journal");
    EXPECT_EQ(Joined(AuthorisationsHeld(autorizacoes, sales)), "");
    for (const auto &a : autorizacoes)
        EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM NFE WHERE CHAVEACESSO = ? AND PROTOCOLO = ? AND STATUSNFE = 1",
                                   {a.key, a.protocol})
                      .getInt(std::size_t{0}),
                  1)
            << a.key;
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    checkout.close();
    store.stop();
}

/// The newest sale of the checkout: finished, with its one authorised note,
/// which is the one the authority holds.
void EsperaVendaComNota(testing::DemoStore &store)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    auto venda = checkout.execute("SELECT FIRST 1 ID, STATUS FROM MOVIMENTO ORDER BY ID DESC");
    ASSERT_FALSE(venda.empty());
    EXPECT_EQ(venda.getString("STATUS"), "F");
    auto nota = checkout.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {venda.getInt("ID")});
    ASSERT_FALSE(nota.empty()) << "the sale ended without its note";
    EXPECT_EQ(nota.getInt("STATUSNFE"), 1);
    EXPECT_FALSE(nota.next());
    EXPECT_EQ(Joined(AuthorisationsHeld(Autorizacoes(store.sefazFolder() / "autorizacoes.journal"),
                                        FinishedSales(checkout))),
              "");
}

// The data disk runs low while the sale screen is open: after the sale went
// to the invoice service (the checkout held there), the disk is left with
// 4 MiB, then with nothing. The answer's attachment, made then, is not
// refused for want of the room a start keeps: the sale ends with its note.
// When the note cannot be written at all, the sale waits, saying why, and
// settles by itself once there is room; never finished without its note.
TEST(DiscoDeDados, AnAuthorisedNoteIsKeptWhenTheDiskRunsLowOrFullAfterTheStart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    testing::SmallDisk disco(store.checkoutHome() / "DADOS");
    if (!disco.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disco.why();
    ASSERT_NO_THROW(StartStore(store));
    // As from a desktop session: the engine's lock folder in the data
    // folder, on the small disk, where the guard looks.
    const auto sessao = home / "sessao";
    std::filesystem::create_directories(sessao);
    ::chmod(sessao.c_str(), 0700);
    const auto enche = store.checkoutHome() / "DADOS" / "enche";
    struct Caso {
        const char *nome;
        std::uint64_t livre;
    };
    for (const Caso &caso : {Caso{"4 MiB livres", 4ull << 20}, Caso{"disco cheio", 0}}) {
        SCOPED_TRACE(caso.nome);
        const auto journal = home / (std::string("faults-") + caso.nome + ".journal");
        const auto saida = home / "logs" / (std::string("fault-checkout-") + caso.nome + ".log");
        auto args = SaleArgs(store, {"7891000100608"});
        args.insert(args.end(), {"--espera-sefaz", "240"});
        EnvironmentVars env = Ambiente(store);
        std::erase_if(env, [](const auto &e) { return e.first == "ZEL_FIREBIRD_ROOT"; });
        env.insert(env.end(), {{"ZEL_FIREBIRD_ROOT", ""}, {"ZEL_FIREBIRD_ROOT_PER_PROCESS", ""},
                               {"XDG_RUNTIME_DIR", sessao.string()}});
        for (const auto &e : StopAt("tessik.nfce-sent", journal))
            env.push_back(e);
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), env, saida);
        ASSERT_TRUE(WaitFor([&] { return !ReadLines(journal).empty(); }, std::chrono::seconds(180)))
            << testing::readFile(saida);
        ASSERT_TRUE(testing::fillDisk(enche, caso.livre));
        ASSERT_LT(testing::freeBytes(enche.parent_path()), caso.livre + (1u << 20));
        ::kill(sale.pid(), SIGCONT);
        // The answer is stored where the database file still has room;
        // where it has none the sale waits, saying why, while the disk is
        // full.
        std::optional<Ending> ending;
        const auto aguardando = [&] {
            return testing::readFile(saida).find("vendas aguardando a SEFAZ: 1") != std::string::npos;
        };
        ASSERT_TRUE(WaitFor([&] { return aguardando() || (ending = sale.wait(std::chrono::milliseconds(0))); },
                            std::chrono::seconds(180)))
            << testing::readFile(saida) << LogsDoCheckout(store);
        if (!ending) {
            EXPECT_NE(testing::readFile(saida).find("não pôde ser gravada"), std::string::npos) << testing::readFile(saida);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            EXPECT_FALSE(sale.wait(std::chrono::milliseconds(0))) << "the sale was given up:\n" << testing::readFile(saida);
        }
        std::cout << caso.nome << ": " << (ending ? "a nota foi gravada" : "a venda aguardou espaço") << std::endl;
        std::filesystem::remove(enche);
        if (!ending)
            ending = sale.wait(std::chrono::seconds(240));
        ASSERT_TRUE(ending) << testing::readFile(saida);
        EXPECT_EQ(ending->exitCode, 0) << testing::readFile(saida) << LogsDoCheckout(store);
        EXPECT_EQ(testing::readFile(saida).find("Falha na emissão da Nota"), std::string::npos) << testing::readFile(saida);
        EsperaVendaComNota(store);
    }
    EXPECT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(), 2u) << "one note per sale";
    store.stop();
}

// The agent stays open on the checkout's data disk while that disk fills:
// between its actions it holds no attachment, so the engine's lock tables
// go with the last one out and the next action's attachment makes them
// again. Asked for an upload and a full load then, it answers an error
// naming the disk and stays up; once there is room, the next upload takes
// the pending sale to the back office.
TEST(DiscoDeDados, TheRunningAgentSaysTheFullDiskAndUploadsOnceThereIsRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    const auto dados = store.checkoutHome() / "DADOS";
    testing::SmallDisk disco(dados);
    if (!disco.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disco.why();
    ASSERT_NO_THROW(StartStore(store));
    // As from a desktop session: the engine's lock folder in the data
    // folder, on the small disk.
    const auto sessao = home / "sessao";
    std::filesystem::create_directories(sessao);
    ::chmod(sessao.c_str(), 0700);
    EnvironmentVars env = Ambiente(store);
    std::erase_if(env, [](const auto &e) { return e.first == "ZEL_FIREBIRD_ROOT"; });
    env.insert(env.end(), {{"ZEL_FIREBIRD_ROOT", ""}, {"ZEL_FIREBIRD_ROOT_PER_PROCESS", ""},
                           {"XDG_RUNTIME_DIR", sessao.string()}});
    const auto lumaro = store.program("lumaro").string();
    const auto saidaAgente = home / "logs" / "fault-agente.log";
    const auto pede = [&](const std::string &acao) {
        const auto saida = home / "logs" / ("fault-lumaro" + acao + ".log");
        Child pedido(lumaro, {"--home", store.checkoutHome().string(), acao}, env, saida);
        const auto fim = pedido.wait(std::chrono::seconds(180));
        return std::make_pair(fim ? fim->exitCode : -1, testing::readFile(saida));
    };
    const auto pendentes = [&] {
        db::Connection checkout = db::Connection::open(store.checkout());
        return checkout
            .execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO IS DISTINCT FROM 'T'")
            .getInt(std::size_t{0});
    };
    {
        Child sale(ZEL_FAULT_CHECKOUT_PROGRAM,
                   [&] {
                       auto args = SaleArgs(store, {"7891000100608"});
                       return std::vector<std::string>(args.begin() + 1, args.end());
                   }(),
                   env, home / "logs" / "fault-checkout.log");
        const auto ending = sale.wait(std::chrono::seconds(180));
        ASSERT_TRUE(ending && ending->exitCode == 0) << testing::readFile(home / "logs" / "fault-checkout.log");
    }
    ASSERT_EQ(pendentes(), 1);
    const auto vendasNoRetaguarda = [&] {
        db::Connection bo = db::Connection::open(store.backOffice());
        return bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0});
    };
    const auto antes = vendasNoRetaguarda();

    Child agente(lumaro, {"--home", store.checkoutHome().string()}, env, saidaAgente);
    const auto socket = home / "run" / "FMTfrmConfigPDV";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socket) || agente.wait(std::chrono::milliseconds(0)); },
                        std::chrono::seconds(120)))
        << testing::readFile(saidaAgente);
    ASSERT_FALSE(agente.wait(std::chrono::milliseconds(0))) << testing::readFile(saidaAgente);
    // Its start is over once it serves an action: a full load, with room.
    {
        const auto [codigo, texto] = pede("--carga-completa");
        ASSERT_EQ(codigo, 0) << texto << testing::readFile(saidaAgente);
    }

    const auto enche = dados / "enche";
    ASSERT_TRUE(testing::fillDisk(enche));
    for (const std::string acao : {"--enviar-vendas", "--carga-completa"}) {
        SCOPED_TRACE(acao);
        const auto [codigo, texto] = pede(acao);
        EXPECT_EQ(codigo, 1) << texto;
        EXPECT_NE(texto.find("O disco de " + dados.string() + " está cheio"), std::string::npos) << texto;
        const auto fim = agente.wait(std::chrono::milliseconds(0));
        ASSERT_FALSE(fim) << "the agent ended (signal " << fim->signal << "):\n" << testing::readFile(saidaAgente);
    }
    EXPECT_EQ(vendasNoRetaguarda(), antes) << "nothing went out";

    std::filesystem::remove(enche);
    const auto [codigo, texto] = pede("--enviar-vendas");
    EXPECT_EQ(codigo, 0) << texto << testing::readFile(saidaAgente);
    EXPECT_FALSE(agente.wait(std::chrono::milliseconds(0))) << testing::readFile(saidaAgente);
    EXPECT_EQ(pendentes(), 0);
    EXPECT_EQ(vendasNoRetaguarda(), antes + 1);
    ::kill(agente.pid(), SIGTERM);
    const auto fim = agente.wait(std::chrono::seconds(60));
    EXPECT_TRUE(fim && fim->exitCode == 0) << testing::readFile(saidaAgente);
    store.stop();
}

// A checkout of this release on the previous release's database (its
// structure without the sale's opening moment, its version recorded by
// the previous updater) refuses at its start with the version message and
// rings up nothing; once the updater brought the database up, it sells.
TEST(VersaoDaEstrutura, TheNewCheckoutOnThePreviousStructureRefusesAtStartUntilTheUpdaterRuns)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto &historico = db::kHistoricoEstrutura;
    const std::string anterior = std::end(historico)[-2].versao;
    int vendas = 0;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        checkout.executeRaw("ALTER TABLE MOVIMENTO DROP DATAHORAABERTURA");
        checkout.execute("INSERT INTO VERSAO (DATA, HORA, VERSAO) VALUES (CURRENT_DATE, CURRENT_TIME, ?)", {anterior});
        EXPECT_EQ(db::structureDigest(checkout), std::end(historico)[-2].digesto) << "not the previous structure";
        vendas = checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0});
    }
    const auto saida = home / "logs" / "fault-checkout-versao.log";
    const auto args = SaleArgs(store, {"7891000100608"});
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store), saida);
        const auto ending = sale.wait(std::chrono::seconds(120));
        ASSERT_TRUE(ending) << testing::readFile(saida);
        EXPECT_NE(ending->exitCode, 0);
    }
    EXPECT_NE(testing::readFile(saida).find("mensagem: Versão da base de dados " + anterior
                                            + " diferente da versão do executável " + db::kVersaoEstrutura
                                            + ". Verifique!"),
              std::string::npos)
        << testing::readFile(saida);
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0}), vendas) << "it sold";
    }

    // The reference this release ships, as the create tool lays it out.
    const auto referencia = home / "referencia";
    const auto criada = testing::runProgram({store.program("zel-create-db").string(), "--home", referencia.string()});
    ASSERT_EQ(criada.exitCode, 0) << criada.output;
    const auto rivoldt = testing::runProgram({store.program("rivoldt").string(), "--home", (home / "rivoldt").string(),
                                              "--source", (referencia / "DADOS" / "$ZELOFF.FDB").string(), "--target",
                                              store.checkoutDatabase().string(), "--yes"});
    ASSERT_EQ(rivoldt.exitCode, 0) << rivoldt.output;
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store), saida);
        const auto ending = sale.wait(std::chrono::seconds(180));
        ASSERT_TRUE(ending) << testing::readFile(saida);
        EXPECT_EQ(ending->exitCode, 0) << testing::readFile(saida);
    }
    EsperaVendaComNota(store);
    store.stop();
}

/// The number of the newest sale of the checkout, and the numbering set so
/// that the next sale takes it again (the last number changed by hand, as
/// the back office may load it).
std::string NumeracaoDeNovo(const testing::DemoStore &store)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    const std::string numero =
        checkout.execute("SELECT FIRST 1 NUMERO FROM MOVIMENTO ORDER BY ID DESC").getString(std::size_t{0});
    checkout.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = ?, ULTIMONUMEROALTERADO = 'T'",
                     {std::to_string(std::stoll(numero) - 1)});
    checkout.close();
    return numero;
}

// The newest sale went out under `novo` and finished with its one note,
// authorised under that number (the refusal's row ended with the
// renumbering), and the authority holds two notes, each a finished sale's.
void EsperaVendaRenumerada(testing::DemoStore &store, const std::string &novo)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    auto venda = checkout.execute("SELECT FIRST 1 ID, NUMERO, STATUS FROM MOVIMENTO ORDER BY ID DESC");
    EXPECT_EQ(venda.getString("NUMERO"), novo);
    EXPECT_EQ(venda.getString("STATUS"), "F");
    auto nota = checkout.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {venda.getInt("ID")});
    ASSERT_FALSE(nota.empty());
    EXPECT_EQ(NumeroDaChave(nota.getString("CHAVEACESSO")), novo);
    EXPECT_EQ(nota.getInt("STATUSNFE"), 1);
    EXPECT_FALSE(nota.next()) << "the refusal ended with the new number";
    const auto autorizacoes = Autorizacoes(store.sefazFolder() / "autorizacoes.journal");
    EXPECT_EQ(autorizacoes.size(), 2u);
    EXPECT_EQ(Joined(AuthorisationsHeld(autorizacoes, FinishedSales(checkout))), "");
}

// The invoice service refuses the sale's number as another sale's (its own
// 539); the checkout gives the sale the next number, commits it and is
// killed before it sends. Restarted, it sends the sale with that number:
// never renumbered again from the old refusal, no number skipped.
TEST(NumeroRecusado, ASaleRenumberedAndKilledBeforeItWentGoesWithItsNewNumber)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    ASSERT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100103"}), 120000, {"QT_QPA_PLATFORM=offscreen"}), 0)
        << store.childLog("fault-checkout");
    const std::string usado = NumeracaoDeNovo(store);
    const std::string novo = std::to_string(std::stoll(usado) + 1);

    const auto journal = home / "faults.journal";
    const auto args = SaleArgs(store, {"7891000100202"});
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()),
                   Ambiente(store, {"ZEL_FAULT_POINT=tessik.renumbered", "ZEL_FAULT_JOURNAL=" + journal.string()}),
                   home / "logs" / "fault-checkout-renumerada.log");
        const auto ending = sale.wait(std::chrono::seconds(180));
        ASSERT_TRUE(ending && ending->killed) << testing::readFile(home / "logs" / "fault-checkout-renumerada.log");
    }
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"tessik.renumbered"});
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store),
                   home / "logs" / "fault-checkout-retomada.log");
        const auto ending = sale.wait(std::chrono::seconds(180));
        EXPECT_TRUE(ending && ending->exitCode == 0) << testing::readFile(home / "logs" / "fault-checkout-retomada.log");
    }

    EsperaVendaRenumerada(store, novo);
    const std::string logs = LogsDoCheckout(store);
    EXPECT_NE(logs.find("o número " + usado + " já foi usado por outra venda"), std::string::npos);
    EXPECT_EQ(logs.find("o número " + novo + " já foi usado"), std::string::npos) << logs;
    store.stop();
}

// The authority holds the sale's number under another key (539) and does not
// know the sale's own key (217): the checkout gives the sale the next number
// and sends it again. The number it leaves is the other note's, authorised:
// the log names it so and never asks to void it.
TEST(NumeroRecusado, TheAuthoritysOwn539GivesTheSaleTheNextNumber)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    ASSERT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100103"}), 120000, {"QT_QPA_PLATFORM=offscreen"}), 0)
        << store.childLog("fault-checkout");
    const std::string usado = NumeracaoDeNovo(store);
    const std::string novo = std::to_string(std::stoll(usado) + 1);
    // The invoice service no longer knows the first note (its home put back
    // from an older copy): only the authority holds the number.
    for (const auto &entry : std::filesystem::directory_iterator(store.cobrelHome() / "NFCe" / "Autorizadas"))
        std::filesystem::remove(entry.path());

    EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100202"}), 180000, {"QT_QPA_PLATFORM=offscreen"}), 0)
        << store.childLog("fault-checkout");
    EsperaVendaRenumerada(store, novo);
    const std::string logs = LogsDoCheckout(store);
    EXPECT_NE(logs.find("a SEFAZ tem o número " + usado + " com outra chave (539), a nota de outra venda"),
              std::string::npos)
        << logs;
    EXPECT_EQ(logs.find("inutilizad"), std::string::npos) << logs;
    store.stop();
}

// The checkout's database put back five sales (a copy taken earlier) with
// the authority up: the next sale's number and the four after it are other
// sales' notes at the invoice service. The sale goes past the highest
// number the service keeps and ends with its own authorised note under a
// free number; the authority holds each number once.
TEST(NumeroRecusado, ARestoreFiveSalesBackEndsWithItsOwnNoteUnderAFreeNumber)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto venda = [&](const std::string &item) {
        return store.runToEnd("fault-checkout", SaleArgs(store, {item}), 180000, {"QT_QPA_PLATFORM=offscreen"});
    };
    ASSERT_EQ(venda("7891000100103"), 0) << store.childLog("fault-checkout");
    const auto copia = home / "ZELOFF-copia.FDB";
    std::filesystem::copy_file(store.checkoutDatabase(), copia);
    for (const char *item : {"7891000100202", "7891000100301", "7891000100400", "7891000100509", "7891000100608"})
        ASSERT_EQ(venda(item), 0) << store.childLog("fault-checkout");
    std::string maior;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        maior = checkout.execute("SELECT MAX(CAST(NUMERO AS INTEGER)) FROM MOVIMENTO").getString(std::size_t{0});
    }
    ASSERT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(), 6u);
    std::filesystem::copy_file(copia, store.checkoutDatabase(), std::filesystem::copy_options::overwrite_existing);

    ASSERT_EQ(venda("7891000100103"), 0) << store.childLog("fault-checkout");
    const std::string livre = std::to_string(std::stoll(maior) + 1);
    db::Connection checkout = db::Connection::open(store.checkout());
    auto nova = checkout.execute("SELECT FIRST 1 ID, NUMERO, STATUS FROM MOVIMENTO ORDER BY ID DESC");
    EXPECT_EQ(nova.getString("NUMERO"), livre);
    EXPECT_EQ(nova.getString("STATUS"), "F");
    auto nota = checkout.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {nova.getInt("ID")});
    ASSERT_FALSE(nota.empty()) << LogsDoCheckout(store);
    EXPECT_EQ(nota.getInt("STATUSNFE"), 1) << LogsDoCheckout(store);
    EXPECT_EQ(NumeroDaChave(nota.getString("CHAVEACESSO")), livre);
    const auto autorizacoes = Autorizacoes(store.sefazFolder() / "autorizacoes.journal");
    EXPECT_EQ(autorizacoes.size(), 7u);
    std::set<std::string> numeros;
    for (const auto &a : autorizacoes)
        EXPECT_TRUE(numeros.insert(NumeroDaChave(a.key)).second) << "number " << NumeroDaChave(a.key) << " twice";
    EXPECT_EQ(Joined(AuthorisationsHeld({autorizacoes.back()}, FinishedSales(checkout))), "");
    checkout.close();
    store.stop();
}

// The bank concludes the PIX that pays the whole sale, its entry (with the
// E2eId) is booked, and the checkout dies before the closing is marked.
// Restarted, it finishes the sale with that payment: the bank holds one
// concluded charge for the sale, booked once, and the customer is never
// asked to pay again.
TEST(CheckoutKills, APixBookedBeforeTheClosingIsChargedOnce)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto journal = home / "faults.journal";
    const auto args = SaleArgs(store, {"7891000100400"}, "14", "restante");
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()),
                   Ambiente(store, {"ZEL_FAULT_POINT=tessik.pix-booked", "ZEL_FAULT_JOURNAL=" + journal.string()}),
                   home / "logs" / "fault-checkout-pix.log");
        const auto ending = sale.wait(std::chrono::seconds(180));
        ASSERT_TRUE(ending && ending->killed) << testing::readFile(home / "logs" / "fault-checkout-pix.log");
    }
    EXPECT_EQ(ReadLines(journal), std::vector<std::string>{"tessik.pix-booked"});
    {
        Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store),
                   home / "logs" / "fault-checkout-pix-retomada.log");
        const auto ending = sale.wait(std::chrono::seconds(180));
        EXPECT_TRUE(ending && ending->exitCode == 0)
            << testing::readFile(home / "logs" / "fault-checkout-pix-retomada.log");
    }
    const std::vector<std::string> concluded = PixConcluidos(store);
    EXPECT_EQ(concluded.size(), 1u) << "one concluded charge for the one sale\n"
                                    << testing::readFile(home / "logs" / "fault-checkout-pix-retomada.log")
                                    << LogsDoCheckout(store);
    db::Connection checkout = db::Connection::open(store.checkout());
    EXPECT_EQ(FinishedSales(checkout).size(), 1u);
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout, "")), "");
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    EXPECT_EQ(Joined(AuthorisationsHeld(Autorizacoes(store.sefazFolder() / "autorizacoes.journal"), FinishedSales(checkout))),
              "");
    checkout.close();
    store.stop();
}

/// `args` of SaleArgs with the supervisor logged in instead of the operator.
std::vector<std::string> ComoSupervisor(std::vector<std::string> args)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--usuario")
            args[i + 1] = testing::DemoStore::kSupervisor;
        else if (args[i] == "--senha")
            args[i + 1] = testing::DemoStore::kSenhaSupervisor;
    }
    return args;
}

/// `args` without their payments (--forma, --valor).
std::vector<std::string> SemPagamentos(const std::vector<std::string> &args)
{
    std::vector<std::string> sem;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--forma" || args[i] == "--valor") && i + 1 < args.size())
            ++i;
        else
            sem.push_back(args[i]);
    }
    return sem;
}

/// The NSUs of the fake TEF manager's ledger in `estado`.
std::vector<std::string> NsusEm(const testing::DemoStore &store, const std::string &estado)
{
    std::vector<std::string> nsus;
    const auto estados = nlohmann::json::parse(testing::readFile(store.tefFolder() / "fake-tef-gp.ledger"))
                             .value("nsus", nlohmann::json::object());
    for (const auto &[nsu, e] : estados.items())
        if (e == estado)
            nsus.push_back(nsu);
    return nsus;
}

/// A plain card sale on a fresh store: how many times one card's vouchers
/// name its NSU in the vouchers file (0 when the sale failed).
int ViasDeUmaVendaNoCartao(testing::DemoStore &store)
{
    const int fim = store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100608"}, "4", "restante"), 120000,
                                   {"QT_QPA_PLATFORM=offscreen"});
    const auto nsus = NsusEm(store, "confirmado");
    EXPECT_EQ(fim, 0) << store.childLog("fault-checkout");
    EXPECT_EQ(nsus.size(), 1u);
    return fim == 0 && nsus.size() == 1 ? ViasDoCartao(store, nsus.front()) : 0;
}

// A card sale whose note awaits the authority (the invoice service died with
// the answer, the authority then out of reach): its card is confirmed and
// its vouchers print while it waits, and not again when it settles.
TEST(SefazAguardada, ACardSaleAwaitingTheAuthorityPrintsItsVouchersOnce)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const int viasPorCartao = ViasDeUmaVendaNoCartao(store);
    ASSERT_GT(viasPorCartao, 0) << testing::readFile(store.vouchersFile());
    const auto simples = NsusEm(store, "confirmado");

    const std::vector<std::string> cobrel{store.program("cobrel").string(), "--home", store.cobrelHome().string()};
    store.stopChild("cobrel");
    store.startChild("cobrel", cobrel,
                     {"ZEL_FAULT_POINT=cobrel.answer-received", "ZEL_FAULT_JOURNAL=" + (home / "faults.journal").string()});
    ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
    const auto saida = home / "logs" / "fault-checkout-cartao-aguardando.log";
    auto args = SaleArgs(store, {"7891000100509"}, "4", "restante");
    args.insert(args.end(), {"--espera-sefaz", "240"});
    Child sale(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store), saida);
    ASSERT_TRUE(WaitFor([&] { return !store.childRunning("cobrel"); }, std::chrono::seconds(120)));
    SefazForaDoAr(store, true);
    store.stopChild("cobrel");
    store.startChild("cobrel", cobrel);
    ASSERT_TRUE(WaitFor([&] { return Listening(store.cobrelPort()); }, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitFor([&] { return testing::readFile(saida).find("vendas aguardando a SEFAZ: 1") != std::string::npos; },
                        std::chrono::seconds(180)))
        << testing::readFile(saida) << LogsDoCheckout(store);
    std::vector<std::string> cartoes;
    for (const std::string &nsu : NsusEm(store, "confirmado"))
        if (nsu != simples.front())
            cartoes.push_back(nsu);
    ASSERT_EQ(cartoes.size(), 1u) << testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
    EXPECT_EQ(ViasDoCartao(store, cartoes.front()), viasPorCartao)
        << "printed while the sale waits\n" << testing::readFile(store.vouchersFile());

    SefazForaDoAr(store, false);
    ASSERT_TRUE(WaitFor([&] { return testing::readFile(saida).find("vendas ainda aguardando a SEFAZ: 0") != std::string::npos; },
                        std::chrono::seconds(120)))
        << testing::readFile(saida) << LogsDoCheckout(store);
    const auto ending = sale.wait(std::chrono::seconds(30));
    EXPECT_TRUE(ending && ending->exitCode == 0) << testing::readFile(saida);
    EXPECT_EQ(ViasDoCartao(store, cartoes.front()), viasPorCartao) << testing::readFile(store.vouchersFile());
    db::Connection checkout = db::Connection::open(store.checkout());
    SalesEndedOnce(store, checkout, 2u);
    checkout.close();
    store.stop();
}

// A card of 5,00 and a PIX of 10,00 booked on a sale of 30,39, the checkout
// killed once the PIX is booked. Restarted, cancelling the sale is refused
// while it holds them; the supervisor cancels the 24,90 item: the 15,00
// kept are above the 5,49 left, and the closing goes back to the sale (no
// change in cash for card or PIX money). Items added, the sale closes
// with them and the rest in cash: the card confirmed once with its voucher
// printed once (as a plain card sale's), the PIX concluded once, each
// payment booked and uploaded once.
TEST(CheckoutKills, KeptCardAndPixAboveAReducedTotalAreNeitherChangeNorDroppedByACancel)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto journal = home / "faults.journal";
    const int viasPorCartao = ViasDeUmaVendaNoCartao(store);
    ASSERT_GT(viasPorCartao, 0) << testing::readFile(store.vouchersFile());

    auto args = SaleArgs(store, {"7891000100103", "7891000100509"}, "4", "5");
    args.insert(args.end(), {"--forma", "14", "--valor", "10"});
    EXPECT_EQ(store.runToEnd("fault-checkout", args, 180000,
                             {"QT_QPA_PLATFORM=offscreen", "ZEL_FAULT_POINT=tessik.pix-booked",
                              "ZEL_FAULT_JOURNAL=" + journal.string()}),
              128 + SIGKILL)
        << store.childLog("fault-checkout");
    ASSERT_EQ(ReadLines(journal), std::vector<std::string>{"tessik.pix-booked"});
    db::Connection checkout = db::Connection::open(store.checkout());
    const int venda = checkout.execute("SELECT MAX(ID) FROM MOVIMENTO").getInt(std::size_t{0});
    const auto pagamentos = [&] {
        return checkout.execute("SELECT COUNT(*), SUM(VALORBAIXADO), MIN(VALORLANCAMENTO) FROM LANCAMENTO"
                                " WHERE MOVIMENTOID = ? AND FORMAPAGAMENTOID > 0",
                                {venda});
    };
    const auto status = [&] {
        return checkout.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {venda}).getString(std::size_t{0});
    };

    // What the checkout printed since the last call (its log grows run after run).
    std::size_t lido = testing::readFile(store.logsFolder() / "fault-checkout.log").size();
    const auto saidaDoCheckout = [&] {
        const std::string tudo = testing::readFile(store.logsFolder() / "fault-checkout.log");
        const std::string nova = tudo.substr(std::min(lido, tudo.size()));
        lido = tudo.size();
        return nova;
    };
    // Cancelling the recovered sale is refused while it holds them.
    auto cancela = SemPagamentos(ComoSupervisor(SaleArgs(store, {"7891000100103", "7891000100509"})));
    cancela.insert(cancela.end(), {"--cancela-venda", "1"});
    EXPECT_EQ(store.runToEnd("fault-checkout", cancela, 120000, {"QT_QPA_PLATFORM=offscreen"}), 1)
        << store.childLog("fault-checkout");
    std::string saida = saidaDoCheckout();
    EXPECT_NE(saida.find("não pode ser cancelada: tem pagamentos já liquidados"), std::string::npos) << saida;
    EXPECT_NE(saida.find("Cartão ("), std::string::npos) << saida;
    EXPECT_EQ(status(), "I");
    EXPECT_EQ(pagamentos().getInt(std::size_t{0}), 2);

    // The 24,90 item cancelled: 5,49 left against 15,00 kept.
    auto reduzida = ComoSupervisor(SaleArgs(store, {"7891000100103", "7891000100509"}, "1", "restante"));
    reduzida.insert(reduzida.end(), {"--cancela-item", "1"});
    EXPECT_EQ(store.runToEnd("fault-checkout", reduzida, 180000, {"QT_QPA_PLATFORM=offscreen"}), 1)
        << store.childLog("fault-checkout");
    saida = saidaDoCheckout();
    EXPECT_NE(saida.find("acima do total da venda (R$ 5,49)"), std::string::npos) << saida;
    EXPECT_NE(saida.find("PIX (PIX) R$ 10,00"), std::string::npos) << saida;
    EXPECT_EQ(saida.find("Confirmar Finalizar Venda?"), std::string::npos) << saida;
    EXPECT_EQ(status(), "I");
    {
        auto p = pagamentos();
        EXPECT_EQ(p.getInt(std::size_t{0}), 2) << "the card and the PIX, no change row";
        EXPECT_DOUBLE_EQ(p.getDouble(std::size_t{1}), 15.0);
        EXPECT_GT(p.getDouble(std::size_t{2}), 0.0);
    }

    // Items added up to more than what was kept: the rest in cash.
    EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100509", "7891000100301"}, "1", "restante"),
                             180000, {"QT_QPA_PLATFORM=offscreen"}),
              0)
        << store.childLog("fault-checkout");
    EXPECT_EQ(status(), "F") << store.childLog("fault-checkout");

    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    const std::string ledger = testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
    EXPECT_EQ(Joined(CardsSettled(ledger, checkout)), "");
    const auto confirmados = NsusEm(store, "confirmado");
    EXPECT_EQ(confirmados.size(), 2u) << ledger;
    for (const std::string &nsu : confirmados)
        EXPECT_EQ(ViasDoCartao(store, nsu), viasPorCartao) << nsu;
    const std::vector<std::string> concluded = PixConcluidos(store);
    EXPECT_EQ(concluded.size(), 1u);
    EXPECT_EQ(Joined(PixChargesAccounted(concluded, checkout, "")), "");
    db::Connection bo = db::Connection::open(store.backOffice());
    EnviaEConfere(store, checkout, bo);
    bo.close();
    checkout.close();
    store.stop();
}

/// The NSU confirmed since `antes` was taken (empty when not exactly one).
std::string NovoNsu(const testing::DemoStore &store, const std::vector<std::string> &antes)
{
    std::vector<std::string> novos;
    for (const std::string &nsu : NsusEm(store, "confirmado"))
        if (std::find(antes.begin(), antes.end(), nsu) == antes.end())
            novos.push_back(nsu);
    return novos.size() == 1 ? novos.front() : std::string();
}

// A card sale killed once its card was confirmed and before its receipt
// printed, its vouchers meanwhile in the vouchers' folder of the home
// (ViasTef): with that folder full, they print at once since they cannot be
// kept; with links put in the names the checkout writes and reads there
// (as another account of a home shared through its group may), nothing is
// written or read through them. Each case's card prints as a plain card
// sale's does, once; the links' targets stay as they were, and a link
// standing for the kept file is never printed: the cashier is told.
TEST(CheckoutKills, AConfirmedCardsVouchersPrintOnceWhateverTheirFolderHolds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const int viasPorCartao = ViasDeUmaVendaNoCartao(store);
    ASSERT_GT(viasPorCartao, 0) << testing::readFile(store.vouchersFile());
    const auto pasta = store.checkoutHome() / "ViasTef";
    std::filesystem::create_directories(pasta);
    const auto journal = home / "faults.journal";
    db::Connection checkout = db::Connection::open(store.checkout());
    const auto proximaVenda = [&] {
        return std::to_string(
            checkout.execute("SELECT GEN_ID(GEN_MOVIMENTO_ID, 0) FROM RDB$DATABASE").getInt(std::size_t{0}) + 1);
    };
    // Files only the checkout's account may write or read, and links to them.
    const auto alvo = home / "so-do-caixa.txt";
    const auto segredo = home / "segredo-do-caixa.txt";
    testing::writeFile(alvo, "alvo intacto\n");
    testing::writeFile(segredo, "SEGREDO-DO-CAIXA\n");
    ::chmod(alvo.c_str(), 0600);
    ::chmod(segredo.c_str(), 0600);

    // Killed with the card confirmed; `entre` acts on the folder between
    // the two runs. Answers what the second run printed to its log.
    const auto vendaMorta = [&](const std::string &item, const std::function<void(const std::string &)> &entre) {
        const std::string id = proximaVenda();
        const auto args = SaleArgs(store, {item}, "4", "restante");
        EXPECT_EQ(store.runToEnd("fault-checkout", args, 120000,
                                 {"QT_QPA_PLATFORM=offscreen", "ZEL_FAULT_POINT=tessik.cards-confirmed",
                                  "ZEL_FAULT_JOURNAL=" + journal.string()}),
                  128 + SIGKILL)
            << store.childLog("fault-checkout");
        if (entre)
            entre(id);
        EXPECT_EQ(store.runToEnd("fault-checkout", args, 120000, {"QT_QPA_PLATFORM=offscreen"}), 0)
            << store.childLog("fault-checkout");
        return testing::readFile(store.logsFolder() / "fault-checkout.log");
    };

    {
        SCOPED_TRACE("pasta cheia");
        testing::SmallDisk disco(pasta, "1m");
        if (!disco.mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here: " << disco.why();
        ASSERT_TRUE(testing::fillDisk(pasta / "enche", 0));
        const auto antes = NsusEm(store, "confirmado");
        vendaMorta("7891000100202", {});
        const std::string nsu = NovoNsu(store, antes);
        ASSERT_FALSE(nsu.empty()) << testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
        EXPECT_EQ(ViasDoCartao(store, nsu), viasPorCartao) << testing::readFile(store.vouchersFile());
        std::filesystem::remove(pasta / "enche");
    }
    {
        SCOPED_TRACE("links plantados antes da venda");
        const auto antes = NsusEm(store, "confirmado");
        const std::string id = proximaVenda();
        std::filesystem::create_symlink(alvo, pasta / (id + ".tmp"));
        std::filesystem::create_symlink(segredo, pasta / (id + ".txt"));
        vendaMorta("7891000100301", {});
        const std::string nsu = NovoNsu(store, antes);
        ASSERT_FALSE(nsu.empty());
        EXPECT_EQ(ViasDoCartao(store, nsu), viasPorCartao) << testing::readFile(store.vouchersFile());
        std::error_code ec;
        std::filesystem::remove(pasta / (id + ".tmp"), ec);
    }
    {
        SCOPED_TRACE("link no lugar do arquivo guardado");
        const std::string saida = vendaMorta("7891000100400", [&](const std::string &id) {
            std::filesystem::remove(pasta / (id + ".txt"));
            std::filesystem::create_symlink(segredo, pasta / (id + ".txt"));
        });
        EXPECT_NE(saida.find("não puderam ser lidos"), std::string::npos) << saida;
    }
    EXPECT_EQ(testing::readFile(alvo), "alvo intacto\n");
    EXPECT_EQ(testing::readFile(segredo), "SEGREDO-DO-CAIXA\n");
    EXPECT_EQ(testing::readFile(store.vouchersFile()).find("SEGREDO-DO-CAIXA"), std::string::npos)
        << testing::readFile(store.vouchersFile());
    SalesEndedOnce(store, checkout, 4u);
    checkout.close();
    store.stop();
}

// A card sale whose checkout dies once the TEF manager took the card's
// confirmation: on the payment screen as the vouchers come back from the
// TEF, and in the resumed sale as its kept card is confirmed (the first run
// killed as the closing was marked); each by kill -9 and by a power cut of
// the vouchers' folder, and once more after the vouchers printed, the sale
// not finished. The manager gives a confirmed card's vouchers no more: each
// case's card prints them as a plain card sale does, exactly once.
TEST(CheckoutKills, ACardConfirmedJustBeforeACrashPrintsItsVouchersOnce)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const int viasPorCartao = ViasDeUmaVendaNoCartao(store);
    ASSERT_GT(viasPorCartao, 0) << testing::readFile(store.vouchersFile());
    // Watched by the power cut from before the run: the checkout's own
    // folder of kept vouchers.
    const auto pasta = store.checkoutHome() / "ViasTef";
    std::filesystem::create_directories(pasta);
    const auto journal = home / "faults.journal";

    struct Caso {
        std::vector<std::string> pontos; // each run dies at the next one
        bool corte;                      // the last death is also a power cut
        const char *item;
    };
    const std::vector<Caso> casos{
        {{"tessik.vouchers-taken"}, false, "7891000100103"},
        {{"tessik.vouchers-taken"}, true, "7891000100202"},
        {{"tessik.closing-marked", "tessik.resume-vouchers-taken"}, false, "7891000100301"},
        {{"tessik.closing-marked", "tessik.resume-vouchers-taken"}, true, "7891000100400"},
        {{"tessik.vouchers-printed"}, true, "7891000100509"},
    };
    std::vector<std::string> disparados;
    for (const Caso &c : casos) {
        const std::string nome = c.pontos.back() + (c.corte ? " + corte de energia" : " (kill -9)");
        SCOPED_TRACE(nome);
        const auto antes = NsusEm(store, "confirmado");
        const auto args = SaleArgs(store, {c.item}, "4", "restante");
        for (std::size_t i = 0; i < c.pontos.size(); ++i) {
            const bool corta = c.corte && i + 1 == c.pontos.size();
            std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "ZEL_FAULT_POINT=" + c.pontos[i],
                                         "ZEL_FAULT_JOURNAL=" + journal.string()};
            if (corta)
                for (std::string &e : PowerCutKeptTexts(pasta))
                    env.push_back(std::move(e));
            EXPECT_EQ(store.runToEnd("fault-checkout", args, 120000, env), 128 + SIGKILL)
                << store.childLog("fault-checkout");
            disparados.push_back(c.pontos[i]);
            if (corta)
                std::cout << nome << ": " << PowerCut(pasta) << "\n";
        }
        EXPECT_EQ(store.runToEnd("fault-checkout", args, 120000, {"QT_QPA_PLATFORM=offscreen"}), 0)
            << store.childLog("fault-checkout");
        const std::string nsu = NovoNsu(store, antes);
        ASSERT_FALSE(nsu.empty()) << testing::readFile(store.tefFolder() / "fake-tef-gp.ledger");
        EXPECT_EQ(ViasDoCartao(store, nsu), viasPorCartao) << testing::readFile(store.vouchersFile());
        // Nothing left to print again at a later start.
        EXPECT_TRUE(std::filesystem::is_empty(pasta)) << nome;
    }
    EXPECT_EQ(ReadLines(journal), disparados);
    db::Connection checkout = db::Connection::open(store.checkout());
    SalesEndedOnce(store, checkout, casos.size() + 1);
    checkout.close();
    store.stop();
}

/// The store with its checkout's folder shared with the store's group of
/// two shifts' accounts (the store's home passable to others, not
/// readable): the other shift may rename, remove and plant in it.
struct LojaDoGrupo {
    std::optional<testing::GroupOfTwo> turnos;
    testing::TempDir home{"faults-store"};
    std::optional<testing::DemoStore> store;
    std::filesystem::path caixa;

    /// `comandos` run by the other shift's account in the checkout's folder.
    testing::RunResult comoOutroTurno(const std::string &comandos) const
    {
        return testing::runProgram(
            testing::runAsAccount(turnos->second().name(), {"/bin/sh", "-c", "cd '" + caixa.string() + "' && " + comandos}));
    }
};

/// Skips the test when this machine lends no accounts for the shifts;
/// otherwise starts the store and shares the checkout's folder.
void AbreLojaDoGrupo(LojaDoGrupo &loja)
{
    if (const std::string why = testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    loja.turnos.emplace();
    if (!loja.turnos->unavailable().empty())
        GTEST_SKIP() << loja.turnos->unavailable();
    loja.store.emplace(testing::DemoStoreOptions{loja.home.path()});
    ASSERT_NO_THROW(StartStore(*loja.store));
    loja.caixa = loja.store->checkoutHome();
    ::chmod(loja.home.path().c_str(), 0711);
    ASSERT_EQ(testing::runProgram({"chgrp", "-R", loja.turnos->group().name(), loja.caixa.string()}).exitCode, 0);
    ::chmod(loja.caixa.c_str(), 02770);
}

/// Each of the store's `vendas` sales ended once with its authorised note;
/// the store stopped.
void VendasComNota(testing::DemoStore &store, std::size_t vendas)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    SalesEndedOnce(store, checkout, vendas);
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM NFE WHERE STATUSNFE = 1").getInt(std::size_t{0}),
              static_cast<int>(vendas));
    checkout.close();
    store.stop();
}

// The checkout's folder shared with the store's group: the other shift's
// account swaps the receipts folder for one of its own and plants links
// where the voucher printer's port and the cash drawer write, each to a
// file of the checkout's account it may not write; then a FIFO at the
// drawer. Each sale ends with its note, neither file is touched, nothing
// holds the checkout, and the cashier is told the printer or the drawer
// could not be reached.
TEST(PortasDoCaixa, WhatTheOtherShiftPlantsAtThePortsIsNeverWrittenNorHoldsTheSale)
{
    LojaDoGrupo loja;
    ASSERT_NO_FATAL_FAILURE(AbreLojaDoGrupo(loja));
    if (IsSkipped())
        return;
    testing::DemoStore &store = *loja.store;
    const auto &home = loja.home.path();
    const auto &caixa = loja.caixa;
    const auto alvoVias = home / "vias-do-caixa.txt";
    const auto alvoGaveta = home / "gaveta-do-caixa.txt";
    testing::writeFile(alvoVias, "vias intactas\n");
    testing::writeFile(alvoGaveta, "gaveta intacta\n");
    ::chmod(alvoVias.c_str(), 0600);
    ::chmod(alvoGaveta.c_str(), 0600);
    const auto comoOutroTurno = [&](const std::string &comandos) {
        const auto r = loja.comoOutroTurno(comandos);
        EXPECT_EQ(r.exitCode, 0) << comandos << "\n" << r.output;
    };
    comoOutroTurno("mv PDF PDF.antiga && mkdir PDF && ln -s '" + alvoVias.string() +
                   "' PDF/comprovantes-tef.txt && rm -f gaveta && ln -s '" + alvoGaveta.string() + "' gaveta");
    const auto venda = [&](const std::string &item, const std::string &forma) {
        return store.runToEnd("fault-checkout", SaleArgs(store, {item}, forma, forma == "1" ? "100" : "restante"),
                              120000, {"QT_QPA_PLATFORM=offscreen"});
    };
    const std::string gaveta = "mensagem: Não foi possível abrir a gaveta de dinheiro:\r\n" + caixa.string() + "/gaveta: ";
    {
        SCOPED_TRACE("links no lugar da porta das vias e da gaveta");
        EXPECT_EQ(venda("7891000100202", "4"), 0) << store.childLog("fault-checkout");
        const std::string saida = store.childLog("fault-checkout");
        EXPECT_NE(saida.find("mensagem: A impressão da venda falhou:\r\nComprovante do TEF não impresso: Erro ao abrir a "
                             "porta " + store.vouchersFile().string() + ": é um link; não é aberto."),
                  std::string::npos)
            << saida;
        EXPECT_NE(saida.find(gaveta + "é um link; não é aberto."), std::string::npos) << saida;
    }
    comoOutroTurno("rm gaveta && mkfifo -m 666 gaveta");
    {
        SCOPED_TRACE("FIFO no lugar da gaveta");
        EXPECT_EQ(venda("7891000100301", "1"), 0) << store.childLog("fault-checkout");
        const std::string saida = store.childLog("fault-checkout");
        EXPECT_NE(saida.find(gaveta + "não é um arquivo comum nem um dispositivo; não é aberto."), std::string::npos)
            << saida;
    }
    EXPECT_EQ(testing::readFile(alvoVias), "vias intactas\n");
    EXPECT_EQ(testing::readFile(alvoGaveta), "gaveta intacta\n");
    VendasComNota(store, 2);
}

// The cash drawer named by the udev link of its printer's serial port, in
// a folder only root may write (as /dev/serial/by-id is), the link to a
// pseudo-terminal the test holds: a cash sale opens it through the link
// and the pulse reaches the device. The same link in the checkout's folder
// shared with its group is refused and the cashier told; nothing reaches
// the device. Each sale ends with its note.
TEST(PortasDoCaixa, TheDrawerOnAUdevLinkOpensAndTheSameLinkInTheSharedFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes a folder only root may write";
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    int mestre = -1, escravo = -1;
    char dispositivo[256] = {};
    ASSERT_EQ(::openpty(&mestre, &escravo, dispositivo, nullptr, nullptr), 0);
    termios cru{};
    ASSERT_EQ(::tcgetattr(escravo, &cru), 0);
    ::cfmakeraw(&cru);
    ASSERT_EQ(::tcsetattr(escravo, TCSANOW, &cru), 0);
    ::fcntl(mestre, F_SETFL, ::fcntl(mestre, F_GETFL) | O_NONBLOCK);
    const auto recebido = [&] {
        std::string bytes;
        char buf[256];
        for (ssize_t n; (n = ::read(mestre, buf, sizeof buf)) > 0;)
            bytes.append(buf, static_cast<std::size_t>(n));
        return bytes;
    };
    const auto porId = home / "dev" / "serial" / "by-id";
    std::filesystem::create_directories(porId);
    for (const auto &p : {home / "dev", home / "dev" / "serial", porId})
        ::chmod(p.c_str(), 0755);
    const auto caixa = store.checkoutHome();
    const auto porta = porId / "usb-Impressora_Termica_01-if00-port0";
    const auto noCaixa = caixa / "gaveta-usb";
    std::filesystem::create_symlink(dispositivo, porta);
    std::filesystem::create_symlink(dispositivo, noCaixa);
    ::chmod(caixa.c_str(), 02770);
    struct Caso {
        std::filesystem::path gaveta;
        const char *item;
        bool abre;
    };
    for (const Caso &c : {Caso{porta, "7891000100202", true}, Caso{noCaixa, "7891000100301", false}}) {
        SCOPED_TRACE(c.gaveta.string());
        {
            db::Connection checkout = db::Connection::open(store.checkout());
            checkout.execute("UPDATE PONTOVENDA SET IMPRESSORAPADRAO = ?", {c.gaveta.string()});
            checkout.close();
        }
        EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {c.item}), 120000, {"QT_QPA_PLATFORM=offscreen"}), 0)
            << store.childLog("fault-checkout");
        const std::string saida = store.childLog("fault-checkout");
        const std::string pulso = recebido();
        if (c.abre) {
            EXPECT_EQ(saida.find("gaveta de dinheiro"), std::string::npos) << saida;
            EXPECT_NE(pulso.find(std::string("\x1Bp\0", 3)), std::string::npos) << ::testing::PrintToString(pulso);
        } else {
            EXPECT_NE(saida.find("mensagem: Não foi possível abrir a gaveta de dinheiro:\r\n" + noCaixa.string() +
                                 ": é um link; não é aberto."),
                      std::string::npos)
                << saida;
            EXPECT_EQ(pulso, "");
        }
    }
    ::close(escravo);
    ::close(mestre);
    db::Connection checkout = db::Connection::open(store.checkout());
    EXPECT_EQ(FinishedSales(checkout).size(), 2u);
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM NFE WHERE STATUSNFE = 1").getInt(std::size_t{0}), 2);
    checkout.close();
    store.stop();
}

// The checkout's folder shared with the store's group: the other shift
// renames the receipts' folder PDF/ and the PIX records' Pix/ and puts in
// their place links to a private folder of the checkout's account. A card
// sale and a sale paid first by PIX: nothing is written, made or changed in
// the private folder (its names, mode and times as they were), the cashier
// is told the voucher printer and the PIX record could not be reached, and
// each sale ends with its note, the PIX's share paid in cash.
TEST(PortasDoCaixa, AFolderTheOtherShiftSwapsForALinkIsNeverEnteredNorChanged)
{
    LojaDoGrupo loja;
    ASSERT_NO_FATAL_FAILURE(AbreLojaDoGrupo(loja));
    if (IsSkipped())
        return;
    testing::DemoStore &store = *loja.store;
    const auto &caixa = loja.caixa;
    const auto privada = loja.home.path() / "privada-do-caixa";
    std::filesystem::create_directory(privada);
    ::chmod(privada.c_str(), 0700);
    testing::writeFile(privada / "segredo.txt", "segredo\n");
    ::chmod((privada / "segredo.txt").c_str(), 0600);
    struct stat antes {};
    ASSERT_EQ(::stat(privada.c_str(), &antes), 0);
    const auto r = loja.comoOutroTurno("mv PDF PDF.antiga && ln -s '" + privada.string() +
                                       "' PDF && { [ ! -e Pix ] || mv Pix Pix.antiga; } && ln -s '" +
                                       privada.string() + "' Pix");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    {
        SCOPED_TRACE("venda no cartão: o comprovante e o recibo");
        EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100202"}, "4", "restante"), 120000,
                                 {"QT_QPA_PLATFORM=offscreen"}),
                  0)
            << store.childLog("fault-checkout");
        const std::string saida = store.childLog("fault-checkout");
        EXPECT_NE(saida.find("Comprovante do TEF não impresso: Erro ao abrir a porta " + (caixa / "PDF").string() +
                             ": é um link; não é aberto."),
                  std::string::npos)
            << saida;
    }
    {
        SCOPED_TRACE("venda no PIX: o registro da cobrança");
        std::vector<std::string> args = SaleArgs(store, {"7891000100301"}, "14", "10");
        for (const char *a : {"--forma", "1", "--valor", "restante"})
            args.push_back(a);
        EXPECT_EQ(store.runToEnd("fault-checkout", args, 240000, {"QT_QPA_PLATFORM=offscreen"}), 0)
            << store.childLog("fault-checkout");
        const std::string saida = store.childLog("fault-checkout");
        EXPECT_NE(saida.find("mensagem: Erro ao registrar a cobrança via PIX!"), std::string::npos) << saida;
        EXPECT_NE(saida.find((caixa / "Pix").string() + ": é um link; não é aberto."), std::string::npos) << saida;
    }
    std::vector<std::string> nomes;
    for (const auto &e : std::filesystem::directory_iterator(privada))
        nomes.push_back(e.path().filename().string());
    EXPECT_EQ(nomes, std::vector<std::string>{"segredo.txt"});
    EXPECT_EQ(testing::readFile(privada / "segredo.txt"), "segredo\n");
    struct stat depois {};
    ASSERT_EQ(::stat(privada.c_str(), &depois), 0);
    EXPECT_EQ(depois.st_mode & 07777, 0700u);
    EXPECT_EQ(depois.st_gid, antes.st_gid);
    EXPECT_EQ(depois.st_mtim.tv_sec, antes.st_mtim.tv_sec);
    EXPECT_EQ(depois.st_mtim.tv_nsec, antes.st_mtim.tv_nsec);
    EXPECT_EQ(depois.st_ctim.tv_nsec, antes.st_ctim.tv_nsec);
    VendasComNota(store, 2);
}

// The checkout killed as it went to book a PIX the bank had concluded for
// 10,00 of a 24,90 sale. Restarted, the PIX counts towards the open sale,
// whose recovery keeps it and asks only the 14,90 left: the bank took one
// charge of 10,00 and one of 14,90, the sale holds each once, and so does
// the upload.
TEST(CheckoutKills, APixConcludedBeforeItWasBookedCountsTowardsItsSale)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto journal = home / "faults.journal";
    EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100103"}, "14", "10"), 180000,
                             {"QT_QPA_PLATFORM=offscreen", "ZEL_FAULT_POINT=tessik.pix-reserving",
                              "ZEL_FAULT_JOURNAL=" + journal.string()}),
              128 + SIGKILL)
        << store.childLog("fault-checkout");
    ASSERT_EQ(ReadLines(journal), std::vector<std::string>{"tessik.pix-reserving"});
    EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100103"}, "14", "restante"), 180000,
                             {"QT_QPA_PLATFORM=offscreen"}),
              0)
        << store.childLog("fault-checkout");
    const std::string log = testing::readFile(store.logsFolder() / "fault-checkout.log");
    EXPECT_NE(log.find("foram mantidos na recuperação"), std::string::npos) << log;
    EXPECT_EQ(log.find("sem lançamento na venda"), std::string::npos) << log;

    // The bank's ledger: one charge of 10,00 and one of the rest.
    std::vector<long long> cobrados;
    for (const std::string &linha : ReadLines(store.pixFolder() / "concluidas.journal"))
        cobrados.push_back(std::llround(std::stod(linha.substr(linha.rfind(' ') + 1)) * 100));
    std::sort(cobrados.begin(), cobrados.end());
    EXPECT_EQ(cobrados, (std::vector<long long>{1000, 1490}));

    db::Connection checkout = db::Connection::open(store.checkout());
    EXPECT_EQ(FinishedSales(checkout).size(), 1u);
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    auto pix = checkout.execute("SELECT COUNT(*), SUM(VALORBAIXADO) FROM LANCAMENTO"
                                " WHERE ENDTOENDIDPIX IS NOT NULL AND ENDTOENDIDPIX <> ''");
    EXPECT_EQ(pix.getInt(std::size_t{0}), 2);
    EXPECT_NEAR(pix.getDouble(std::size_t{1}), 24.90, 0.001);
    // Both in the sale's cash session, as the payment screen books them.
    EXPECT_EQ(checkout
                  .execute("SELECT COUNT(*) FROM LANCAMENTO L JOIN MOVIMENTO M ON M.ID = L.MOVIMENTOID"
                           " WHERE L.ENDTOENDIDPIX <> '' AND L.SESSAOCAIXAID = M.SESSAOCAIXAID AND L.CONTACAIXAID > 0")
                  .getInt(std::size_t{0}),
              2);
    EXPECT_EQ(Joined(PixChargesAccounted(PixConcluidos(store), checkout, "")), "");
    db::Connection bo = db::Connection::open(store.backOffice());
    EnviaEConfere(store, checkout, bo);
    bo.close();
    checkout.close();
    store.stop();
}

/// The txid of the one PIX charge the checkout's record holds ("" for none
/// or many).
std::string CobrancaRegistrada(const testing::DemoStore &store)
{
    std::vector<std::string> txids;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(store.checkoutHome() / "Pix", ec))
        if (e.path().extension() == ".cob")
            txids.push_back(e.path().stem().string());
    return txids.size() == 1 ? txids.front() : std::string();
}

/// The customer pays charge `txid` with the code on the phone: the fake
/// bank's word ("paga", "ja-paga", "recusada", "desconhecida"; "" when it
/// did not answer).
std::string PagaPeloCelular(const testing::DemoStore &store, const std::string &txid)
{
    const auto pasta = store.pixFolder() / "pagador";
    testing::writeFile(pasta / txid, "");
    std::string resposta;
    WaitFor([&] {
        for (const char *r : {"paga", "ja-paga", "recusada", "desconhecida"})
            if (std::filesystem::exists(pasta / (txid + "." + r)))
                return !(resposta = r).empty();
        return false;
    }, std::chrono::seconds(60));
    return resposta;
}

/// A sale of 14 (10 of it by PIX) killed with its charge on the screen (the
/// run named `nome`): `txid` is the charge the checkout's record keeps.
void MortoComPixNaTela(testing::DemoStore &store, const std::filesystem::path &home, const std::string &nome,
                       std::string &txid)
{
    const auto journal = home / ("faults-" + nome + ".journal");
    EXPECT_EQ(store.runToEnd("fault-checkout", SaleArgs(store, {"7891000100103"}, "14", "10"), 180000,
                             {"QT_QPA_PLATFORM=offscreen", "ZEL_FAULT_POINT=tessik.pix-shown",
                              "ZEL_FAULT_JOURNAL=" + journal.string()}),
              128 + SIGKILL)
        << store.childLog("fault-checkout");
    ASSERT_EQ(ReadLines(journal), std::vector<std::string>{"tessik.pix-shown"});
    txid = CobrancaRegistrada(store);
    ASSERT_FALSE(txid.empty());
}

/// Charge `txid` booked on one entry of `valor` when `valor` > 0, on none
/// otherwise.
void ConfereLancamentoDoPix(db::Connection &checkout, const std::string &txid, double valor)
{
    auto pix = checkout.execute("SELECT COUNT(*), COALESCE(SUM(VALORBAIXADO), 0) FROM LANCAMENTO"
                                " WHERE IDTRANSACAOPIX = ?",
                                {txid});
    EXPECT_EQ(pix.getInt(std::size_t{0}), valor > 0 ? 1 : 0);
    EXPECT_NEAR(pix.getDouble(std::size_t{1}), valor, 0.001);
}

/// The bank's ledger holds only the charges `pagas`, each on its sale or in
/// what the cashier was shown (`mostrado`); `vendas` sales finished, each
/// paid once.
void ConfereOsPixDoBanco(const testing::DemoStore &store, db::Connection &checkout, std::vector<std::string> pagas,
                         int vendas, const std::string &mostrado)
{
    std::vector<std::string> concluidas = PixConcluidos(store);
    std::sort(concluidas.begin(), concluidas.end());
    std::sort(pagas.begin(), pagas.end());
    EXPECT_EQ(concluidas, pagas);
    EXPECT_EQ(FinishedSales(checkout).size(), static_cast<std::size_t>(vendas));
    EXPECT_EQ(Joined(SalesPaidOnce(checkout)), "");
    EXPECT_EQ(Joined(PixChargesAccounted(concluidas, checkout, mostrado)), "");
}

// A PIX charge shown (its QR code on the screen) when the checkout is
// killed, the charge still live at the bank. At the restart the sale is
// recovered; before its payment screen takes the cash, the charge is asked
// at the bank: paid by the customer after the restart, it is booked on the
// sale and only the rest is taken; not paid, it is ended at the bank and a
// later payment of the old code is refused; paid between the question and
// the end, the end is refused and the payment booked. Each time the cashier
// is told which, and no charge the bank concluded is left on no sale.
TEST(CheckoutKills, APixLeftOnScreenByACrashIsBookedOnItsSaleOrEndedAtTheBank)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    // The bank concludes a charge only when the customer pays it.
    std::filesystem::create_directories(store.pixFolder() / "pagador");
    // The statements of the checkouts run from here, with their plans.
    testing::PlanLog planos;
    struct Caso {
        const char *nome;
        const char *parada;     // where the restarted checkout stops while the customer pays; "" pays nothing
        const char *resposta;   // the bank's word to the payment
        const char *aviso;      // what the cashier is told
        double pix;             // the PIX money the sale keeps
    };
    const Caso casos[] = {
        {"pago depois do reinício", "tessik.pix-left-watched", "paga", "pendente lançado na venda", 10.0},
        {"não pago", "", "recusada", "pendente encerrada no banco!", 0.0},
        {"pago antes do encerramento", "tessik.pix-left-ending", "paga", "pendente lançado na venda", 10.0},
    };
    std::vector<std::string> pagas;
    int vendas = 0;
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        std::string txid;
        ASSERT_NO_FATAL_FAILURE(MortoComPixNaTela(store, home.path(), caso.nome, txid));

        const auto saida = home / "logs" / (std::string("fault-checkout-") + caso.nome + ".log");
        const auto args = SaleArgs(store, {"7891000100103"}, "1", "restante");
        const auto parada = home / (std::string("parada-") + caso.nome + ".journal");
        EnvironmentVars env = Ambiente(store);
        if (*caso.parada)
            for (const auto &e : StopAt(caso.parada, parada))
                env.push_back(e);
        Child venda(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), env, saida);
        // The customer pays while the checkout stands at its stop, or, with
        // none (or a sale that ended without reaching it), once the sale
        // was paid in cash: the old code still on the phone.
        std::optional<Ending> fim;
        bool parado = false;
        if (*caso.parada)
            ASSERT_TRUE(WaitFor([&] { return (parado = !ReadLines(parada).empty()) ||
                                             (fim = venda.wait(std::chrono::milliseconds(0))); },
                                std::chrono::seconds(180)))
                << testing::readFile(saida);
        EXPECT_TRUE(parado || !*caso.parada) << "the sale was paid without asking the bank about its charge";
        if (parado) {
            EXPECT_EQ(PagaPeloCelular(store, txid), caso.resposta);
            ::kill(venda.pid(), SIGCONT);
        }
        if (!fim)
            fim = venda.wait(std::chrono::seconds(240));
        ASSERT_TRUE(fim) << testing::readFile(saida);
        EXPECT_EQ(fim->exitCode, 0) << testing::readFile(saida) << LogsDoCheckout(store);
        if (!parado)
            EXPECT_EQ(PagaPeloCelular(store, txid), caso.resposta) << "the old code paid after the sale";
        if (std::string(caso.resposta) == "paga")
            pagas.push_back(txid);
        const std::string texto = testing::readFile(saida);
        EXPECT_NE(texto.find(caso.aviso), std::string::npos) << texto;
        EXPECT_EQ(texto.find("sem lançamento na venda"), std::string::npos) << texto;
        EXPECT_EQ(CobrancaRegistrada(store), "") << "the charge left the record";
        ++vendas;

        db::Connection checkout = db::Connection::open(store.checkout());
        ConfereLancamentoDoPix(checkout, txid, caso.pix);
        checkout.close();
    }
    // The bank's ledger holds only the charges paid, each booked once.
    db::Connection checkout = db::Connection::open(store.checkout());
    ConfereOsPixDoBanco(store, checkout, pagas, vendas, "");
    // The look-ups of a charge's entry (the harness's own counts aside).
    if (db::planRecordingBuilt()) {
        EXPECT_TRUE(planos.Saw("MOVIMENTOID = ? AND IDTRANSACAOPIX = ?")) << "the charge's entry was looked for";
        for (const std::string &s : planos.FullReads(testing::CheckoutGrowingTables()))
            if (s.find("IDTRANSACAOPIX = ?") != std::string::npos)
                ADD_FAILURE() << "reads a growing table whole:\n" << s;
    }
    db::Connection bo = db::Connection::open(store.backOffice());
    EnviaEConfere(store, checkout, bo);
    bo.close();
    checkout.close();
    store.stop();
}

/// The fake bank out of reach of the checkout or back (fake-bank-pix
/// watches the file); the payer's phone still reaches it.
void BancoForaDoAr(const testing::DemoStore &store, bool fora)
{
    const auto arquivo = store.pixFolder() / "fora-do-ar";
    if (fora)
        testing::writeFile(arquivo, "");
    else
        std::filesystem::remove(arquivo);
    // The fake looks every 20 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// A PIX charge shown when the checkout is killed; restarted, the supervisor
// cancels the sale (Esc) and the next customer pays in cash. The charge is
// ended at the bank as the sale is cancelled; with the bank out of reach
// the sale is cancelled all the same, the till serves the next customer,
// and the charge is ended once the bank answers again, while the checkout
// runs. A customer who pays the old code before it could be ended is shown
// to the cashier at once (the cancelled sale and the amount), not at the
// next start; one who pays it just before the cancel keeps the sale, which
// is then finished with that PIX and the rest. No charge the bank
// concluded is left unbooked and unshown.
TEST(CheckoutKills, ASaleCancelledWithAPixLeftOnScreenEndsItsChargeOrShowsItsPaymentAtOnce)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    std::filesystem::create_directories(store.pixFolder() / "pagador");
    struct Caso {
        const char *nome;
        bool bancoFora;          // out of the checkout's reach from the restart until the next sale is paid
        const char *parada;      // where the cancelling checkout stops while the customer pays; ""
        bool pagaComBancoFora;   // the customer pays while the checkout cannot reach the bank
        const char *resposta;    // the bank's word to the customer's payment
        bool cancelada;          // the sale ends cancelled
        std::vector<std::string> avisos;  // what the cashier is told
    };
    const Caso casos[] = {
        {"banco fora, encerrada quando volta", true, "", false, "recusada", true,
         {"Cobrança PIX pendente não encerrada no banco!", "A venda é cancelada"}},
        {"banco fora, paga antes de voltar", true, "", true, "paga", true,
         {"A venda é cancelada", "Pagamento PIX recebido de uma venda cancelada!\r\nVenda: C", "Valor: R$ 10,00"}},
        {"banco no ar", false, "", false, "recusada", true, {"Cobrança PIX pendente encerrada no banco!"}},
        {"banco no ar, paga antes do encerramento", false, "tessik.pix-left-ending", false, "paga", false,
         {"Pagamento PIX pendente lançado na venda!", "não pode ser cancelada"}},
    };
    std::vector<std::string> pagas;
    std::string mostrado;
    int finalizadas = 0;
    // A run's output, "" before it wrote any.
    const auto le = [](const std::filesystem::path &arquivo) {
        return std::filesystem::exists(arquivo) ? testing::readFile(arquivo) : std::string();
    };
    for (const Caso &caso : casos) {
        SCOPED_TRACE(caso.nome);
        const std::string nome = caso.nome;
        std::string txid;
        ASSERT_NO_FATAL_FAILURE(MortoComPixNaTela(store, home.path(), nome, txid));
        int idVenda = 0;
        {
            db::Connection checkout = db::Connection::open(store.checkout());
            idVenda = checkout.execute("SELECT MAX(ID) FROM MOVIMENTO WHERE STATUS = 'I'").getInt(std::size_t{0});
        }
        if (caso.bancoFora)
            BancoForaDoAr(store, true);

        // The restart; the supervisor cancels the recovered sale.
        const auto saidaCancela = home / "logs" / ("fault-checkout-cancela-" + nome + ".log");
        auto args = SemPagamentos(ComoSupervisor(SaleArgs(store, {"7891000100103"})));
        args.insert(args.end(), {"--cancela-venda", "1"});
        const auto parada = home / ("parada-" + nome + ".journal");
        EnvironmentVars env = Ambiente(store);
        if (*caso.parada)
            for (const auto &e : StopAt(caso.parada, parada))
                env.push_back(e);
        {
            Child cancela(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), env, saidaCancela);
            std::optional<Ending> fim;
            if (*caso.parada) {
                bool parado = false;
                ASSERT_TRUE(WaitFor([&] { return (parado = !ReadLines(parada).empty()) ||
                                                 (fim = cancela.wait(std::chrono::milliseconds(0))); },
                                    std::chrono::seconds(180)))
                    << le(saidaCancela);
                ASSERT_TRUE(parado) << "the sale was cancelled without ending its charge\n"
                                    << le(saidaCancela);
                EXPECT_EQ(PagaPeloCelular(store, txid), caso.resposta);
                pagas.push_back(txid);
                ::kill(cancela.pid(), SIGCONT);
            }
            if (!fim)
                fim = cancela.wait(std::chrono::seconds(240));
            ASSERT_TRUE(fim) << le(saidaCancela);
            EXPECT_EQ(fim->exitCode, caso.cancelada ? 0 : 1) << le(saidaCancela);
        }
        EXPECT_EQ(CobrancaRegistrada(store), caso.bancoFora ? txid : "") << le(saidaCancela);

        // The next customer pays in cash (or, the sale kept, the rest of
        // it); the screen stays while a cancelled sale's charge is watched.
        const auto saidaVenda = home / "logs" / ("fault-checkout-venda-" + nome + ".log");
        args = SaleArgs(store, {"7891000100103"}, "1", "restante");
        args.insert(args.end(), {"--espera-pix", "240"});
        {
            Child venda(args.front(), std::vector<std::string>(args.begin() + 1, args.end()), Ambiente(store),
                        saidaVenda);
            std::optional<Ending> fim;
            ASSERT_TRUE(WaitFor([&] { return le(saidaVenda).find("cobranças PIX vigiadas: ") != std::string::npos ||
                                             (fim = venda.wait(std::chrono::milliseconds(0))); },
                                std::chrono::seconds(240)))
                << le(saidaVenda);
            ASSERT_FALSE(fim) << le(saidaVenda);
            if (caso.pagaComBancoFora) {
                EXPECT_EQ(PagaPeloCelular(store, txid), caso.resposta);
                pagas.push_back(txid);
            }
            if (caso.bancoFora)
                BancoForaDoAr(store, false);
            fim = venda.wait(std::chrono::seconds(300));
            ASSERT_TRUE(fim) << le(saidaVenda);
            EXPECT_EQ(fim->exitCode, 0) << le(saidaVenda) << LogsDoCheckout(store);
        }
        ++finalizadas;
        const std::string texto = le(saidaCancela) + le(saidaVenda);
        mostrado += texto;
        EXPECT_NE(texto.find("cobranças PIX ainda vigiadas: 0"), std::string::npos) << texto;
        EXPECT_EQ(CobrancaRegistrada(store), "") << "the charge left the record";
        for (const std::string &aviso : caso.avisos)
            EXPECT_NE(texto.find(aviso), std::string::npos) << aviso << "\n" << texto;
        // Shown while the customer is there, never left for a start.
        EXPECT_EQ(texto.find("sem lançamento na venda"), std::string::npos) << texto;
        if (!caso.pagaComBancoFora && !*caso.parada)
            EXPECT_EQ(PagaPeloCelular(store, txid), caso.resposta) << "the old code paid after the cancel";

        db::Connection checkout = db::Connection::open(store.checkout());
        EXPECT_EQ(Trim(checkout.execute("SELECT STATUS FROM MOVIMENTO WHERE ID = ?", {idVenda}).getString(std::size_t{0})),
                  caso.cancelada ? "C" : "F");
        ConfereLancamentoDoPix(checkout, txid, caso.cancelada ? 0.0 : 10.0);
        checkout.close();
    }
    // The bank's ledger holds only the charges paid: each on its sale or
    // shown to the cashier.
    db::Connection checkout = db::Connection::open(store.checkout());
    ConfereOsPixDoBanco(store, checkout, pagas, finalizadas, mostrado);
    db::Connection bo = db::Connection::open(store.backOffice());
    EnviaEConfere(store, checkout, bo);
    bo.close();
    checkout.close();
    store.stop();
}

/// `de` copied over `para`, which is emptied first (a folder put back).
void PoeDeVolta(const std::filesystem::path &de, const std::filesystem::path &para)
{
    std::filesystem::remove_all(para);
    std::filesystem::copy(de, para, std::filesystem::copy_options::recursive);
}

// The checkout's database and the invoice service's notes are copied
// together (as the README's backups list them); two sales are sold and
// uploaded; both are put back, and a new sale is sold: it has the first lost
// sale's id and number, and so its key, which the authority (refusing a key
// or a number it already holds, as the real one does) holds for that other
// note. The new sale ends with its own authorised note under a fresh number
// and key, and the upload stores it in the back office as a new sale, the
// lost ones left as they were.
TEST(CopiaRestaurada, ASaleAfterTheCheckoutAndItsNotesArePutBackGetsItsOwnNoteAndReachesTheBackOffice)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    const auto venda = [&](const std::string &item) {
        return store.runToEnd("fault-checkout", SaleArgs(store, {item}), 180000, {"QT_QPA_PLATFORM=offscreen"});
    };
    ASSERT_EQ(venda("7891000100103"), 0) << store.childLog("fault-checkout");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");

    const auto copia = home / "copia";
    std::filesystem::create_directories(copia);
    std::filesystem::copy_file(store.checkoutDatabase(), copia / "ZELOFF.FDB");
    std::filesystem::copy(store.cobrelHome() / "NFCe", copia / "NFCe", std::filesystem::copy_options::recursive);

    for (const char *item : {"7891000100202", "7891000100301"})
        ASSERT_EQ(venda(item), 0) << store.childLog("fault-checkout");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    struct Perdida {
        int id;
        std::string numero, chave;
    };
    std::vector<Perdida> perdidas;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto rows = checkout.execute("SELECT FIRST 2 M.ID, M.NUMERO, N.CHAVEACESSO FROM MOVIMENTO M"
                                     " JOIN NFE N ON N.MOVIMENTOID = M.ID ORDER BY M.ID DESC");
        for (bool mais = !rows.empty(); mais; mais = rows.next())
            perdidas.insert(perdidas.begin(), {rows.getInt(0), rows.getString(1), rows.getString(2)});
    }
    ASSERT_EQ(perdidas.size(), 2u);
    int vendasNaRetaguarda = 0;
    {
        db::Connection bo = db::Connection::open(store.backOffice());
        vendasNaRetaguarda = bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0});
    }
    ASSERT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(), 3u);

    // Both put back to the copy.
    store.stopChild("cobrel");
    std::filesystem::copy_file(copia / "ZELOFF.FDB", store.checkoutDatabase(),
                               std::filesystem::copy_options::overwrite_existing);
    PoeDeVolta(copia / "NFCe", store.cobrelHome() / "NFCe");
    store.restartService("cobrel");

    ASSERT_EQ(venda("7891000100400"), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(store.childLog("fault-checkout").find("Falha na emissão da Nota"), std::string::npos)
        << store.childLog("fault-checkout") << LogsDoCheckout(store);
    std::string chave;
    int id = 0;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto nova = checkout.execute("SELECT FIRST 1 ID, NUMERO, STATUS FROM MOVIMENTO ORDER BY ID DESC");
        id = nova.getInt("ID");
        EXPECT_EQ(id, perdidas[0].id) << "the new sale has the first lost sale's id";
        EXPECT_EQ(nova.getString("STATUS"), "F");
        auto nota = checkout.execute("SELECT CHAVEACESSO, STATUSNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
        ASSERT_FALSE(nota.empty()) << LogsDoCheckout(store);
        chave = nota.getString("CHAVEACESSO");
        EXPECT_EQ(nota.getInt("STATUSNFE"), 1) << LogsDoCheckout(store);
        EXPECT_FALSE(nota.next()) << "one note, the refusals ended with the new numbers";
        EXPECT_EQ(NumeroDaChave(chave), nova.getString("NUMERO"));
        for (const Perdida &p : perdidas) {
            EXPECT_NE(chave, p.chave);
            EXPECT_GT(std::stoll(NumeroDaChave(chave)), std::stoll(p.numero)) << "a fresh number";
        }
    }
    const auto autorizacoes = Autorizacoes(store.sefazFolder() / "autorizacoes.journal");
    EXPECT_EQ(autorizacoes.size(), 4u);
    EXPECT_TRUE(!autorizacoes.empty() && autorizacoes.back().key == chave);
    EXPECT_EQ(RegistrosPendentes(store), std::vector<std::string>{}) << "no refused note kept as sent";

    // The upload: the id is another sale's in the back office, so the agent
    // moves the sale past it, and the next upload stores it.
    std::string envios;
    const auto integrada = [&] {
        db::Connection checkout = db::Connection::open(store.checkout());
        return checkout.execute("SELECT INTEGRADO FROM MOVIMENTO WHERE ID = ?", {id}).getString(std::size_t{0}) == "T";
    };
    for (int vez = 0; vez < 3 && !integrada(); ++vez) {
        store.runLumaro({"--enviar-vendas"});
        envios += store.childLog("lumaro");
    }
    db::Connection bo = db::Connection::open(store.backOffice());
    EXPECT_EQ(envios.find("já estava"), std::string::npos) << envios;
    EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), vendasNaRetaguarda + 1) << envios;
    EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV WHERE CHAVEACESSO = ?", {chave}).getInt(std::size_t{0}), 1);
    for (const Perdida &p : perdidas)
        EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV WHERE CHAVEACESSO = ?", {p.chave}).getInt(std::size_t{0}), 1);
    bo.close();
    db::Connection checkout = db::Connection::open(store.checkout());
    EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE INTEGRADO = 'T'").getInt(std::size_t{0}),
              checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0}));
    checkout.close();
    store.stop();
}

/// The checkout's database and the invoice service's folders (`NFCe`,
/// `Docs`) as they are now, copied into `copia`; the checkout is closed.
void CopiaCaixaENotas(testing::DemoStore &store, const std::filesystem::path &copia)
{
    std::filesystem::create_directories(copia);
    std::filesystem::copy_file(store.checkoutDatabase(), copia / "ZELOFF.FDB");
    for (const char *pasta : {"NFCe", "Docs"})
        if (std::filesystem::exists(store.cobrelHome() / pasta))
            std::filesystem::copy(store.cobrelHome() / pasta, copia / pasta, std::filesystem::copy_options::recursive);
}

/// The copy put back over the checkout and the invoice service, and the
/// full load run as the README says before the first sale (unless
/// `semCarga`).
void PoeCaixaENotasDeVolta(testing::DemoStore &store, const std::filesystem::path &copia, bool semCarga = false)
{
    store.stopChild("cobrel");
    std::filesystem::copy_file(copia / "ZELOFF.FDB", store.checkoutDatabase(),
                               std::filesystem::copy_options::overwrite_existing);
    for (const char *pasta : {"NFCe", "Docs"})
        if (std::filesystem::exists(copia / pasta))
            PoeDeVolta(copia / pasta, store.cobrelHome() / pasta);
    store.restartService("cobrel");
    if (!semCarga)
        ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
}

/// The newest sale: finished with its one note authorised under its own
/// number (not an offline one); answers that number.
long long VendaAutorizada(testing::DemoStore &store)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    auto venda = checkout.execute("SELECT FIRST 1 ID, NUMERO, STATUS FROM MOVIMENTO ORDER BY ID DESC");
    EXPECT_EQ(venda.getString("STATUS"), "F");
    auto nota = checkout.execute("SELECT CHAVEACESSO, STATUSNFE, TIPOEMISSAO FROM NFE WHERE MOVIMENTOID = ?",
                                 {venda.getInt("ID")});
    if (nota.empty()) {
        ADD_FAILURE() << "the sale ended without its note\n" << LogsDoCheckout(store);
        return 0;
    }
    EXPECT_EQ(nota.getInt("STATUSNFE"), 1) << LogsDoCheckout(store);
    EXPECT_NE(nota.getInt("TIPOEMISSAO"), 8);
    EXPECT_EQ(NumeroDaChave(nota.getString("CHAVEACESSO")), venda.getString("NUMERO"));
    EXPECT_FALSE(nota.next()) << "one note";
    return std::stoll(venda.getString("NUMERO"));
}

/// Uploads until every sale of the checkout is in the back office (a sale
/// under a lost one's id goes once the agent moved it); answers the agent's
/// logs.
std::string EnviaTudo(testing::DemoStore &store)
{
    std::string envios;
    const auto pendentes = [&] {
        db::Connection checkout = db::Connection::open(store.checkout());
        return checkout.execute("SELECT COUNT(*) FROM MOVIMENTO WHERE STATUS = 'F' AND INTEGRADO = 'F'")
            .getInt(std::size_t{0});
    };
    for (int vez = 0; vez < 4 && pendentes() > 0; ++vez) {
        store.runLumaro({"--enviar-vendas"});
        envios += store.childLog("lumaro");
    }
    return envios;
}

/// The numbers of the series the back office holds for more than one sale.
std::string NumerosRepetidosNaRetaguarda(testing::DemoStore &store)
{
    db::Connection bo = db::Connection::open(store.backOffice());
    auto rows = bo.execute("SELECT SERIE, NUMEROMOV, COUNT(*) FROM TMOV GROUP BY SERIE, NUMEROMOV HAVING COUNT(*) > 1");
    std::string repetidos;
    for (bool mais = !rows.empty(); mais; mais = rows.next())
        repetidos += rows.getString(0) + "/" + rows.getString(1) + " x" + std::to_string(rows.getInt(2)) + "\n";
    return repetidos;
}

/// One sale sold and uploaded, the checkout and its notes copied to
/// `copia`, then `perdidas` more sold and uploaded (the sales the copy
/// lacks): answers the last one's number.
long long VendasQueACopiaNaoTem(testing::DemoStore &store, const std::function<int()> &venda, int perdidas,
                                const std::filesystem::path &copia)
{
    EXPECT_EQ(venda(), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    CopiaCaixaENotas(store, copia);
    for (int i = 0; i < perdidas; ++i)
        EXPECT_EQ(venda(), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    return VendaAutorizada(store);
}

const char *const kItensDaLoja[] = {"7891000100103", "7891000100202", "7891000100301", "7891000100400",
                                    "7891000100608"};

/// A sale of the store's items, paid in cash; a new sale's item each time.
std::function<int()> VendaDaLoja(testing::DemoStore &store, int &item)
{
    return [&store, &item] {
        return store.runToEnd("fault-checkout", SaleArgs(store, {kItensDaLoja[item++ % 5]}), 180000,
                              {"QT_QPA_PLATFORM=offscreen"});
    };
}

// The checkout's database and the invoice service's notes (`NFCe`, `Docs`)
// copied together; more sales sold and uploaded than one renumbering after
// another would pass; both put back and the full load run as the README
// says. The authority refuses a number or key it already holds, as the real
// one does. Each new sale gets its own authorised note at the first number
// the series has free, the one after the lost sales' last; the log asks to
// void none of them, and the back office holds every number once.
class CopiaComNotas : public ::testing::TestWithParam<int> {};

TEST_P(CopiaComNotas, EachNewSaleGetsItsNoteAtTheSeriesFirstFreeNumber)
{
    const int perdidas = GetParam();
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    int item = 0;
    const auto venda = [&] {
        const int codigo = store.runToEnd("fault-checkout", SaleArgs(store, {kItensDaLoja[item++ % 5]}), 180000,
                                          {"QT_QPA_PLATFORM=offscreen"});
        EXPECT_EQ(store.childLog("fault-checkout").find("Falha na emissão da Nota"), std::string::npos)
            << store.childLog("fault-checkout");
        return codigo;
    };
    const long long ultimaPerdida = VendasQueACopiaNaoTem(store, venda, perdidas, home / "copia");
    ASSERT_FALSE(::testing::Test::HasFailure());

    PoeCaixaENotasDeVolta(store, home / "copia");
    for (long long esperado : {ultimaPerdida + 1, ultimaPerdida + 2}) {
        SCOPED_TRACE(esperado);
        ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
        EXPECT_EQ(VendaAutorizada(store), esperado) << LogsDoCheckout(store);
    }
    EXPECT_EQ(LogsDoCheckout(store).find("inutilizado"), std::string::npos) << LogsDoCheckout(store);
    EXPECT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(),
              static_cast<std::size_t>(perdidas + 3));
    const std::string envios = EnviaTudo(store);
    EXPECT_EQ(NumerosRepetidosNaRetaguarda(store), "") << envios;
    db::Connection bo = db::Connection::open(store.backOffice());
    EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), perdidas + 3) << envios;
    bo.close();
    store.stop();
}

INSTANTIATE_TEST_SUITE_P(VendasPerdidas, CopiaComNotas, ::testing::Values(5, 9));

// The same put back without the full load: the next sale meets the lost
// sales' numbers at the authority one after another, each refusal naming
// the other note under that number, and goes on to the first free number
// with its own note, the log asking to void none; uploaded, the back office
// holds each number once. The full load run later changes nothing of it:
// the sale after it follows.
TEST(CopiaRestaurada, WithoutTheFullLoadTheNextSaleGoesPastTheLostNumbersToItsOwnNote)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    int item = 0;
    const auto venda = VendaDaLoja(store, item);
    const long long ultimaPerdida = VendasQueACopiaNaoTem(store, venda, 5, home / "copia");
    ASSERT_FALSE(::testing::Test::HasFailure());

    PoeCaixaENotasDeVolta(store, home / "copia", true);
    ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(store.childLog("fault-checkout").find("Falha na emissão da Nota"), std::string::npos)
        << store.childLog("fault-checkout");
    EXPECT_EQ(VendaAutorizada(store), ultimaPerdida + 1) << LogsDoCheckout(store);
    const std::string logs = LogsDoCheckout(store);
    EXPECT_EQ(logs.find("finalizada sem nota"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("inutilizad"), std::string::npos) << logs;

    const std::string envios = EnviaTudo(store);
    EXPECT_EQ(envios.find("da série já é de outra venda na retaguarda"), std::string::npos) << envios;
    EXPECT_EQ(NumerosRepetidosNaRetaguarda(store), "") << envios;
    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(VendaAutorizada(store), ultimaPerdida + 2) << LogsDoCheckout(store);
    store.stop();
}

// A sale issued offline while the authority is out of reach, and uploaded:
// its note is only in the back office, whose software sends it to the
// authority later. The checkout and its notes put back from before it and
// the full load run, the next sale gets its own authorised note under
// another number, and the back office holds each number once.
TEST(CopiaRestaurada, ANoteIssuedOfflineAndHeldOnlyByTheBackOfficeKeepsItsNumber)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    const auto venda = [&](const std::string &item) {
        return store.runToEnd("fault-checkout", SaleArgs(store, {item}), 180000, {"QT_QPA_PLATFORM=offscreen"});
    };
    ASSERT_EQ(venda("7891000100103"), 0) << store.childLog("fault-checkout");
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    CopiaCaixaENotas(store, home / "copia");

    SefazForaDoAr(store, true);
    ASSERT_EQ(venda("7891000100202"), 0) << store.childLog("fault-checkout");
    SefazForaDoAr(store, false);
    std::string contingencia;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto nota = checkout.execute("SELECT FIRST 1 M.NUMERO, N.TIPOEMISSAO, N.STATUSNFE FROM MOVIMENTO M"
                                     " JOIN NFE N ON N.MOVIMENTOID = M.ID ORDER BY M.ID DESC");
        ASSERT_FALSE(nota.empty()) << LogsDoCheckout(store);
        ASSERT_EQ(nota.getInt("TIPOEMISSAO"), 8) << LogsDoCheckout(store);
        contingencia = nota.getString("NUMERO");
    }
    ASSERT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");

    PoeCaixaENotasDeVolta(store, home / "copia");
    // A second full load before the sale (the agent may run one itself).
    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    ASSERT_EQ(venda("7891000100301"), 0) << store.childLog("fault-checkout");
    EXPECT_EQ(VendaAutorizada(store), std::stoll(contingencia) + 1) << LogsDoCheckout(store);
    const std::string envios = EnviaTudo(store);
    EXPECT_EQ(NumerosRepetidosNaRetaguarda(store), "") << envios;
    db::Connection bo = db::Connection::open(store.backOffice());
    EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), 3) << envios;
    bo.close();
    store.stop();
}

/// The number of the checkout's newest sale.
long long NumeroDaUltimaVenda(testing::DemoStore &store)
{
    db::Connection checkout = db::Connection::open(store.checkout());
    return std::stoll(
        checkout.execute("SELECT FIRST 1 NUMERO FROM MOVIMENTO ORDER BY ID DESC").getString(std::size_t{0}));
}

/// `perdidas` sales sold, the last one issued offline (the authority out of
/// reach), so that only the back office holds its number; all uploaded.
/// Answers the last one's number.
long long VendasComContingencia(testing::DemoStore &store, const std::function<int()> &venda, int perdidas)
{
    for (int i = 0; i + 1 < perdidas; ++i)
        EXPECT_EQ(venda(), 0) << store.childLog("fault-checkout");
    SefazForaDoAr(store, true);
    EXPECT_EQ(venda(), 0) << store.childLog("fault-checkout");
    SefazForaDoAr(store, false);
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto nota = checkout.execute("SELECT FIRST 1 N.TIPOEMISSAO FROM MOVIMENTO M JOIN NFE N ON N.MOVIMENTOID = M.ID"
                                     " ORDER BY M.ID DESC");
        EXPECT_TRUE(!nota.empty() && nota.getInt(std::size_t{0}) == 8) << LogsDoCheckout(store);
    }
    EXPECT_EQ(store.runLumaro({"--enviar-vendas"}), 0) << store.childLog("lumaro");
    return NumeroDaUltimaVenda(store);
}

/// After a put-back and the full load: two sales, each with its own note
/// authorised under the numbers after `ultimo`; uploaded, the back office
/// holds each number once and `naRetaguarda` sales in all.
void DuasVendasDepoisDe(testing::DemoStore &store, const std::function<int()> &venda, long long ultimo,
                        int naRetaguarda)
{
    for (long long esperado : {ultimo + 1, ultimo + 2}) {
        SCOPED_TRACE(esperado);
        ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
        EXPECT_EQ(store.childLog("fault-checkout").find("Falha na emissão da Nota"), std::string::npos)
            << store.childLog("fault-checkout");
        EXPECT_EQ(VendaAutorizada(store), esperado) << LogsDoCheckout(store);
    }
    EXPECT_EQ(LogsDoCheckout(store).find("finalizada sem nota"), std::string::npos) << LogsDoCheckout(store);
    const std::string envios = EnviaTudo(store);
    EXPECT_EQ(envios.find("já é de outra venda na retaguarda"), std::string::npos) << envios;
    EXPECT_EQ(NumerosRepetidosNaRetaguarda(store), "") << envios;
    db::Connection bo = db::Connection::open(store.backOffice());
    EXPECT_EQ(bo.execute("SELECT COUNT(*) FROM TMOV").getInt(std::size_t{0}), naRetaguarda) << envios;
}

// The checkout's database and the invoice service's notes copied on the day
// the checkout was installed, after its first full load and before its
// first sale (no sale of the series in the copy); then sales sold and
// uploaded, the last one issued offline, held by the back office alone.
// Both put back and the full load run: the next sales take the numbers
// after the back office's last, each with its own authorised note.
class CopiaDoPrimeiroDia : public ::testing::TestWithParam<int> {};

TEST_P(CopiaDoPrimeiroDia, TheNextSalesFollowTheBackOfficesLastNumberWithTheirOwnNotes)
{
    const int perdidas = GetParam();
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    CopiaCaixaENotas(store, home / "copia");
    int item = 0;
    const auto venda = VendaDaLoja(store, item);
    const long long ultima = VendasComContingencia(store, venda, perdidas);
    ASSERT_FALSE(::testing::Test::HasFailure());

    PoeCaixaENotasDeVolta(store, home / "copia");
    DuasVendasDepoisDe(store, venda, ultima, perdidas + 2);
    store.stop();
}

INSTANTIATE_TEST_SUITE_P(VendasPerdidas, CopiaDoPrimeiroDia, ::testing::Values(5, 50));

// A PC that replaces a broken one: a new database, pointed at the store
// server and its point of sale (the README's checkout steps 5 and 6) and
// a new invoice service's folder. Its first full load brings the series'
// last number, and its first sales take the numbers after it, each with its
// own note, past the broken PC's last one, issued offline.
TEST(CopiaRestaurada, ANewPcInABrokenOnesPlaceGivesItsFirstSalesTheirOwnNotes)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    int item = 0;
    const auto venda = VendaDaLoja(store, item);
    const long long ultima = VendasComContingencia(store, venda, 4);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The new PC: nothing of the broken one's database or notes.
    store.stopChild("cobrel");
    for (const char *arquivo : {"ZELOFF.FDB", "ZELOFF.FDB.key", "ZELOFF.pronto"})
        std::filesystem::remove(store.checkoutHome() / "DADOS" / arquivo);
    for (const char *pasta : {"NFCe", "Docs"})
        std::filesystem::remove_all(store.cobrelHome() / pasta);
    ASSERT_NO_THROW(store.prepare());
    store.restartService("cobrel");
    ASSERT_EQ(store.runLumaro({"--carga-completa"}, 180000), 0) << store.childLog("lumaro");
    DuasVendasDepoisDe(store, venda, ultima, 4 + 2);
    store.stop();
}

// A copy holding a sale put back over lost sales of which ten reached the
// back office and the rest never did (the store link was down): the
// authority holds their numbers past the back office's last. After the
// full load the next sale goes from number to number the authority holds
// for those notes until it gets its own, and the sale after it follows.
class VendasNuncaEnviadas : public ::testing::TestWithParam<int> {};

TEST_P(VendasNuncaEnviadas, TheNextSaleGoesPastEveryNumberTheAuthorityHoldsToItsOwnNote)
{
    const int naoEnviadas = GetParam();
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    int item = 0;
    const auto venda = VendaDaLoja(store, item);
    VendasQueACopiaNaoTem(store, venda, 10, home / "copia");
    for (int i = 0; i < naoEnviadas; ++i)
        ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
    const long long ultima = NumeroDaUltimaVenda(store);
    ASSERT_FALSE(::testing::Test::HasFailure());

    PoeCaixaENotasDeVolta(store, home / "copia");
    DuasVendasDepoisDe(store, venda, ultima, 11 + 2);
    EXPECT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(),
              static_cast<std::size_t>(11 + naoEnviadas + 2));
    store.stop();
}

INSTANTIATE_TEST_SUITE_P(VendasPerdidas, VendasNuncaEnviadas, ::testing::Values(5, 50));

// The same put-back and full load, then a pre-sale first (the point of sale
// switched to pre-sales, as F6 stores it) and NFC-e sales after it: the
// pre-sale numbers its own series, and the NFC-e series' loaded number
// holds until an NFC-e sale is numbered.
TEST(CopiaRestaurada, APreSaleFirstLeavesTheLoadedNfceNumberToTheNextNfceSale)
{
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStoreRefusingDuplicates(store));
    int item = 0;
    const auto venda = VendaDaLoja(store, item);
    const long long ultima = VendasQueACopiaNaoTem(store, venda, 5, home / "copia");
    ASSERT_FALSE(::testing::Test::HasFailure());

    PoeCaixaENotasDeVolta(store, home / "copia");
    const auto modo = [&](const char *fiscal) {
        db::Connection checkout = db::Connection::open(store.checkout());
        checkout.execute("UPDATE PONTOVENDA SET FISCAL = ? WHERE CODIGO = ?",
                         {std::string(fiscal), std::string(testing::DemoStore::kPontoVenda)});
    };
    modo("F");
    ASSERT_EQ(venda(), 0) << store.childLog("fault-checkout");
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto pre = checkout.execute("SELECT FIRST 1 SERIE, STATUS FROM MOVIMENTO ORDER BY ID DESC");
        EXPECT_EQ(pre.getString("SERIE"), "2");
        EXPECT_EQ(pre.getString("STATUS"), "F");
    }
    modo("T");
    DuasVendasDepoisDe(store, venda, ultima, 6 + 1 + 2);
    store.stop();
}

/// A certificate made by anybody with the store's name and CNPJ (no CA of
/// the authority's behind it), as its PFX with the store's password.
std::string CertificadoAlheio(const std::filesystem::path &pasta)
{
    const auto &certs = testing::testCertificates();
    const auto pem = pasta / "alheio.pem", chave = pasta / "alheio.key", pfx = pasta / "alheio.pfx";
    const auto feito = testing::runProgram(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", chave.string(), "-out", pem.string(),
         "-days", "365", "-subj", "/C=BR/O=ICP-Brasil/OU=Teste/CN=" + certs.storeName + ":" + certs.cnpj, "-addext",
         "subjectAltName=otherName:2.16.76.1.3.3;OCTETSTRING:" + certs.cnpj, "-addext",
         "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment"});
    EXPECT_EQ(feito.exitCode, 0) << feito.output;
    const auto exportado = testing::runProgram({"openssl", "pkcs12", "-export", "-inkey", chave.string(), "-in",
                                                pem.string(), "-out", pfx.string(), "-passout",
                                                "pass:" + certs.password, "-keypbe", "AES-256-CBC", "-certpbe",
                                                "AES-256-CBC", "-macalg", "sha256"});
    EXPECT_EQ(exportado.exitCode, 0) << exportado.output;
    return testing::readFile(pfx);
}

// Sends the file's payload as "EnviaNFCe" to the port and prints the
// "DadosNotaEnviada" answer, as any local program can.
constexpr const char *kEnviaNFCe = R"(
import socket, sys, zlib
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=120)
def envia(comando, dados):
    s.sendall(b"pdv-command=" + comando + b"\r\n" + str(len(dados)).encode() + b"\r\n" + dados)
resto = b""
def le(n=None):
    global resto
    while (n is None and b"\n" not in resto) or (n is not None and len(resto) < n):
        d = s.recv(65536)
        if not d:
            sys.exit("conexão fechada")
        resto += d
    if n is None:
        linha, resto = resto.split(b"\n", 1)
        return linha.rstrip(b"\r")
    dados, resto = resto[:n], resto[n:]
    return dados
envia(b"connected", b"")
envia(b"EnviaNFCe", open(sys.argv[2], "rb").read())
while True:
    comando = le()
    dados = le(int(le()))
    if comando == b"pdv-command=DadosNotaEnviada":
        sys.stdout.write(zlib.decompress(dados).decode("cp1252"))
        break
)";

/// What the invoice service answers the sale in `arquivo` sent from the
/// account `conta`.
std::string EnviaComoConta(const std::string &conta, std::uint16_t porta, const std::filesystem::path &arquivo)
{
    const auto r = testing::runProgram(
        testing::runAsAccount(conta, {"/usr/bin/python3", "-c", kEnviaNFCe, std::to_string(porta), arquivo.string()}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

std::string CampoDe(const std::string &json, const std::string &chave)
{
    try {
        const auto j = nlohmann::json::parse(json);
        return j.contains(chave) ? (j[chave].is_string() ? j[chave].get<std::string>() : j[chave].dump())
                                 : std::string();
    } catch (const std::exception &) {
        return {};
    }
}

// While the authority is out of reach, an ordinary account of the machine
// sends the invoice service two sales of the store, with a certificate it
// made itself: the checkout's next number and 999999998. Neither is issued
// nor kept, and the service says why; a member of the group the checkout's
// folder is shared through is served. Back, the checkout sells twice, each
// sale with its authorised note under its own number, below the series'
// end. A series with no number left is refused by name before the sale
// starts, and nothing is rung up.
TEST(SerieDaLoja, AnotherAccountMovesNoSeriesAndTheSeriesEndIsNamedBeforeTheSale)
{
    if (const std::string why = testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    testing::GroupOfTwo turnos;
    if (!turnos.unavailable().empty())
        GTEST_SKIP() << turnos.unavailable();
    testing::SystemAccount outro;
    if (!outro.made())
        GTEST_SKIP() << "cannot make an account: " << outro.why();
    testing::TempDir home{"faults-store"};
    testing::DemoStore store({home.path()});
    ASSERT_NO_THROW(StartStore(store));
    const auto venda = [&](const std::string &item) {
        return store.runToEnd("fault-checkout", SaleArgs(store, {item}), 180000, {"QT_QPA_PLATFORM=offscreen"});
    };
    ASSERT_EQ(venda("7891000100103"), 0) << store.childLog("fault-checkout");
    std::string serie;
    long long proximo = 0;
    int ambiente = 2;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        auto pv = checkout.execute("SELECT FIRST 1 SERIE, FILIALAMBIENTENFE FROM PONTOVENDA WHERE CODIGO = ?",
                                   {std::string(testing::DemoStore::kPontoVenda)});
        serie = Trim(pv.getString(0));
        ambiente = pv.getInt(1);
        proximo = std::stoll(checkout.execute("SELECT FIRST 1 NUMERO FROM MOVIMENTO ORDER BY ID DESC")
                                 .getString(std::size_t{0})) + 1;
    }
    // The checkout's folder shared by the store's two shifts through a group
    // (put back as it was once the probe is done).
    struct stat antes {};
    ASSERT_EQ(::stat(store.checkoutHome().c_str(), &antes), 0);
    ASSERT_EQ(::chown(store.checkoutHome().c_str(), static_cast<uid_t>(-1), turnos.group().gid()), 0);
    ::chmod(store.checkoutHome().c_str(), 02770);

    SefazForaDoAr(store, true);
    testing::TempDir pasta{"faults-alheio"};
    ::chmod(pasta.path().c_str(), 0755);
    const std::string pfx = CertificadoAlheio(pasta.path());
    const auto &certs = testing::testCertificates();
    const auto pedido = [&](long long numero, int id) {
        const auto arquivo = pasta / ("venda-" + std::to_string(numero) + ".json");
        testing::writeFile(arquivo, cobrel::test::vendaJson(certs.password, [&](sale::TNota &n) {
            n.FilialCertificadoDigitalPfx = EncodeBase64(pfx);
            n.FilialCnpj = certs.cnpj;
            n.FilialAmbienteNFe = ambiente;
            n.Serie = serie;
            n.FilialSerie = serie;
            n.Numero = std::to_string(numero);
            n.Id = id;
            n.DataEmissao = TDate(DateOf(Now()));
        }));
        ::chmod(arquivo.c_str(), 0644);
        return arquivo;
    };
    const auto autorizadas = store.cobrelHome() / "NFCe" / "Autorizadas";
    const std::string prefixo = certs.cnpj + "-" + std::to_string(ambiente) + "-" + std::to_string(std::stoll(serie)) + "-";
    for (const auto &[numero, id] : {std::pair{proximo, 900001}, std::pair{999999998LL, 900002}}) {
        SCOPED_TRACE(numero);
        const std::string resposta = EnviaComoConta(outro.name(), store.cobrelPort(), pedido(numero, id));
        EXPECT_NE(CampoDe(resposta, "TipoEmissao"), "8") << resposta;
        EXPECT_EQ(CampoDe(resposta, "ChaveAcesso"), "") << resposta;
        EXPECT_NE(CampoDe(resposta, "XMotivo").find("Venda recusada: a conexão é da conta " + outro.name()),
                  std::string::npos)
            << resposta;
        EXPECT_FALSE(std::filesystem::exists(autorizadas / (prefixo + std::to_string(numero) + ".json")));
        EXPECT_FALSE(std::filesystem::exists(autorizadas / (prefixo + std::to_string(numero) + ".pendente.json")));
    }
    // A shift's account of the shared checkout is served (a sale that is no
    // sale is answered as one).
    testing::writeFile(pasta / "nada.json", "{");
    ::chmod((pasta / "nada.json").c_str(), 0644);
    const std::string servida = EnviaComoConta(turnos.second().name(), store.cobrelPort(), pasta / "nada.json");
    EXPECT_EQ(CampoDe(servida, "XMotivo"), "Erro ao validar dados JSON") << servida;
    ::chown(store.checkoutHome().c_str(), static_cast<uid_t>(-1), antes.st_gid);
    ::chmod(store.checkoutHome().c_str(), antes.st_mode & 07777);
    SefazForaDoAr(store, false);

    for (const char *item : {"7891000100202", "7891000100301"}) {
        SCOPED_TRACE(item);
        ASSERT_EQ(venda(item), 0) << store.childLog("fault-checkout");
        EXPECT_EQ(store.childLog("fault-checkout").find("Falha na emissão da Nota"), std::string::npos)
            << store.childLog("fault-checkout");
        EsperaVendaComNota(store);
        db::Connection checkout = db::Connection::open(store.checkout());
        const long long numero = std::stoll(
            checkout.execute("SELECT FIRST 1 NUMERO FROM MOVIMENTO ORDER BY ID DESC").getString(std::size_t{0}));
        EXPECT_EQ(numero, proximo++);
        EXPECT_LT(numero, 999999999LL);
    }

    // The series' last number used: the start names the series and rings up
    // nothing, nothing is sent.
    int vendas = 0;
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        checkout.execute("UPDATE PONTOVENDA SET ULTIMONUMERO = '999999999', ULTIMONUMEROALTERADO = 'T' WHERE CODIGO = ?",
                         {std::string(testing::DemoStore::kPontoVenda)});
        vendas = checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0});
    }
    const std::size_t autorizacoes = Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size();
    EXPECT_NE(venda("7891000100400"), 0) << store.childLog("fault-checkout");
    EXPECT_NE(store.childLog("fault-checkout").find("mensagem: A série " + std::to_string(std::stoll(serie))
                                                    + " das NFC-e do ponto de venda "
                                                    + testing::DemoStore::kPontoVenda + " não tem mais números"),
              std::string::npos)
        << store.childLog("fault-checkout");
    {
        db::Connection checkout = db::Connection::open(store.checkout());
        EXPECT_EQ(checkout.execute("SELECT COUNT(*) FROM MOVIMENTO").getInt(std::size_t{0}), vendas);
        EXPECT_EQ(Trim(checkout.execute("SELECT FIRST 1 ULTIMONUMERO FROM PONTOVENDA WHERE CODIGO = ?",
                                        {std::string(testing::DemoStore::kPontoVenda)})
                           .getString(std::size_t{0})),
                  "999999999");
    }
    EXPECT_EQ(Autorizacoes(store.sefazFolder() / "autorizacoes.journal").size(), autorizacoes);
    store.stop();
}

} // namespace
} // namespace zel::faults::test
