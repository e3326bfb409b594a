// Status, information and capabilities read from a printer on TCP (the
// fake printer of testing/), per dialect family.

#include "module/tests/printer_test_util.h"
#include "testing/fake_pos_printer.h"

#include <gtest/gtest.h>

using namespace zel::printer;
using zel::printer::test::H;
using zel::printer::test::Hex;
using zel::testing::FakePosPrinter;

namespace {

void ScriptEpsonInfo(FakePosPrinter &fake, int capabilities)
{
    fake.responder(H("1D 49 42"), "_EPSON" + std::string(1, '\0'));
    fake.responder(H("1D 49 41"), "_1.01 " + std::string(1, '\0'));
    fake.responder(H("1D 49 43"), "_TM-T20" + std::string(1, '\0'));
    fake.responder(H("1D 49 44"), "_X123" + std::string(1, '\0'));
    fake.responder(H("1D 49 32"), std::string(1, static_cast<char>(capabilities)));
}

// script pairs each request with the fake's answer; expected is the complete set of flags, so an
// extra flag fails the case too.
struct StatusCase {
    const char *name;
    int modelo;
    std::vector<std::pair<std::string, std::string>> script;
    TZarPosPrinterStatus expected;
};

// gtest finds this by argument type and shows the case's name in messages in place of a dump of
// the object's bytes.
void PrintTo(const StatusCase &g, std::ostream *os) { *os << g.name; }


std::vector<StatusCase> StatusCases()
{
    // Worked examples: Epson 08 has bit 3 set and bit 2 clear, so off line and drawer open, while
    // 16 has bit 2 set and bit 3 clear and adds no flag. Bematech B0 is bits 4, 5 and 7: drawer
    // closed, paper out, cover closed. Elgin 0B is bits 0, 1 and 3, so only paper out is reported.
    // The short Bematech answer has the off line bit set, yet one byte of five counts as a reading
    // error and nothing else.
    return {
        // DLE EOT 1: bit 2 clear drawer open, bit 3 off line; 2: bit 5 paper out; 4: bits 2+3 paper low
        {"Epson", ppEscPosEpson,
         {{H("10 04 01"), H("08")}, {H("10 04 02"), H("20")}, {H("10 04 04"), H("0C")}},
         {stGavetaAberta, stOffLine, stSemPapel, stPoucoPapel}},
        {"EpsonTudoBem", ppEscPosEpson,
         {{H("10 04 01"), H("16")}, {H("10 04 02"), H("12")}, {H("10 04 04"), H("12")}},
         {}},
        // GS F8 "1", 5 bytes: byte 1 bit 3 off line; byte 2 bit 4 drawer closed, bit 5 paper out, bit 7 cover closed
        {"Bematech", ppEscBematech, {{H("1D F8 31"), H("08 B0 00 00 00")}}, {stOffLine, stSemPapel}},
        {"BematechRespostaCurta", ppEscBematech, {{H("1D F8 31"), H("08")}}, {stErroLeitura}},
        // ENQ: bit 0 on line, bit 1 paper out, bit 3 cover closed
        {"Elgin", ppEscVox, {{H("05"), H("0B")}}, {stSemPapel}},
        {"ElginDesligadaTampaAberta", ppEscVox, {{H("05"), H("14")}}, {stOffLine, stGavetaAberta, stTampaAberta,
                                                                       stPoucoPapel}},
        // ENQ: bit 4 on line, bit 7 cover open; GS ENQ: bit 0 paper low, bit 4 cover closed
        {"Daruma", ppEscDaruma, {{H("05"), H("90")}, {H("1D 05"), H("11")}}, {stTampaAberta, stPoucoPapel}},
        // GS r 1: bits 2/3 paper out; GS r 2: bit 0 drawer
        {"Star", ppEscPosStar, {{H("1D 72 01"), H("04")}, {H("1D 72 02"), H("01")}}, {stSemPapel, stGavetaAberta}},
    };
}

class PrinterStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PrinterStatus, FromTheFakePrinter)
{
    const StatusCase &c = GetParam();
    FakePosPrinter fake;
    for (const auto &[request, answer] : c.script)
        fake.responder(request, answer);
    // Given to every family. The capabilities byte 00 has no bit set, so the Epson cases get their
    // flags from the three DLE EOT answers alone.
    ScriptEpsonInfo(fake, 0x00);
    // Daruma reads its information when activated on TCP
    fake.responder(H("1B C7"), "1.10\r");
    fake.responder(H("1B C3"), "700\r");
    fake.responder(H("1B E5"), "000000001001" + std::string(28, '0') + "\r");

    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(c.modelo);
    p.SetPorta(fake.porta());
    // The printer is not active here: the reading opens the port itself and closes it again, as
    // the next check confirms.
    EXPECT_EQ(p.LerStatusImpressora().Bits(), c.expected.Bits()) << c.name;
    EXPECT_FALSE(p.Ativo()) << "activation is restored";
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Familias, PrinterStatus, ::testing::ValuesIn(StatusCases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PrinterStatusTcp, PaperOutStopsPrintingBeforeAnyByte)
{
    FakePosPrinter fake;
    // 0B has bit 1 set, which is paper out in this dialect.
    fake.responder(H("05"), H("0B"));
    TZarPosPrinter p;
    p.SetModelo(ppEscVox);
    p.SetPorta(fake.porta());
    p.ControlePorta = true;
    p.VerificarImpressora = true;
    p.Buffer.Add("linha");
    try {
        p.Imprimir("texto");
        FAIL();
    } catch (const EPosPrinterException &e) {
        EXPECT_STREQ(e.what(), "Impressora Sem Papel");
    }
    // The buffer is emptied even though nothing was printed, so the refused line doesn't turn up
    // in the next printout.
    EXPECT_EQ(p.Buffer.Count(), 0);
    // Waits for the connection to end before looking at the received bytes; reading earlier could
    // miss some that are still on their way.
    EXPECT_TRUE(fake.aguardarConexoesEncerradas(1, 3000));
    EXPECT_EQ(Hex(fake.recebido()), "05") << "only the status request";
}

TEST(PrinterStatusTcp, ClosedWhileReadingAndSilentPrinter)
{
    {
        FakePosPrinter fake;
        fake.responder(H("10 04 01"), H("16"));
        // A connection closed during the reading must not throw; it becomes stErroLeitura,
        // although an answer was scripted.
        fake.modo(FakePosPrinter::Modo::Fechar);
        TZarPosPrinter p;
        p.SetModelo(ppEscPosEpson);
        p.SetPorta(fake.porta());
        TZarPosPrinterStatus st;
        EXPECT_NO_THROW(st = p.LerStatusImpressora());
        EXPECT_EQ(st.Bits(), TZarPosPrinterStatus{stErroLeitura}.Bits());
    }
    {
        FakePosPrinter fake;
        fake.responder(H("05"), H("0B"));
        // This printer accepts the request but never answers. That is not a reading error: the
        // flag set stays empty, and the call has to give up in under four seconds.
        fake.modo(FakePosPrinter::Modo::Silencioso);
        TZarPosPrinter p;
        p.SetModelo(ppEscVox);
        p.SetPorta(fake.porta());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(p.LerStatusImpressora(3).Empty()) << "a request without answer adds nothing";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

TEST(PrinterStatusTcp, InformationAndCapabilities)
{
    FakePosPrinter fake;
    // 4A is 0100 1010 in binary. MICR has no bit of its own here: the H6000 of the hook tests
    // reports it with 0A, without bit 6, so it goes with cheque.
    ScriptEpsonInfo(fake, 0x4A);  // bits 1, 3, 6: cutter, cheque, MICR, authentication
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    EXPECT_EQ(p.LerInfoImpressora(), "Fabricante=EPSON\r\nFirmware=1.01\r\nModelo=TM-T20\r\nSerial=X123\r\n"
                                     "Guilhotina=1\r\nCheque=1\r\n MICR=1\r\nAutenticacao=1\r\n");
    EXPECT_FALSE(p.Ativo());
    EXPECT_EQ(p.TemGuilhotina(), 1);
    EXPECT_EQ(p.TemCheque(), 1);
    EXPECT_EQ(p.TemMICR(), 1);
    EXPECT_EQ(p.TemAutenticacao(), 1);

    FakePosPrinter other;
    // Only bit 1 is set, so there is a cutter and everything else is answered with 0, a known no
    // and not the -1 of a port that can't be read.
    ScriptEpsonInfo(other, 0x02);
    TZarPosPrinter q;
    q.SetModelo(ppEscPosEpson);
    q.SetPorta(other.porta());
    q.Ativar();
    EXPECT_EQ(q.TemGuilhotina(), 1);
    EXPECT_EQ(q.TemCheque(), 0);
    EXPECT_EQ(q.TemAutenticacao(), 0);
    EXPECT_TRUE(q.Ativo()) << "an active component stays active";
    q.Desativar();
    // The printer is inactive again, so this call has to open the port by itself to get the
    // answer.
    EXPECT_EQ(q.TemMICR(), 0) << "read again after deactivation";
}

struct InfoCase {
    const char *name;
    int modelo;
    std::vector<std::pair<std::string, std::string>> script;
    const char *info;
};

void PrintTo(const InfoCase &c, std::ostream *os) { *os << c.name; }

// The expected text is compared whole, so the order of the keys counts and differs by family. Some
// values are in no scripted answer: CustomPos gets CUSTOM and Q3X from the dialect's own knowledge
// of the codes, Daruma its maker name, and Sunmi its cutter.
std::vector<InfoCase> InfoCases()
{
    const std::string z(1, '\0');
    return {
        {"Bematech", ppEscBematech,
         {{H("1D F9 27 00"), "MP-4200 TH"}, {H("1D F9 27 01"), "1234567890"}, {H("1D F9 27 03"), "1.0"},
          {H("1D F8 31"), H("00 90 00 00 00")}},
         "Modelo=MP-4200 TH\r\nSerial=1234567890\r\nFirmware=1.0\r\nGuilhotina=1\r\n"},
        {"Star", ppEscPosStar,
         {{H("1D 49 41"), "_2.0" + z}, {H("1D 49 42"), "_STAR" + z}, {H("1D 49 43"), "_TSP100" + z},
          {H("1D 49 44"), "_S9" + z}, {H("1D 49 32"), H("02")}},
         "Firmware=2.0\r\nFabricante=STAR\r\nModelo=TSP100\r\nSerial=S9\r\nGuilhotina=1\r\nCheque=0\r\n"
         " MICR=0\r\n"},
        {"Sunmi", ppEscSunmi,
         {{H("1D 49 41"), "_1.0" + z}, {H("1D 49 42"), "_SUNMI" + z}, {H("1D 49 43"), "_NT311" + z},
          {H("1D 49 44"), "_Z" + z}},
         "Firmware=1.0\r\nFabricante=SUNMI\r\nModelo=NT311\r\nSerial=Z\r\nGuilhotina=1\r\n"},
        {"CustomPos", ppCustomPos,
         {{H("1D 49 03"), "1.00"}, {H("1D 49 01"), H("8E")}, {H("1D 49 FF"), H("02 29")}, {H("1D 49 02"), H("02")}},
         "Fabricante=CUSTOM\r\nFirmware=1.00\r\nModelo=Q3X\r\nGuilhotina=1\r\n"},
        {"Daruma", ppEscDaruma,
         {{H("1B C7"), "1.10\r"}, {H("1B C3"), "700\r"}, {H("1B E5"), "000000001001" + std::string(28, '0') + "\r"}},
         "Fabricante=Daruma\r\nFirmware=1.10\r\nModelo=700\r\nGuilhotina=1\r\nColunas=52\r\nCodPage=0\r\n"},
    };
}

class PrinterInfo : public ::testing::TestWithParam<InfoCase> {};

TEST_P(PrinterInfo, KeysFromTheFakePrinter)
{
    FakePosPrinter fake;
    for (const auto &[request, answer] : GetParam().script)
        fake.responder(request, answer);
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(GetParam().modelo);
    p.SetPorta(fake.porta());
    EXPECT_EQ(p.LerInfoImpressora(), GetParam().info);
    // Asked after the information was read; every family in the table has a cutter.
    EXPECT_EQ(p.TemGuilhotina(), 1);
}

INSTANTIATE_TEST_SUITE_P(Familias, PrinterInfo, ::testing::ValuesIn(InfoCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// Daruma configures itself when activated on a readable port: columns from
// its answer, the configuration command sent, no second one in front of text.
TEST(PrinterStatusTcp, DarumaConfiguresItselfOnTcp)
{
    FakePosPrinter fake;
    fake.responder(H("1B C7"), "1.10\r");
    fake.responder(H("1B C3"), "30000\r");  // a model above 20000: mode byte "0"
    // Compared with the answer used for the other Daruma cases only the twelfth character differs,
    // 2 in place of 1. There the columns come out as 52, here as 34.
    fake.responder(H("1B E5"), "000000001002" + std::string(28, '0') + "\r");
    TZarPosPrinter p;
    p.SetModelo(ppEscDaruma);
    p.SetPorta(fake.porta());
    p.Ativar();
    EXPECT_EQ(p.ColunasFonteNormal, 34);
    EXPECT_DOUBLE_EQ(p.PosPrinter().RazaoColunaFonte.Condensada, 0.75);
    p.Imprimir("x");
    // The port must be closed first, or the wait below for an ended connection would run into its
    // limit.
    p.Desativar();
    EXPECT_TRUE(fake.aguardarConexoesEncerradas(1, 3000));
    // The command is followed by 40 characters, of which only the 31st, the mode byte, is set to
    // something other than X.
    const std::string config = H("1B C6") + std::string(30, 'X') + "0" + std::string(9, 'X');
    // The whole traffic in order: three information requests, the configuration, then 1B 32 and
    // the text. A second configuration before "x" would break the match.
    EXPECT_EQ(Hex(fake.recebido()), Hex(H("1B C7 1B C3 1B E5") + config + H("1B 32") + "x"));
}

TEST(PrinterStatusTcp, SameModelKeepsTheConnectionAnotherClosesIt)
{
    FakePosPrinter fake;
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    p.Ativar();
    p.Imprimir("a");
    // Setting the model it already has changes nothing: the connection stays open and the prefix
    // 1B 32 1B 74 02 is not sent again between "a" and "b".
    p.SetModelo(ppEscPosEpson);
    EXPECT_TRUE(p.Ativo());
    EXPECT_TRUE(p.Device.Ativo());
    p.Imprimir("b");
    // Another dialect can't go on with a port prepared for the old one, so the change itself
    // closes it; no Desativar is called before the wait below.
    p.SetModelo(ppEscBematech);
    EXPECT_FALSE(p.Ativo());
    EXPECT_FALSE(p.Device.Ativo());
    EXPECT_TRUE(fake.aguardarConexoesEncerradas(1, 3000));
    EXPECT_EQ(fake.conexoesAceitas(), 1);
    EXPECT_EQ(Hex(fake.recebido()), Hex(H("1B 32 1B 74 02") + "ab"));
}

} // namespace
