// The demonstration program as a person starts it: the store comes up with
// the checkout on a private X server, Ctrl-C leaves no process behind, a
// second start reuses what the first laid out, and an ordinary user can run
// it as well as root.

#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lido(const fs::path &file)
{
    // A process under /proc may end while it is read: nothing left to read.
    try {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception &) {
        return {};
    }
}

/// Processes of this user whose command line or environment names `text`.
std::vector<std::string> processosCom(const std::string &text)
{
    std::vector<std::string> achados;
    for (const auto &e : fs::directory_iterator("/proc")) {
        const std::string nome = e.path().filename();
        if (nome.find_first_not_of("0123456789") != std::string::npos || std::stoi(nome) == ::getpid())
            continue;
        const std::string linha = lido(e.path() / "cmdline");
        const std::string ambiente = lido(e.path() / "environ");
        const std::string estado = lido(e.path() / "stat");
        if (estado.find(") Z") != std::string::npos)
            continue;   // a zombie waiting for its parent is gone already
        if (linha.find(text) != std::string::npos || ambiente.find(text) != std::string::npos)
            achados.push_back(nome + " " + linha.substr(0, linha.find('\0')));
    }
    return achados;
}

/// Whether something listens on TCP port `port` of this machine (IPv4 or IPv6).
bool listensOn(int port)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            // local address is the second column, the state (0A = LISTEN) the fourth
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.ends_with(hex))
                return true;
        }
    }
    return false;
}

/// The environment of this process without a display, so that the program
/// brings its own X server.
std::vector<std::string> semDisplay()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!std::string(*e).starts_with("DISPLAY=") && !std::string(*e).starts_with("QT_QPA_PLATFORM=") &&
            !std::string(*e).starts_with("XDG_RUNTIME_DIR="))
            env.emplace_back(*e);
    return env;
}

/// One run of the demonstration program, its output in a file.
class DemoRun {
public:
    DemoRun(const fs::path &loja, const fs::path &saida, const std::vector<std::string> &prefixo = {})
        : m_loja(loja.string()), m_saida(saida)
    {
        const std::string programa = std::string(ZEL_BINARY_DIR) + "/demo/zel-demo";
        std::vector<std::string> args = prefixo;
        args.insert(args.end(), {programa, "--home", m_loja, "--free-ports"});
        m_pid = zel::testing::spawn(args, semDisplay(), saida);
    }
    ~DemoRun()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::string saida() const { return lido(m_saida); }

    /// Waits for "the store runs"; false when the program ended first or
    /// two minutes passed. `durou` gets the time it took.
    bool esperaLoja(std::chrono::steady_clock::duration &durou)
    {
        const auto inicio = std::chrono::steady_clock::now();
        while (saida().find("the store runs") == std::string::npos) {
            if (m_pid <= 0 || waitpid(m_pid, &m_status, WNOHANG) != 0 ||
                std::chrono::steady_clock::now() - inicio > 120s)
                return false;
            if (listensOn(3050))
                m_porta3050 = true;
            std::this_thread::sleep_for(20ms);
        }
        durou = std::chrono::steady_clock::now() - inicio;
        return true;
    }

