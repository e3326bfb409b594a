// Ringing up by bar code in a checkout database of 1 000 000 active
// products (some with promotions and quantity rules). The reference, timed in
// the same run: isql-fb (same database file, same engine root) attaching and
// running one SELECT by CODIGOBARRAS as a whole process, median of 20. Then
// 200 scans into one sale through the item entry, each with Enter, its
// writes and its commit. Prints the median and the 200th scan as a fraction
// of the isql-fb figure (goal: at most 0.25) and as a multiple of the same
// SELECT run in-session; then the search of an unknown code (no goal).
//
//   bench-ring-up-1m [--products N]
//
// The database is built once and kept under the build folder.

#include "bench/bench_table.h"
#include "checkout/sale/item_entry.h"
#include "checkout/sale/product_search.h"
#include "common/app/home.h"
#include "common/db/checkout_schema.h"
#include "common/db/firebird_root.h"
#include "testing/checkout_seed.h"
#include "testing/fake_module.h"
#include "testing/manual_clock.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace zel;
using namespace zel::checkout;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Fills a cached Firebird catalogue on first use, then times three things against it: whole
// isql-fb processes, the same SELECT on an open connection, and Enter keystrokes handed to
// TItemEntry. The null view and message box stand in for the screen, so the scan times hold the
// entry's work and its database work but no drawing or waiting for a person. The sale object is
// set up by hand on the connection that the in-session SELECT also uses. Samples are gathered in
// milliseconds and reduced to medians, and the two ratios to isql-fb decide the exit code.
double ms(SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its own copy to sort, so the caller's list keeps its order; main still reads the last scan
// from scans afterwards. With an even count it returns the upper of the two middle values: for 20
// samples, index 10, the 11th smallest. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string barras(int i) { return std::to_string(7890000000000LL + i); }

// Answers OK at once, so a message raised during a scan cannot stop the run.
class NullMsgBox : public IMsgBox {
public:
    DialogResult Show(const std::string &, MsgBoxButtons, MsgBoxIcon, MsgBoxDefaultButton) override { return dr::OK; }
};

// A screen that ignores what it is told. Its two answers matter: entry counts as enabled, so
// typing is not turned away on that account, and the cash form counts as not accepted.
class NullView : public ISaleView {
public:
    void SetKeysEnabled(bool) override {}
    void ResetaTelaPDV() override {}
    void SetEntryEnabled(bool) override {}
    bool EntryEnabled() const override { return true; }
    void SetEntryPrompt(const std::string &) override {}
    void FocusEntry() override {}
    void RepintaTela() override {}
    void LabelMovPDV(bool) override {}
    void ShowLogo(const std::string &) override {}
    void ClearItems() override {}
    void AddItemRow(const TItemRow &) override {}
    bool ShowCashForm(const std::string &) override { return false; }
    void OpenReleasePanel(const std::string &, const std::string &) override {}
    void CloseScreen() override {}
};

// Fills a database under a temporary name and renames it at the end. main takes the mere existence
// of the final name as proof of a complete catalogue, so an interrupted build must not leave a
// file there.
void build(const fs::path &file, int products)
{
    std::cout << "building " << file << " with " << products << " products (once)..." << std::endl;
    fs::create_directories(file.parent_path());
    const fs::path partial = file.string() + ".partial";
    {
        // The inner block closes this connection before the rename below moves the file.
        db::Connection cx = db::createCheckoutDatabase(partial, true);
        zel::testing::seed::PointOfSale(cx);
        const std::string n = std::to_string(products);
        // The loop runs inside the server as one statement, which spares a round trip per product.
        // ID, CODIGO and the bar code all derive from I: product 250 costs 1 + 50 = 51, and has
        // USAREGRAPRECO 'T' because 250 is a multiple of 50.
        cx.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + n +
                   ") DO BEGIN INSERT INTO PRODUTO (ID, CODIGO, DESCRICAO, PRECO, UNIDADE, CODIGOBARRAS, ATIVO,"
                   " USAREGRAPRECO, USABALANCA, ALIQUOTAICMS) VALUES (:I, :I, 'PRODUTO ' || :I, 1 + MOD(:I, 100),"
                   " 'UN', 7890000000000 + :I, 'T', IIF(MOD(:I, 50) = 0, 'T', 'F'), 'F', 18); I = I + 1; END END");
        // A promotion on every 100th product, quantity rules on every 50th.
        cx.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 100; BEGIN WHILE (I <= " + n +
                   ") DO BEGIN INSERT INTO PROMOCAOITEM (ID, CODIGO, PRODUTOCODIGO, PRECO, DATAFIM)"
                   " VALUES (:I, :I, :I, 0.5, DATEADD(3650 DAY TO CURRENT_DATE)); I = I + 100; END END");
        // The rule covers quantities 3 to 999 at 0.9. Multiples of 100 are also multiples of 50,
        // so product 100 carries both a promotion and a rule.
        cx.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 50; BEGIN WHILE (I <= " + n +
                   ") DO BEGIN INSERT INTO REGRAPRECO (ID, PRODUTOCODIGO, SEQUENCIAL, QUANTIDADEINICIAL,"
                   " QUANTIDADEFINAL, PRECO) VALUES (:I, :I, 1, 3, 999, 0.9); I = I + 50; END END");
        // Firebird does not refresh an index's selectivity as rows are inserted, so it is
        // recalculated after the bulk load for the optimizer to plan with.
        cx.execute("SET STATISTICS INDEX PRODUTO_IDX2");
    }
    fs::rename(partial, file);
}

} // namespace

