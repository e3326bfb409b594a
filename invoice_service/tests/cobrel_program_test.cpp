// The cobrel program as the system runs it: a foreground daemon on
// 127.0.0.1 that SIGTERM stops, and its INSTALL / UNINSTALL / SILENT switches.

#include "common/tests/net_test_support.h"
#include "common/util/datetime.h"
#include "invoice_service/tests/cobrel_client.h"
#include "invoice_service/tests/nota_conferida.h"
#include "invoice_service/tests/sale_fixture.h"
#include "nfe/tests/nfe_test_support.h"
#include "testing/connection_flood.h"
#include "testing/fake_sefaz.h"
#include "testing/run_program.h"
#include "testing/sefaz_service_table.h"
#include "testing/socket_crowd.h"
#include "testing/system_account.h"
#include "testing/temp_dir.h"
#include "testing/test_certificates.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zel::cobrel::test::CobrelClient;
using zel::cobrel::test::campo;
using zel::testing::FakeSefaz;
using zel::testing::readFile;
using zel::testing::sharedFolder;
using zel::testing::TempDir;
using zel::testing::writeFile;

const std::string kProgram = std::string(ZEL_BINARY_DIR) + "/invoice_service/cobrel";

/// A started cobrel with its standard output on a pipe.
class Program : public zel::testing::PipedProgram {
public:
    explicit Program(const std::vector<std::string> &arguments, bool withErrors = false)
        : PipedProgram(withProgram(arguments), withErrors)
    {
    }
    std::string line(std::chrono::milliseconds timeout = 10s) { return PipedProgram::line(timeout); }

private:
    static std::vector<std::string> withProgram(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> args{kProgram};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return args;
    }
};

/// The local address of the socket listening on a TCP port, from the
/// kernel's table ("0100007F" is 127.0.0.1); empty when none listens.
std::string listeningAddress(std::uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.substr(local.find(':') + 1) == wanted)
            return local.substr(0, local.find(':'));
    }
    return {};
}

std::uint16_t portFromBanner(const std::string &banner)
{
    const auto colon = banner.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(banner.substr(colon + 1)));
}

TEST(CobrelProgram, ListensOnLoopbackOnlyAndStopsOnSigterm)
{
    TempDir home("cobrel-prog");
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\nSchemasNFe=" +
                                       (sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\n");
    Program cobrel({"--home", home.path().string()});
    const std::string banner = cobrel.line();
    ASSERT_EQ(banner.rfind("Cobrel ouvindo em 127.0.0.1:", 0), 0u) << banner;
    const std::uint16_t port = portFromBanner(banner);
    EXPECT_EQ(listeningAddress(port), "0100007F");
    EXPECT_TRUE(std::filesystem::is_directory(home / "SchemasNFe"));

    {
        CobrelClient client(port);
        ASSERT_TRUE(client.connected());
        const auto frames = client.request("EnviaNFCe", "not json");
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].first, "DadosNotaEnviada");
    }

    const auto stopAsked = std::chrono::steady_clock::now();
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, 5s);
    EXPECT_EQ(listeningAddress(port), "");
}

