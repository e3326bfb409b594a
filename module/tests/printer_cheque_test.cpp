// Cheques in the document station of an Epson-family printer: the bank
// layouts, the page-mode bytes, the wait for the cheque against the fake
// TCP printer, the CMC-7 line and the amount in words.

#include "common/app/home.h"
#include "common/util/datetime.h"
#include "module/tests/printer_test_util.h"
#include "testing/fake_pos_printer.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace zel::printer;
using zel::printer::test::H;
using zel::printer::test::Hex;
using zel::testing::FakePosPrinter;

namespace {

const std::string kTool = std::string(ZEL_BINARY_DIR) + "/module/pos-print";
// The 5th of March 2026 makes the padded day ("05") visible, and its month has a ç that has to go
// through the code page.
const double kMarco = zel::EncodeDate(2026, 3, 5);

// The lines the component logs.
struct Log {
    std::vector<std::string> linhas;
    void ligar(TZarPosPrinter &p)
    {
        // The handler keeps a pointer to this Log, so the Log must outlive the printer and must
        // not move while connected. Setting tratado marks the line as dealt with.
        p.OnGravarLog = [this](const std::string &l, bool &tratado) {
            linhas.push_back(l);
            tratado = true;
        };
    }
    bool tem(const std::string &linha) const
    {
        // Compares whole lines, including the leading blanks of indented entries.
        return std::find(linhas.begin(), linhas.end(), linha) != linhas.end();
    }
};

// The layouts read from the home folder: each test starts from a clean one.
class Cheque : public ::testing::Test {
protected:
    // The home folder is a setting of the whole process. It is set back in TearDown, before the
    // member home removes the directory, so later tests do not point at a folder that is gone.
    void SetUp() override { zel::setHomeFolder(home.path()); }
    void TearDown() override { zel::setHomeFolder({}); }
    zel::testing::TempDir home{"zel-cheque-home"};
};

const std::string kInit = H("1B 32 1B 74 02");
// Page-mode setup: ESC L enters the mode, ESC T sets the direction, and ESC W the region, low byte
// first. 1C 02 is a width of 540 and 5A 03 a height of 858.
const std::string kFrame = H("1B 4C 1B 54 01 1B 32 1B 57 00 00 00 00 1C 02 5A 03");
// ESC FF prints the page, ESC S returns to standard mode and the last FF sends the cheque out.
// Tests also use this as the mark that printing is complete.
const std::string kFim = H("1B 0C 1B 53 0C");

std::string Campo(const std::string &posicao, const std::string &texto)
{
    // The position is ESC $ with the horizontal and GS $ with the vertical place, both low byte
    // first. A line feed closes each field.
    return H(posicao) + texto + H("0A");
}

TEST_F(Cheque, PrintsTheFieldsAtTheBanksPlacesOnAFilePort)
{
    Log log;  // outlives the printer, which logs as it closes
    test::FilePrinter f(ppEscPosEpson);
    log.ligar(f.printer);
    f.printer.ImprimirCheque(341, 1234.5, kMarco, "Fulano de Tal", "Campinas", "", false, 30);

    // The layout's points are measured from the far corner of a 154 by 93 form. The amount stands
    // at 45,67, so (154-45)*5.65 = 615 (67 02) and (93-67)*6.2 = 161 (A1 00), fractions dropped.
    // The amount in figures and in words is enclosed in # signs. The wait of 30 seconds is sent as
    // FF, the most one byte holds. An empty complement still sends its position and line feed.
    const std::string esperado =
        kInit + H("1B 3D 01 1B 66 00 FF 1B 4A 00 1D 28 47 02 00 30 04 1D 28 47 02 00 54 01") +  //
        kInit + kFrame +                                                                           //
        Campo("1B 24 67 02 1D 24 A1 00", "#1.234,50#") +
        Campo("1B 24 16 00 1D 24 CC 00", "#mil duzentos e trinta e quatro reais e cinquenta centavos#") +
        Campo("1B 24 05 00 1D 24 1D 01", "Fulano de Tal") + Campo("1B 24 4D 01 1D 24 48 01", "Campinas") +
        Campo("1B 24 13 02 1D 24 48 01", "05") + Campo("1B 24 4B 02 1D 24 48 01", "Mar\x87o") +
        Campo("1B 24 00 03 1D 24 48 01", "2026") + Campo("1B 24 05 00 1D 24 02 02", "") + kFim;
    EXPECT_EQ(Hex(f.bytes()), Hex(esperado));
    // The log shows the amount with a decimal comma and without padding, unlike the 1.234,50
    // printed on the cheque.
    EXPECT_TRUE(log.tem("ImprimirCheque( 341, 1234,5, 05/03/2026, Fulano de Tal, Campinas, , NaoLerCMC7, 30 )"));
    EXPECT_EQ(f.printer.ConfigModoPagina.Largura, 540) << "the page-mode region stays set";
}

TEST_F(Cheque, FreeTextAtAPointWithItsTagsDecoded)
{
    Log log;
    test::FilePrinter f(ppEscPosEpson);
    log.ligar(f.printer);
    // The fourth argument turns on tag decoding, and the last is the wait: 0 gives ESC f 00 00.
    // The log keeps the text with its tags as passed.
    f.printer.ImprimirTextoCheque(10, 20, "<n>Oi</n>", true, 0);
    // (154-10)*5.65 = 813, (93-20)*6.2 = 452; bold on and off are ESC ! 08 / 00.
    const std::string esperado = kInit +
                                 H("1B 3D 01 1B 66 00 00 1B 4A 00 1D 28 47 02 00 30 04 1D 28 47 02 00 54 01") +
                                 kInit + kFrame + H("1B 24 2D 03 1D 24 C4 01 1B 21 08") + "Oi" + H("1B 21 00 0A") +
                                 kFim;
    EXPECT_EQ(Hex(f.bytes()), Hex(esperado));
    EXPECT_TRUE(log.tem("ImprimirTextoCheque( 10, 20, <n>Oi</n> )"));
}

TEST_F(Cheque, UnlistedBankPrintsWithTheDefaultLayout)
{
    Log log;  // outlives the printer, which logs as it closes
    test::FilePrinter f(ppEscPosEpson);
    log.ligar(f.printer);
    // A write-only port cannot read the CMC-7 line nor wait: it prints at once.
    f.printer.ImprimirCheque(999, 1234.5, kMarco, "A", "B", "", true, 2);
    // The same place as for bank 341, the default of the built-in table.
    EXPECT_NE(f.bytes().find(Campo("1B 24 67 02 1D 24 A1 00", "#1.234,50#")), std::string::npos) << Hex(f.bytes());
    EXPECT_NE(f.bytes().find(H("1B 3D 01 1B 66 00 14 1B 4A 00")), std::string::npos) << Hex(f.bytes());
    // 1C 28 66 opens the CMC-7 reading commands and must not reach a port that cannot answer.
    EXPECT_EQ(f.bytes().find(H("1C 28 66")), std::string::npos) << Hex(f.bytes());
    EXPECT_TRUE(log.tem("   Banco 999 nao encontrado, usando Banco: 341"));
}

TEST_F(Cheque, LayoutFileInTheHomeFolderReplacesTheBuiltInTable)
{
    // The file holds the odd forms a reader must survive: a default bank without a section, a
    // point with one number (12 becomes 12,0), a part that is no number (x,5 becomes 0,5), and
    // section names that are no valid bank. A Dimensao inside a bank section does not change the
    // form size, which comes from [Cheque].
    zel::testing::writeFile(home / "ZarPosCheque.ini", "; layouts da loja\r\n"
                                                       "[Cheque]\r\nDimensao=150,90\r\nBancoPadrao=77\r\n"
                                                       "[341]\r\nNome=LOJA\r\nValor=50,10\r\nExtenso=12\r\n"
                                                       "Dimensao=1,1\r\nCidade=x,5\r\n"
                                                       "[abc]\r\nNome=IGNORADO\r\n[0]\r\nNome=ZERO\r\n");
    TZarPosCheques c;
    // No Load is called first: the search itself reads the file. Count, BancoPadrao and Dimensao
    // are checked only afterwards for that reason.
    const TZarPosCheque *l = c.FindPosCheque(341, false);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(c.Count(), 1) << "sections that are not a bank number above 0 are skipped";
    EXPECT_EQ(c.BancoPadrao, 341) << "a default bank without a layout becomes the first one";
    EXPECT_EQ(c.Dimensao.X, 150);
    EXPECT_EQ(c.Dimensao.Y, 90);
    EXPECT_EQ(l->Nome, "LOJA");
    EXPECT_EQ(l->Extenso.X, 12);
    EXPECT_EQ(l->Extenso.Y, 0);
    EXPECT_EQ(l->Cidade.X, 0);
    EXPECT_EQ(l->Cidade.Y, 5);
    EXPECT_EQ(l->Dia.X, 0) << "a missing key is 0,0";
    EXPECT_EQ(c.FindPosCheque(1, false), nullptr);
    // With true, an unlisted bank gives the default bank's own record, not a copy, hence the equal
    // pointers.
    EXPECT_EQ(c.FindPosCheque(1, true), l);

    // The printer places by the file: (150-50)*5.65 = 565, (90-10)*6.2 = 496.
    test::FilePrinter f(ppEscPosEpson);
    f.printer.ImprimirCheque(341, 10, kMarco, "A", "B", "", false, 0);
    EXPECT_NE(f.bytes().find(Campo("1B 24 35 02 1D 24 F0 01", "#10,00#")), std::string::npos) << Hex(f.bytes());

    // An empty file is not the same as none. Without a file the built-in banks are used; with an
    // empty one the table has no banks, and the search with fallback returns a generic layout
    // named PADRAO with bank number 0.
    zel::testing::writeFile(home / "ZarPosCheque.ini", "");
    TZarPosCheques vazio;
    l = vazio.FindPosCheque(341, true);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Nome, "PADRAO");
    EXPECT_EQ(l->CodBanco, 0);
    EXPECT_EQ(l->Valor.X, 43);
    EXPECT_EQ(vazio.BancoPadrao, 0);

