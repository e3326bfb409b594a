// The receipt printer on "DLL" ports: the maker's library chosen by brand,
// loaded from its configured path (the fake libraries of
// testing/vendor_usb/), and the Epson library's status emulation.

#include "module/tests/printer_test_util.h"
#include "testing/fake_vendor_usb.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace zel::printer;
using zel::printer::test::H;
using zel::printer::test::Hex;
using zel::testing::FakeVendorUsb;

namespace {

// Program started as a child process by the last test only; the tests before it drive
// TZarPosPrinter inside the test process.
const std::string kTool = std::string(ZEL_BINARY_DIR) + "/module/pos-print";

// SetBibliotecaUSB is a free function, so a library path belongs to no printer object and outlives
// the test that set it. Each test therefore sets the paths it needs, builds its own fakes and
// printer, and leaves the reset of both brands to TearDown.
class PrinterHook : public ::testing::Test {
protected:
    // Runs while dir still exists; without it the next test would start with paths that point to
    // this test's libraries or to a removed folder.
    void TearDown() override
    {
        SetBibliotecaUSB("ELGIN", "");
        SetBibliotecaUSB("EPSON", "");
    }
    // A path where no library is.
    std::string Ausente(const std::string &name) const { return (dir / name).string(); }

    // A new folder for each test, because gtest builds the fixture anew. Ausente relies on no test
    // writing a file here under the library names it is given.
    zel::testing::TempDir dir{"zel-hook"};
};

// Turns the outcome of an activation into a string that can be compared: the exception's text, or
// an empty string on success. The printer is left as Ativar left it, so after a success the caller
// holds an active port.
std::string Mensagem(TZarPosPrinter &p)
{
    try {
        p.Ativar();
    } catch (const std::exception &e) {
        return e.what();
    }
    return {};
}

// elgin and epson tell whether the configured path of that brand leads to a real file. The
// installed fakes are the same in every row; only the paths change.
struct EscolhaCase {
    const char *porta;
    bool elgin, epson;
    const char *esperado;  // the hook's printer name, or the message
};

TEST_F(PrinterHook, BrandChoiceFollowsThePortAndTheLibrariesPresent)
{
    // With a plain DLL port ELGIN wins when both libraries are there, and EPSON is taken only when
    // the ELGIN file is absent. A brand after the colon is matched without regard to case or
    // surrounding blanks, so "DLL: epson " gives EPSON. ACME is refused although both libraries
    // are present.
    const EscolhaCase cases[] = {
        {"DLL", false, false, "Nenhuma biblioteca de modo USB encontrada"},
        {"DLL", true, false, "ELGIN"},
        {"DLL", false, true, "EPSON"},
        {"DLL", true, true, "ELGIN"},
        {"dll:epson", true, true, "EPSON"},
        {"Dll:Elgin", true, true, "ELGIN"},
        {"DLL: epson ", false, true, "EPSON"},
        {"DLL:ACME", true, true, "Marca ACME, não tem suporte em modo USB"},
    };
    FakeVendorUsb elgin(FakeVendorUsb::Marca::Elgin), epson(FakeVendorUsb::Marca::Epson);
    for (const auto &c : cases) {
        // Both brands are set on every pass, since a path from the previous row would otherwise
        // still be in force.
        SetBibliotecaUSB("ELGIN", c.elgin ? elgin.caminho() : Ausente("libHprtPrinter.so"));
        SetBibliotecaUSB("EPSON", c.epson ? epson.caminho() : Ausente("libInterfaceEpsonNF.so"));
        // A new printer for each row: a printer keeps its hook between activations, so a shared
        // one could carry the brand of the previous row along.
        TZarPosPrinter p;
        p.Aguardar = [](int) {};
        p.SetPorta(c.porta);
        const std::string erro = Mensagem(p);
        // The branch can't hide a wrong outcome. If the hook is missing where a brand is expected,
        // the error text is compared with "ELGIN" or "EPSON" and fails; if there is a hook where a
        // message is expected, its name doesn't match.
        if (p.Hook()) {
            EXPECT_EQ(erro, "") << c.porta;
            EXPECT_EQ(p.Hook()->PrinterName(), c.esperado) << c.porta;
            EXPECT_TRUE(p.Hook()->Connected()) << c.porta;
            // No model was set on this printer, yet after activation through the hook it must
            // report ppEscPosEpson.
            EXPECT_EQ(p.Modelo(), ppEscPosEpson) << c.porta;
            EXPECT_EQ(p.Hook()->LibName(), std::string(c.esperado) == "ELGIN" ? elgin.caminho() : epson.caminho());
        } else {
            EXPECT_EQ(erro, c.esperado) << c.porta;
        }
    }
}

TEST_F(PrinterHook, HookKeptForTheSameBrandAndReleasedForAnotherPortKind)
{
    FakeVendorUsb elgin(FakeVendorUsb::Marca::Elgin);
    SetBibliotecaUSB("ELGIN", elgin.caminho());
    TZarPosPrinter p;
    p.SetPorta("DLL");
    p.Ativar();
    // Kept only to compare addresses. It shows that Desativar closes the port but leaves the hook
    // object in place.
    const TZarPosPrinterHook *primeiro = p.Hook();
    p.Desativar();
    // The plain DLL port had already settled on ELGIN, so naming that brand now must find the
    // existing hook and not build another.
    p.SetPorta("DLL:ELGIN");
    p.Ativar();
    EXPECT_EQ(p.Hook(), primeiro);
    p.Desativar();
    // Two opens and two closes but a single PrtPrinterCreatorW: the printer object inside the
    // library lives as long as the hook, not as long as the open port.
    EXPECT_EQ(elgin.nomes(), (std::vector<std::string>{"PrtPrinterCreatorW", "PrtPortOpenW", "PrtPortClose",
                                                       "PrtPortOpenW", "PrtPortClose"}));

    // A FILE port needs no hook, so the old one is gone after this activation and primeiro must
    // not be dereferenced from here on.
    p.SetPorta("FILE:" + (dir / "saida.bin").string());
    p.Ativar();
    EXPECT_EQ(p.Hook(), nullptr);
}

TEST_F(PrinterHook, ElginWritesExactlyWhatAFilePortGets)
{
    const std::string texto = "<n>Olá, café</n>\n<ce>Total</ce>\n</corte>";
    // The reference output: the same text printed to a file with the Epson dialect, which is also
    // the model a DLL port ends up with.
    test::FilePrinter arquivo(ppEscPosEpson);
    arquivo.printer.Ativar();
    arquivo.printer.Imprimir(texto);
    arquivo.printer.Desativar();
    // Without this check two empty outputs would compare as equal and the test would prove
    // nothing.
    ASSERT_FALSE(arquivo.bytes().empty());

    FakeVendorUsb elgin(FakeVendorUsb::Marca::Elgin);
    SetBibliotecaUSB("ELGIN", elgin.caminho());
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    p.SetPorta("DLL:ELGIN");
    p.ControlePorta = true;
    p.Ativar();
    p.Imprimir(texto);
    p.Desativar();

    EXPECT_EQ(Hex(elgin.dados("PrtDirectIO")), Hex(arquivo.bytes()));
    const auto chamadas = elgin.chamadas();
    // An assertion that ends the test, because chamadas[0], chamadas[1] and back() below would
    // read outside a shorter list.
    ASSERT_GE(chamadas.size(), 2u);
    EXPECT_EQ(chamadas[0].nome, "PrtPrinterCreatorW");
    EXPECT_EQ(chamadas[0].dados, "i7");
    EXPECT_EQ(chamadas[1].nome, "PrtPortOpenW");
    EXPECT_EQ(chamadas[1].dados, "USB");
    EXPECT_EQ(chamadas.back().nome, "PrtPortClose");
}

TEST_F(PrinterHook, ElginCreatorAndOpenFailures)
{
    FakeVendorUsb elgin(FakeVendorUsb::Marca::Elgin);
    SetBibliotecaUSB("ELGIN", elgin.caminho());
    TZarPosPrinter p;
    p.SetPorta("DLL:ELGIN");

    // The fake's creator call now gives 5, and the same number has to appear at the end of the
    // message.
    elgin.definir("creator", 5);
    EXPECT_EQ(Mensagem(p), "Erro ao criar instância do Objeto da impressora ELGIN: 5");
    EXPECT_FALSE(p.Ativo());
    // A failed creation leaves the hook object in place but not initialized. The check must end
    // the test on null because the next line dereferences the pointer.
    ASSERT_NE(p.Hook(), nullptr);
    EXPECT_FALSE(p.Hook()->Initialized());

    // The next activation starts over: the library makes the printer object again.
    elgin.definir("creator", 0);
    EXPECT_EQ(Mensagem(p), "");
    EXPECT_TRUE(p.Hook()->Initialized());
    p.Desativar();

    // A library that refuses to close: the port is let go, the log says why.
    std::vector<std::string> log;
    // Collects the log lines in a local vector, captured by reference, and marks each as handled.
    p.OnGravarLog = [&log](const std::string &l, bool &tratado) {
        log.push_back(l);
        tratado = true;
    };
    p.Ativar();
    // Set after Ativar, so the open succeeds and only the closing fails. Desativar doesn't throw
    // for it: the failure shows in the log, and Connected is false all the same.
    elgin.definir("close", 2);
    p.Desativar();
    // log is declared after p and so is destroyed before it. Clearing the callback keeps the
    // printer from writing to a dead vector.
    p.OnGravarLog = nullptr;
    EXPECT_NE(std::find(log.begin(), log.end(), "Erro ao Fechar a porta USB da impressora ELGIN"), log.end());
    EXPECT_FALSE(p.Hook()->Connected());

    // Forgets the calls recorded so far, so the list compared at the end holds those of the
    // failing open alone.
    elgin.reiniciar();
    elgin.definir("open", 3);
    EXPECT_EQ(Mensagem(p), "Erro ao Abrir porta USB da impressora ELGIN");
    EXPECT_FALSE(p.Ativo());
    EXPECT_FALSE(p.Hook()->Connected());
    EXPECT_EQ(p.Hook()->Port(), "");
    // No creator call, because the library's printer object from the earlier activation is still
    // in use, and no close, because the port never opened.
    EXPECT_EQ(elgin.nomes(), (std::vector<std::string>{"PrtPortOpenW"}));
}

TEST_F(PrinterHook, ElginReadsWhatTheLibraryGives)
{
    FakeVendorUsb elgin(FakeVendorUsb::Marca::Elgin);
    SetBibliotecaUSB("ELGIN", elgin.caminho());
    elgin.definir("leitura", H("12"));
    TZarPosPrinter p;
    p.SetPorta("DLL:ELGIN");
    p.Ativar();
    // ELGIN passes a request through: the bytes 10 04 01 reach PrtDirectIO unchanged and the
    // answer is what the library reads. The EPSON hook instead answers this same request itself.
    EXPECT_EQ(Hex(p.TxRx(H("10 04 01"), 1)), "12");
    EXPECT_EQ(Hex(elgin.dados("PrtDirectIO")), "10 04 01");
}

// script holds the settings for the fake library, pedido the bytes the printer code sends, and
// resposta the bytes the hook must make up from the library's functions.
struct EmulacaoCase {
    const char *nome;
    std::vector<std::pair<std::string, std::string>> script;
    std::string pedido;
    std::string resposta;
};

TEST_F(PrinterHook, EpsonAnswersStatusAndInformationRequestsFromItsFunctions)
{
    const std::string modelo32(32, 'M');
    // The answers imitate the printer's own status bytes. Status 32 becomes 20 (bit 5) for n=2 but
    // 40 (bit 6) for n=4. For the slip, 66 is the answer without a setting, "100" adds bit 3 and
    // gives 6E, and "1111" also drops bits 5 and 6 and gives 0E. Texts lose their outer blanks,
    // and a model of 35 characters is cut to 32. Requests the hook doesn't know give an empty
    // answer.
    const EmulacaoCase cases[] = {
        {"gaveta 2", {{"gaveta", "2"}}, H("10 04 01"), H("04")},
        {"gaveta 0", {{"gaveta", "0"}}, H("10 04 01"), H("00")},
        {"status 0, n=2", {{"status", "0"}}, H("10 04 02"), H("40")},
        {"status 9, n=2", {{"status", "9"}}, H("10 04 02"), H("04")},
        {"status 32, n=2", {{"status", "32"}}, H("10 04 02"), H("20")},
        {"status 5, n=4", {{"status", "5"}}, H("10 04 04"), H("04")},
        {"status 32, n=4", {{"status", "32"}}, H("10 04 04"), H("40")},
        {"slip 100", {{"slip", "100"}}, H("10 04 05"), H("6E")},
        {"slip 1111 fills the area", {{"slip", "1111"}}, H("10 04 05"), H("0E")},
        {"slip empty", {}, H("10 04 05"), H("66")},
        {"other status", {{"status", "32"}}, H("10 04 08 01"), H("00")},
        {"DLE EOT alone", {}, H("10 04"), ""},
        {"H6000", {{"modelo", "TM-H6000IV"}}, H("1D 49 32"), H("0A")},
        {"other model", {{"modelo", "TM-T20"}}, H("1D 49 32"), H("02")},
        {"firmware", {}, H("1D 49 41"), "A"},
        {"maker", {}, H("1D 49 42"), "_EPSON"},
        {"model trimmed", {{"modelo", "  TM-T20  "}}, H("1D 49 43"), "TM-T20"},
        {"model fills the area", {{"modelo", modelo32 + "XYZ"}}, H("1D 49 43"), modelo32},
        {"serial", {{"serie", " X123 "}}, H("1D 49 44"), "X123"},
        {"serial refused", {{"serie", "X123"}, {"serieResultado", "0"}}, H("1D 49 44"), ""},
        {"unknown information", {}, H("1D 49 45"), ""},
        {"cheque reading", {}, H("1C 62"), ""},
    };
    FakeVendorUsb epson(FakeVendorUsb::Marca::Epson);
    SetBibliotecaUSB("EPSON", epson.caminho());
    for (const auto &c : cases) {
        TZarPosPrinter p;
        p.Aguardar = [](int) {};
        p.SetPorta("DLL:EPSON");
        p.Ativar();
        // Has to stand between Ativar and the script: it drops the calls made by the activation
        // and the settings of the previous case. Otherwise "slip empty" would still see "1111".
        epson.reiniciar();
        for (const auto &[k, v] : c.script)
            epson.definir(k, v);
        EXPECT_EQ(Hex(p.TxRx(c.pedido, 0, 100)), Hex(c.resposta)) << c.nome;
        EXPECT_EQ(p.TxRx("", 0, 100), "") << c.nome << ": the request is answered once";
        EXPECT_EQ(epson.dados("ComandoTX"), "") << c.nome << ": requests never reach the printer";
    }
}

TEST_F(PrinterHook, EpsonStatusReadingAndSendFailure)
{
    FakeVendorUsb epson(FakeVendorUsb::Marca::Epson);
    SetBibliotecaUSB("EPSON", epson.caminho());
    epson.definir("modelo", "TM-H6000IV");  // document station and reader
    epson.definir("gaveta", "2");
    epson.definir("status", "32");
    epson.definir("slip", "100");
    TZarPosPrinter p;
    p.Aguardar = [](int) {};
    // Only the EPSON path leads to a library in this test, so the plain port ends up with that
    // brand.
    p.SetPorta("DLL");
    // DLE EOT 2 -> 20 paper out; DLE EOT 5 -> 6E waiting for the slip;
    // 10 04 08 01 -> 00 (MICR, top and bottom of form).
    const TZarPosPrinterStatus esperado{stSemPapel, stAguardandoSlip, stMICR, stTOF, stBOF};
    // No Ativar before this: reading the status activates the printer by itself. The drawer flag
    // is absent because "2" becomes 04, with bit 2 set.
    EXPECT_EQ(p.LerStatusImpressora().Bits(), esperado.Bits());
    EXPECT_EQ(p.TemCheque(), 1);
    EXPECT_EQ(p.TemMICR(), 1);
    const auto nomes = epson.nomes();
    // Status, cheque and MICR were all answered by the hook, so nothing was sent to the printer.
    EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "ComandoTX"), 0);
    EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "LeModelo"), 1) << "the model is read once";

    // From here sending fails. The error must reach the caller of Imprimir as an
    // EZarPosPrinterHook, not just as a log line.
    epson.definir("enviar", "0");
    p.Ativar();
    try {
        p.Imprimir("texto");
        FAIL() << "no failure";
    } catch (const EZarPosPrinterHook &e) {
        EXPECT_STREQ(e.what(), "Erro ao Enviar Dados para porta USB da impressora EPSON");
    }
}

