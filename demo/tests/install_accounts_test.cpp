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
    line.insert(line.end(), {"/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS", "-u",
                             "FIREBIRD", "-u", "FIREBIRD_LOCK", "-u", "XDG_RUNTIME_DIR", "-u", "ZEL_RUNTIME_DIR",
                             "-u", "ZEL_HOME", "-u", "ZEL_NFE_SCHEMAS", "QT_QPA_PLATFORM=offscreen"});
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

// The agent and the checkout open as `user` on the installed folder: the
// agent's presence socket answers, the checkout shows its login; both are
// stopped by SIGTERM and end with 0.
void agentAndCheckoutOpen(const fs::path &prefix, const std::string &user)
{
    SCOPED_TRACE(user);
    const fs::path tessik = prefix / "Tessik";
    // In the folder the account writes.
    const fs::path report = tessik / ("tela-" + user + ".txt");
    zel::testing::PipedProgram agent(started(user, {(tessik / "lumaro").string(), "-M"}), true);
    EXPECT_TRUE(appears(tessik / ".run" / "FMTfrmConfigPDV")) << agent.line(1s);
    fs::remove(report);
    zel::testing::PipedProgram checkout(
        started(user, {(tessik / "tessik").string()}, {"ZEL_TESSIK_TELA=" + report.string()}), true);
    const auto end = std::chrono::steady_clock::now() + 120s;
    std::string screen;
    while (!has(screen, "edtUsuarioLogin") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        if (fs::exists(report))
            screen = zel::testing::readFile(report);
    }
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
        EXPECT_TRUE(has(missing.output, part)) << part << "\n" << missing.output;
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

} // namespace