    try {
        // A file named explicitly must exist, whereas a missing ZarPosCheque.ini in the home
        // folder is accepted and leads to the built-in table.
        vazio.SetFileName((home / "nao-existe.ini").string());
        FAIL() << "accepted a missing file";
    } catch (const EPosPrinterException &e) {
        EXPECT_EQ(std::string(e.what()), "Arquivo: " + (home / "nao-existe.ini").string() + " não encontrado");
    }
}

TEST_F(Cheque, BuiltInTableHoldsNineBanksAndDefaultsTo341)
{
    TZarPosCheques c;
    // The fixture's home folder is new and has no layout file, so Load fills the table from the
    // built-in layouts.
    c.Load();
    EXPECT_EQ(c.Count(), 9);
    EXPECT_EQ(c.BancoPadrao, 341);
    const TZarPosCheque *sicoob = c.FindPosCheque(756, false);
    ASSERT_NE(sicoob, nullptr);
    EXPECT_EQ(sicoob->Nome, "SICOOB");
    EXPECT_EQ(sicoob->Ano.X, 23);
    EXPECT_EQ(sicoob->Complemento.Y, 15);
    EXPECT_EQ(c.FindPosCheque(1, false)->Nome, "BANCO DO BRASIL");
}

// A printer with document station and reader (GS I "2" bit 3) on TCP.
void ScriptChequePrinter(FakePosPrinter &fake, std::vector<std::string> slip)
{
    // Identification replies are framed by a leading underscore and a closing NUL, so the module
    // has to strip both.
    fake.responder(H("1D 49 42"), "_EPSON" + std::string(1, '\0'));
    fake.responder(H("1D 49 41"), "_1.00" + std::string(1, '\0'));
    fake.responder(H("1D 49 43"), "_TM-H6000" + std::string(1, '\0'));
    fake.responder(H("1D 49 44"), "_X1" + std::string(1, '\0'));
    // 0A sets bits 1 and 3: the cutter, and the document station with its reader. A test that
    // needs a printer without them overrides this reply.
    fake.responder(H("1D 49 32"), H("0A"));
    fake.responder(H("10 04 01"), H("16"));
    fake.responder(H("10 04 02"), H("12"));
    fake.responder(H("10 04 04"), H("12"));
    // DLE EOT 5: 6C waits for the slip (bit 3), no top of form (bit 5); 4C: the cheque is in place.
    fake.responderSequencia(H("10 04 05"), std::move(slip));
    fake.responder(H("10 04 08 01"), H("6C"));
    // The line starts with bank 237, not the 341 that the tests pass, so a layout taken from the
    // reading can be told from one taken from the argument.
    fake.responder(H("1C 62"), "=<23712345<0010001234>123456789012:" + std::string(1, '\0'));
}

