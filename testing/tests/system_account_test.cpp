#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/system_account.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zel::testing::runProgram;

const fs::path kTool = fs::path(ZEL_BINARY_DIR) / "testing" / "test-account";
const fs::path kPassThrough = fs::path(ZEL_SOURCE_DIR) / "scripts" / "pass_through.sh";

bool waitFor(const std::function<bool()> &condition, std::chrono::seconds limit = 120s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::vector<std::string> environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

// A folder's mode and access list (numeric ids), as the tests compare them.
std::string listOf(const fs::path &dir)
{
    const auto mode = runProgram({"stat", "-c", "%a", dir.string()});
    return mode.output + runProgram({"getfacl", "-cpn", dir.string()}).output;
}

// What each entry but the owner's and the others' may do, bounded by the
// mask; the entries of `skip` (an account's own) left out.
std::map<std::string, std::string> effective(const fs::path &dir, const std::vector<std::string> &skip = {})
{
    std::map<std::string, std::string> rights;
    std::string mask = "rwx";
    std::istringstream in(runProgram({"getfacl", "-cpn", dir.string()}).output);
    for (std::string line; std::getline(in, line);) {
        if (const auto cut = line.find_first_of("\t #"); cut != std::string::npos)
            line.erase(cut);
        const auto colon = line.rfind(':');
        if (colon == std::string::npos)
            continue;
        const std::string who = line.substr(0, colon);
        if (who == "mask:")
            mask = line.substr(colon + 1);
        else if (who != "user:" && who != "other:" && std::find(skip.begin(), skip.end(), who) == skip.end())
            rights[who] = line.substr(colon + 1);
    }
    for (auto &[who, r] : rights)
        for (std::size_t i = 0; i < 3 && i < mask.size(); ++i)
            if (mask[i] == '-')
                r[i] = '-';
    return rights;
}

bool hasEntry(const fs::path &dir, const std::string &uid)
{
    return listOf(dir).find("user:" + uid + ":") != std::string::npos;
}

// A clone's place as a new developer has it: a private folder, in it a
// closed one whose named group may write but is limited to r-x by the
// mask, in that a closed one without an access list, holding the program
// that makes the account.
struct ClosedFolders {
    zel::testing::TempDir top{"zel-fechada"};
    fs::path closed = top.path() / "grupo", plain = closed / "simples", tool = plain / "test-account";
    std::vector<fs::path> all{plain, closed, top.path()};
    ClosedFolders()
    {
        fs::create_directories(plain);
        fs::copy_file(kTool, tool);
        ::chmod(tool.c_str(), 0755);
        ::chmod(top.path().c_str(), 0700);
        ::chmod(closed.c_str(), 0750);
        ::chmod(plain.c_str(), 0740);
        const auto acl = runProgram({"setfacl", "-m", "g:users:rwx,m::r-x", closed.string()});
        EXPECT_EQ(acl.exitCode, 0) << acl.output;
    }
    std::map<fs::path, std::string> lists() const
    {
        std::map<fs::path, std::string> out;
        for (const fs::path &d : all)
            out[d] = listOf(d);
        return out;
    }
};

// A test process holding one account (test-account hold) from a program
// in the closed folders, started directly or by ctest.
struct Holder {
    zel::testing::TempDir dir{"zel-conta"};
    pid_t pid = -1;
    std::string name, uid;
    std::optional<int> status;

    void start(const fs::path &tool) { pid = zel::testing::spawn({tool.string(), "hold", dir.path().string()}, environment(), dir / "log"); }
    // Through ctest, with a time-out that ends it while it holds the account.
    void startUnderCtest(const fs::path &tool)
    {
        zel::testing::writeFile(dir / "ctest" / "CTestTestfile.cmake",
                                "add_test(conta \"" + tool.string() + "\" hold \"" + dir.path().string() +
                                    "\")\nset_tests_properties(conta PROPERTIES TIMEOUT 30)\n");
        pid = zel::testing::spawn({"/usr/bin/ctest", "--test-dir", (dir / "ctest").string()}, environment(),
                                  dir / "log");
    }
    bool ended()
    {
        if (!status)
            status = zel::testing::reap(pid, false);
        return status.has_value();
    }
    // The account made; false when the program ended first or took too long.
    bool ready()
    {
        const bool made = waitFor([&] { return fs::exists(dir / "account") || ended(); }) && fs::exists(dir / "account");
        if (made)
            std::istringstream(zel::testing::readFile(dir / "account")) >> name >> uid;
        return made;
    }
    int end()
    {
        zel::testing::writeFile(dir / "end", "");
        return wait();
    }
    int wait()
    {
        if (!status)
            status = zel::testing::reap(pid, true);
        return status.value_or(-1);
    }
    std::string log() const { return zel::testing::readTail(dir / "log", 4000); }
    ~Holder()
    {
        if (!ended()) {
            zel::testing::writeFile(dir / "end", "");
            wait();
        }
    }
};

std::string skipReason()
{
    if (std::string why = zel::testing::AccountsUnavailable(); !why.empty())
        return why;
    if (!fs::exists("/usr/bin/setfacl") || !fs::exists("/usr/bin/getfacl"))
        return "setfacl and getfacl are not installed (package acl)";
    if (::getgrnam("users") == nullptr)
        return "no group users";
    return {};
}

int runAs(const std::string &account, const fs::path &program)
{
    return runProgram(zel::testing::runAsAccount(account, {program.string(), "probe"})).exitCode;
}

// One account, then two whose lives overlap (as ctest -j runs two tests):
// each passes the closed folders for its whole life, no entry ever lets
// another do more than before (the named group stays at r-x, the owning
// group at what it had), and when the last ends every list is as it was.
TEST(SystemAccounts, EntriesWidenNoMaskAndTheLastOutLeavesEveryListAsItWas)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    ClosedFolders folders;
    const auto before = folders.lists();
    std::map<fs::path, std::map<std::string, std::string>> rights;
    for (const fs::path &d : folders.all)
        rights[d] = effective(d);

    Holder first, second;
    first.start(folders.tool);
    ASSERT_TRUE(first.ready()) << first.log();
    SCOPED_TRACE("first account " + first.name);
    for (const fs::path &d : folders.all) {
        EXPECT_TRUE(hasEntry(d, first.uid)) << listOf(d);
        EXPECT_EQ(effective(d, {"user:" + first.uid}), rights[d]) << d << "\n" << listOf(d);
    }
    EXPECT_EQ(runAs(first.name, folders.tool), 0);

    second.start(folders.tool);
    ASSERT_TRUE(second.ready()) << second.log();
    SCOPED_TRACE("second account " + second.name);
    EXPECT_EQ(first.end(), 0) << first.log();
    EXPECT_EQ(::getpwnam(first.name.c_str()), nullptr);
    for (const fs::path &d : folders.all) {
        EXPECT_FALSE(hasEntry(d, first.uid)) << listOf(d);
        EXPECT_TRUE(hasEntry(d, second.uid)) << listOf(d);
        EXPECT_EQ(effective(d, {"user:" + second.uid}), rights[d]) << d << "\n" << listOf(d);
    }
    EXPECT_EQ(runAs(second.name, folders.tool), 0) << "the second account lost its way through";

    EXPECT_EQ(second.end(), 0) << second.log();
    EXPECT_EQ(::getpwnam(second.name.c_str()), nullptr);
    EXPECT_EQ(folders.lists(), before);
}

