// libferrant.so as the loader and the calling programs see it: its exports,
// a program started without it, a second load in one process, and the log
// lines it writes for its host.

#include "module/boundary/tests/ferrant_fixture.h"

#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/datetime.h"
#include "testing/fake_pos_printer.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace {

using namespace zel::ferrant;
using namespace zel::ferrant::test;
using zel::testing::readFile;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::writeFile;

TEST(FerrantLibrary, ExportsExactlyItsSevenNames)
{
    const auto run = runProgram({"nm", "-D", "--defined-only", libraryPath()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> names;
    std::istringstream lines(run.output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        names.push_back(name);
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected{"CreateBalanca", "CreateNFCe", "CreatePix", "CreateTef",
                                            "GetError",      "GetErrorStr", "GetHasError"};
    EXPECT_EQ(names, expected) << run.output;
}

TEST(FerrantLibrary, HostInCPassingNullToTheErrorReadersKeepsTheError)
{
    const auto run = runProgram({std::string(ZEL_BINARY_DIR) + "/module/boundary/ferrant-c-host"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "antes=1\nGetErrorStr(NULL)=1\nGetError(NULL)=1\n");
}

// A host in C may hand NULL for any argument the interfaces take by
// reference: each such call answers false (or an empty answer) with a
// failure, and the host goes on.
TEST(FerrantLibrary, HostInCPassingNullForAReferenceGetsAFailureNotACrash)
{
    TempDir home("ferrant-c-nulos");
    const auto run = runProgram({std::string(ZEL_BINARY_DIR) + "/module/boundary/ferrant-c-host", "nulos",
                                 home.path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "SetConfig=0 falha=1\n"
                          "LerPeso=0 falha=1\n"
                          "CarregarConfiguracaoTEF=0 falha=1\n"
                          "IniciarTEF falha=1\n"
                          "Configurar=0 falha=1\n"
                          "GerarCobranca(PixData)=0 falha=1\n"
                          "GerarCobranca(PixData,ARetorno)=0 falha=1\n"
                          "ConsultaPix falha=1\n"
                          "ImprimirSangriaSuprimento=0 falha=1\n"
                          "GetDadosCertificado=0 falha=1\n"
                          "SetConnection falha=1\n"
                          "ValidaDocumento=0 falha=1\n"
                          "ImprimirViasTef falha=1\n");
}

// A receipt printer on the network that never answers a status request
// costs the status reading's wait once, not on every TEF voucher.
TEST(FerrantLibrary, ASilentNetworkPrinterIsAskedItsStatusOnce)
{
    zel::testing::FakePosPrinter printer;
    printer.modo(zel::testing::FakePosPrinter::Modo::Silencioso);
    const std::string status1("\x10\x04\x01", 3);
    printer.responder(status1, "\x16");
    TempDir home("ferrant-vias");
    writeFile(home / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + printer.porta() + "\r\n");
    const auto run = runProgram({hostProgram(), "--home", home.path().string(), "vias-tef"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(printer.pedidos(status1), 1);
    const std::string recebido = printer.recebido();
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(recebido.find("VIA CLIENTE " + std::to_string(i)), std::string::npos) << i;
}

// A printer that answers its status and capabilities but not the maker,
// model, firmware and serial requests (most that are not Epson's): what it
// can do is asked once per library load, and those four never, so no
// voucher waits for them.
TEST(FerrantLibrary, APrinterWithoutInformationRequestsIsAskedWhatItCanDoOnce)
{
    zel::testing::FakePosPrinter printer;
    const std::string capacidades("\x1D\x49\x32", 3);
    printer.responder(std::string("\x10\x04\x01", 3), "\x12");
    printer.responder(std::string("\x10\x04\x02", 3), "\x12");
    printer.responder(std::string("\x10\x04\x04", 3), "\x12");
    printer.responder(capacidades, "\x02");   // a cutter, no document station
    TempDir home("ferrant-vias-gs-i");
    writeFile(home / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + printer.porta() + "\r\n");
    const auto run = runProgram({hostProgram(), "--home", home.path().string(), "vias-tef"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(printer.pedidos(capacidades), 1);
    const std::string recebido = printer.recebido();
    for (const char pedido : {'A', 'B', 'C', 'D'})
        EXPECT_EQ(recebido.find(std::string("\x1D\x49") + pedido), std::string::npos) << pedido;
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(recebido.find("VIA CLIENTE " + std::to_string(i)), std::string::npos) << i;
}

const std::string kStatus1("\x10\x04\x01", 3), kStatus2("\x10\x04\x02", 3), kStatus4("\x10\x04\x04", 3);
const std::string kDocumento("\x10\x04\x05", 3), kLeitor("\x10\x04\x08\x01", 4), kCapacidades("\x1D\x49\x32", 3);

/// Ten vouchers through ferrant-host on the printer of `porta` (`longas`:
/// each as long as a card sale's).
zel::testing::RunResult dezVias(const std::string &porta, bool longas = false)
{
    TempDir home("ferrant-vias-status");
    writeFile(home / "Ferrant.ini", "[Impressora]\r\nPortaTef=" + porta + "\r\n");
    std::vector<std::string> args{hostProgram(), "--home", home.path().string(), "vias-tef"};
    if (longas)
        args.push_back("longas");
    return runProgram(args);
}

// A printer answers for the first voucher, is silent for one status reading
// of the second, then answers again without paper: it is believed again.
// Each voucher on a printer that answers reads the status before the job and
// after it.
TEST(FerrantLibrary, APrinterBackWithoutPaperAfterOneSilentReadingIsRefused)
{
    zel::testing::FakePosPrinter printer;
    const std::string ok("\x12"), semPapel("\x32");   // DLE EOT 2 bit 5: paper end
    printer.responderSequencia(kStatus1, {ok, ok, "", ok, ok});
    printer.responderSequencia(kStatus2, {ok, ok, "", ok, semPapel});
    printer.responderSequencia(kStatus4, {ok, ok, "", ok, ok});
    printer.responder(kCapacidades, "\x02");
    const auto run = dezVias(printer.porta());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string esperado;
    for (int i = 2; i < 10; ++i)
        esperado += "via " + std::to_string(i) + ": erro 1: Impressora Sem Papel\n";
    EXPECT_EQ(run.output, esperado);
    const std::string recebido = printer.recebido();
    EXPECT_NE(recebido.find("VIA CLIENTE 0"), std::string::npos);
    EXPECT_NE(recebido.find("VIA CLIENTE 1"), std::string::npos);
    EXPECT_EQ(recebido.find("VIA CLIENTE 2"), std::string::npos);
    EXPECT_EQ(printer.pedidos(kStatus2), 12);   // 2 + 2 for the two printed, 1 for each refused
}

// The printer takes the whole voucher into the socket and resets the
// connection after 150 of its bytes: every call reports the job failed.
TEST(FerrantLibrary, AJobThePrinterCutsHalfWayIsReportedFailed)
{
    zel::testing::FakePosPrinter printer;
    for (const auto &pedido : {kStatus1, kStatus2, kStatus4})
        printer.responder(pedido, "\x12");
    printer.responder(kCapacidades, "\x02");
    printer.cortarApos(150);
    const auto run = dezVias(printer.porta(), true);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(run.output.find("via " + std::to_string(i) + ": erro 1: A impressora em " + printer.porta() +
                                  " não confirmou o recebimento da impressão"),
                  std::string::npos)
            << i << "\n" << run.output;
    // The same printer keeping the job: nothing reported, and each job was
    // longer than what the cut one delivered.
    printer.cortarApos(0);
    printer.limpar();
    EXPECT_EQ(dezVias(printer.porta(), true).output, "");
    const auto conexoes = printer.conexoes();
    ASSERT_FALSE(conexoes.empty());
    EXPECT_GE(conexoes.back().size(), 271u);
}

// A cheque model is replaced on the same port by one that answers only its
// status: its document station is asked once more, found silent, and what
// the printer can do is learnt again, once; no later voucher waits for it.
TEST(FerrantLibrary, APrinterSwappedOnTheSamePortIsLearntAgainOnce)
{
    zel::testing::FakePosPrinter printer;
    std::map<std::string, std::string> soStatus;
    for (const auto &pedido : {kStatus1, kStatus2, kStatus4}) {
        printer.responder(pedido, "\x12");
        soStatus[pedido] = "\x12";
    }
    printer.responder(kDocumento, "\x12");
    printer.responder(kLeitor, "\x12");
    printer.responder(kCapacidades, "\x0A");   // a cutter and a document station
    printer.trocarDepois("VIA CLIENTE 2", soStatus);
    const auto run = dezVias(printer.porta());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    const auto conexoes = printer.conexoes();
    const auto troca = std::find_if(conexoes.begin(), conexoes.end(),
                                    [](const std::string &c) { return c.find("VIA CLIENTE 2") != std::string::npos; });
    ASSERT_NE(troca, conexoes.end());
    std::string depois;
    for (auto c = std::next(troca); c != conexoes.end(); ++c)
        depois += *c;
    const auto vezes = [&](const std::string &pedido) {
        int n = 0;
        for (auto at = depois.find(pedido); at != std::string::npos; at = depois.find(pedido, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(vezes(kDocumento), 1);
    EXPECT_EQ(vezes(kCapacidades), 1);
    EXPECT_EQ(vezes(kLeitor), 0);
    for (int i = 3; i < 10; ++i)
        EXPECT_NE(depois.find("VIA CLIENTE " + std::to_string(i)), std::string::npos) << i;
}

TEST(FerrantLibrary, ProgramWithoutTheLibraryStopsAtLoad)
{
    TempDir folder("ferrant-missing");
    const auto copy = folder / "ferrant-host";
    std::filesystem::copy_file(hostProgram(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    const auto run = runProgram({copy.string(), "--home", folder.path().string(), "nfce"});
    EXPECT_EQ(run.exitCode, 127) << run.output;
    EXPECT_NE(run.output.find("error while loading shared libraries: libferrant.so"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("CreateNFCe"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "Log"));  // the program never ran
}

TEST(FerrantLibrary, LinesOfTheLibraryGoToTheHostsDailyLog)
{
    TempDir home("ferrant-log");
    const auto run = runProgram({hostProgram(), "--home", home.path().string(), "--log-name", "Hospede", "tef"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto file = home / "Log" / ("Hospede_" + zel::FormatDateTime("dd_mm_yyyy", zel::Now()) + ".log");
    const std::string log = readFile(file);
    // The host's own line, then the library's, in the one file.
    const auto host = log.find("] ferrant-host: tef\r\n");
    // No TEF manager is installed: the card request fails.
    const auto library = log.find("] Erro na transação TEF.\r\n");
    EXPECT_NE(host, std::string::npos) << log;
    EXPECT_NE(library, std::string::npos) << log;
    EXPECT_LT(host, library);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home / "Log"), {}), 1);
}

TEST(FerrantLibrary, SecondLoadSharesTheDataModule)
{
    TempDir home("ferrant-dlopen");
    zel::setHomeFolder(home.path());
    Ref<INFCe> first;
    ASSERT_TRUE(CreateNFCe(first.put()));  // the data module exists from here on

    // A setting that would fail a new data module: the second load must not
    // make one.
    writeFile(home / "Ferrant.ini", "[NFe]\r\nIdCSRT=x\r\n");
    void *handle = dlopen(libraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Factory = bool (*)(INFCe **) noexcept;
    auto create = reinterpret_cast<Factory>(dlsym(handle, "CreateNFCe"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create, &CreateNFCe);
    Ref<INFCe> second;
    EXPECT_TRUE(create(second.put()));
    EXPECT_TRUE(second);
    EXPECT_FALSE(GetHasError());
    second.reset();
    EXPECT_EQ(dlclose(handle), 0);
    zel::setHomeFolder({});
}

} // namespace