// What the fake printer received, once `fim` has arrived (bounded wait).
std::string RecebidoAte(const FakePosPrinter &fake, const std::string &fim)
{
    // Bytes sent over TCP arrive some time after the print call returns, so checking at once could
    // miss the end. After three seconds whatever came is returned, and the caller's assertion then
    // fails with those bytes.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string r = fake.recebido();
    while (r.find(fim) == std::string::npos && std::chrono::steady_clock::now() < limite) {
        // Asks for one byte more than already seen, so the loop sleeps until something new arrives
        // or the short wait ends.
        fake.aguardarBytes(r.size() + 1, 50);
        r = fake.recebido();
    }
    return r;
}

struct Espera {
    std::vector<TZarPosOperacaoCheque> eventos;  // consecutive repeats folded
    void ligar(TZarPosPrinter &p)
    {
        p.OnAguardarCheque = [this](TZarPosPrinterStatus, TZarPosOperacaoCheque op, bool &) {
            // Polls may repeat an event any number of times, and folding repeats keeps the
            // expected lists independent of that. The cancel argument is left untouched, so this
            // handler never ends the wait.
            if (eventos.empty() || eventos.back() != op)
                eventos.push_back(op);
        };
    }
};

TEST_F(Cheque, WithCmc7WaitsForTheChequeAndUsesTheBankOfItsLine)
{
    FakePosPrinter fake;
    // Two answers without a cheque and then one with it in place, so the wait must end on exactly
    // the third query.
    ScriptChequePrinter(fake, {H("6C"), H("6C"), H("4C")});
    Log log;
    Espera espera;
    TZarPosPrinter p;
    // Replaces the pause between polls with nothing, so the test does not sleep in real time.
    p.Aguardar = [](int) {};
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    log.ligar(p);
    espera.ligar(p);

    p.ImprimirCheque(341, 1234.5, kMarco, "Fulano", "Campinas", "", true, 5);

    // Each poll without a cheque reports agcImpressao and then agcSleep; the third finds it and
    // reports agcConcluido alone.
    EXPECT_EQ(espera.eventos, (std::vector<TZarPosOperacaoCheque>{agcImpressao, agcSleep, agcImpressao, agcSleep,
                                                                   agcConcluido}));
    EXPECT_EQ(fake.pedidos(H("10 04 05")), 3);
    EXPECT_TRUE(log.tem("   Usando CodBanco 237, lido do CMC7"));
    // 62 02 is 610, from (154-46)*5.65. Bank 341 would give 615 (67 02), so these bytes prove that
    // the layout was changed to the bank read from the line.
    const std::string valor237 = Campo("1B 24 62 02 1D 24 A1 00", "#1.234,50#");  // 237's Valor is 46,67
    const std::string recebido = RecebidoAte(fake, kFim);
    // Order matters here: the cheque is loaded with a wait of 0 and its line is read, and only
    // then come the commands that prepare printing. The bank has to be known before the first
    // field is placed.
    EXPECT_NE(recebido.find(H("1B 3D 01 1B 66 00 00 1B 4A 00 1C 28 66 08 00 00 FF 01 01 02 01 03 00 1C 61 30 01 "
                              "1D 28 47 02 00 30 04 1D 28 47 02 00 54 01")),
              std::string::npos)
        << Hex(recebido);
    EXPECT_NE(recebido.find(valor237), std::string::npos) << Hex(recebido);
    EXPECT_NE(recebido.find(kFim), std::string::npos);
}

