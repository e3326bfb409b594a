// The installed store (`cmake --install` into a temporary prefix) as a
// technician sets it up from the README: the tax authority's schema package
// found as the README says, root running the update steps on a cashier's
// folder, and two accounts of a store sharing the folder through its group.
// The accounts are made for the test and removed at its end.

#include "testing/loopback_port.h"
#include "testing/run_program.h"
#include "testing/system_account.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::testing::notOwnedBy;
using zel::testing::runProgram;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// What CMake printed with its line breaks taken out: it wraps a message
// where the paths in it (the temporary folder's among them) make it wrap.
std::string unwrapped(const std::string &text)
{
    std::string flat;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space || (!flat.empty() && flat.back() != ' '))
            flat += space ? ' ' : c;
    }
    return flat;
}

fs::path sharedPackage()
{
    return zel::testing::sharedFolder() / "nfe-schemas" / "PL_009_V4";
}

// The checkout component into `prefix`, the schema package named by the
// environment as the README says (empty: not named).
zel::testing::RunResult install(const fs::path &prefix, const fs::path &package)
{
    std::vector<std::string> args{"/usr/bin/env", "-u", "ZEL_NFE_SCHEMAS"};
    if (!package.empty())
        args.push_back("ZEL_NFE_SCHEMAS=" + package.string());
    args.insert(args.end(), {ZEL_CMAKE_COMMAND, "--install", ZEL_BINARY_DIR, "--prefix", prefix.string(),
                             "--component", "checkout"});
    return runProgram(args);
}

// A program as a technician or a cashier starts it: no engine root chosen
// by the environment, as `user` when not empty.
std::vector<std::string> started(const std::string &user, std::vector<std::string> args,
                                 std::vector<std::string> env = {})
{
    std::vector<std::string> line;
    if (!user.empty())
        line = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user, "--init-groups", "--"};
    const auto cleared = zel::testing::clearedEnvironment();
    line.insert(line.end(), cleared.begin(), cleared.end());
    line.insert(line.end(), {"-u", "ZEL_NFE_SCHEMAS", "QT_QPA_PLATFORM=offscreen"});
    if (!user.empty())
        line.push_back("HOME=/tmp");
    line.insert(line.end(), env.begin(), env.end());
    line.insert(line.end(), args.begin(), args.end());
    return line;
}

// Throwaway local accounts and groups, removed at the end even when the
// test fails.
using Account = zel::testing::SystemAccount;
using Group = zel::testing::SystemGroup;

// Waits for `path` to exist, up to a generous deadline.
bool appears(const fs::path &path, std::chrono::seconds limit = 120s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    return fs::exists(path);
}