TEST(CobrelProgram, UnknownArgumentsPrintTheUsageAndStartNothing)
{
    TempDir home("cobrel-prog");
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\n");
    for (const char *argument : {"INSTAL", "--helpme", ""}) {
        Program cobrel({"--home", home.path().string(), argument});
        // A daemon would print its banner; the usage goes to standard error.
        const std::string banner = cobrel.line(5s);
        EXPECT_EQ(banner, "") << argument;
        if (banner.empty())
            EXPECT_EQ(cobrel.waitExit(), 2) << argument;
    }
    // Should a line be followed after all, it installs into the test's
    // folder, never the system's.
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\n[Instalacao]\nPastaUnidades=" + (home / "units").string() +
                                       "\nSystemctl=/bin/true\nConta=nobody\nUseradd=/bin/false\n");
    struct Caso {
        std::vector<std::string> argumentos;
        const char *motivo;
    };
    for (const Caso &c : {Caso{{"INSTAL"}, "Argumento desconhecido: INSTAL"},
                          Caso{{"INSTALL", "UNINSTALL"}, "INSTALL e UNINSTALL não podem ser pedidos juntos"},
                          Caso{{"/uninstall", "-install", "silent"}, "INSTALL e UNINSTALL não podem ser pedidos juntos"}}) {
        std::vector<std::string> args{kProgram, "--home", home.path().string()};
        args.insert(args.end(), c.argumentos.begin(), c.argumentos.end());
        const auto run = zel::nfe::test::runProgram(args);
        EXPECT_EQ(run.exitCode, 2) << c.motivo;
        EXPECT_NE(run.output.find(c.motivo), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Uso: cobrel"), std::string::npos) << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(home / "units"));
    EXPECT_FALSE(std::filesystem::exists(home / "NFCe"));
}

TEST(CobrelProgram, HelpPrintsTheUsageAloneAndSucceeds)
{
    TempDir home("cobrel-prog");
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\n");
    for (const char *argument : {"--help", "-h"}) {
        const auto run = zel::nfe::test::runProgram({kProgram, "--home", home.path().string(), argument});
        EXPECT_EQ(run.exitCode, 0) << argument;
        EXPECT_EQ(run.output.rfind("Uso: cobrel", 0), 0u) << argument << ": " << run.output;
        EXPECT_EQ(run.output.find("desconhecido"), std::string::npos) << run.output;
    }
}

TEST(CobrelProgram, InstallUninstallAndSilent)
{
    TempDir dir("cobrel-prog");
    const auto systemctl = dir / "fake-systemctl";
    writeFile(systemctl, "#!/bin/sh\necho \"$@\" >> \"" + (dir / "calls.txt").string() + "\"\n");
    chmod(systemctl.c_str(), 0755);
    // An account every system has, and a useradd that would only say it
    // was asked: no account of the system is made here.
    const std::string conta = "\nConta=nobody\nUseradd=" + (dir / "no-useradd").string() + "\n";
    writeFile(dir / "Cobrel.ini",
              "[Instalacao]\nPastaUnidades=" + (dir / "units").string() + "\nSystemctl=" + systemctl.string() + conta);
    const std::string home = dir.path().string();

    using zel::nfe::test::runProgram;
    auto run = runProgram({kProgram, "--home", home, "INSTALL"});
    EXPECT_EQ(run.exitCode, 0);
    // Installed, started, and where to look next.
    for (const std::string said : {std::string("Serviço ZEL - Server NFe instalado e iniciado com sucesso"),
                                   std::string("systemctl status ServiceNota.service"), "log em " + home + "/Log"})
        EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    const std::string unit = readFile(dir / "units" / "ServiceNota.service");
    EXPECT_NE(unit.find("--home \"" + home + "\""), std::string::npos) << unit;
    for (const char *line : {"\nUser=nobody\n", "\nNoNewPrivileges=yes\n", "\nPrivateTmp=yes\n",
                             "\nProtectSystem=strict\n", "\nProtectHome=read-only\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    EXPECT_NE(unit.find("\nReadWritePaths=\"-" + home + "/Log\""), std::string::npos) << unit;
    // Made by the installation, as root, for the account to write in.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "NFCe"));

    run = runProgram({kProgram, "--home", home, "/uninstall"});
    EXPECT_EQ(run.exitCode, 0);
    // Stopped and removed, and what stays behind.
    for (const std::string said : {std::string("Serviço ZEL - Server NFe parado e removido com sucesso"),
                                   std::string("Ficam a conta de sistema nobody (userdel nobody a remove)"),
                                   "em " + home + ", Log, NFCe, NFCeInu, Docs com ela como dona"})
        EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "units" / "ServiceNota.service"));
    EXPECT_EQ(readFile(dir / "calls.txt"), "daemon-reload\nenable ServiceNota.service\nrestart ServiceNota.service\n"
                                           "disable --now ServiceNota.service\ndaemon-reload\n");
    run = runProgram({kProgram, "--home", home, "uninstall", "silent"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");

    writeFile(dir / "Cobrel.ini", "[Instalacao]\nPastaUnidades=" + (dir / "units").string() +
                                      "\nSystemctl=" + (dir / "missing").string() + conta);
    run = runProgram({kProgram, "--home", home, "install", "silent"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, "");
}

// INSTALL under root's umask (022), as a technician runs it, and the
// service's start: the log folder, which says what the sales were, is the
// service's and its group's only (0750), also one an earlier release left
// open to all.
TEST(CobrelProgram, TheLogFolderIsClosedToOthersWhateverTheUmask)
{
    TempDir dir("cobrel-prog");
    const auto systemctl = dir / "fake-systemctl";
    writeFile(systemctl, "#!/bin/sh\nexit 0\n");
    chmod(systemctl.c_str(), 0755);
    writeFile(dir / "Cobrel.ini", "[Servico]\nPorta=0\n[Instalacao]\nPastaUnidades=" + (dir / "units").string() +
                                      "\nSystemctl=" + systemctl.string() + "\nConta=nobody\nUseradd=" +
                                      (dir / "no-useradd").string() + "\n");
    const std::string home = dir.path().string();
    const auto modo = [&] {
        struct stat st {};
        return ::stat((dir / "Log").c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    using zel::nfe::test::runProgram;
    const auto comUmask = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/bin/sh", "-c", "umask 022; exec \"$@\"", "sh", kProgram, "--home", home});
        return runProgram(args);
    };
    auto run = comUmask({"INSTALL"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(modo(), 0750u) << run.output;

    // Left 0755 by an earlier release: INSTALL again, and the start, close it.
    ::chmod((dir / "Log").c_str(), 0755);
    run = comUmask({"INSTALL"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(modo(), 0750u) << run.output;
    ::chmod((dir / "Log").c_str(), 0755);
    {
        zel::testing::PipedProgram servico({"/bin/sh", "-c", "umask 022; exec \"$@\"", "sh", kProgram, "--home", home}, true);
        std::string said;
        for (std::string line = servico.line(std::chrono::seconds(30)); !line.empty(); line = servico.line(std::chrono::seconds(30))) {
            said += line + "\n";
            if (line.find("ouvindo") != std::string::npos)
                break;
        }
        EXPECT_NE(said.find("ouvindo"), std::string::npos) << said;
        EXPECT_EQ(modo(), 0750u) << said;
        servico.terminate();
    }
}

/// Removes a folder tree deeper than any path could name, by descriptors.
void removeDeepFolder(const std::filesystem::path &parent, const std::string &name)
{
    const std::function<void(int, const std::string &)> remove = [&](int at, const std::string &entry) {
        const int fd = ::openat(at, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            std::vector<std::string> inside;
            if (DIR *d = ::fdopendir(::dup(fd))) {
                while (const dirent *e = ::readdir(d))
                    if (std::string n = e->d_name; n != "." && n != "..")
                        inside.push_back(n);
                ::closedir(d);
            }
            for (const std::string &n : inside)
                remove(fd, n);
            ::close(fd);
            ::unlinkat(at, entry.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(at, entry.c_str(), 0);
        }
    };
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    remove(fd, name);
    ::close(fd);
}

// Root's INSTALL, which the README says to run at each update, meets the
// service account's folders as that account may have left them: today's
// log a link to a root-only file, a folder named with line breaks holding
// a tree too deep for any path, and a file an earlier run as root left.
// Nothing is written through the link, no line of the account's making
// reaches a log, and what root left goes to the account; a failing
// install reports to the terminal alone.
TEST(CobrelProgram, RootsInstallWritesNothingThroughTheAccountsFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer prepares the account's folders as root only";
    TempDir dir("cobrel-prog");
    const auto systemctl = dir / "fake-systemctl";
    writeFile(systemctl, "#!/bin/sh\nexit 0\n");
    ::chmod(systemctl.c_str(), 0755);
    const std::string conta = "\nConta=nobody\nUseradd=" + (dir / "no-useradd").string() + "\n";
    const auto ini = [&](const std::filesystem::path &systemctlPath) {
        writeFile(dir / "Cobrel.ini", "[Instalacao]\nPastaUnidades=" + (dir / "units").string() +
                                          "\nSystemctl=" + systemctlPath.string() + conta);
    };
    ini(systemctl);
    constexpr uid_t kNobody = 65534;
    const auto segredo = dir / "so-do-root";
    writeFile(segredo, "segredo\n");
    ::chmod(segredo.c_str(), 0600);
    const auto log = dir / "Log";
    std::filesystem::create_directory(log);
    ASSERT_EQ(::chown(log.c_str(), kNobody, kNobody), 0);
    const std::string hoje = "Cobrel_" + zel::FormatDateTime("dd_mm_yyyy", zel::Now()) + ".log";
    std::filesystem::create_symlink(segredo, log / hoje);
    ASSERT_EQ(::lchown((log / hoje).c_str(), kNobody, kNobody), 0);
    writeFile(log / "antigo.log", "do root\n");
    // Named to start lines of its own (no "/" can be in a name, so not a
    // stamp's date), holding 300 folders: far past PATH_MAX.
    const std::string quebrada = "x\nforjada: root\r\nforjada";
    {
        int fd = ::open(log.c_str(), O_RDONLY | O_DIRECTORY);
        std::string nome = quebrada;
        for (int i = 0; i < 300 && fd >= 0; ++i) {
            ASSERT_EQ(::mkdirat(fd, nome.c_str(), 0755), 0) << i;
            const int sub = ::openat(fd, nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            ::close(fd);
            fd = sub;
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::fchown(fd, kNobody, kNobody), 0);
            nome = std::string(20, 'd');
        }
        ::close(fd);
    }
    const auto logsSemForja = [&] {
        std::string faltas;
        for (const auto &folder : {dir.path(), log}) {
            for (const auto &entry : std::filesystem::directory_iterator(folder)) {
                if (entry.is_symlink() || !entry.is_regular_file())
                    continue;
                std::istringstream text(readFile(entry.path()));
                for (std::string line; std::getline(text, line);)
                    if (line.rfind("forjada", 0) == 0)
                        faltas += entry.path().string() + " ";
            }
        }
        return faltas;
    };

    using zel::nfe::test::runProgram;
    auto run = runProgram({kProgram, "--home", dir.path().string(), "INSTALL"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    struct stat st {};
    ASSERT_EQ(::stat(segredo.c_str(), &st), 0);
    EXPECT_EQ(readFile(segredo), "segredo\n");
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((log / "antigo.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "what root left goes to the account";
    ASSERT_EQ(::lstat((log / quebrada).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(logsSemForja(), "");

    // A failing install: said on the terminal, nothing through the link.
    ini(dir / "missing");
    run = runProgram({kProgram, "--home", dir.path().string(), "INSTALL"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Não foi possível executar"), std::string::npos) << run.output;
    EXPECT_EQ(readFile(segredo), "segredo\n");
    EXPECT_EQ(logsSemForja(), "");
    EXPECT_TRUE(std::filesystem::is_symlink(log / hoje));
    removeDeepFolder(log, quebrada);
}

/// A home for cobrel on a free port, its tax authority at `base`, with the
/// technical contact's CNPJ given.
void prepararCasa(const TempDir &home, const std::string &base, const std::string &cnpjRespTec = "99888777000100")
{
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\nSchemasNFe="
                                       + (sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\nCAFile="
                                       + zel::testing::testCertificates().caPem.string() + "\n[RespTec]\nCNPJ="
                                       + cnpjRespTec + "\nContato=Suporte ZEL\nEmail=suporte@zel.com.br\nFone=1140041234\n");
    writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(base));
}

/// cobrel started as a program on a home prepared by prepararCasa, its tax
/// authority a fake on loopback; `port` is 0 when its banner names none.
struct CobrelEmCasa {
    FakeSefaz fake;
    TempDir home{"cobrel-prog"};
    Program cobrel = [this] {
        prepararCasa(home, fake.url(""));
        return Program({"--home", home.path().string()});
    }();
    const std::uint16_t port = portFromBanner(cobrel.line(20s));
};

// The note reached the authority and its answer was lost on the way back:
// the service asks once for the key's situation and answers what the
// authority holds, never "no answer" for a note that may be authorised.
TEST(CobrelProgram, ALostAuthorisationAnswerIsSettledByOneSituationQuery)
{
    struct Case {
        const char *name;
        FakeSefaz::Authorization answer;
        FakeSefaz::Situation situation;
        bool authorised;
    };
    const std::vector<Case> cases = {
        {"connection closed after the request", FakeSefaz::Authorization::LostClosed,
         FakeSefaz::Situation::Authorized100, true},
        {"answer over the size cap", FakeSefaz::Authorization::LostOversized, FakeSefaz::Situation::Authorized100,
         true},
        {"connection closed, the key unknown", FakeSefaz::Authorization::LostClosed, FakeSefaz::Situation::Unknown217,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSefaz fake;
        fake.setAuthorization(c.answer);
        fake.setSituation(c.situation);
        TempDir home("cobrel-prog");
        prepararCasa(home, fake.url(""));
        Program cobrel({"--home", home.path().string()});
        const std::uint16_t port = portFromBanner(cobrel.line(20s));
        ASSERT_NE(port, 0);
        std::string reply;
        {
            CobrelClient client(port);
            ASSERT_TRUE(client.connected());
            const auto frames = client.request("EnviaNFCe", zel::cobrel::test::vendaJson());
            ASSERT_EQ(frames.size(), 2u);
            reply = frames[0].second;
        }
        zel::cobrel::test::conferirNotaEmitida(reply);
        EXPECT_EQ(fake.requestCount("NFeAutorizacao4"), 1u);
        EXPECT_EQ(fake.requestCount("ConsultaProtocolo"), 1u);
        EXPECT_EQ(campo(reply, "TipoEmissao"), "0") << reply;
        if (c.authorised) {
            ASSERT_EQ(campo(reply, "CStat"), "100") << reply;
            ASSERT_EQ(fake.authorizations().size(), 1u);
            EXPECT_EQ(campo(reply, "Protocolo"), fake.authorizations()[0].protocol);
            EXPECT_EQ(campo(reply, "ChaveAcesso"), fake.authorizations()[0].key);
        } else {
            // The authority does not hold it yet: the sale waits and comes
            // again, and the same document goes then.
            EXPECT_EQ(campo(reply, "CStat"), "0") << reply;
            EXPECT_EQ(campo(reply, "AguardandoSefaz"), "T") << reply;
            EXPECT_NE(campo(reply, "XMotivo").find("aguardando a resposta da SEFAZ (217"), std::string::npos)
                << reply;
        }
        cobrel.terminate();
        EXPECT_EQ(cobrel.waitExit(), 0);
    }
}

// The notes hold customers' names and CPFs: a service started by hand with
// an open umask still keeps them from other accounts.
TEST(CobrelProgram, NotesAreKeptFromOtherAccountsWhateverTheUmask)
{
    FakeSefaz fake;
    TempDir home("cobrel-prog");
    prepararCasa(home, fake.url(""));
    const mode_t before = ::umask(0);
    Program cobrel({"--home", home.path().string()});
    ::umask(before);
    const std::uint16_t port = portFromBanner(cobrel.line(20s));
    ASSERT_NE(port, 0);
    {
        CobrelClient client(port);
        ASSERT_TRUE(client.connected());
        const auto frames = client.request("EnviaNFCe", zel::cobrel::test::vendaJson());
        ASSERT_EQ(frames.size(), 2u);
        ASSERT_EQ(campo(frames[0].second, "CStat"), "100") << frames[0].second;
    }
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);

    int notes = 0;
    for (const char *folder : {"NFCe", "Docs"}) {
        const auto top = home.path() / folder;
        struct stat info {};
        ASSERT_EQ(::stat(top.c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0750u) << folder;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(top)) {
            if (!entry.is_regular_file())
                continue;
            ::stat(entry.path().c_str(), &info);
            EXPECT_EQ(info.st_mode & 0027, 0u) << entry.path() << " is open to other accounts";
            ++notes;
        }
    }
    EXPECT_GT(notes, 0) << "no note was kept";
    // Nor can another account swap the log's file for a link.
    struct stat info {};
    ASSERT_EQ(::stat((home / "Log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    int logs = 0;
    for (const auto &entry : std::filesystem::directory_iterator(home / "Log")) {
        ::stat(entry.path().c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0640u) << entry.path();
        ++logs;
    }
    EXPECT_GT(logs, 0) << "nothing was logged";
}

// Installed under one account, then again under another (Cobrel.ini
// [Instalacao] Conta changed): what the service wrote under the first goes
// to the second, so the service running as the second keeps its notes. A
// file there of any other account refuses the install, naming its folder
// and the command, and nothing is handed over.
TEST(CobrelProgram, InstalledAgainUnderAnotherAccountTheServiceKeepsItsNotes)
{
    if (const std::string why = zel::testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::SystemAccount primeira, segunda, outra;
    if (!primeira.made() || !segunda.made() || !outra.made())
        GTEST_SKIP() << "cannot make an account: " << primeira.why() << segunda.why() << outra.why();
    FakeSefaz fake;
    TempDir dir("cobrel-conta");
    ::chmod(dir.path().c_str(), 0711); // the accounts reach the service's folder inside
    const auto home = dir / "Cobrel";
    std::filesystem::create_directories(home);
    const auto systemctl = dir / "fake-systemctl";
    writeFile(systemctl, "#!/bin/sh\nexit 0\n");
    ::chmod(systemctl.c_str(), 0755);
    writeFile(home / "ZarNFeServicos.ini", zel::testing::sefazServiceTable(fake.url("")));
    const auto instala = [&](const zel::testing::SystemAccount &conta) {
        writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\nSchemasNFe=" +
                                           (sharedFolder() / "nfe-schemas" / "PL_009_V4").string() + "\nCAFile=" +
                                           zel::testing::testCertificates().caPem.string() +
                                           "\n[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n"
                                           "Email=suporte@zel.com.br\nFone=1140041234\n[Instalacao]\nPastaUnidades=" +
                                           (dir / "units").string() + "\nSystemctl=" + systemctl.string() +
                                           "\nConta=" + conta.name() + "\nUseradd=/bin/false\n");
        return zel::nfe::test::runProgram({kProgram, "--home", home.string(), "INSTALL"});
    };
    // The service as its unit runs it: its account, its folder.
    const auto vende = [&](const zel::testing::SystemAccount &conta) {
        zel::testing::PipedProgram servico(
            zel::testing::runAsAccount(conta.name(), {kProgram, "--home", home.string()}), true);
        std::string banner = servico.line(30s);
        while (!banner.empty() && banner.find("ouvindo") == std::string::npos)
            banner = servico.line(30s);
        if (banner.empty())
            return std::string("the service did not listen");
        CobrelClient client(portFromBanner(banner));
        if (!client.connected(30s))
            return std::string("no link to the service");
        const auto frames = client.request("EnviaNFCe", zel::cobrel::test::vendaJson(), 120s);
        servico.terminate();
        servico.waitExit();
        if (frames.empty())
            return std::string("no answer");
        return campo(frames[0].second, "CStat") + " " + campo(frames[0].second, "XMotivo");
    };
    const auto deOutros = [&](const zel::testing::SystemAccount &conta) {
        std::string texto;
        for (const char *pasta : {"Log", "NFCe", "NFCeInu", "Docs"})
            for (const std::string &f : zel::testing::notOwnedBy(home / pasta, conta.uid()))
                texto += f + "\n";
        return texto;
    };

    auto r = instala(primeira);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string primeiraVenda = vende(primeira);
    ASSERT_TRUE(primeiraVenda.starts_with("100 ")) << primeiraVenda;
    ASSERT_EQ(deOutros(primeira), "");

    r = instala(segunda);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(readFile(dir / "units" / "ServiceNota.service").find("\nUser=" + segunda.name() + "\n"),
              std::string::npos);
    EXPECT_EQ(deOutros(segunda), "");
    const std::string segundaVenda = vende(segunda);
    EXPECT_TRUE(segundaVenda.starts_with("100 ")) << segundaVenda;
    EXPECT_EQ(deOutros(segunda), "");

    // Another account's folder among the notes: refused, nothing moved.
    std::filesystem::path alheia;
    for (const auto &e : std::filesystem::recursive_directory_iterator(home / "NFCe"))
        if (e.is_directory())
            alheia = e.path() / "alheia";
    ASSERT_FALSE(alheia.empty());
    std::filesystem::create_directory(alheia);
    writeFile(alheia / "dela.txt", "de outra conta\n");
    ASSERT_EQ(::chown(alheia.c_str(), outra.uid(), outra.gid()), 0);
    ASSERT_EQ(::chown((alheia / "dela.txt").c_str(), outra.uid(), outra.gid()), 0);
    r = instala(primeira);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    for (const std::string dito : {"Instalação recusada: a conta " + primeira.name(), alheia.parent_path().string(),
                                   "chown -R " + primeira.name() + ": " + (home / "NFCe").string(),
                                   std::string("cobrel INSTALL")})
        EXPECT_NE(r.output.find(dito), std::string::npos) << dito << "\n" << r.output;
    EXPECT_NE(readFile(dir / "units" / "ServiceNota.service").find("\nUser=" + segunda.name() + "\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((alheia / "dela.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, outra.uid());
    std::filesystem::remove_all(alheia);
    EXPECT_EQ(deOutros(segunda), "");
}

// The technical contact's CNPJ goes into every note: a wrong one stops the
// start instead of having every sale refused by the authority.
TEST(CobrelProgram, AnInvalidTechnicalContactCnpjIsRefusedAtStart)
{
    TempDir home("cobrel-prog");
    prepararCasa(home, "https://127.0.0.1:1", "99888777000166");
    {
        Program cobrel({"--home", home.path().string()});
        EXPECT_EQ(cobrel.line(10s), "");
        EXPECT_EQ(cobrel.waitExit(), 1);
    }
    const auto run = zel::nfe::test::runProgram({kProgram, "--home", home.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("CNPJ do responsável técnico inválido em Cobrel.ini [RespTec] CNPJ=99888777000166"),
              std::string::npos)
        << run.output;
}

// Without a technical contact the notes go without infRespTec: the start
// says so on the console and in the log, and the service still runs.
TEST(CobrelProgram, AMissingTechnicalContactIsSaidAtStart)
{
    const std::string aviso = "Aviso: Cobrel.ini sem [RespTec] CNPJ: as NFC-e saem sem o grupo infRespTec";
    struct Caso {
        const char *nome;
        const char *respTec;
        bool avisa;
    };
    for (const Caso &c : {Caso{"no section", "", true}, Caso{"empty CNPJ", "[RespTec]\nCNPJ=\nContato=Suporte\n", true},
                          Caso{"a CNPJ", "[RespTec]\nCNPJ=99888777000100\nContato=Suporte ZEL\n", false}}) {
        SCOPED_TRACE(c.nome);
        TempDir home("cobrel-prog");
        writeFile(home / "Cobrel.ini", std::string("[Servico]\nPorta=0\n") + c.respTec);
        Program cobrel({"--home", home.path().string()}, true);
        std::string saida, linha;
        while (!(linha = cobrel.line()).empty() && linha.rfind("Cobrel ouvindo em", 0) != 0)
            saida += linha + "\n";
        EXPECT_EQ(linha.rfind("Cobrel ouvindo em 127.0.0.1:", 0), 0u) << saida << linha;
        EXPECT_EQ(saida.find(aviso) != std::string::npos, c.avisa) << saida;
        cobrel.terminate();
        EXPECT_EQ(cobrel.waitExit(), 0);
        std::string log;
        for (const auto &e : std::filesystem::directory_iterator(home / "Log"))
            log += readFile(e.path());
        EXPECT_EQ(log.find(aviso) != std::string::npos, c.avisa) << log;
    }
}

// Lines a peer sends that are no frame, with line breaks, a NUL, an escape
// and long texts, and thousands of connections that send nothing else:
// each line of the log stays one printable line of bounded length, none
// passes for a line of its own, and the junk adds a few lines, not one per
// connection.
TEST(CobrelProgram, HostilePeersCannotForgeOrFloodTheLog)
{
    TempDir home("cobrel-prog");
    writeFile(home / "Cobrel.ini", "[Servico]\nPorta=0\n");
    Program cobrel({"--home", home.path().string()});
    const std::uint16_t port = portFromBanner(cobrel.line());
    ASSERT_NE(port, 0);

    const std::string bruto = zel::nettest::hostileText(30 * 1024);
    for (const std::string &bytes : {"pdv-command=EnviaNFCe\r\n" + bruto + "\r\n", bruto + "\r\n",
                                     zel::net::encodeFrame("EnviaNFCe", zel::nettest::hostileText(1024 * 1024)),
                                     std::string(1024 * 1024, '\r') + bruto + "\r\n"}) {
        zel::nettest::RawPeer peer = zel::nettest::RawPeer::connect(port);
        try {
            peer.send(bytes);
            peer.send("pdv-command=fim\r\n-1\r\n");
        } catch (const std::exception &) {
            // the service closed on the broken frame
        }
        for (auto f = peer.readFrame(); f && f->command != "fim"; f = peer.readFrame()) {
        }
    }
    const std::string antes = zel::nettest::logFolderText(home / "Log");
    // Lines end at their line feed: what followed one is a line of its own,
    // logged after the stamp and escaped.
    EXPECT_NE(antes.find("ignorada: [ 01/01/2001 00:00:01 ] forjada\\x00\\x1B[2Jxxx"), std::string::npos) << antes;

    zel::nettest::junkConnections(port, 3000);
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);
    const std::string depois = zel::nettest::logFolderText(home / "Log");
    EXPECT_EQ(zel::nettest::logFaults(depois, 1500), "");
    EXPECT_LT(depois.size() - antes.size(), 4096u) << depois.substr(antes.size());
}

// Floods of local connections while a checkout sends its sale, each time
// on a new link: connections held silent and replaced as soon as the
// service drops them, in the numbers that once kept the checkout out (every
// peer is this machine, so they share its address). Nearly every sale is
// answered, and the service's lines in the log stay a few. Then floods of
// short connections that each cause a line (junk and a reset, half a
// frame, a frame and a close) add a few KB to the log, not one line each.
TEST(CobrelProgram, FloodsLeaveTheCheckoutServedAndTheLogSmall)
{
    CobrelEmCasa servico;
    auto &[fake, home, cobrel, port] = servico;
    ASSERT_NE(port, 0);
    const std::string venda = zel::cobrel::test::vendaJson();
    const auto medir = [&](int pedidos) {
        return zel::testing::measureServed(port, {}, "EnviaNFCe", venda, "DadosNotaEnviada", pedidos);
    };
    // The first authorises the note; the same sale again gets the kept reply.
    EXPECT_EQ(medir(2).served, 2);
    ASSERT_EQ(fake.authorizations().size(), 1u);

    zel::nettest::expectHeldFloodsLeaveTheClientServed(port, "127.0.0.1", home / "Log", medir);

    zel::nettest::expectFloodsLogLittle(port, home / "Log", {
        {"3000 junk connections closed with a reset", 3000, "GET / HTTP/1.0\r\n", true},
        {"10000 half frames", 10000, "pdv-command=EnviaNFCe\r\n1000\r\nabc", false},
        {"3000 frames and a close", 3000, "pdv-command=connected\r\n9\r\nconnected", false},
    });
    EXPECT_GE(medir(3).served, 3);
    EXPECT_EQ(fake.authorizations().size(), 1u);
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);
}

// Any local program opens more links than the service serves at once,
// sends one frame on each and stays silent, and opens another as soon as
// one is dropped: the full service makes room for the checkout's new
// links (the link idle the longest goes), and nearly every sale is
// answered while the crowd holds every other slot.
TEST(CobrelProgram, ACrowdOfOpenedSilentLinksLeavesTheCheckoutServed)
{
    CobrelEmCasa servico;
    auto &[fake, home, cobrel, port] = servico;
    ASSERT_NE(port, 0);
    const std::string venda = zel::cobrel::test::vendaJson();
    EXPECT_EQ(zel::testing::measureServed(port, {}, "EnviaNFCe", venda, "DadosNotaEnviada", 1).served, 1);

    zel::testing::ServedShare servidos;
    {
        zel::testing::ConnectionFlood inundacao(port, 260, "127.0.0.1", std::chrono::seconds{120},
                                                "pdv-command=ping\r\n-1\r\n");
        // Every one of them opened its link once: the service is full.
        EXPECT_TRUE(zel::nettest::waitUntil([&] { return inundacao.answered() >= 260; }, 60s))
            << inundacao.answered();
        servidos = zel::testing::measureServed(port, {}, "EnviaNFCe", venda, "DadosNotaEnviada", 20);
        std::cout << "260 opened silent links from 127.0.0.1: " << servidos.text() << " ("
                  << inundacao.opened() << " connections opened)\n";
    }
    EXPECT_GE(servidos.served * 100, 95 * servidos.asked) << servidos.text();
    EXPECT_EQ(fake.authorizations().size(), 1u);
    const std::string log = zel::nettest::logFolderText(home / "Log");
    EXPECT_NE(log.find("encerrada para dar lugar a outra: limite de 256 conexões atingido"), std::string::npos) << log;
    EXPECT_EQ(zel::nettest::logFaults(log, 1500), "");
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);
}

// Sends each file's sale as "EnviaNFCe" on a link of its own, as any local
// program can, and closes the link as soon as the sale is sent, before any
// answer.
constexpr const char *kEnviaEFecha = R"(
import socket, sys
porta = int(sys.argv[1])
for arquivo in sys.argv[2:]:
    dados = open(arquivo, "rb").read()
    s = socket.create_connection(("127.0.0.1", porta), timeout=60)
    s.sendall(b"pdv-command=EnviaNFCe\r\n" + str(len(dados)).encode() + b"\r\n" + dados)
    s.close()
)";

// An account that is none of the checkouts holds a crowd of sockets and,
// while the authority is down, sends sales numbered near the series' end,
// each link closed as soon as its sale is sent: the closed end becomes a
// time-wait row, which the kernel writes as root's. Whose a link is was
// settled when it was accepted, so every one is refused and logged, no note
// is issued, kept or counted, and the checkout's sale with the first of
// those numbers is issued under it.
TEST(CobrelProgram, AnOutsiderThatClosesFirstIsNotTakenForRoot)
{
    if (const std::string why = zel::testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::SystemAccount outro;
    if (!outro.made())
        GTEST_SKIP() << "cannot make an account: " << outro.why();
    CobrelEmCasa servico;
    auto &[fake, home, cobrel, port] = servico;
    ASSERT_NE(port, 0);
    fake.setDown(true);
    constexpr long long kPrimeiro = 999999991;
    constexpr int kVendas = 6;
    TempDir pasta("cobrel-alheio");
    ::chmod(pasta.path().c_str(), 0755);
    std::vector<std::string> linha{"/usr/bin/python3", "-c", kEnviaEFecha, std::to_string(port)};
    for (int i = 0; i < kVendas; ++i) {
        const auto arquivo = pasta / ("venda-" + std::to_string(i) + ".json");
        writeFile(arquivo, zel::cobrel::test::vendaJson(zel::testing::testCertificates().password,
                                                        [&](zel::sale::TNota &n) {
                                                            n.Numero = std::to_string(kPrimeiro + i);
                                                            n.Id = 900001 + i;
                                                        }));
        ::chmod(arquivo.c_str(), 0644);
        linha.push_back(arquivo.string());
    }
    // The outsider's numbers kept, issued or pending.
    const auto guardadas = [&] {
        std::set<std::string> numeros;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(home / "NFCe" / "Autorizadas", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            for (int i = 0; i < kVendas; ++i)
                if (const std::string numero = std::to_string(kPrimeiro + i);
                    it->path().filename().string().find("-" + numero + ".") != std::string::npos)
                    numeros.insert(numero);
        return numeros.size();
    };
    const auto recusas = [&] {
        const std::string log = zel::nettest::logFolderText(home / "Log");
        std::size_t n = 0;
        for (auto at = log.find("Venda recusada: a conexão é"); at != std::string::npos;
             at = log.find("Venda recusada: a conexão é", at + 1))
            ++n;
        return n;
    };
    {
        constexpr long kLinhas = 24000;
        zel::testing::SocketCrowd multidao(kLinhas, outro.name());
        ASSERT_GE(multidao.rows(), kLinhas / 2) << "the crowd of sockets could not be made";
        const auto enviou = zel::testing::runProgram(zel::testing::runAsAccount(outro.name(), linha));
        ASSERT_EQ(enviou.exitCode, 0) << enviou.output;
        // Every sale is settled one way or the other, however busy the machine.
        EXPECT_TRUE(zel::nettest::waitUntil([&] { return guardadas() + recusas() >= kVendas; }, 180s))
            << guardadas() << " kept, " << recusas() << " refused";
    }
    EXPECT_EQ(guardadas(), 0u) << zel::nettest::logFolderText(home / "Log");
    EXPECT_EQ(recusas(), static_cast<std::size_t>(kVendas));

    CobrelClient caixa(port);
    ASSERT_TRUE(caixa.connected());
    const auto frames = caixa.request(
        "EnviaNFCe",
        zel::cobrel::test::vendaJson(zel::testing::testCertificates().password,
                                     [&](zel::sale::TNota &n) { n.Numero = std::to_string(kPrimeiro); }),
        120s);
    ASSERT_EQ(frames.size(), 2u);
    const std::string &nota = frames[0].second;
    EXPECT_EQ(campo(nota, "TipoEmissao"), "8") << nota;
    ASSERT_EQ(campo(nota, "ChaveAcesso").size(), 44u) << nota;
    EXPECT_EQ(campo(nota, "ChaveAcesso").substr(25, 9), std::to_string(kPrimeiro)) << nota;
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);
}

// Sends small "EnviaNFCe" requests over a few kept links, each as soon as
// the last was answered, for the seconds given; says "inundando" at the
// first answer and at the end how many answers were refusals.
constexpr const char *kRecusasSemFim = R"(
import socket, sys, threading, time, zlib
porta, segundos, links = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
pedido = b'pdv-command=EnviaNFCe\r\n9\r\n{"Id": 7}'
fim = time.monotonic() + segundos
recusas = [0] * links
primeira = threading.Event()

def quadros(s, buf):
    while True:
        while b"\n" not in buf:
            dados = s.recv(65536)
            if not dados:
                raise EOFError
            buf += dados
        linha, buf = buf.split(b"\n", 1)
        while b"\n" not in buf:
            dados = s.recv(65536)
            if not dados:
                raise EOFError
            buf += dados
        tamanho, buf = buf.split(b"\n", 1)
        n = int(tamanho.strip())
        while n > 0 and len(buf) < n:
            dados = s.recv(65536)
            if not dados:
                raise EOFError
            buf += dados
        carga, buf = (buf[:n], buf[n:]) if n > 0 else (b"", buf)
        yield linha.strip().split(b"=", 1)[-1], carga, buf

def link(i):
    s = socket.create_connection(("127.0.0.1", porta), timeout=60)
    buf = b""
    try:
        while time.monotonic() < fim:
            s.sendall(pedido)
            for comando, carga, buf in quadros(s, buf):
                try:
                    texto = zlib.decompress(carga)
                except zlib.error:
                    texto = carga
                if comando == b"DadosNotaEnviada" and b"Venda recusada" in texto:
                    recusas[i] += 1
                    primeira.set()
                if comando == b"EnviaNFCe":
                    break
    except (EOFError, OSError):
        pass
    s.close()

linhas = [threading.Thread(target=link, args=(i,)) for i in range(links)]
for t in linhas:
    t.start()
if primeira.wait(120):
    print("inundando", flush=True)
for t in linhas:
    t.join()
print("recusas", sum(recusas), flush=True)
)";

// An account that may not use the service sends refused requests over a
// few kept links as fast as they are answered: the log gets the first few
// refusals and counts the rest, growing by a few KB however many were
// refused, and the checkout's sale is answered meanwhile.
TEST(CobrelProgram, ANeighboursFloodOfRefusalsLeavesTheLogSmall)
{
    if (const std::string why = zel::testing::AccountsUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::SystemAccount vizinho;
    if (!vizinho.made())
        GTEST_SKIP() << "cannot make an account: " << vizinho.why();
    CobrelEmCasa servico;
    auto &[fake, home, cobrel, port] = servico;
    ASSERT_NE(port, 0);
    const std::size_t antes = zel::nettest::logFolderText(home / "Log").size();

    zel::testing::PipedProgram inundacao(zel::testing::runAsAccount(
        vizinho.name(), {"/usr/bin/python3", "-c", kRecusasSemFim, std::to_string(port), "20", "4"}));
    ASSERT_EQ(inundacao.line(120s), "inundando");
    std::string nota;
    {
        CobrelClient caixa(port);
        ASSERT_TRUE(caixa.connected(30s));
        const auto frames = caixa.request("EnviaNFCe", zel::cobrel::test::vendaJson(), 120s);
        ASSERT_EQ(frames.size(), 2u);
        nota = frames[0].second;
    }
    const std::string fim = inundacao.line(180s);
    EXPECT_EQ(inundacao.waitExit(), 0);
    ASSERT_EQ(fim.rfind("recusas ", 0), 0u) << fim;
    const long recusas = std::stol(fim.substr(8));
    EXPECT_EQ(campo(nota, "CStat"), "100") << nota;
    EXPECT_EQ(fake.authorizations().size(), 1u);
    cobrel.terminate();
    EXPECT_EQ(cobrel.waitExit(), 0);

    const std::string log = zel::nettest::logFolderText(home / "Log");
    const std::size_t cresceu = log.size() - antes;
    std::cout << recusas << " refusals in 20 s; the log grew by " << cresceu << " bytes\n";
    // Enough refusals that a line each would be far past the ceiling.
    EXPECT_GE(recusas, 1000);
    EXPECT_LT(cresceu, 32u * 1024) << log.substr(antes, 4096);
    EXPECT_NE(log.find("Venda recusada: a conexão é da conta " + vizinho.name()), std::string::npos) << log;
    EXPECT_NE(log.find("ocorrências omitidas)"), std::string::npos) << log.substr(antes, 4096);
    EXPECT_EQ(zel::nettest::logFaults(log, 1500), "");
}

} // namespace