TEST_F(Cheque, ReadsTheCmc7LineWithoutWaiting)
{
    FakePosPrinter fake;
    ScriptChequePrinter(fake, {H("4C")});
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    // The result keeps the leading = of the reply and drops only the closing NUL.
    EXPECT_EQ(p.LerCMC7(false), "=<23712345<0010001234>123456789012:");
    EXPECT_NE(fake.recebido().find(H("1B 3D 01 1B 66 00 00 1B 4A 00 1C 28 66 08 00 00 FF 01 01 02 01 03 00 "
                                     "1C 61 30 01")),
              std::string::npos);
    // The argument false skips the wait, so the slip status is never asked for.
    EXPECT_EQ(fake.pedidos(H("10 04 05")), 0);
}

TEST_F(Cheque, WaitEndsAfterItsSecondsAsACancellationAndEjects)
{
    FakePosPrinter fake;
    ScriptChequePrinter(fake, {H("6C")});  // never in place
    Espera espera;
    TZarPosPrinter p;  // real sleeps: the wait is bounded by the clock
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    espera.ligar(p);

    const auto inicio = std::chrono::steady_clock::now();
    // A wait that runs out raises no exception: the call returns normally, and only the event and
    // the bytes show that nothing was printed.
    p.ImprimirCheque(341, 10, kMarco, "Fulano", "Campinas", "", true, 1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();

    // The lower bound proves that the full second was waited. The upper one is wide to leave room
    // for polling and a slow machine.
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 6000);
    ASSERT_FALSE(espera.eventos.empty());
    // Running out of time is reported with the same event as a cancellation by the handler, so a
    // caller cannot tell the two apart by the event.
    EXPECT_EQ(espera.eventos.back(), agcCancelado);
    const std::string recebido = RecebidoAte(fake, H("10 05 03 18 1B 53 1C 61 32 0C"));
    EXPECT_NE(recebido.find(H("10 05 03 18 1B 53 1C 61 32 0C")), std::string::npos) << Hex(recebido);
    // ESC L would open the page, so its absence means no field was sent.
    EXPECT_EQ(recebido.find(H("1B 4C")), std::string::npos) << "nothing printed";
    EXPECT_EQ(fake.pedidos(H("1C 62")), 0) << "no line read";
}

