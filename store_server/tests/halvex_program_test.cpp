// The halvex program: its switches, its systemd unit, and a run that serves
// the back office until SIGTERM.

#include "store_server/tests/halvex_fixture.h"

#include "testing/store_key.h"
#include "testing/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using namespace zel;
using namespace zel::halvex::test;
using zel::testing::readFile;
using zel::testing::runProgram;
using zel::testing::TempDir;
using zel::testing::writeFile;

const std::string kProgram = ZEL_HALVEX_PROGRAM;

TEST(HalvexProgram, UnknownArgumentsPrintTheUsage)
{
    TempDir home("halvex-home");
    for (const char *argument : {"--porta", "START", "INSTALL UNINSTALL"}) {
        std::vector<std::string> args{kProgram, "--home", home.path().string()};
        std::string words = argument;
        for (std::size_t cut; (cut = words.find(' ')) != std::string::npos; words.erase(0, cut + 1))
            args.push_back(words.substr(0, cut));
        args.push_back(words);
        const auto result = runProgram(args);
        EXPECT_EQ(result.exitCode, 2) << argument;
        EXPECT_NE(result.output.find("Uso: halvex"), std::string::npos) << result.output;
    }
}

TEST(HalvexProgram, InstallAndUninstallTheUnit)
{
    TempDir home("halvex-home");
    const auto systemctl = home / "systemctl-gravador";
    writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (home / "chamadas.txt").string() + "\"\n");
    ::chmod(systemctl.c_str(), 0755);
    writeFile(home / "Halvex.ini", "[Instalacao]\nPastaUnidades=" + (home / "unidades").string() +
                                       "\nSystemctl=" + systemctl.string() + "\n");

    const auto installed = runProgram({kProgram, "--home", home.path().string(), "install"});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_NE(installed.output.find("ZEL - Server Integrador PDV instalado com sucesso"), std::string::npos);
    const std::string unit = readFile(home / "unidades" / "halvexModule.service");
    EXPECT_NE(unit.find("Description=ZEL - Server Integrador PDV\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"" + kProgram + "\" --home \"" + home.path().string() + "\"\n"), std::string::npos)
        << unit;

    const auto removed = runProgram({kProgram, "UNINSTALL", "--home", home.path().string(), "/SILENT"});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(removed.output, "");
    EXPECT_FALSE(std::filesystem::exists(home / "unidades" / "halvexModule.service"));
    EXPECT_EQ(readFile(home / "chamadas.txt"),
              "daemon-reload\nenable halvexModule.service\ndisable halvexModule.service\ndaemon-reload\n");
}

TEST(HalvexProgram, ServesItsBackOfficeUntilSigterm)
{
    BackOffice bo;
    TempDir home("halvex-home");
    const std::uint16_t port = [] {
        net::Socket probe = net::Socket::listenOn("127.0.0.1", 0);
        return probe.localPort();
    }();
    writeFile(home / "Halvex.ini", "[Servidor]\nPorta=" + std::to_string(port) +
                                       "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n"
                                       "[Retaguarda]\nBancos=" + bo.path() + "\nUsuario=SYSDBA\nSenha=" +
                                       privateServer().password() + "\n");
    ::chmod((home / "Halvex.ini").c_str(), 0600);
    zel::testing::writeTestStoreKey(home.path());

    const std::string homeText = home.path().string();
    std::vector<char *> argv{const_cast<char *>(kProgram.c_str()), const_cast<char *>("--home"),
                             const_cast<char *>(homeText.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::optional<nettest::RawPeer> peer;
    ASSERT_TRUE(nettest::waitUntil([&] {
        try {
            peer.emplace(nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey()));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }, std::chrono::seconds(20)));
    const Frames f = request(*peer, "consulta_limite;" + argumento("003", bo.path(), "C0001"));
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[0].second, R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":650}})");

    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(nettest::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The daily log is the program's, and never holds the password.
    bool logged = false;
    for (const auto &entry : std::filesystem::directory_iterator(home / "Log")) {
        logged = logged || entry.path().filename().string().starts_with("Halvex_");
        EXPECT_EQ(readFile(entry.path()).find(privateServer().password()), std::string::npos);
    }
    EXPECT_TRUE(logged);
}

} // namespace
