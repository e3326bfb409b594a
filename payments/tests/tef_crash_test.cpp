// Crash safety: tef-sale and fake-tef-gp run as separate processes, tef-sale
// is killed with SIGKILL at the worst moments, and the next start settles
// what was left so the manager's ledger ends with nothing pending.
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
#include <fstream>
#include <sstream>
#include <thread>

// Runs each case of a table against real processes: a fake manager stays up, a sale is started and
// killed at a chosen point, and a second start over the same folders must settle what remains.
// Processo owns a child from spawn to reaping, esperar() replaces fixed delays with polling, and
// the fixture reads the manager's journal and ledger. The order matters: the journal is counted
// after the kill and before the restart, so that only later requests are compared, and the ledger
// is read once the manager has ended.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using zel::testing::readFile;

using zel::tef::test::kFakeGp;
using zel::tef::test::kTefSale;

/// A background process whose output goes to a file.
class Processo {
public:
    Processo(const std::vector<std::string> &args, const fs::path &saida) : m_saida(saida)
    {
        // The actions run in the child in this order: stdout must already point to the file when
        // it is duplicated, or stderr would go to the parent's stdout.
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&acoes, 1, 2);
        posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
        // argv needs writable pointers, so they point into this copy, which has to live until
        // posix_spawn returns.
        std::vector<std::string> copia = args;
        std::vector<char *> argv;
        for (auto &a : copia)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // No PATH search is made, so argv[0] must be a path. After a failure the pid is not to be
        // relied on; -1 turns parar() into a no-op.
        if (::posix_spawn(&m_pid, argv[0], &acoes, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&acoes);
    }
    ~Processo() { parar(SIGKILL); }
    Processo(const Processo &) = delete;
    Processo &operator=(const Processo &) = delete;

    // Sends the signal and blocks until the child is reaped, so on return it can write no more
    // files. Clearing m_pid keeps the destructor from signalling a pid that the system may have
    // given to another process.
    void parar(int sinal)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, sinal);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    std::string saida() const
    {
        std::error_code ec;
        return fs::exists(m_saida, ec) ? readFile(m_saida) : std::string{};
    }
    bool vivo() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    fs::path m_saida;
};