TEST_F(Cheque, HandlerCancelsTheWait)
{
    FakePosPrinter fake;
    ScriptChequePrinter(fake, {H("6C")});
    std::vector<TZarPosOperacaoCheque> eventos;
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    p.OnAguardarCheque = [&eventos](TZarPosPrinterStatus st, TZarPosOperacaoCheque op, bool &cancelar) {
        eventos.push_back(op);
        // The waiting status must be set in every event, the final agcCancelado included.
        EXPECT_TRUE(st.Has(stAguardandoSlip));
        // Cancelling only at agcSleep lets the first event pass, so the list shows that the flag
        // is honoured between polls, long before the 60 seconds end.
        if (op == agcSleep)
            cancelar = true;
    };
    p.ImprimirTextoCheque(10, 20, "texto", true, 60);
    EXPECT_EQ(eventos, (std::vector<TZarPosOperacaoCheque>{agcImpressao, agcSleep, agcCancelado}));
    const std::string recebido = RecebidoAte(fake, H("1C 61 32 0C"));
    EXPECT_NE(recebido.find(H("10 05 03 18")), std::string::npos) << "ejected";
    EXPECT_EQ(recebido.find(H("1B 4C")), std::string::npos);
}

TEST_F(Cheque, WithoutDocumentStationOrReader)
{
    FakePosPrinter fake;
    ScriptChequePrinter(fake, {H("6C")});
    // Takes the place of the 0A reply scripted above: bit 3 is clear, so there is neither a
    // document station nor a reader.
    fake.responder(H("1D 49 32"), H("02"));  // cutter only
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetModelo(ppEscPosEpson);
    p.SetPorta(fake.porta());
    // Returns the text of the expected exception, or an empty string if none was thrown.
    // Exceptions of other types pass through and fail the test.
    auto mensagem = [](auto &&acao) -> std::string {
        try {
            acao();
        } catch (const EPosPrinterException &e) {
            return e.what();
        }
        return {};
    };
    EXPECT_EQ(mensagem([&] { p.ImprimirCheque(341, 1, kMarco, "", "", ""); }), "Sem Impressora de Cheques");
    EXPECT_EQ(mensagem([&] { p.ImprimirTextoCheque(1, 1, "x"); }), "Sem Impressora de Cheques");
    EXPECT_EQ(mensagem([&] { p.LerCMC7(); }), "Sem leitor MICR");

    test::FilePrinter f(ppEscPosEpson);
    // Reading the line needs an answer, which a file port cannot give, so the port is refused
    // whatever the printer model. Printing a cheque to the same kind of port is allowed.
    EXPECT_EQ(mensagem([&] { f.printer.LerCMC7(); }), "Leitura de Informações não disponível na porta: File");
    EXPECT_EQ(mensagem([&] { f.printer.ImprimirCheque(341, -1, kMarco, "", "", ""); }),
              "Valor inválido para o cheque");
    EXPECT_EQ(f.bytes(), "") << "a bad amount loads no cheque";
}

