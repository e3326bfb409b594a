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