/// Waits up to 20 s for a condition, polling every 20 ms.
template <typename F>
bool esperar(F condicao)
{
    for (int i = 0; i < 1000; ++i) {
        if (condicao())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look, for a condition that came true during the final sleep.
    return condicao();
}

struct Caso {
    const char *nome;
    const char *script;
    std::vector<std::string> venda;     // the sale that is killed
    bool matarAoAguardar;               // kill while the answer is awaited, else once approved
    std::vector<std::string> retomada;  // the next start
    std::vector<std::string> esperado;  // requests after the crash, "HEADER NSU", without ATV
    const char *mensagem;               // in the next start's output
};

// GoogleTest prints the parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &os, const Caso &c)
{
    return os << c.nome;
}

class TefCrashTest : public ::testing::TestWithParam<Caso> {
protected:
    // Turns the journal, one JSON object per line, into texts such as "NCN 1001". Field 012-000
    // gives the NSU; a request without it keeps the trailing space, as in "CRT ".
    std::vector<std::string> requisicoes() const
    {
        std::vector<std::string> r;
        std::istringstream linhas{readFile(m_tef / "fake-tef-gp.journal")};
        std::string linha;
        while (std::getline(linhas, linha)) {
            const auto j = nlohmann::json::parse(linha);
            const std::string header = j["header"];
            if (header == "ATV")
                continue;
            const auto &campos = j["campos"];
            r.push_back(header + " " + (campos.contains("012-000") ? campos["012-000"].get<std::string>() : ""));
        }
        return r;
    }
    // A folder that was never created counts as empty too.
    bool vazia(const fs::path &pasta) const
    {
        std::error_code ec;
        return !fs::exists(pasta, ec) || fs::is_empty(pasta, ec);
    }

    // Must stay declared before the two paths, which are initialized from it.
    zel::testing::TempDir m_dir{"tef-crash"};
    fs::path m_tef = m_dir.path() / "tef";
    fs::path m_home = m_dir.path() / "home";
};

TEST_P(TefCrashTest, NextStartSettlesWhatTheKilledSaleLeft)
{
    const Caso &c = GetParam();
    ASSERT_TRUE(fs::exists(kTefSale) && fs::exists(kFakeGp));
    fs::create_directories(m_tef);
    Processo gp{{kFakeGp, "--dir", m_tef.string(), "--script", c.script}, m_dir.path() / "gp.out"};
    // The pid file is the sign that the manager has started; no sale is launched before it.
    ASSERT_TRUE(esperar([&] { return fs::exists(m_tef / "fake-tef-gp.pid"); })) << gp.saida();

    // Shared by the killed sale and the next start: only with the same home and TEF folders can
    // the second find what the first left.
    const std::vector<std::string> base{kTefSale, "--home", m_home.string(), "--tef", m_tef.string(),
                                        "--espera-sleep", "20", "--documento", "000123"};
    std::vector<std::string> args = base;
    args.insert(args.end(), c.venda.begin(), c.venda.end());
    Processo venda{args, m_dir.path() / "venda.out"};
    if (c.matarAoAguardar) {
        // The kill waits for the CRT in the journal: any earlier and the manager might have no
        // request to approve.
        ASSERT_TRUE(esperar([&] {
            std::error_code ec;
            return fs::exists(m_tef / "fake-tef-gp.journal", ec) &&
                   readFile(m_tef / "fake-tef-gp.journal").find("\"header\":\"CRT\"") != std::string::npos;
        }));
        venda.parar(SIGKILL);
        // The manager approves after the death.
        ASSERT_TRUE(esperar([&] { return fs::exists(m_tef / "resp" / "intpos.001"); }));
    } else {
        // tef-sale prints PARADO after its last CRT and then sleeps, so the kill finds approvals
        // that it has neither printed nor cancelled.
        ASSERT_TRUE(esperar([&] { return venda.saida().find("PARADO") != std::string::npos; })) << venda.saida();
        venda.parar(SIGKILL);
    }
    // Marks where the crash falls in the journal. With only the CRT there, antes is 1 and the
    // comparison below starts at the second request.
    const std::size_t antes = requisicoes().size();

    args = base;
    args.insert(args.end(), c.retomada.begin(), c.retomada.end());
    // Without --valor the program ends right after initializing, so the requests it adds come from
    // settling alone.
    const zel::testing::RunResult retomada = zel::testing::runProgram(args);
    EXPECT_EQ(retomada.exitCode, 0) << retomada.output;
    EXPECT_NE(retomada.output.find(c.mensagem), std::string::npos) << retomada.output;

    gp.parar(SIGTERM);
    const std::vector<std::string> todas = requisicoes();
    EXPECT_EQ(std::vector<std::string>(todas.begin() + static_cast<long>(antes), todas.end()), c.esperado);
    const auto ledger = nlohmann::json::parse(readFile(m_tef / "fake-tef-gp.ledger"));
    EXPECT_EQ(ledger["pendentes"], 0) << ledger.dump();
    EXPECT_TRUE(ledger["erros"].empty()) << ledger.dump();
    EXPECT_TRUE(vazia(m_tef / "req"));
    EXPECT_TRUE(vazia(m_tef / "resp"));
    EXPECT_TRUE(vazia(m_home / "TEF"));
}

const std::vector<std::string> kDesfazer{"--estado", "V"};
// Confirms only what the killed sale had already seen approved: in AguardandoResposta_Livre the
// same options still end in an NCN.
const std::vector<std::string> kConfirmar{"--confirmar-antes", "--estado", "L"};
const char *const kCancelada = "Última Transação TEF foi cancelada\r\n\r\nRede: REDETESTE\r\nNSU: 1001";

// In the two-card case 30 gets NSU 1001 and 20 gets 1002. The next start goes backwards: 1002 is
// undone with NCN, then 1001 is cancelled with CNC.
INSTANTIATE_TEST_SUITE_P(
    Mortes, TefCrashTest,
    ::testing::Values(
        Caso{"AguardandoResposta_Venda", "CRT delay=1500", {"--valor", "10"}, true, kDesfazer, {"NCN 1001"},
             kCancelada},
        Caso{"AguardandoResposta_Livre", "CRT delay=1500", {"--valor", "10"}, true, kConfirmar, {"NCN 1001"},
             kCancelada},
        Caso{"AposAprovacao_Venda", "", {"--valor", "10", "--parar-apos-aprovacao"}, false, kDesfazer,
             {"NCN 1001"}, kCancelada},
        Caso{"AposAprovacao_Livre", "", {"--valor", "10", "--parar-apos-aprovacao"}, false, kConfirmar,
             {"CNF 1001"}, "Transação T.E.F. realizada com sucesso.\r\nPara reimpressão, favor solicitar o último "
                           "cupom.\r\nNSU: 1001\r\n"},
        Caso{"DoisCartoes_Venda", "", {"--valor", "30", "--valor", "20", "--parar-apos-aprovacao"}, false,
             kDesfazer, {"NCN 1002", "CNC 1001"}, "NSU: 1002"}),
    [](const ::testing::TestParamInfo<Caso> &info) { return std::string(info.param.nome); });

} // namespace