// Run as a program, so the library search path can hold the fakes under
// their default names.
TEST_F(PrinterHook, LibraryComesFromItsSettingNeverFromTheSearchPath)
{
    const std::string pasta = std::filesystem::path(FakeVendorUsb::Caminho(FakeVendorUsb::Marca::Elgin)).parent_path();
    // A loaded fake writes its name to this file, which makes a load in the child process visible
    // here.
    const std::string carregada = (dir / "carregada.txt").string();
    // Rewrites the settings file on each call, so a run sees only the libraries named in its own
    // ini text.
    auto rodar = [&](const std::string &ini, const std::string &porta) {
        zel::testing::writeFile(dir / "Ferrant.ini", ini);
        zel::testing::writeFile(dir / "texto.txt", "ola\n");
        // The dynamic loader reads LD_LIBRARY_PATH when a program starts, so changing it inside
        // the test process would have no effect. env sets both variables for the child alone.
        return zel::testing::runProgram({"env", "LD_LIBRARY_PATH=" + pasta, "ZEL_FAKE_USB_CARREGADA=" + carregada,
                                         kTool, "--home", dir.path().string(), "--porta", porta, "--modelo", "0",
                                         (dir / "texto.txt").string()});
    };
    const std::string ausentes = "[USB]\nElgin=" + Ausente("libHprtPrinter.so") +
                                 "\nEpson=" + Ausente("libInterfaceEpsonNF.so") + "\n";

    auto r = rodar(ausentes, "DLL");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Nenhuma biblioteca de modo USB encontrada"), std::string::npos) << r.output;
    // Naming the brand skips the choice among present libraries, so the failure comes later, when
    // the first function is looked up, and the message carries the configured path.
    r = rodar(ausentes, "DLL:ELGIN");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Erro ao carregar a função: PrtPrinterCreatorW na Biblioteca: " +
                            Ausente("libHprtPrinter.so")),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(std::filesystem::exists(carregada)) << "a library was taken from the search path";

    // The setting (relative to the home folder here) is what loads it.
    std::filesystem::copy_file(FakeVendorUsb::Caminho(FakeVendorUsb::Marca::Epson), dir / "epson.so");
    r = rodar("[USB]\nEpson=epson.so\n", "DLL:EPSON");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zel::testing::readFile(carregada), "InterfaceEpsonNF\n");
}

} // namespace
