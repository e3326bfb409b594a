// Crash safety of the CliSiTef client: tef-sale runs a sale through the
// fake SiTef library in a process of its own, is killed with SIGKILL once
// the sale is approved, and the next start settles the transaction with
// the library exactly once.
#include "payments/tests/tef_processos.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the variables set in SetUp.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using zel::testing::readFile;

using namespace zel::tef::test;

struct Caso {
    const char *nome;
    const char *estado;   // of the simulated printer at the next start
    int confirma;         // the one Finaliza of the next start
    const char *mensagem; // shown by the next start
};

// GoogleTest prints a parameter through this operator, so a failure shows the case's name instead
// of raw bytes.
std::ostream &operator<<(std::ostream &os, const Caso &c)
{
    return os << c.nome;
}

class CliSiTefCrashTest : public ::testing::TestWithParam<Caso> {
protected:
    void SetUp() override
    {
        // Script and journal are set before any process starts and serve both runs, so the journal
        // gathers the calls of the killed sale and of the next start.
        zel::testing::writeFile(m_dir / "roteiro", kVendaSiTef);
        ::setenv("ZEL_FAKE_CLISITEF_SCRIPT", (m_dir / "roteiro").c_str(), 1);
        ::setenv("ZEL_FAKE_CLISITEF_JOURNAL", (m_dir / "journal").c_str(), 1);
    }

    std::vector<nlohmann::json> finalizacoes() const { return chamadas(m_dir / "journal", "Finaliza"); }

    zel::testing::TempDir m_dir{"clisitef-crash"};
    // Initialized from m_dir, so it must stay declared after it.
    fs::path m_home = m_dir.path() / "home";
};

TEST_P(CliSiTefCrashTest, NextStartSettlesTheApprovedSaleOnce)
{
    const Caso &c = GetParam();
    ASSERT_TRUE(fs::exists(kTefSale) && fs::exists(kFakeSiTef));
    // Both starts share these arguments. The same home folder is what lets the second run find the
    // backup the first one left.
    const std::vector<std::string> base{kTefSale, "--home", m_home.string(), "--gp", "clisitef", "--lib", kFakeSiTef,
                                        "--documento", "000123"};

    // The sale, in the background, killed once it is approved.
    std::vector<std::string> args = base;
    for (const char *a : {"--valor", "1234.50", "--respostas", "1", "--parar-apos-aprovacao"})
        args.emplace_back(a);
    const fs::path saida = m_dir / "venda.out";
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // File actions run in the order they are added: descriptor 1 must point at the file before
    // descriptor 2 is duplicated from it.
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    // The pointers lead into the strings of args, which must not change until posix_spawn has
    // returned.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &acoes, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&acoes);
    bool parado = false;
    // Polls for up to 1000 x 20 ms, about 20 seconds, for the marker the program prints when it
    // stops.
    for (int i = 0; i < 1000 && !parado; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::error_code ec;
        parado = fs::exists(saida, ec) && readFile(saida).find("PARADO") != std::string::npos;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Checked only after the kill and the wait, so that a failure here leaves no process behind.
    ASSERT_TRUE(parado) << readFile(saida);
    EXPECT_NE(readFile(saida).find("APROVADO NSU=123456"), std::string::npos);
    // The dead sale told the library nothing, so the single Finaliza found later can only come
    // from the next start.
    ASSERT_TRUE(finalizacoes().empty());
    ASSERT_TRUE(fs::exists(m_home / "TEF" / "Zar_CliSiTef_001.tef"));

    // Starting again from base drops the amount and the stop option, so this run only has the
    // printer's state added.
    args = base;
    args.insert(args.end(), {"--estado", c.estado});
    const zel::testing::RunResult retomada = zel::testing::runProgram(args);
    EXPECT_EQ(retomada.exitCode, 0) << retomada.output;
    EXPECT_NE(retomada.output.find(c.mensagem), std::string::npos) << retomada.output;
    const auto finaliza = finalizacoes();
    ASSERT_EQ(finaliza.size(), 1u);
    // State "V" must undo the sale with 0 and state "L" must confirm it with 1.
    EXPECT_EQ(finaliza[0]["confirma"], c.confirma);
    EXPECT_EQ(finaliza[0]["cupom"], "000123");
    std::error_code ec;
    // is_empty returns false on an error, so a missing folder fails the check too.
    EXPECT_TRUE(fs::is_empty(m_home / "TEF", ec));
}

INSTANTIATE_TEST_SUITE_P(
    Morte, CliSiTefCrashTest,
    ::testing::Values(Caso{"DuranteVenda", "V", 0, "Transação T.E.F. não efetuada.\r\nFavor reter o Cupom"},
                      Caso{"CupomFechado", "L", 1,
                           "Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor solicitar o último "
                           "cupom.\r\nNSU: 123456\r\n"}),
    [](const ::testing::TestParamInfo<Caso> &info) { return std::string(info.param.nome); });

} // namespace