    /// Waits until the checkout and its agent run; answers their pids.
    bool esperaCaixaEAgente(pid_t &caixa)
    {
        const auto ate = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < ate) {
            bool agente = false;
            caixa = -1;
            for (const auto &p : processosCom(m_loja)) {
                if (p.find("/tessik") != std::string::npos)
                    caixa = std::stoi(p);
                agente = agente || p.find("/lumaro") != std::string::npos;
            }
            if (caixa > 0 && agente)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    /// Ctrl-C; answers the exit status (-1 when it did not stop in 150 s)
    /// and how long the checkout and its agent took to end.
    int ctrlC(std::optional<std::chrono::steady_clock::duration> &caixaParado)
    {
        ::kill(m_pid, SIGINT);   // what Ctrl-C at the terminal sends
        const auto pedido = std::chrono::steady_clock::now();
        // Beyond the demo's own bound on a clean stop: each program 5 s, the
        // database server 60 s (a busy machine's disk may need them all).
        const auto fim = pedido + 150s;
        while (waitpid(m_pid, &m_status, WNOHANG) == 0) {
            if (!caixaParado) {
                bool algum = false;
                for (const auto &p : processosCom(m_loja))
                    algum = algum || p.find("/tessik") != std::string::npos || p.find("/lumaro") != std::string::npos;
                if (!algum)
                    caixaParado = std::chrono::steady_clock::now() - pedido;
            }
            if (listensOn(3050))
                m_porta3050 = true;
            if (std::chrono::steady_clock::now() > fim) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &m_status, 0);
                m_pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(50ms);
        }
        m_pid = -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    bool porta3050() const { return m_porta3050; }
    std::vector<std::string> restantes() const { return processosCom(m_loja); }

private:
    std::string m_loja;
    fs::path m_saida;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_porta3050 = false;
};

/// What a clean stop leaves: exit 0, "demo: stopped", no SIGKILL of the
/// private database server while it holds a database open (a server hung in
/// its own shutdown with none open is ended, and says "ended"), no process
/// of the store alive.
void paradaLimpa(DemoRun &run, int codigo)
{
    EXPECT_EQ(codigo, 0) << run.saida();
    EXPECT_NE(run.saida().find("demo: stopped"), std::string::npos) << run.saida();
    EXPECT_EQ(run.saida().find("killed"), std::string::npos) << run.saida();
    EXPECT_EQ(run.restantes(), std::vector<std::string>{});
}

TEST(DemoProgram, StartsTheStoreWithTheCheckoutOnXvfbAndCtrlCLeavesNoProcess)
{
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    // Another server on the machine's default port would hide a private
    // server started there by mistake.
    const bool havia3050 = listensOn(3050);
    zel::testing::TempDir home{"zel-demo-prog"};
    const fs::path loja = home.path() / "loja";

    std::chrono::steady_clock::duration primeira{}, segunda{};
    {
        DemoRun run(loja, home.path() / "saida1.txt");
        ASSERT_TRUE(run.esperaLoja(primeira)) << run.saida();
        EXPECT_NE(run.saida().find("Xvfb"), std::string::npos) << run.saida();
        pid_t caixa = -1;
        EXPECT_TRUE(run.esperaCaixaEAgente(caixa)) << run.saida();
        std::optional<std::chrono::steady_clock::duration> caixaParado;
        const int codigo = run.ctrlC(caixaParado);
        // The checkout and its agent end on their SIGTERM, long before the
        // SIGKILL that would follow the grace period.
        ASSERT_TRUE(caixaParado.has_value());
        EXPECT_LT(*caixaParado, 3s) << run.saida();
        paradaLimpa(run, codigo);
        EXPECT_TRUE(havia3050 || !run.porta3050()) << "something of the store listened on 3050";
    }
    {
        // A warm start: the home is laid out, the database server's root is
        // reused; the operator leaves the checkout first, then presses Ctrl-C.
        DemoRun run(loja, home.path() / "saida2.txt");
        ASSERT_TRUE(run.esperaLoja(segunda)) << run.saida();
        pid_t caixa = -1;
        ASSERT_TRUE(run.esperaCaixaEAgente(caixa)) << run.saida();
        ::kill(caixa, SIGTERM);
        const auto ate = std::chrono::steady_clock::now() + 20s;
        while (run.saida().find("the checkout ended") == std::string::npos && std::chrono::steady_clock::now() < ate)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(run.saida().find("the checkout ended"), std::string::npos) << run.saida();
        std::optional<std::chrono::steady_clock::duration> caixaParado;
        paradaLimpa(run, run.ctrlC(caixaParado));
        EXPECT_TRUE(havia3050 || !run.porta3050()) << "something of the store listened on 3050";
        std::cout << "first start " << std::chrono::duration_cast<std::chrono::milliseconds>(primeira).count()
                  << " ms, warm start " << std::chrono::duration_cast<std::chrono::milliseconds>(segunda).count()
                  << " ms" << std::endl;
    }
    // The warm start has nothing to lay out and no server to retry: well
    // under the first (which makes every database).
    EXPECT_LT(segunda, primeira) << "the warm start was not quicker than the first";
}

TEST(DemoProgram, AnOrdinaryUserRunsTheStore)
{
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    if (::geteuid() != 0)
        GTEST_SKIP() << "this run is already an ordinary user's (the test above)";
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed (package util-linux)";
    // The user "nobody": no home, no groups, nothing of root's to read.
    const uid_t ninguem = 65534;
    // The build and the shared folder must be open to other users (a clone
    // under a private home folder is not): otherwise there is nothing to run.
    const std::string programa = std::string(ZEL_BINARY_DIR) + "/demo/zel-demo";
    if (zel::testing::runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                  "/usr/bin/test", "-x", programa})
            .exitCode != 0)
        GTEST_SKIP() << "the build folder is closed to other users: " << programa;
    zel::testing::TempDir home{"zel-demo-user"};
    fs::permissions(home.path(), fs::perms::all);   // nobody may enter the test's folder
    const fs::path pasta = home.path() / "nobody";
    fs::create_directories(pasta);
    ASSERT_EQ(::chown(pasta.c_str(), ninguem, ninguem), 0);
    // Its embedded database engine gets a root of its own, not root's.
    const char *antes = std::getenv("ZEL_FIREBIRD_ROOT");
    const std::string raiz = antes ? antes : "";
    ::setenv("ZEL_FIREBIRD_ROOT", (pasta / "firebird").c_str(), 1);
    DemoRun run(pasta / "loja", home.path() / "saida.txt",
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    if (antes)
        ::setenv("ZEL_FIREBIRD_ROOT", raiz.c_str(), 1);
    else
        ::unsetenv("ZEL_FIREBIRD_ROOT");
    std::chrono::steady_clock::duration durou{};
    ASSERT_TRUE(run.esperaLoja(durou)) << run.saida();
    pid_t caixa = -1;
    EXPECT_TRUE(run.esperaCaixaEAgente(caixa)) << run.saida();
    std::optional<std::chrono::steady_clock::duration> caixaParado;
    paradaLimpa(run, run.ctrlC(caixaParado));
}