// A test stopped by SIGINT, SIGTERM, SIGKILL or ctest's time-out leaves
// its account, its entries and what its programs put in the temporary
// folder; the next run removes them before it starts, and a deleted
// account's engine folder with them.
TEST(SystemAccounts, WhatAStoppedTestLeftIsRemovedByTheNextRun)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    if (!fs::exists("/usr/bin/ctest"))
        GTEST_SKIP() << "ctest is not installed";
    ClosedFolders folders;
    const auto before = folders.lists();
    struct Case {
        const char *name;
        int signal; // 0: ctest's time-out
    };
    for (const Case &c : {Case{"SIGINT", SIGINT}, Case{"SIGTERM", SIGTERM}, Case{"SIGKILL", SIGKILL},
                          Case{"ctest's time-out", 0}}) {
        SCOPED_TRACE(c.name);
        Holder held;
        if (c.signal)
            held.start(folders.tool);
        else
            held.startUnderCtest(folders.tool);
        ASSERT_TRUE(held.ready()) << held.log();
        SCOPED_TRACE("account " + held.name);
        // What the account's programs leave: Qt's runtime folder, an engine root.
        const uid_t uid = static_cast<uid_t>(std::stoul(held.uid));
        const fs::path runtime = "/tmp/runtime-" + held.name, engine = "/tmp/zel-firebird-" + held.uid + "-p4194300";
        for (const fs::path &f : {runtime, engine}) {
            fs::create_directories(f);
            ASSERT_EQ(::chown(f.c_str(), uid, uid), 0);
        }
        if (c.signal)
            ::kill(held.pid, c.signal);
        held.wait();
        // (Another test's account made meanwhile may already have removed
        // what it left: the next run is whichever comes first.)

        const auto next = runProgram({kTool.string(), "sweep"});
        EXPECT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(::getpwnam(held.name.c_str()), nullptr);
        EXPECT_EQ(folders.lists(), before);
        EXPECT_FALSE(fs::exists(runtime));
        EXPECT_FALSE(fs::exists(engine));
    }
    // An engine folder of a uid no account has any more.
    uid_t unused = 60999;
    while (::getpwuid(unused))
        --unused;
    const fs::path orphan = "/tmp/zel-firebird-" + std::to_string(unused) + "-p4194301";
    fs::create_directories(orphan);
    ASSERT_EQ(::chown(orphan.c_str(), unused, unused), 0);
    EXPECT_EQ(runProgram({kTool.string(), "sweep"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(orphan));
    std::error_code ignored;
    fs::remove_all(orphan, ignored);
}

// scripts/pass_through.sh killed outright leaves nobody's entry; the next
// normal run takes it off (and adds none of its own that stays).
TEST(PassThrough, ARunKilledOutrightIsUndoneByTheNextRun)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    ClosedFolders folders;
    const auto before = folders.lists();
    const std::string nobody = std::to_string(::getpwnam("nobody") ? ::getpwnam("nobody")->pw_uid : 65534);
    zel::testing::TempDir work("zel-passagem");
    const fs::path commandPid = work / "pid";
    const pid_t run = zel::testing::spawn(
        {"/bin/bash", kPassThrough.string(), folders.plain.string(), "--", "/bin/sh", "-c",
         "echo $$ > '" + commandPid.string() + "'; exec sleep 600"},
        environment(), work / "log");
    ASSERT_TRUE(waitFor([&] { return fs::exists(commandPid) || zel::testing::reap(run, false); }))
        << zel::testing::readTail(work / "log", 4000);
    ASSERT_TRUE(fs::exists(commandPid)) << zel::testing::readTail(work / "log", 4000);
    for (const fs::path &d : folders.all)
        EXPECT_TRUE(hasEntry(d, nobody)) << listOf(d);
    ::kill(run, SIGKILL);
    zel::testing::reap(run, true);
    // Its command, started here, goes too.
    pid_t command = 0;
    std::istringstream(zel::testing::readFile(commandPid)) >> command;
    if (command > 0)
        ::kill(command, SIGKILL);
    EXPECT_TRUE(waitFor([&] { return !fs::exists("/proc/" + std::to_string(command)); }));
    // Its entries stay until the next run (or a test's sweep) undoes them.

    const auto next = runProgram({"/bin/bash", kPassThrough.string(), folders.plain.string(), "--", "true"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(folders.lists(), before) << next.output;
}

// The record of the process `pid`, once written: the account it is making.
std::string recordedAccountOf(pid_t pid)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/var/lib/zel-testing/holds", ec)) {
        if (entry.path().filename().string().starts_with("."))
            continue;
        std::string text;
        try {
            text = zel::testing::readFile(entry.path());
        } catch (...) {
            continue;
        }
        if (text.find("pid " + std::to_string(pid) + "\n") == std::string::npos)
            continue;
        const auto at = text.find("account ");
        if (at != std::string::npos)
            return text.substr(at + 8, text.find('\n', at) - at - 8);
    }
    return {};
}

