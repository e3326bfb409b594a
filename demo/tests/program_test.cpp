// The demonstration program as a person starts it: the store comes up with
// the checkout on a private X server, and Ctrl-C leaves no process behind.

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lido(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

TEST(DemoProgram, StartsTheStoreWithTheCheckoutOnXvfbAndCtrlCLeavesNoProcess)
{
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    zel::testing::TempDir home{"zel-demo-prog"};
    const fs::path saida = home.path() / "saida.txt";
    const std::string programa = std::string(ZEL_BINARY_DIR) + "/demo/zel-demo";
    const std::string loja = (home.path() / "loja").string();
    std::vector<std::string> args = {programa, "--home", loja, "--free-ports"};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // A machine without a display: the program brings its own X server.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (!std::string(*e).starts_with("DISPLAY=") && !std::string(*e).starts_with("QT_QPA_PLATFORM="))
            env.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, programa.c_str(), &acoes, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);

    const auto limite = std::chrono::steady_clock::now() + 120s;
    while (lido(saida).find("the store runs") == std::string::npos) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended: " << lido(saida);
        ASSERT_LT(std::chrono::steady_clock::now(), limite) << lido(saida);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(lido(saida).find("Xvfb"), std::string::npos) << lido(saida);
    // The checkout's window is up and has started its agent.
    const auto ate = std::chrono::steady_clock::now() + 30s;
    bool checkout = false, agente = false;
    while (!(checkout && agente) && std::chrono::steady_clock::now() < ate) {
        checkout = agente = false;
        for (const auto &p : processosCom(loja)) {
            checkout = checkout || p.find("/tessik") != std::string::npos;
            agente = agente || p.find("/lumaro") != std::string::npos;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(checkout && agente) << lido(saida);

    ::kill(pid, SIGINT);   // what Ctrl-C at the terminal sends
    const auto pedido = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> checkoutParado;
    int status = 0;
    const auto fim = std::chrono::steady_clock::now() + 60s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!checkoutParado) {
            bool algum = false;
            for (const auto &p : processosCom(loja))
                algum = algum || p.find("/tessik") != std::string::npos || p.find("/lumaro") != std::string::npos;
            if (!algum)
                checkoutParado = std::chrono::steady_clock::now() - pedido;
        }
        if (std::chrono::steady_clock::now() > fim) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the program did not stop: " << lido(saida);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << lido(saida);
    // The checkout and its agent end on their SIGTERM, long before the
    // SIGKILL that would follow 5 s later.
    ASSERT_TRUE(checkoutParado.has_value());
    EXPECT_LT(*checkoutParado, 3s) << lido(saida);
    EXPECT_NE(lido(saida).find("demo: stopped"), std::string::npos) << lido(saida);
    EXPECT_EQ(processosCom(loja), std::vector<std::string>{});
}

} // namespace