// scripts/run.sh started by a user who did not build: the build is used as
// it is when no source is newer than its last build (its owner's ninja log
// is not written), and one older than the sources is named with what to do,
// never a ninja error. The build here is a folder of root's holding the
// real demo program and a build log of the chosen age.
TEST(DemoProgram, RunShForAUserWhoDidNotBuild)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the build is this user's own";
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv is not installed (package util-linux)";
    const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    const std::string script = std::string(ZEL_SOURCE_DIR) + "/scripts/run.sh";
    const std::string programa = std::string(ZEL_BINARY_DIR) + "/demo/zel-demo";
    auto aberto = nobody;
    aberto.insert(aberto.end(), {"/usr/bin/test", "-x", programa});
    if (zel::testing::runProgram(aberto).exitCode != 0)
        GTEST_SKIP() << "the build folder is closed to other users: " << programa;
    zel::testing::TempDir home{"zel-demo-runsh"};
    fs::permissions(home.path(), fs::perms::all);
    const fs::path pasta = home.path() / "nobody", build = home.path() / "build";
    fs::create_directories(pasta);
    ASSERT_EQ(::chown(pasta.c_str(), 65534, 65534), 0);
    fs::create_directories(build / "demo");
    fs::create_symlink(programa, build / "demo" / "zel-demo");
    zel::testing::writeFile(build / ".ninja_log", "# ninja log v5\n");

    const auto runSh = [&](const fs::path &loja) {
        auto args = nobody;
        args.insert(args.end(), {"/usr/bin/env", "ZEL_BUILD_DIR=" + build.string(),
                                 "ZEL_FIREBIRD_ROOT=" + (pasta / "firebird").string(), "/bin/bash", script,
                                 loja.string(), "--no-start"});
        return zel::testing::runProgram(args);
    };
    {
        SCOPED_TRACE("older than the sources");
        fs::last_write_time(build / ".ninja_log", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
        const auto run = runSh(pasta / "loja");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("is another user's and not up to date"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("or run the store from it as it is: " + build.string() + "/demo/zel-demo"),
                  std::string::npos)
            << run.output;
    }
    fs::last_write_time(build / ".ninja_log", fs::file_time_type::clock::now() + std::chrono::hours(1));
    {
        SCOPED_TRACE("current");
        const auto run = runSh(pasta / "loja");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("Error writing to build log"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("up to date: running it as it is"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("demo: ready in " + (pasta / "loja").string()), std::string::npos) << run.output;
    }
    {
        SCOPED_TRACE("a home it cannot write");
        fs::create_directories(home.path() / "alheia");
        const auto run = runSh(home.path() / "alheia");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(run.output.find("give a folder of your own"), std::string::npos) << run.output;
    }
}

} // namespace