// A useradd or groupadd still running for `name`.
bool makingRuns(const std::string &name)
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc", ec)) {
        std::string line;
        try {
            line = zel::testing::readFile(entry.path() / "cmdline");
        } catch (...) {
            continue;
        }
        if (line.find("useradd") != std::string::npos && line.find(std::string(1, '\0') + name) != std::string::npos)
            return true;
    }
    return false;
}

// A test killed while useradd makes its account (a child that outlives
// it): the sweep that comes next removes the account once it is made, with
// its record, whether it ran while useradd was still at work or after; and
// a throwaway account no record names (what an earlier sweep let through)
// goes at the next sweep.
TEST(SystemAccounts, AnAccountMadeAfterItsTestWasKilledIsRemovedByTheNextRun)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::TempDir work("zel-useradd-lento");
    // useradd taking its time, as on a busy machine.
    zel::testing::writeFile(work / "bin" / "useradd", "#!/bin/sh\nsleep 3\nexec /usr/sbin/useradd \"$@\"\n");
    ::chmod((work / "bin" / "useradd").c_str(), 0755);
    std::vector<std::string> env;
    for (const std::string &e : environment())
        env.push_back(e.starts_with("PATH=") ? "PATH=" + (work / "bin").string() + ":" + e.substr(5) : e);
    const pid_t test = zel::testing::spawn({kTool.string(), "hold", work.path().string()}, env, work / "log");
    std::string name;
    ASSERT_TRUE(waitFor([&] { return !(name = recordedAccountOf(test)).empty() || zel::testing::reap(test, false); }))
        << zel::testing::readTail(work / "log", 4000);
    ASSERT_FALSE(name.empty()) << zel::testing::readTail(work / "log", 4000);
    SCOPED_TRACE("account " + name);
    ASSERT_TRUE(waitFor([&] { return makingRuns(name); }));
    ::kill(test, SIGKILL);
    zel::testing::reap(test, true);
    ASSERT_TRUE(makingRuns(name)) << "useradd ended before the test could be killed during it";

    const auto next = runProgram({kTool.string(), "sweep"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_TRUE(waitFor([&] { return !makingRuns(name); }));
    EXPECT_EQ(::getpwnam(name.c_str()), nullptr) << "the account outlived its test's sweep";
    EXPECT_EQ(recordedAccountOf(test), "");

    // An account of the tests' names that nothing records.
    std::string unrecorded = "zeltst" + zel::testing::randomText(6);
    std::transform(unrecorded.begin(), unrecorded.end(), unrecorded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    ASSERT_EQ(runProgram({"/usr/sbin/useradd", "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                          unrecorded})
                  .exitCode,
              0);
    EXPECT_EQ(runProgram({kTool.string(), "sweep"}).exitCode, 0);
    EXPECT_EQ(::getpwnam(unrecorded.c_str()), nullptr);
    EXPECT_EQ(::getgrnam(unrecorded.c_str()), nullptr);
    if (::getpwnam(unrecorded.c_str()))
        runProgram({"/usr/sbin/userdel", unrecorded});
}

// A runner whose TMPDIR is its own folder (0755, as a CI runner may set
// it): a program run as another account gets a temporary folder it may
// write, as the receipt printer's tool needs.
TEST(SystemAccounts, AProgramRunAsAnAccountHasATemporaryFolderItMayWrite)
{
    if (const std::string why = skipReason(); !why.empty())
        GTEST_SKIP() << why;
    zel::testing::TempDir runner("zel-tmpdir-executor");
    ::chmod(runner.path().c_str(), 0755);
    const char *before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    ::setenv("TMPDIR", runner.path().c_str(), 1);
    struct PutBack {
        const char *before;
        std::string kept;
        ~PutBack()
        {
            if (before)
                ::setenv("TMPDIR", kept.c_str(), 1);
            else
                ::unsetenv("TMPDIR");
        }
    } putBack{before, kept};
    zel::testing::SystemAccount account;
    ASSERT_TRUE(account.made()) << account.why();
    const auto r = runProgram(zel::testing::runAsAccount(
        account.name(), {"/bin/sh", "-c", "d=$(mktemp -d) && echo ok > \"$d/f\" && rm -r \"$d\" && echo escrito"}));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("escrito"), std::string::npos) << r.output;
}

// A test killed outright never reaches its TempDir's destructor: the next
// TempDir of the same account removes the folder, while a live process's
// folder stays.
TEST(TempDirs, AKilledTestsFolderIsRemovedByTheNextAndALiveOnesStays)
{
    zel::testing::TempDir work("zel-pastas");
    auto holder = [&](const std::string &name) {
        const fs::path said = work / name;
        const pid_t pid = ::fork();
        if (pid == 0) {
            {
                zel::testing::TempDir mine("zel-pasta-" + name);
                zel::testing::writeFile(mine / "dado", "x");
                zel::testing::writeFile(said.string() + ".tmp", mine.path().string());
                fs::rename(said.string() + ".tmp", said);
                for (;;)
                    ::pause();
            }
        }
        EXPECT_TRUE(waitFor([&] { return fs::exists(said); }));
        return std::make_pair(pid, fs::path(zel::testing::readFile(said)));
    };
    const auto [killed, killedFolder] = holder("morto");
    const auto [alive, aliveFolder] = holder("vivo");
    ::kill(killed, SIGKILL);
    zel::testing::reap(killed, true);
    EXPECT_TRUE(fs::exists(killedFolder / "dado"));

    { zel::testing::TempDir next("zel-seguinte"); }
    EXPECT_FALSE(fs::exists(killedFolder)) << killedFolder;
    EXPECT_TRUE(fs::exists(aliveFolder / "dado")) << aliveFolder;

    ::kill(alive, SIGKILL);
    zel::testing::reap(alive, true);
    zel::testing::SweepTempDirs();
    EXPECT_FALSE(fs::exists(aliveFolder)) << aliveFolder;
}

} // namespace
