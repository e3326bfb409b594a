// The hand-off at the end of a sale: from "Yes" on the payment screen to
// the next sale ready on the sale screen, offscreen, with everything real
// but the tax authority: the invoice service program (cobrel) signs,
// validates and sends the NFC-e to the fake authority on loopback, which
// answers at once; the checkout stores the answer, prints the receipt
// through the module library into a PDF file, pulses the drawer (a file)
// and starts the next sale ("Venda Concluída" follows a second later on a
// timer, while the next sale can already be rung up). The reference, timed
// in the same run, is signing the same document with xmlsec1 and
// validating it with xmllint.
//
//   bench-sale-handoff [SALES]     (10 by default, after one warm-up sale)

#include "checkout/sale/ferrant_gate.h"
#include "bench/bench_table.h"
#include "bench/sale_store.h"
#include "checkout/forms/frm_pdv.h"
#include "kit/msg_box.h"
#include "checkout/sale/module_gate.h"
#include "common/app/home.h"
#include "common/datamodule/dm_conexao.h"
#include "common/net/server_listener.h"
#include "common/log/log.h"
#include "common/persist/data_object.h"
#include "common/util/base64.h"
#include "common/util/clock.h"
#include "common/util/cript_senha.h"
#include "common/util/switches.h"
#include "module/boundary/nfce_header.h"
#include "testing/checkout_seed.h"
#include "testing/fake_sefaz.h"
#include "testing/qt/dialog_driver.h"
#include "testing/run_program.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"
#include "testing/cobrel_child.h"
#include "testing/sefaz_service_table.h"

#include <QLineEdit>
#include <QListView>
#include <QtTest/QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

// Drives the real sale screen with simulated keys and times each sale from the confirmed payment
// until a sale with another id is open. Each round rings up two items, queues the payment answers,
// presses F11, then checks the stored invoice before its time counts. The first round is left out
// of the figures, but its XML becomes the document for the xmlsec1 and xmllint reference. Both
// sets of times are kept in seconds and compared by their medians.
extern char **environ;

using namespace zel;
using namespace zel::checkout;
using zel::testing::DialogDriver;
using SteadyClock = std::chrono::steady_clock;