// A private X server (Xvfb) of `size` ("1366x768"), on which any local
// account may draw; stopped with the object.
class XServer {
public:
    explicit XServer(const std::string &size)
        : m_x({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"})
    {
        const std::string number = m_x.line(60s);
        if (!number.empty())
            display = ":" + number;
    }
    /// The checkout's session on it, for `started`.
    std::vector<std::string> session() const { return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}; }

private:
    zel::testing::PipedProgram m_x;

public:
    std::string display; // empty when it did not start
};

// The checkout as `user` on the installed folder (on `x` when given, else
// offscreen) until its screen report shows `part` or it ends: the report.
std::string checkoutShows(zel::testing::PipedProgram &checkout, const fs::path &report, const std::string &part)
{
    const auto end = std::chrono::steady_clock::now() + 120s;
    std::string screen;
    while (!has(screen, part) && std::chrono::steady_clock::now() < end && !checkout.ended()) {
        std::this_thread::sleep_for(200ms);
        if (fs::exists(report))
            screen = zel::testing::readFile(report);
    }
    return screen;
}

// The agent and the checkout open as `user` on the installed folder: the
// agent's presence socket answers, the checkout shows its login (on `x`
// when given); both are stopped by SIGTERM and end with 0.
void agentAndCheckoutOpen(const fs::path &prefix, const std::string &user, const XServer *x = nullptr)
{
    SCOPED_TRACE(user);
    const fs::path tessik = prefix / "Tessik";
    // In the folder the account writes.
    const fs::path report = tessik / ("tela-" + user + ".txt");
    zel::testing::PipedProgram agent(started(user, {(tessik / "lumaro").string(), "-M"}), true);
    EXPECT_TRUE(appears(tessik / ".run" / "FMTfrmConfigPDV")) << agent.line(1s);
    fs::remove(report);
    std::vector<std::string> env{"ZEL_TESSIK_TELA=" + report.string()};
    if (x) {
        const auto session = x->session();
        env.insert(env.end(), session.begin(), session.end());
    }
    zel::testing::PipedProgram checkout(started(user, {(tessik / "tessik").string()}, env), true);
    const std::string screen = checkoutShows(checkout, report, "edtUsuarioLogin");
    EXPECT_TRUE(has(screen, "edtUsuarioLogin")) << screen << checkout.line(1s);
    checkout.terminate();
    EXPECT_EQ(checkout.waitExit(), 0);
    agent.terminate();
    std::string said;
    for (std::string line = agent.line(30s); !line.empty(); line = agent.line(30s))
        said += line + "\n";
    EXPECT_EQ(agent.waitExit(), 0) << said;
}

TEST(InstalledStore, AMissingSchemaPackageIsNamedAtInstallAndByTheInstalledService)
{
    zel::testing::TempDir dir;
    const fs::path prefix = dir / "zel";
    const auto missing = install(prefix, dir / "nenhum" / "PL_009_V4");
    ASSERT_EQ(missing.exitCode, 0) << missing.output;
    for (const char *part : {"PL_009_V4 (NF-e 4.00)", "nfe_v4.00.xsd", "Portal Nacional da NF-e",
                             "Cobrel/SchemasNFe not installed"})
        EXPECT_TRUE(has(unwrapped(missing.output), part)) << part << "\n" << missing.output;
    EXPECT_FALSE(has(missing.output, "CMake Error")) << missing.output;
    EXPECT_TRUE(fs::exists(prefix / "Cobrel" / "cobrel"));
    EXPECT_TRUE(fs::exists(prefix / "Tessik" / "DADOS" / "ZELOFF.FDB"));
    EXPECT_FALSE(fs::exists(prefix / "Cobrel" / "SchemasNFe"));

    // The installed service starts and says what is missing and where.
    zel::testing::writeFile(prefix / "Cobrel" / "Cobrel.ini",
                            "[Servico]\nPorta=" + std::to_string(zel::testing::freeLoopbackPort()) + "\n");
    {
        zel::testing::PipedProgram cobrel(
            started("", {(prefix / "Cobrel" / "cobrel").string(), "--home", (prefix / "Cobrel").string()}),
            true);
        std::string said;
        for (std::string line = cobrel.line(60s); !line.empty() && !has(said, "ouvindo"); line = cobrel.line(60s))
            said += line + "\n";
        for (const char *part : {"PL_009_V4 (NF-e 4.00)", "nfe_v4.00.xsd", "Portal Nacional da NF-e", "ouvindo"})
            EXPECT_TRUE(has(said, part)) << part << "\n" << said;
        cobrel.terminate();
        EXPECT_EQ(cobrel.waitExit(), 0);
    }

    // The package in another folder, named as the README says.
    const fs::path elsewhere = dir / "pacotes" / "PL_009_V4";
    fs::create_directories(elsewhere);
    for (const auto &entry : fs::directory_iterator(sharedPackage()))
        fs::copy_file(entry.path(), elsewhere / entry.path().filename());
    const auto found = install(prefix, elsewhere);
    ASSERT_EQ(found.exitCode, 0) << found.output;
    EXPECT_FALSE(has(found.output, "not installed")) << found.output;
    EXPECT_TRUE(fs::exists(prefix / "Cobrel" / "SchemasNFe" / "nfe_v4.00.xsd"));
    EXPECT_TRUE(fs::exists(prefix / "Cobrel" / "SchemasNFe" / "xmldsig-core-schema_v1.01.xsd"));
}

class InstalledAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "making accounts and running programs as them needs root";
        for (const char *tool : {"/usr/bin/setpriv", "/usr/sbin/useradd", "/usr/sbin/groupadd"})
            if (!fs::exists(tool))
                GTEST_SKIP() << tool << " is not installed";
        ::chmod(dir.path().c_str(), 0711);   // the accounts reach the prefix inside
        const auto r = install(prefix, sharedPackage());
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    zel::testing::TempDir dir;
    fs::path prefix = dir / "zel";
};