int main(int argc, char **argv)
{
    int products = 1000000;
    // Arguments are read as name and value pairs; a name without a value is ignored. The floor of
    // 1000, which also catches text that is not a number, keeps product 100 in the catalogue for
    // the repeated scan below.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--products")
            products = std::max(1000, std::atoi(argv[i + 1]));
    try {
        db::prepareFirebirdRoot();
        ::setenv("ISC_USER", "SYSDBA", 1);
        // The product count is part of the name, so each size keeps its own cached database.
        // Changing what build inserts has no effect until the cached file is deleted.
        const fs::path file =
            fs::path(ZEL_BINARY_DIR) / "bench-cache" / ("ring_up_" + std::to_string(products) + ".fdb");
        if (!fs::exists(file))
            build(file, products);
        zel::testing::TempDir home{"zel-bench-ring"};
        setHomeFolder(home.path());

        db::ConnectionParams params;
        params.database = file.string();
        db::Connection cx = db::Connection::open(params);
        // Each run starts from the catalogue alone.
        cx.execute("DELETE FROM MOVIMENTOITEM");
        cx.execute("DELETE FROM MOVIMENTO");

        // The reference: a whole isql-fb process attaching and selecting.
        const std::string alvo = barras(products / 2);
        const std::string select = "SELECT ID FROM PRODUTO WHERE CODIGOBARRAS = '" + alvo + "'";
        const fs::path script = home.path() / "select.sql";
        // The stream is a temporary, closed at the end of this statement, so the script is fully
        // written before isql-fb reads it. CONNECT names no user because Firebird clients take it
        // from ISC_USER, set above.
        std::ofstream(script) << "CONNECT '" << file.string() << "';\n" << select << ";\n";
        std::vector<double> isql;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = SteadyClock::now();
            const auto r = zel::testing::runProgram({"isql-fb", "-q", "-i", script.string()});
            isql.push_back(ms(SteadyClock::now() - t0));
            if (r.exitCode != 0)
                throw std::runtime_error("isql-fb: " + r.output);
        }
        // The connection is already open here, so these samples leave out the process start and
        // the attach that dominate a one-off isql-fb run.
        std::vector<double> emSessao;
        for (int i = 0; i < 20; ++i) {
            const auto t0 = SteadyClock::now();
            cx.execute(select);
            emSessao.push_back(ms(SteadyClock::now() - t0));
        }

        // One sale through the item entry.
        NullMsgBox msg;
        NullView view;
        IItemEntryView entryView;
        zel::testing::FakeModule module;
        zel::testing::ManualClock clock{Now()};
        // Declared after the connection, view, message box, module and clock it is given, so it is
        // destroyed before them.
        TSaleLifecycle pdv{cx, view, msg, module, clock, [] { return true; }, file.string()};
        pdv.vIdUsuarioLogado = 1;
        pdv.vCodPontoVenda = "001";
        pdv.vMovimento = std::make_unique<entities::TMovimento>(&cx);
        pdv.vMovimento->UsingReference(false);
        pdv.vMovimento->Status.SetValue("I");
        pdv.vMovimento->Numero.SetValue("1");
        pdv.vMovimento->Serie.SetValue("1");
        pdv.vMovimento->PontoVendaId.SetValue(1);
        pdv.vMovimento->PontoVendaCodigo.SetValue("001");
        pdv.vMovimento->DataEmissao.SetValue(TDate(DateOf(Now())));
        TItemEntry entry{pdv, view, entryView};
        std::string buscado;
        // Stands in for the screen's product search: it notes the text for the final report and
        // runs synchronized work directly on the calling thread, as there is no event loop to post
        // it to.
        entry.AsyncPesquisaProduto = [&](const std::string &text) {
            buscado = text;
            auto search = TProductSearch::Create(cx, text);
            int linhas = 0;
            search->OnUpdateListView([&](const entities::TProduto &, const entities::TPromocaoItem &) { ++linhas; });
            search->SetSynchronize([](const std::function<void()> &work) { work(); });
            search->Execute();
        };
        std::vector<double> scans;
        for (int i = 0; i < 200; ++i) {
            // Spread over the catalogue, with repeats (rules) and promoted products.
            const int produto = 1 + static_cast<int>((static_cast<long long>(i) * 4999) % products);
            int key = keys::Enter;
            std::string ch;
            const auto t0 = SteadyClock::now();
            // Every tenth scan, 20 of the 200, is product 100, so its quantity grows past the 3
            // where its rule begins. The others step through the catalogue: i = 1 gives product
            // 5000 and i = 199 gives 994802 of a million.
            entry.KeyDown(barras(i % 10 == 0 ? 100 : produto), key, ch);
            scans.push_back(ms(SteadyClock::now() - t0));
        }
        // A refused scan could return quickly and flatter the median, so the figures count only if
        // every scan became an item.
        if (pdv.vMovimento->Count() != 200)
            throw std::runtime_error("the sale holds " + std::to_string(pdv.vMovimento->Count()) + " items, not 200");

        int key = keys::Enter;
        std::string ch;
        const auto t0 = SteadyClock::now();
        // No product can hold this code: even the largest int added to the base gives
        // 7892147483647.
        entry.KeyDown("7899999999999", key, ch);
        // Taken before WaitAll, so it covers the keystroke alone and not any search still running
        // after it.
        const double desconhecido = ms(SteadyClock::now() - t0);
        TProductSearch::WaitAll();

        const double ref = median(isql);
        const double sel = median(emSessao);
        const double med = median(scans);
        const double ultimo = scans.back();
        std::printf("isql-fb attach + SELECT by CODIGOBARRAS (median of 20): %.2f ms\n", ref);
        std::printf("same SELECT in-session (median of 20):                 %.3f ms\n", sel);
        std::printf("scan median:  %.3f ms = %.3f x isql-fb (goal <= 0.25) = %.1f x in-session SELECT\n", med,
                    med / ref, med / sel);
        std::printf("200th scan:   %.3f ms = %.3f x isql-fb (goal <= 0.25) = %.1f x in-session SELECT\n", ultimo,
                    ultimo / ref, ultimo / sel);
        std::printf("unknown code (look-up and word search of \"%s\"): %.1f ms\n", buscado.c_str(), desconhecido);
        // Both the median and the last scan must pass, so a sale that slows down as it grows fails
        // even with a good median. Against a 40 ms isql-fb run, each may take up to 10 ms.
        const bool ok = med / ref <= 0.25 && ultimo / ref <= 0.25;
        std::printf("%s\n", ok ? "goal met" : "goal NOT met");
        zel::bench::tableRow("bar-code scan among 1M products (median)", zel::bench::formatted("%.3f ms", med),
                        zel::bench::formatted("isql-fb attach + SELECT %.2f ms", ref), med / ref, "<= 0.25",
                        med / ref <= 0.25);
        zel::bench::tableRow("bar-code scan among 1M products (200th)", zel::bench::formatted("%.3f ms", ultimo),
                        zel::bench::formatted("isql-fb attach + SELECT %.2f ms", ref), ultimo / ref, "<= 0.25",
                        ultimo / ref <= 0.25);
        setHomeFolder({});
        // The exit code tells a missed goal (1) from a run that could not be measured (2, below).
        return ok ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench-ring-up-1m: %s\n", e.what());
        return 2;
    }
}
