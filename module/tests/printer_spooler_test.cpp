// Spooler ports through a private CUPS scheduler whose raw queue feeds the
// fake printer on TCP.

#include "module/tests/printer_test_util.h"
#include "testing/fake_pos_printer.h"
#include "testing/private_cupsd.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zel::printer;
using zel::printer::test::H;
using zel::printer::test::Hex;
using zel::testing::FakePosPrinter;
using zel::testing::PrivateCupsd;

namespace {

// One private scheduler and one fake printer serve the whole suite. A printer object sends a job
// to the queue testq, the queue's backend connects to the fake on TCP, and the test reads back
// what each connection brought. State is therefore shared between tests, and SetUp clears the
// fake's records.
class PrinterSpooler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Leaves both pointers null when the tools are missing; SetUp takes a null s_cups as the
        // sign to skip.
        if (!PrivateCupsd::available())
            return;
        // The fake comes first because the queue's address needs its port number.
        s_fake = std::make_unique<FakePosPrinter>();
        s_cups = std::make_unique<PrivateCupsd>();
        s_cups->addRawQueue("testq", "socket://127.0.0.1:" + std::to_string(s_fake->port()));
    }
    static void TearDownTestSuite()
    {
        // The scheduler stops first, so its backend can't try to reach a printer that is already
        // gone.
        s_cups.reset();
        s_fake.reset();
    }
    void SetUp() override
    {
        if (!s_cups)
            GTEST_SKIP() << "cupsd or lpadmin not installed";
        s_fake->limpar();
    }

    // Each job is one connection of the queue's backend to the fake printer.
    std::vector<std::string> waitJobs(int count)
    {
        // On a timeout this records a failure with the scheduler's log and still returns what has
        // arrived. The list can be shorter than count, so callers check its size before indexing.
        EXPECT_TRUE(s_fake->aguardarConexoesEncerradas(count, 15000)) << s_cups->errorLog();
        return s_fake->conexoes();
    }

    static std::unique_ptr<FakePosPrinter> s_fake;
    static std::unique_ptr<PrivateCupsd> s_cups;
};

std::unique_ptr<FakePosPrinter> PrinterSpooler::s_fake;
std::unique_ptr<PrivateCupsd> PrinterSpooler::s_cups;

TEST_F(PrinterSpooler, OneRawJobPerTransmissionBytesUnchanged)
{
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(ppEscPosEpson);
    p.SetPorta("RAW:testq");
    p.ControlePorta = true;
    // Nothing may stand between the line's 0A and the cut 1D 56 00 in the expected bytes.
    p.LinhasEntreCupons = 0;
    p.Ativar();
    p.Buffer.Add("Via \xC3\xA7");
    p.Buffer.Add("</corte>");
    p.Imprimir();
    std::string all;
    // Every byte value, zero and control codes included, to show that neither the queue nor the
    // printer code changes raw data. The counter is an int because a byte-sized one would never
    // reach 256.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    p.ImprimirCmd(all);
    p.Desativar();

    const auto jobs = waitJobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    // The two UTF-8 bytes C3 A7 arrive as the single byte 87. Both jobs open with 1B 32 1B 74 02,
    // whereas an open TCP connection gets that prefix once.
    EXPECT_EQ(Hex(jobs[0]), Hex(H("1B 32 1B 74 02") + "Via " + H("87 0A 1D 56 00")));
    EXPECT_EQ(Hex(jobs[1]), Hex(H("1B 32 1B 74 02") + all));
}

TEST_F(PrinterSpooler, StatusIsWriteOnlyWithoutTraffic)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    p.SetPorta("RAW:testq");
    p.VerificarImpressora = true;
    EXPECT_EQ(p.LerStatusImpressora().Bits(), TZarPosPrinterStatus{stApenasEscrita}.Bits());
    // -1 stands for unknown, apart from the 0 and 1 that a readable printer gives.
    EXPECT_EQ(p.TemGuilhotina(), -1);
    EXPECT_EQ(p.TemCheque(), -1);
    EXPECT_EQ(p.TemAutenticacao(), -1);
    EXPECT_EQ(p.TemMICR(), -1);
    EXPECT_EQ(s_fake->conexoesAceitas(), 0) << "no job, no request";
}

TEST_F(PrinterSpooler, MissingQueueAndDefaultPrinter)
{
    TZarPosPrinter p;
    p.SetPorta("RAW:nada");
    try {
        p.Ativar();
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Impressora não encontrada [nada]");
    }

    // Must run before setDefault below: an empty queue name asks for the default printer, and the
    // error appears only while there is none.
    p.SetPorta("RAW:");
    try {
        p.Ativar();
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Erro Nenhuma impressora Padrão foi detectada");
    }

    s_cups->setDefault("testq");
    p.SetPorta("*");
    p.ControlePorta = true;
    // No Ativar is needed with ControlePorta on, and with no model set the text arrives without
    // any command bytes in front.
    p.Imprimir("padrao");
    const auto jobs = waitJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], "padrao");
}

} // namespace