// README: the cashier's folder is the cashier's; the update steps run as
// root (`cmake --install` again) and, by mistake, the updater and one load
// of the agent as root. Root's runs refuse and name the account; nothing in
// the folder becomes root's; the cashier's checkout and agent then open.
TEST_F(InstalledAccounts, RootRunningTheUpdaterAndTheAgentLeavesTheCashiersFolderTheCashiers)
{
    Account caixa;
    if (!caixa.made())
        GTEST_SKIP() << "cannot make an account: " << caixa.why();
    const fs::path tessik = prefix / "Tessik";
    ASSERT_EQ(runProgram({"chown", "-R", caixa.name() + ":", tessik.string(), (prefix / "Rivoldt").string()}).exitCode,
              0);
    ::chmod((tessik / "DADOS").c_str(), 0700);

    struct RootRun {
        std::vector<std::string> args;
        int exit;
    };
    for (const RootRun &run : {RootRun{{(prefix / "Rivoldt" / "rivoldt").string(), "--backup", "--yes"}, 2},
                               RootRun{{(tessik / "lumaro").string(), "--carga-completa"}, 1},
                               RootRun{{(tessik / "tessik").string()}, 1}}) {
        SCOPED_TRACE(run.args[0]);
        const auto r = runProgram(started("", run.args));
        EXPECT_EQ(r.exitCode, run.exit) << r.output;
        EXPECT_TRUE(has(r.output, "pertence ao usuário " + caixa.name())) << r.output;
        EXPECT_TRUE(has(r.output, "runuser -u " + caixa.name() + " -- ")) << r.output;
    }
    const auto again = install(prefix, sharedPackage());
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(has(again.output, "running as " + caixa.name())) << again.output;
    EXPECT_EQ(notOwnedBy(tessik / "DADOS", caixa.uid()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(tessik / ".run")) << "made by root's runs";

    // The README's update as the cashier: done, whatever its log.
    const auto updated =
        runProgram(started(caixa.name(), {(prefix / "Rivoldt" / "rivoldt").string(), "--backup", "--yes"}));
    EXPECT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_TRUE(has(updated.output, "Backup gravado em " + (tessik / "DADOS" / "Backup").string())) << updated.output;
    agentAndCheckoutOpen(prefix, caixa.name());
    EXPECT_EQ(notOwnedBy(tessik / "DADOS", caixa.uid()), std::vector<std::string>{});
}

// README: two accounts of the store share the folder through a group
// (02770, the database 0660); each runs the agent and the checkout, one
// after the other, on the same single-instance folder and lock folder. The
// first account used the folder alone before it was shared: what it made
// then (.run, 0700) is shared at its next start, and until then the second
// account is told, not aborted.
TEST_F(InstalledAccounts, TwoAccountsSharingTheFolderThroughItsGroupEachRunTheAgentAndTheCheckout)
{
    Group loja;
    if (!loja.made())
        GTEST_SKIP() << "cannot make a group";
    Account first(loja.name()), second(loja.name());
    if (!first.made() || !second.made())
        GTEST_SKIP() << "cannot make the accounts: " << first.why() << second.why();
    const fs::path tessik = prefix / "Tessik";
    ASSERT_EQ(runProgram({"chown", "-R", first.name() + ":" + loja.name(), tessik.string()}).exitCode, 0);
    ::chmod((tessik / "DADOS").c_str(), 0700);
    agentAndCheckoutOpen(prefix, first.name());

    ::chmod(tessik.c_str(), 02770);
    ::chmod((tessik / "DADOS").c_str(), 02770);
    ::chmod((tessik / "DADOS" / "ZELOFF.FDB").c_str(), 0660);
    auto early = started(second.name(), {(tessik / "lumaro").string(), "-M"});
    early.insert(early.begin(), {"/usr/bin/timeout", "120"});
    const auto refused = runProgram(early);
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_TRUE(has(refused.output, (tessik / ".run").string())) << refused.output;

    agentAndCheckoutOpen(prefix, first.name());
    agentAndCheckoutOpen(prefix, second.name());
    struct stat info {};
    ASSERT_EQ(::stat((tessik / ".run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
}

// README: the group added to a checkout its first account has already used
// alone, whose single-instance folder, log, engine's lock folder and agent's
// settings were made that account's alone. With step 2's commands only, the
// second account's checkout says on its screen what to run (for the folder,
// then for the lock in it), not a program that ends without a word; with the
// README's commands for a used checkout too, the second account's agent
// runs on the first cashier's settings and its checkout opens on the
// screen, as the first account's still do.
TEST_F(InstalledAccounts, TheGroupAddedToAUsedCheckoutLetsTheSecondAccountsCheckoutOpenOnItsScreen)
{
    if (!fs::exists("/usr/bin/Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    Group loja;
    if (!loja.made())
        GTEST_SKIP() << "cannot make a group";
    Account first(loja.name()), second(loja.name());
    if (!first.made() || !second.made())
        GTEST_SKIP() << "cannot make the accounts: " << first.why() << second.why();
    XServer x("1366x768");
    ASSERT_FALSE(x.display.empty());
    const fs::path tessik = prefix / "Tessik";
    // Step 2 for one account, step 5's settings as its cashier keeps them,
    // and a day of its use.
    ASSERT_EQ(runProgram({"chown", "-R", first.name() + ":", tessik.string()}).exitCode, 0);
    ::chmod((tessik / "DADOS").c_str(), 0700);
    const fs::path settings = tessik / "Lumaro.ini";
    zel::testing::writeFile(settings, "[Servidor]\nPorta=" + std::to_string(zel::testing::freeLoopbackPort()) +
                                          "\n[Retaguarda]\nUsuario=agente\nSenha=segredo\n");
    ASSERT_EQ(::chown(settings.c_str(), first.uid(), first.gid()), 0);
    ::chmod(settings.c_str(), 0600);
    agentAndCheckoutOpen(prefix, first.name(), &x);
    for (const char *made : {".run", "Log", "DADOS/.firebird-lock"})
        EXPECT_TRUE(fs::is_directory(tessik / made)) << made;

    // Step 2's group, as the README gives it.
    const std::string t = tessik.string(), g = loja.name();
    const auto asRoot = [](const std::string &commands) {
        const auto r = runProgram({"/bin/sh", "-ec", commands});
        EXPECT_EQ(r.exitCode, 0) << commands << "\n" << r.output;
    };
    asRoot("chgrp -R " + g + " " + t + "; chmod 2770 " + t + " " + t + "/DADOS; chmod 660 " + t + "/DADOS/ZELOFF.FDB");

    // The second cashier's checkout, on its screen: why and what to run,
    // whole on the screens a checkout has.
    const fs::path report = tessik / ("tela-" + second.name() + ".txt");
    for (const std::string size : {"1366x768", "1024x768", "1920x1080"}) {
        SCOPED_TRACE(size);
        XServer screen(size);
        ASSERT_FALSE(screen.display.empty());
        auto env = screen.session();
        env.push_back("ZEL_TESSIK_TELA=" + report.string());
        fs::remove(report);
        zel::testing::PipedProgram checkout(started(second.name(), {(tessik / "tessik").string()}, env), true);
        const std::string shown = checkoutShows(checkout, report, "chmod 2770");
        for (const std::string &part : {std::string("O PDV não pode ser aberto por este usuário"), (tessik / ".run").string(),
                                        "pertence ao usuário " + first.name(), "Abra o programa uma vez como " + first.name(),
                                        "chgrp -R " + g + " " + (tessik / ".run").string()})
            EXPECT_TRUE(has(shown, part)) << part << "\n" << shown << checkout.line(1s);
        const int width = std::stoi(size), height = std::stoi(size.substr(size.find('x') + 1));
        for (const char *widget : {"lblMsgBox", "btnMsgBox1"}) {
            // "w <window> <name> <class> x y w h <fits> ..."
            const auto at = shown.find(std::string("\t") + widget + "\t");
            ASSERT_NE(at, std::string::npos) << widget << "\n" << shown;
            std::istringstream fields(shown.substr(shown.find('\t', at + 1) + 1));
            std::string kind;
            int left = -1, top = -1, w = 0, h = 0, fits = 0;
            fields >> kind >> left >> top >> w >> h >> fits;
            EXPECT_TRUE(left >= 0 && top >= 0 && left + w <= width && top + h <= height)
                << widget << " at " << left << "," << top << " " << w << "x" << h;
            EXPECT_EQ(fits, 1) << widget;
        }
        checkout.terminate();
        EXPECT_EQ(checkout.waitExit(), 1);
    }

    // Only the folder made the group's: its lock, still the first
    // account's alone, is named the same way.
    asRoot("chmod 2770 " + t + "/.run");
    {
        auto env = x.session();
        env.push_back("ZEL_TESSIK_TELA=" + report.string());
        fs::remove(report);
        zel::testing::PipedProgram checkout(started(second.name(), {(tessik / "tessik").string()}, env), true);
        const std::string lock = (tessik / ".run" / "ZEL_Tessik_fmx").string();
        const std::string shown = checkoutShows(checkout, report, "chmod 660");
        for (const std::string &part : {"O arquivo " + lock + " pertence ao usuário " + first.name(),
                                        "chgrp " + g + " " + lock + "; chmod 660 " + lock})
            EXPECT_TRUE(has(shown, part)) << part << "\n" << shown << checkout.line(1s);
        checkout.terminate();
        EXPECT_EQ(checkout.waitExit(), 1);
    }

    // The README's commands for a checkout already used.
    asRoot("cd " + t + "; chmod -R g=u,o= .run Log DADOS/.firebird-lock; chmod 2770 .run Log DADOS/.firebird-lock; "
           "chmod 640 Lumaro.ini");
    agentAndCheckoutOpen(prefix, second.name(), &x);
    agentAndCheckoutOpen(prefix, first.name(), &x);
    agentAndCheckoutOpen(prefix, second.name(), &x);
    // Each opened its database (the engine's lock folder is the group's).
    for (const auto &day : fs::directory_iterator(tessik / "Log"))
        EXPECT_FALSE(has(zel::testing::readFile(day.path()), "Banco de dados local não aberto")) << zel::testing::readFile(day.path());
    struct stat info {};
    ASSERT_EQ(::stat((tessik / ".run").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_gid, loja.gid());
    ASSERT_EQ(::stat(settings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

} // namespace