TEST(ChequeCommands, InsertionWaitInTenthsHeldAtOneByte)
{
    TZarPosPrinter p;
    p.SetModelo(ppEscPosEpson);
    // The wait is sent in tenths of a second in one byte: 25 gives 250 (FA), while 26 would need
    // 260 and is held at 255 (FF). Negative values become 0, and very large ones must not wrap
    // round.
    const std::pair<int, const char *> cases[] = {{0, "00"}, {1, "0A"}, {25, "FA"}, {26, "FF"}, {30, "FF"},
                                                  {100000, "FF"}, {-5, "00"}};
    for (const auto &[segundos, byte] : cases)
        EXPECT_EQ(Hex(p.PosPrinter().ComandoCarregaCheque(false, segundos)),
                  Hex(H("1B 3D 01 1B 66 00") + H(byte) + H("1B 4A 00 1D 28 47 02 00 30 04 1D 28 47 02 00 54 01")))
            << segundos;
    // The CMC-7 road always sends a wait of 0.
    EXPECT_EQ(p.PosPrinter().ComandoCarregaCheque(true, 30).substr(0, 10), H("1B 3D 01 1B 66 00 00 1B 4A 00"));
    // The same bytes the wait tests look for after a cancelled or expired wait.
    EXPECT_EQ(Hex(p.PosPrinter().ComandoEjetarCheque()), "10 05 03 18 1B 53 1C 61 32 0C");

    p.SetModelo(ppEscBematech);  // outside the Epson family there are no cheque commands
    EXPECT_EQ(p.PosPrinter().ComandoCarregaCheque(false, 30), "");
    EXPECT_EQ(p.PosPrinter().ComandoEjetarCheque(), "");
}

TEST(ChequeCommands, ReaderRepliesTable)
{
    // A reply is a prefix, a status byte and the line, or a bare line that starts with =. Bit 5 of
    // the status byte (20 or 21) means nothing was read and gives an empty result, as does any
    // other form. Blanks are removed, and text before the first mark is dropped, so " ab=cd ef "
    // becomes "=cdef".
    const std::pair<std::string, std::string> cases[] = {
        {"_" + H("01") + " <237 12345<0010001234>123456789012: ", "<23712345<0010001234>123456789012:"},
        {"_" + H("20") + "<23712345<", ""},  // bit 5: no line
        {"7*" + H("01") + " ab=cd ef ", "=cdef"},
        {"7*" + H("21") + "=cd", ""},
        {"=  12 34 ", "=1234"},
        {"X12345", ""},
        {"_", ""},
        {"", ""},
    };
    for (const auto &[resposta, linha] : cases)
        EXPECT_EQ(InterpretarLeituraCheque(resposta), linha) << Hex(resposta);
}