namespace {

double seconds(SteadyClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Sorts a copy. With an even count it returns the upper middle value, so ten sales give the sixth
// fastest; an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Anything below 1, including text that is not a number, becomes one sale, so the median,
    // fastest and slowest figures have at least one sample.
    const int sales = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    try {
        // Qt needs its application object before any widget is built, so this comes ahead of the
        // sale screen.
        zel::testing::EnsureQtApplication();
        SetAnimationEnabled(false);
        SetFormKeyEnabled(true);
        persist::InstallJsonAccessor();
        const auto &certs = zel::testing::testCertificates();
        const auto schemas = zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";

        zel::testing::TempDir home("bench-handoff");
        zel::testing::TempDir cobrelHome("bench-handoff-cobrel");
        setHomeFolder(home.path());
        SetLogProgramName("Tessik");
        const auto pdfFolder = home / "recibos";
        std::filesystem::create_directories(pdfFolder);
        // Sends the receipts to the folder whose PDF files are counted after the last sale.
        zel::testing::writeFile(home / "Ferrant.ini", "[Impressora]\nDestino=PDF:" + pdfFolder.string() + "\n");

        zel::testing::TempDatabase db{zel::testing::TempDatabase::Schema::Checkout};
        db::Connection &cx = db.connection();
        // The store's data must be in place before the screen is built, because the screen starts
        // its first sale on its own.
        bench::seedStore(cx, (home / "gaveta").string());

        zel::testing::FakeSefaz sefaz;
        // Cobrel is given the fake authority, so the fake is created first and, by reverse
        // destruction, outlives it.
        bench::Cobrel cobrel(cobrelHome.path(), sefaz);

        TDMConexao dm;
        dm.ConexaoParams() = db.params();
        TFerrantGate module;
        bench::YesMsgBox msg;
        TPdvContext context{cx, module, msg, systemClock(), [] { return true; }, db.file().string(), [] { return 1; }};
        context.dm = &dm;
        TfrmPDV screen(context);
        screen.show();
        // The opening sale is awaited rather than assumed. If it does not appear, the texts
        // collected by the message box are the best clue to why, so they go into the error.
        if (!DialogDriver::WaitUntil([&] { return screen.Venda().vMovimento != nullptr; })) {
            std::string said;
            for (const auto &text : msg.shown)
                said += "\n  " + text;
            throw std::runtime_error("the sale screen did not start a sale; it said:" + said);
        }
        // No sale is rung up until the checkout is linked to cobrel, so connecting is not part of
        // a hand-off.
        if (!DialogDriver::WaitUntil([&] { return dm.Listenner() && dm.Listenner()->IsConnected(); }))
            throw std::runtime_error("the checkout did not link to cobrel");
        auto &sale = screen.Venda();
        QWidget *entry = screen.findChild<QWidget *>("edtPesProduto");

        std::vector<double> handoffs;
        std::string xml;
        // The bound is inclusive because round 0 is the warm-up: 10 sales mean 11 rounds.
        for (int round = 0; round <= sales; ++round) {
            const int id = bench::ringUpTwoItems(entry, sale);
            DialogDriver driver;
            // The payment answers are queued before F11 is pressed, since keyClick does not return
            // until the key has been handled.
            bench::payInCash(driver);
            // Cleared to the default time point so that a round in which nobody answered Yes is
            // noticed below, instead of reusing the previous round's time.
            msg.confirmed = {};
            QTest::keyClick(entry, Qt::Key_F11);
            const auto returned = SteadyClock::now();
            // The next sale is recognised by an id different from the one just rung up; a non-null
            // vMovimento alone could still be the old sale.
            const bool next = DialogDriver::WaitUntil(
                [&] { return sale.vMovimento != nullptr && sale.vMovimento->Id.GetValue() != id; });
            const auto done = SteadyClock::now();
            // Three things must hold: a new sale is open, Yes was really given, and no queued
            // dialog answer is left over. Otherwise the time would describe some other path
            // through the screen.
            if (!next || msg.confirmed == SteadyClock::time_point{} || driver.Pending() != 0)
                throw std::runtime_error("sale " + std::to_string(id) + " was not closed (see the log in " +
                                         home.path().string() + ")");
            // A new sale on the screen does not prove the old one was invoiced, so the stored row
            // is checked too: STATUSNFE 1 and CSTAT "100".
            auto nfe = cx.execute("SELECT STATUSNFE, CSTAT, XMLNFE FROM NFE WHERE MOVIMENTOID = ?", {id});
            if (nfe.empty() || nfe.getInt(0) != 1 || nfe.getString(1) != "100")
                throw std::runtime_error("sale " + std::to_string(id) + " has no authorized invoice");
            if (round == 0) {
                const auto bytes = nfe.value("XMLNFE").asBytes();
                xml.assign(bytes.begin(), bytes.end());
                continue; // the warm-up: schemas compiled, link and certificate loaded
            }
            // Counted from Yes and not from F11, so the scripted typing on the payment screen
            // stays out of the figure.
            handoffs.push_back(seconds(done - msg.confirmed));
            // Setting the variable to any value splits each hand-off into the part up to
            // keyClick's return and the wait after it.
            if (std::getenv("ZEL_BENCH_DETAIL"))
                std::printf("sale %d: Yes to the end of F11 %.1f ms, then %.1f ms to the next sale\n", id,
                            seconds(returned - msg.confirmed) * 1e3, seconds(done - returned) * 1e3);
        }
        std::size_t receipts = 0;
        for (const auto &entryFile : std::filesystem::directory_iterator(pdfFolder))
            receipts += entryFile.path().extension() == ".pdf";
        // The warm-up prints a receipt as well, so 10 sales must leave at least 11 PDF files.
        if (receipts < static_cast<std::size_t>(sales + 1))
            throw std::runtime_error("only " + std::to_string(receipts) + " receipts were printed");
        sale.vSairSemLimpar = true;

        // The reference: the same document signed by xmlsec1 and validated by xmllint.
        const auto begin = xml.find("<NFe");
        // Cuts the NFe element out of the stored XML, dropping whatever surrounds it; the 6 is the
        // length of "</NFe>". The search is case sensitive, so "<nfeProc" does not match "<NFe".
        const std::string document = xml.substr(begin, xml.find("</NFe>") + 6 - begin);
        zel::testing::TempDir dir("bench-handoff-xmlsec");
        zel::testing::writeFile(dir / "nfe.xml", document);
        std::vector<double> references;
        for (int i = 0; i < 5; ++i) {
            const auto start = SteadyClock::now();
            // xmlsec1 fills in a Signature element already present, here the one from the sale.
            // The id-attr option declares Id on infNFe as an identifier, without which the
            // signature's reference to that element would not resolve.
            const auto signedDoc = zel::testing::runProgram(
                {"xmlsec1", "--sign", "--privkey-pem", certs.storeKey.string() + "," + certs.storePem.string(),
                 "--id-attr:Id", "http://www.portalfiscal.inf.br/nfe:infNFe", "--output", (dir / "signed.xml").string(),
                 (dir / "nfe.xml").string()});
            // Validates the file the previous step wrote, so the two cannot be swapped or run side
            // by side.
            const auto valid = zel::testing::runProgram({"xmllint", "--noout", "--schema",
                                                         (schemas / "nfe_v4.00.xsd").string(),
                                                         (dir / "signed.xml").string()});
            // The sample covers both process starts as well as the signing and validation. It is
            // taken before the exit codes are checked, but a failure throws and ends the run.
            references.push_back(seconds(SteadyClock::now() - start));
            if (signedDoc.exitCode != 0 || valid.exitCode != 0)
                throw std::runtime_error("the reference failed: " + signedDoc.output + valid.output);
        }

        const double handoff = median(handoffs);
        const double reference = median(references);
        std::printf("sales: %d (after one warm-up), receipts printed: %zu\n", sales, receipts);
        std::printf("hand-off, Yes to the next sale (median): %8.2f ms (fastest %.2f, slowest %.2f)\n", handoff * 1e3,
                    *std::min_element(handoffs.begin(), handoffs.end()) * 1e3,
                    *std::max_element(handoffs.begin(), handoffs.end()) * 1e3);
        std::printf("xmlsec1 --sign + xmllint --schema (median):  %8.2f ms\n", reference * 1e3);
        std::printf("ratio: %.2f (goal <= 1.5)\n", handoff / reference);
        const std::string ref = zel::bench::formatted("xmlsec1 --sign + xmllint --schema %.2f ms", reference * 1e3);
        zel::bench::tableRow("sale hand-off, Yes to the next sale (cobrel, instant fake, PDF receipt)",
                             zel::bench::formatted("%.2f ms", handoff * 1e3), ref, handoff / reference, "<= 1.5",
                             handoff / reference <= 1.5);
        // Reset while the temporary home still exists, as home is destroyed only when the try
        // block ends.
        setHomeFolder({});
        // A ratio above 1.5 shows only in the printed lines and the table row; the exit code is 1
        // only when an exception stops the run.
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "bench-sale-handoff: " << e.what() << std::endl;
        return 1;
    }
}
