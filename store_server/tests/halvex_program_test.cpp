// The halvex program: its switches, its systemd unit, and a run that serves
// the back office until SIGTERM.

#include "store_server/tests/halvex_fixture.h"

#include "testing/connection_flood.h"
#include "testing/loopback_port.h"
#include "testing/store_key.h"
#include "testing/run_program.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <functional>
#include <pwd.h>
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

/// A free port on 127.0.0.1 (free when asked).
std::uint16_t freePort()
{
    return zel::testing::freeLoopbackPort();
}

/// halvex started as a program on a home folder whose Halvex.ini names the
/// port (the tests' store key beside it), with one raw connection on the
/// secure link once it listens; killed if still running when the object goes.
class HalvexProcess {
public:
    HalvexProcess(const std::filesystem::path &home, std::uint16_t port) : m_port(port)
    {
        zel::testing::writeTestStoreKey(home);
        const std::string homeText = home.string();
        std::vector<char *> argv{const_cast<char *>(kProgram.c_str()), const_cast<char *>("--home"),
                                 const_cast<char *>(homeText.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int rc = ::posix_spawn(&m_pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            throw std::runtime_error("halvex não iniciou");
        const bool up = nettest::waitUntil([&] {
            try {
                m_peer.emplace(nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey()));
                return true;
            } catch (const std::exception &) {
                return false;
            }
        }, std::chrono::seconds(20));
        if (!up)
            throw std::runtime_error("halvex não abriu a porta");
    }
    ~HalvexProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    nettest::RawPeer &peer() { return *m_peer; }
    std::uint16_t port() const { return m_port; }

    /// SIGTERM, then its exit code (-1 when it did not end in 10 s or was killed).
    int stop()
    {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        if (!nettest::waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, std::chrono::seconds(10)))
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = 0;
    std::uint16_t m_port;
    std::optional<nettest::RawPeer> m_peer;
};

/// Settings that send an installation into the test's own folder, with a
/// systemctl that records its calls and an account every system has (a
/// useradd that would only fail: no account of the system is made here).
void instalacaoDeTeste(const TempDir &home, const std::string &antes = "")
{
    const auto systemctl = home / "systemctl-gravador";
    writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (home / "chamadas.txt").string() + "\"\n");
    ::chmod(systemctl.c_str(), 0755);
    writeFile(home / "Halvex.ini", antes + "[Instalacao]\nPastaUnidades=" + (home / "unidades").string() +
                                       "\nSystemctl=" + systemctl.string() + "\nConta=nobody\nUseradd=" +
                                       (home / "sem-useradd").string() + "\n");
}

TEST(HalvexProgram, UnknownArgumentsPrintTheUsage)
{
    TempDir home("halvex-home");
    instalacaoDeTeste(home);
    struct Caso {
        const char *argumentos;
        const char *motivo;
    };
    for (const Caso &c : {Caso{"--porta", "Argumento desconhecido: --porta"},
                          Caso{"START", "Argumento desconhecido: START"},
                          Caso{"INSTALL UNINSTALL", "INSTALL e UNINSTALL não podem ser pedidos juntos"},
                          Caso{"/uninstall -install SILENT", "INSTALL e UNINSTALL não podem ser pedidos juntos"}}) {
        std::vector<std::string> args{kProgram, "--home", home.path().string()};
        std::string words = c.argumentos;
        for (std::size_t cut; (cut = words.find(' ')) != std::string::npos; words.erase(0, cut + 1))
            args.push_back(words.substr(0, cut));
        args.push_back(words);
        const auto result = runProgram(args);
        EXPECT_EQ(result.exitCode, 2) << c.argumentos;
        EXPECT_NE(result.output.find(c.motivo), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Uso: halvex"), std::string::npos) << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "chamadas.txt"));
    // Asking for the usage is no mistake, and starts nothing.
    for (const char *argument : {"--help", "-h"}) {
        const auto result = runProgram({kProgram, "--home", home.path().string(), argument});
        EXPECT_EQ(result.exitCode, 0) << argument;
        EXPECT_EQ(result.output.rfind("Uso: halvex", 0), 0u) << result.output;
    }
}

/// Runs `argv` as the user nobody; answers its exit code.
int comoNobody(const std::vector<std::string> &argv)
{
    std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    all.insert(all.end(), argv.begin(), argv.end());
    return runProgram(all).exitCode;
}

TEST(HalvexProgram, InstallAndUninstallTheUnit)
{
    TempDir home("halvex-home");
    instalacaoDeTeste(home);
    // The store's key, written by the administrator before the install.
    writeFile(home / "loja.chave", "uma-chave-da-loja-de-teste");
    ::chmod((home / "loja.chave").c_str(), 0600);
    const std::string h = home.path().string();

    const auto installed = runProgram({kProgram, "--home", h, "install"});
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    for (const std::string said : {std::string("Serviço ZEL - Server Integrador PDV instalado e iniciado com sucesso"),
                                   std::string("conta nobody"), std::string("systemctl status halvexModule.service"),
                                   "log em " + h + "/Log"})
        EXPECT_NE(installed.output.find(said), std::string::npos) << said << "\n" << installed.output;
    const std::string unit = readFile(home / "unidades" / "halvexModule.service");
    EXPECT_NE(unit.find("Description=ZEL - Server Integrador PDV\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ExecStart=\"" + kProgram + "\" --home \"" + h + "\"\n"), std::string::npos) << unit;
    // The service writes its log and narrows its key; its settings are
    // not among what it may write.
    const std::vector<std::string> lines{"User=nobody", "NoNewPrivileges=yes", "PrivateTmp=yes",
                                         "ProtectSystem=strict", "ProtectHome=read-only", "CapabilityBoundingSet=",
                                         "ReadWritePaths=\"-" + h + "/Log\" \"-" + h + "/PontosVenda\" \"-" + h +
                                             "/loja.chave\""};
    for (const std::string &line : lines)
        EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    EXPECT_EQ(unit.find("Halvex.ini"), std::string::npos) << unit;
    if (::geteuid() == 0) {
        // The settings (which name what root runs at the next INSTALL) stay
        // root's: the account reads them through its group and cannot
        // change them; the key the administrator wrote as root is its own.
        struct stat st {};
        ASSERT_EQ(::stat((home / "Halvex.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, ::getpwnam("nobody")->pw_gid);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat((home / "loja.chave").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);
        if (std::filesystem::exists("/usr/bin/setpriv")) {
            ::chmod(home.path().c_str(), 0755); // the account reaches its home
            EXPECT_EQ(comoNobody({"/usr/bin/test", "-r", (home / "Halvex.ini").string()}), 0);
            EXPECT_NE(comoNobody({"/usr/bin/test", "-w", (home / "Halvex.ini").string()}), 0);
            EXPECT_NE(comoNobody({"/usr/bin/test", "-w", h}), 0); // nor put another in its place
        }
    }

    const auto removed = runProgram({kProgram, "UNINSTALL", "--home", h});
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    for (const std::string said : {std::string("Serviço ZEL - Server Integrador PDV parado e removido com sucesso"),
                                   std::string("Ficam a conta de sistema nobody"),
                                   "em " + h + ", Log, PontosVenda, loja.chave com ela como dona"})
        EXPECT_NE(removed.output.find(said), std::string::npos) << said << "\n" << removed.output;
    EXPECT_FALSE(std::filesystem::exists(home / "unidades" / "halvexModule.service"));
    EXPECT_EQ(readFile(home / "chamadas.txt"), "daemon-reload\nenable halvexModule.service\nrestart halvexModule.service\n"
                                               "disable --now halvexModule.service\ndaemon-reload\n");
    const auto silent = runProgram({kProgram, "UNINSTALL", "--home", h, "/SILENT"});
    EXPECT_EQ(silent.exitCode, 0) << silent.output;
    EXPECT_EQ(silent.output, "");
}

// Root runs what [Instalacao] names: settings another account could have
// rewritten (an earlier install gave the file to the service's account)
// are refused before anything runs.
TEST(HalvexProgram, InstallRefusesSettingsAnotherAccountCanChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer checks the settings only as root";
    const uid_t nobody = ::getpwnam("nobody")->pw_uid;
    struct Caso {
        const char *nome;
        std::function<void(const TempDir &)> prepara;
        const char *motivo;
    };
    const std::vector<Caso> casos{
        {"the file the service's", [&](const TempDir &d) { ::chown((d / "Halvex.ini").c_str(), nobody, nobody); },
         "pertence ao usuário"},
        {"the file writable by all", [](const TempDir &d) { ::chmod((d / "Halvex.ini").c_str(), 0666); },
         "pode ser alterado por outros usuários"},
        {"the home the service's", [&](const TempDir &d) { ::chown(d.path().c_str(), nobody, nobody); },
         "pertence ao usuário"},
        {"the home writable by its group", [](const TempDir &d) { ::chmod(d.path().c_str(), 0770); },
         "pode ser alterado por outros usuários"},
        {"the file a link", [](const TempDir &d) {
             std::filesystem::rename(d / "Halvex.ini", d / "outro.ini");
             std::filesystem::create_symlink(d / "outro.ini", d / "Halvex.ini");
         }, "é um link simbólico"},
    };
    for (const Caso &c : casos) {
        for (const char *comando : {"INSTALL", "UNINSTALL"}) {
            SCOPED_TRACE(std::string(c.nome) + " " + comando);
            TempDir home("halvex-home");
            instalacaoDeTeste(home);
            c.prepara(home);
            const auto run = runProgram({kProgram, "--home", home.path().string(), comando});
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("Instalação recusada"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(c.motivo), std::string::npos) << run.output;
            EXPECT_FALSE(std::filesystem::exists(home / "chamadas.txt")) << "root ran the file's systemctl";
            EXPECT_FALSE(std::filesystem::exists(home / "unidades"));
        }
    }
}

// INSTALL leaves the settings root's, read by the service's account
// through its group (0640): INSTALL and UNINSTALL again say nothing of
// them. A file others can really read (by its mode, or through the group
// of an account that is not the service's) is said and narrowed.
TEST(HalvexProgram, TheSettingsAreSaidOpenOnlyWhenOthersCanReadThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the settings are left to root and its group only as root";
    const gid_t nobody = ::getpwnam("nobody")->pw_gid;
    const gid_t daemon = ::getpwnam("daemon")->pw_gid;
    struct Caso {
        const char *nome;
        mode_t modo;
        gid_t grupo;
        bool dito;
    };
    for (const Caso &c : {Caso{"as INSTALL leaves it", 0640, nobody, false}, Caso{"root's alone", 0600, 0, false},
                          Caso{"readable by all", 0644, nobody, true},
                          Caso{"another account's group", 0640, daemon, true}}) {
        SCOPED_TRACE(c.nome);
        TempDir home("halvex-home");
        instalacaoDeTeste(home);
        ASSERT_EQ(::chown((home / "Halvex.ini").c_str(), 0, c.grupo), 0);
        ASSERT_EQ(::chmod((home / "Halvex.ini").c_str(), c.modo), 0);
        const std::string h = home.path().string();
        // Said on the terminal, or in the log while that is still root's.
        const std::string aviso = "Halvex.ini podia ser lido por outros usuários";
        const auto diz = [&](const char *comando) {
            const auto avisos = [&] {
                std::size_t n = 0;
                if (std::filesystem::exists(home / "Log"))
                    for (const auto &f : std::filesystem::directory_iterator(home / "Log"))
                        for (std::size_t at = readFile(f.path()).find(aviso); at != std::string::npos;
                             at = readFile(f.path()).find(aviso, at + 1))
                            ++n;
                return n;
            };
            const std::size_t antes = avisos();
            const auto run = runProgram({kProgram, "--home", h, comando});
            EXPECT_EQ(run.exitCode, 0) << run.output;
            return run.output.find(aviso) != std::string::npos || avisos() > antes;
        };
        EXPECT_EQ(diz("INSTALL"), c.dito);
        for (const char *comando : {"INSTALL", "UNINSTALL"})
            EXPECT_FALSE(diz(comando)) << comando;
        struct stat st {};
        ASSERT_EQ(::stat((home / "Halvex.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "as the last INSTALL left it";
        EXPECT_EQ(st.st_gid, nobody);
    }
}

TEST(HalvexProgram, ServesItsBackOfficeUntilSigterm)
{
    BackOffice bo;
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path());

    // Started by hand with umask 0: its log is still closed to other accounts.
    const mode_t umaskAntes = ::umask(0);
    HalvexProcess halvex(home.path(), port);
    ::umask(umaskAntes);
    nettest::RawPeer &peer = halvex.peer();
    const Frames f = request(peer, "consulta_limite;" + argumento("003", bo.path(), "C0001"));
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[0].second, R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":650}})");

    EXPECT_EQ(halvex.stop(), 0);
    // The daily log is the program's, and never holds the password.
    bool logged = false;
    struct stat st {};
    ASSERT_EQ(::stat((home / "Log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    for (const auto &entry : std::filesystem::directory_iterator(home / "Log")) {
        logged = logged || entry.path().filename().string().starts_with("Halvex_");
        EXPECT_EQ(readFile(entry.path()).find(privateServer().password()), std::string::npos);
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << entry.path();
    }
    EXPECT_TRUE(logged);
}

// One store server serving two branches of the back office: whoever holds
// its key loads every branch's certificate and its password, a checkout of
// either branch and a copy of one renamed to the other's point of sale
// alike. The key is the store server's, not a branch's.
TEST(HalvexProgram, ItsKeyOpensEveryBranchItServes)
{
    BackOffice bo;
    {
        db::Connection c = bo.connect();
        c.execute("UPDATE GFILIAL SET CERTIFICADOPFX = 'RG9pcw==', SENHACERTIFICADO = 'U2VuaGEgZG9pcw=='"
                  " WHERE CODEMPRESA = 1 AND CODFILIAL = 2");
    }
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path());
    HalvexProcess halvex(home.path(), port);
    const auto senhaDe = [](const json::TBasicJson *pdvs, const std::string &pdv) {
        const json::TBasicJson *linha = row(pdvs, "CODIGO", pdv);
        const json::TBasicJson *senha = linha ? linha->Find("FILIALSENHACERTIFICADO") : nullptr;
        return senha ? senha->AsString() : std::string("(nada)");
    };
    // Point of sale "003" is of branch 1, "004" of branch 2.
    for (const char *pedido : {"atualizacao_completa;003", "atualizacao_completa;004", "atualiza_pontovenda;004"}) {
        SCOPED_TRACE(pedido);
        const std::string texto(pedido);
        const std::size_t ponto = texto.find(';');
        const Frames f =
            request(halvex.peer(), texto.substr(0, ponto) + ";" + argumento(texto.substr(ponto + 1), bo.path()));
        ASSERT_FALSE(f.frames.empty());
        const auto resposta = json::StrToBasicJson(f.frames[0].second);
        ASSERT_TRUE(resposta);
        const json::TBasicJson *pdvs = dataset(*resposta, "Ponto_de_Venda");
        EXPECT_EQ(senhaDe(pdvs, "003"), "U2VuaGE=");
        EXPECT_EQ(senhaDe(pdvs, "004"), "U2VuaGEgZG9pcw==");
    }
    EXPECT_EQ(halvex.stop(), 0);
}

// Nine checkouts take a full load at once from the store server, one at a
// time on the back office (CargasSimultaneas=1), while a cashier asks for a
// customer's credit limit: the answer comes while the first load still
// runs, not after it and the queue of loads behind it.
TEST(HalvexProgram, TheCreditQueryIsAnsweredWhileFullLoadsRun)
{
    BackOffice bo;
    {
        db::Connection c = bo.connect();
        maisProdutos(c, 20000);
    }
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path(), "CargasSimultaneas=1\n");
    HalvexProcess halvex(home.path(), port);

    constexpr int kCargas = 9;
    std::mutex mutex;
    std::vector<std::string> eventos;
    const auto anota = [&](const std::string &e) {
        std::lock_guard<std::mutex> lock(mutex);
        eventos.push_back(e);
    };
    std::vector<nettest::RawPeer> peers;
    for (int i = 0; i < kCargas + 1; ++i) {
        peers.push_back(nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey()));
        peers.back().setReceiveTimeout(std::chrono::seconds(300));
    }
    std::vector<std::thread> cargas;
    std::atomic<int> enviadas{0};
    for (int i = 0; i < kCargas; ++i)
        cargas.emplace_back([&, i] {
            nettest::RawPeer &peer = peers[static_cast<std::size_t>(i)];
            ++enviadas;
            const Frames f = request(peer, "atualizacao_completa;" + argumento("003", bo.path()));
            anota(f.closed || f.frames.empty() || f.frames[0].second.find("\"erro\"") != std::string::npos
                      ? "carga falhou"
                      : "carga");
        });
    ASSERT_TRUE(nettest::waitUntil([&] { return enviadas == kCargas; }, std::chrono::seconds(60)));
    // The loads are on their way; wait until the server works on them (the
    // back office holds their attachments) before asking.
    db::Connection monitor = bo.connect();
    nettest::waitUntil([&] {
        return monitor.execute("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE > 0"
                               " AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION").getInt(0) >= 1;
    }, std::chrono::seconds(120));
    const Frames limite = request(peers.back(), "consulta_limite;" + argumento("003", bo.path(), "C0001"));
    anota("limite");
    for (auto &t : cargas)
        t.join();
    ASSERT_EQ(limite.frames.size(), 2u);
    EXPECT_EQ(limite.frames[0].second, R"({"dados":{"carga":"Consulta Limite Credito","ValorLimite":650}})");
    ASSERT_EQ(eventos.size(), static_cast<std::size_t>(kCargas + 1));
    const auto antes = std::find(eventos.begin(), eventos.end(), "limite") - eventos.begin();
    // Queued for the loads' turn it came after the running load at least,
    // and mostly after several of those waiting.
    EXPECT_LE(antes, 1) << "loads finished before the credit answer: " << antes;
    EXPECT_EQ(std::count(eventos.begin(), eventos.end(), "carga"), kCargas);
}

// A peer that puts line breaks, a NUL, an escape and long texts in every
// field the store server logs, and thousands of connections that send no
// frame: each line of the log stays one printable line of bounded length,
// none passes for a line of its own, and the junk adds a few lines, not
// one per connection. No back office is needed: the peer names none served.
TEST(HalvexProgram, HostilePeersCannotForgeOrFloodTheLog)
{
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeFile(home / "Halvex.ini", "[Servidor]\nPorta=" + std::to_string(port) +
                                       "\nEndereco=127.0.0.1\nRedesPermitidas=127.0.0.0/8\n"
                                       "[Retaguarda]\nBancos=/nao/existe/retaguarda.fdb\nUsuario=SYSDBA\nSenha=x\n");
    HalvexProcess halvex(home.path(), port);
    nettest::RawPeer &peer = halvex.peer();

    // Fields of a command line (which may hold 64 KiB), as JSON strings.
    const std::string campo = nettest::hostileText(16 * 1024);
    for (const std::string &comando : {"atualizacao_alterados;" + argumento(campo, campo),
                                       "atualizacao_completa;" + argumento(campo, campo),
                                       "consulta_limite;" + argumento(campo, campo, campo)})
        EXPECT_EQ(request(peer, comando).frames.size(), 2u) << comando.substr(0, 30);
    // An upload whose megabyte is no JSON.
    EXPECT_FALSE(request(peer, "enviar_vendas_retaguarda;" + argumento(campo, campo),
                         nettest::hostileText(1024 * 1024))
                     .closed);
    // A size line, a line without the prefix, a command that is no JSON.
    const std::string bruto = nettest::hostileText(30 * 1024);
    for (const std::string &bytes : {"pdv-command=x\r\n" + bruto + "\r\n", bruto + "\r\n",
                                     "pdv-command=atualizacao_completa;{" + bruto + "\r\n-1\r\n",
                                     std::string(1024 * 1024, '\r') + bruto + "\r\n"}) {
        nettest::RawPeer other = nettest::RawPeer::connectSecure(port, zel::testing::testStoreKey());
        try {
            other.send(bytes);
            other.send("pdv-command=fim\r\n-1\r\n");
        } catch (const std::exception &) {
            // the server closed on the broken frame
        }
        for (auto f = other.readFrame(); f && f->command != "fim"; f = other.readFrame()) {
        }
    }
    const std::string antes = nettest::logFolderText(home / "Log");
    EXPECT_NE(antes.find("PV\\r\\n[ 01/01/2001 00:00:01 ] forjada\\x00\\x1B[2J"), std::string::npos) << antes;

    nettest::junkConnections(port, 3000);
    EXPECT_EQ(halvex.stop(), 0);
    const std::string depois = nettest::logFolderText(home / "Log");
    EXPECT_EQ(nettest::logFaults(depois, 1500), "");
    EXPECT_LT(depois.size() - antes.size(), 4096u) << depois.substr(antes.size());
}

// Floods from a neighbour of the store's network while a checkout asks
// for its changed-only loads, each on a new secure link: connections held
// silent and replaced as soon as the server drops them, in the numbers
// that once kept the checkout out. Nearly every load is served, and the
// server's lines in the log stay a few. Then floods of short connections
// that each cause a line (junk and a reset, half a frame, a clear link
// with LinkAberto=1) add a few KB to the log, not one line each.
TEST(HalvexProgram, FloodsLeaveTheCheckoutServedAndTheLogSmall)
{
    BackOffice bo;
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path(), "LinkAberto=1\n");
    HalvexProcess halvex(home.path(), port);
    const std::string carga = "atualizacao_alterados;" + argumento("003", bo.path());
    const auto medir = [&](int pedidos) {
        return zel::testing::measureServed(port, zel::testing::testStoreKey(), carga, carga.substr(0, carga.find(';')),
                                           "atualizacao_alterados", pedidos);
    };
    EXPECT_EQ(medir(2).served, 2);

    nettest::expectHeldFloodsLeaveTheClientServed(port, "127.0.0.2", home / "Log", medir);

    nettest::expectFloodsLogLittle(port, home / "Log", {
        {"3000 junk connections closed with a reset", 3000, "GET / HTTP/1.0\r\n", true},
        {"10000 half frames", 10000, "pdv-command=atualizacao_completa\r\n1000\r\nabc", false},
        {"3000 clear connections (LinkAberto=1)", 3000, "pdv-command=connected\r\n9\r\nconnected", false},
    });
    EXPECT_GE(medir(3).served, 3);
    EXPECT_EQ(halvex.stop(), 0);
}

// The server full of links that opened and stay silent, each replaced as
// soon as it is dropped, while a checkout asks for full loads on its
// secure link: first clear links (LinkAberto=1) from ten addresses, each
// under the cap per address; then, with the secure link alone, a churn of
// connections from the checkout's own address, which shares its cap. The
// full server makes room (a clear link before any secure one, the one idle
// the longest), so nearly every load is served.
TEST(HalvexProgram, OpenedSilentLinksAndChurnLeaveTheCheckoutServed)
{
    BackOffice bo;
    const std::string carga = "atualizacao_completa;" + argumento("003", bo.path());
    struct Caso {
        const char *nome;
        bool linkAberto;
        std::vector<std::pair<std::string, int>> inundacoes; // address, links
        std::string hello;
    };
    std::vector<std::pair<std::string, int>> dezEnderecos;
    for (int i = 0; i < 10; ++i)
        dezEnderecos.emplace_back("127.0.0." + std::to_string(11 + i), i < 5 ? 27 : 26);
    const Caso casos[] = {
        {"265 opened clear links from 10 addresses (LinkAberto=1)", true, dezEnderecos,
         "pdv-command=connected\r\n-1\r\n"},
        {"churn from the checkout's own address", false, {{"127.0.0.1", 260}}, ""},
    };
    for (const Caso &c : casos) {
        SCOPED_TRACE(c.nome);
        TempDir home("halvex-home");
        const std::uint16_t port = freePort();
        writeHalvexIni(home.path(), port, bo.path(), std::string("LinkAberto=") + (c.linkAberto ? "1" : "0") + "\n");
        HalvexProcess halvex(home.path(), port);
        const auto medir = [&](int pedidos) {
            return zel::testing::measureServed(port, zel::testing::testStoreKey(), carga, "atualizacao_completa", "atualizacao_completa",
                                               pedidos);
        };
        EXPECT_EQ(medir(1).served, 1);
        zel::testing::ServedShare servidos;
        {
            std::vector<std::unique_ptr<zel::testing::ConnectionFlood>> inundacoes;
            for (const auto &[origem, links] : c.inundacoes)
                inundacoes.push_back(std::make_unique<zel::testing::ConnectionFlood>(port, links, origem,
                                                                                     std::chrono::seconds{120}, c.hello));
            for (auto &f : inundacoes) {
                if (c.hello.empty())
                    EXPECT_TRUE(f->waitHeld(std::chrono::seconds{30}));
                else
                    EXPECT_TRUE(nettest::waitUntil([&] { return f->answered() >= 26; }, std::chrono::seconds{60}));
            }
            servidos = medir(20);
            long abertas = 0;
            for (auto &f : inundacoes)
                abertas += f->opened();
            std::cout << c.nome << ": " << servidos.text() << " (" << abertas << " connections opened)\n";
        }
        EXPECT_GE(servidos.served * 100, 95 * servidos.asked) << servidos.text();
        const std::string log = nettest::logFolderText(home / "Log");
        EXPECT_EQ(nettest::logFaults(log, 1500), "");
        EXPECT_EQ(halvex.stop(), 0);
    }
}

} // namespace

namespace {

// The names of the active indexes of a back office's table.
std::vector<std::string> indicesDe(db::Connection &c, const std::string &tabela)
{
    std::vector<std::string> nomes;
    db::ResultSet r = c.execute("SELECT TRIM(RDB$INDEX_NAME) FROM RDB$INDICES WHERE RDB$RELATION_NAME = ?"
                                " AND COALESCE(RDB$INDEX_INACTIVE, 0) = 0",
                                {tabela});
    for (r.first(); !r.eof(); r.next())
        nomes.push_back(r.value(0).asString());
    return nomes;
}

bool temIndice(db::Connection &c, const std::string &tabela, const std::string &nome)
{
    const auto nomes = indicesDe(c, tabela);
    return std::find(nomes.begin(), nomes.end(), nome) != nomes.end();
}

// A back office as the previous release set it up: without the indexes
// the upload's cash line, the full load's last sale, the idle changed-only
// check and the running promotions rely on, and without the table the full
// load keeps how far it found each checkout's sales whole in.
void semIndicesNovos(db::Connection &c)
{
    for (const char *indice :
         {"IX_TMOV_TESSIK_DESC", "IX_FSESSAOCAIXA_TESSIK_DESC", "IX_FEXTRATO_CHAVEPDV", "IX_TINTEGRACAOEXP_RAISED",
          "IX_TPROMOCAO_TERMINIO", "IX_TMOV_NUMERO"})
        c.executeRaw(std::string("DROP INDEX ") + indice);
    c.executeRaw("DROP TABLE TCONFERENCIAPDV");
}

bool temTabela(db::Connection &c, const std::string &tabela)
{
    return !c.execute("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", db::Params{tabela}).empty();
}

} // namespace

// The store server started on a back office set up before: it makes the
// missing indexes at its start, says so in its log, and a second start
// finds them and makes nothing. Meanwhile the checkouts are served.
TEST(HalvexProgram, MakesTheMissingIndexesOfAnOlderBackOffice)
{
    BackOffice bo;
    db::Connection c = bo.connect();
    semIndicesNovos(c);
    c.close();
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path());
    {
        HalvexProcess halvex(home.path(), port);
        const Frames f = request(halvex.peer(), "consulta_limite;" + argumento("003", bo.path(), "C0001"));
        ASSERT_EQ(f.frames.size(), 2u);
        EXPECT_NE(f.frames[0].second.find("\"ValorLimite\":650"), std::string::npos) << f.frames[0].second;
        const bool feitos = nettest::waitUntil([&] {
            db::Connection olha = bo.connect();
            return temIndice(olha, "TMOV", "IX_TMOV_TESSIK_DESC") &&
                   temIndice(olha, "FSESSAOCAIXA", "IX_FSESSAOCAIXA_TESSIK_DESC") &&
                   temIndice(olha, "FEXTRATO", "IX_FEXTRATO_CHAVEPDV") &&
                   temIndice(olha, "TINTEGRACAOEXP", "IX_TINTEGRACAOEXP_RAISED") &&
                   temIndice(olha, "TPROMOCAO", "IX_TPROMOCAO_TERMINIO") &&
                   temIndice(olha, "TMOV", "IX_TMOV_NUMERO") && temTabela(olha, "TCONFERENCIAPDV");
        }, std::chrono::seconds(120));
        EXPECT_TRUE(feitos) << nettest::logFolderText(home / "Log");
        EXPECT_EQ(halvex.stop(), 0);
    }
    const std::string log = nettest::logFolderText(home / "Log");
    for (const char *indice :
         {"IX_TMOV_TESSIK_DESC", "IX_FSESSAOCAIXA_TESSIK_DESC", "IX_FEXTRATO_CHAVEPDV", "IX_TINTEGRACAOEXP_RAISED",
          "IX_TPROMOCAO_TERMINIO", "IX_TMOV_NUMERO"})
        EXPECT_NE(log.find(std::string("Índice ") + indice + " criado no banco retaguarda"), std::string::npos) << log;
    EXPECT_NE(log.find("Tabela TCONFERENCIAPDV criada no banco retaguarda"), std::string::npos) << log;

    EXPECT_EQ(log.find("conferidos"), std::string::npos) << log;

    // Started again, it finds them all and makes nothing more.
    {
        HalvexProcess halvex(home.path(), port);
        EXPECT_TRUE(nettest::waitUntil([&] {
            return nettest::logFolderText(home / "Log").find("conferidos: nenhum faltava", log.size()) !=
                   std::string::npos;
        }, std::chrono::seconds(120)));
        EXPECT_EQ(halvex.stop(), 0);
    }
    const std::string depois = nettest::logFolderText(home / "Log");
    EXPECT_EQ(depois.find("criado", log.size()), std::string::npos) << depois.substr(log.size());
    db::Connection olha = bo.connect();
    const auto nomes = indicesDe(olha, "FEXTRATO");
    EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "IX_FEXTRATO_CHAVEPDV"), 1);
}

// An account that may read and write the back office but not change its
// structure: each missing index is named in the log with the statement
// that adds it, and the checkouts are served all the same.
TEST(HalvexProgram, NamesEachIndexItMayNotMake)
{
    BackOffice bo;
    const std::string conta = "ZELLOJA" + zel::testing::randomText(4);
    const std::string senha = "s" + zel::testing::randomText(7);
    {
        db::Connection c = bo.connect();
        semIndicesNovos(c);
        c.executeRaw("CREATE USER " + conta + " PASSWORD '" + senha + "'");
        db::ResultSet tabelas = c.execute("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS"
                                          " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
        for (tabelas.first(); !tabelas.eof(); tabelas.next())
            c.executeRaw("GRANT ALL ON " + tabelas.value(0).asString() + " TO " + conta);
    }
    TempDir home("halvex-home");
    const std::uint16_t port = freePort();
    writeHalvexIni(home.path(), port, bo.path());
    std::string ini = readFile(home / "Halvex.ini");
    ini.replace(ini.find("Usuario=SYSDBA"), std::string("Usuario=SYSDBA").size(), "Usuario=" + conta);
    ini.replace(ini.find("Senha=" + privateServer().password()), 6 + privateServer().password().size(),
                "Senha=" + senha);
    writeFile(home / "Halvex.ini", ini);
    ::chmod((home / "Halvex.ini").c_str(), 0600);
    {
        HalvexProcess halvex(home.path(), port);
        const Frames f = request(halvex.peer(), "consulta_limite;" + argumento("003", bo.path(), "C0001"));
        ASSERT_EQ(f.frames.size(), 2u);
        EXPECT_NE(f.frames[0].second.find("\"ValorLimite\":650"), std::string::npos) << f.frames[0].second;
        EXPECT_TRUE(nettest::waitUntil([&] {
            const std::string texto = nettest::logFolderText(home / "Log");
            return texto.find("Falta o índice IX_FEXTRATO_CHAVEPDV") != std::string::npos &&
                   texto.find("TCONFERENCIAPDV") != std::string::npos;
        }, std::chrono::seconds(120)));
        EXPECT_EQ(halvex.stop(), 0);
    }
    const std::string log = nettest::logFolderText(home / "Log");
    for (const char *comando :
         {"CREATE DESCENDING INDEX IX_TMOV_TESSIK_DESC ON TMOV (CODEMPRESA, CODFILIAL, CODPONTOVENDA, IDTESSIK);",
          "CREATE DESCENDING INDEX IX_FSESSAOCAIXA_TESSIK_DESC ON FSESSAOCAIXA (CODEMPRESA, CODFILIAL, CODPONTOVENDA, "
          "IDTESSIK);",
          "CREATE INDEX IX_FEXTRATO_CHAVEPDV ON FEXTRATO (CODEMPRESA, CODFILIAL, KEYPDV);"})
        EXPECT_NE(log.find(comando), std::string::npos) << log;
    EXPECT_NE(log.find("a conta " + conta + " pode não ter permissão"), std::string::npos) << log;
    EXPECT_NE(log.find("Falta a tabela TCONFERENCIAPDV"), std::string::npos) << log;
    EXPECT_NE(log.find("CREATE TABLE TCONFERENCIAPDV ("), std::string::npos) << log;
    EXPECT_EQ(log.find(senha), std::string::npos);
    db::Connection c = bo.connect();
    EXPECT_FALSE(temIndice(c, "FEXTRATO", "IX_FEXTRATO_CHAVEPDV"));
    c.executeRaw("DROP USER " + conta);
}