TEST(ChequeAmounts, WordsFiguresAndCmc7Banks)
{
    // The rows pin the grammar: singular for one real or one centavo, "mil" without "um", "e"
    // before the last group in 1001 but not in 1234.5, and "de reais" only after whole millions.
    // With no reais the cents stand alone, yet zero is "zero reais".
    const std::pair<double, const char *> extenso[] = {
        {1, "um real"},
        {0.01, "um centavo"},
        {0.99, "noventa e nove centavos"},
        {2, "dois reais"},
        {100, "cem reais"},
        {101.01, "cento e um reais e um centavo"},
        {1001, "mil e um reais"},
        {1234.5, "mil duzentos e trinta e quatro reais e cinquenta centavos"},
        {16719.17, "dezesseis mil setecentos e dezenove reais e dezessete centavos"},
        {1000000, "um milhão de reais"},
        {1100000, "um milhão e cem mil reais"},
        {2000000.5, "dois milhões de reais e cinquenta centavos"},
        {0, "zero reais"},
    };
    for (const auto &[valor, texto] : extenso)
        EXPECT_EQ(ValorPorExtenso(valor), texto) << valor;
    EXPECT_THROW(ValorPorExtenso(-1), EPosPrinterException);

    // Two decimals and a point between thousands, with the third decimal rounded away.
    EXPECT_EQ(FormatarValorCheque(1234.5), "1.234,50");
    EXPECT_EQ(FormatarValorCheque(0.05), "0,05");
    EXPECT_EQ(FormatarValorCheque(1234567.891), "1.234.567,89");

    // The bank is the first three digits once the marks are skipped, read as a number, so 001
    // gives 1. Lines with marks, with blanks and with bare digits are all accepted.
    const std::pair<const char *, int> bancos[] = {
        {"<23712345<0010001234>123456789012:", 237},
        {"00112345 0010001234 123456789012", 1},
        {"341123450010001234123456789012", 341},
    };
    for (const auto &[linha, banco] : bancos)
        EXPECT_EQ(BancoDoCMC7(linha), banco) << linha;
    // The second row has one digit too few in its first field. A short line is refused, as it
    // could give the wrong bank.
    for (const char *ruim : {"", "<2371234<0010001234>123456789012:", "12345"})
        EXPECT_THROW(BancoDoCMC7(ruim), EPosPrinterException) << ruim;
}

TEST_F(Cheque, SupportToolPrintsACheque)
{
    const std::string arquivo = (home / "cheque.bin").string();
    // On the command line the amount takes a decimal comma and the date is day/month/year. Bank
    // 999 has no layout, so the default bank's places are expected in the file.
    auto r = zel::testing::runProgram({kTool, "--porta", "FILE:" + arquivo, "--modelo", "1", "--cheque", "999",
                                       "1234,5", "05/03/2026", "Fulano", "Campinas"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string bytes = zel::testing::readFile(arquivo);
    EXPECT_NE(bytes.find(Campo("1B 24 67 02 1D 24 A1 00", "#1.234,50#")), std::string::npos) << Hex(bytes);
    EXPECT_NE(bytes.find(Campo("1B 24 4B 02 1D 24 48 01", "Mar\x87o")), std::string::npos) << Hex(bytes);

    // An amount with a stray letter is refused as a whole with exit code 2, not read as 1.
    r = zel::testing::runProgram({kTool, "--porta", "FILE:" + arquivo, "--modelo", "1", "--cheque", "341", "1x",
                                  "05/03/2026", "Fulano", "Campinas"});
    EXPECT_EQ(r.exitCode, 2) << r.output;
}

} // namespace
