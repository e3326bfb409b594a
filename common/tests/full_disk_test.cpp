// The checkout's data disk filling up under the real programs: the lock
// folder of the engines (DADOS/.firebird-lock) lies on that disk, and a
// page of a lock table without a block there kills whoever touches it.

#include "common/db/connection.h"
#include "testing/run_program.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zel::testing::SmallDisk;

// Writes `file` until the disk has no block left.
void fill(const fs::path &file)
{
    ASSERT_TRUE(zel::testing::fillDisk(file));
}

// What a program started from a desktop session sees: no engine root chosen
// by the environment, so the engines meet in the data folder's lock folder.
// A program that hangs (on a lock table's mutex its dead holder never let
// go) is killed after two minutes, so the test fails instead of hanging.
std::vector<std::string> asFromASession(const fs::path &runtime, std::vector<std::string> args)
{
    std::vector<std::string> env{"/usr/bin/timeout", "-s", "KILL", "120", "/usr/bin/env",
                                 "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS",
                                 "-u", "FIREBIRD", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string()};
    env.insert(env.end(), args.begin(), args.end());
    return env;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(FullDisk, NoProgramDiesOfItAndTheOneThatStayedOpenGoesOnOnceThereIsRoom)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    zel::testing::TempDir dir;
    SmallDisk disk(dir / "disco");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.why();
    const fs::path home = dir / "disco" / "loja", data = home / "DADOS", file = data / "ZELOFF.FDB";
    const fs::path runtime = dir / "sessao", updater = dir / "rivoldt";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string bin = ZEL_BINARY_DIR;

    auto made = zel::testing::runProgram(asFromASession(runtime, {bin + "/db/zel-create-db", "--home", home.string()}));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    {
        zel::db::ConnectionParams params;
        params.database = file.string();
        zel::db::Connection c = zel::db::Connection::open(params);
        c.executeRaw("CREATE TABLE C (N INTEGER)");
        c.execute("INSERT INTO C (N) VALUES (0)");
    }
    zel::testing::writeFile(updater / "Rivoldt.ini", "[Banco]\r\nPastaDados=" + data.string() + "\r\n");

    // The program that stays open (the checkout, here the counter).
    constexpr int kTimes = 400;
    zel::testing::PipedProgram open(
        std::vector<std::string>{"/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "ZEL_FIREBIRD_ROOT_PER_PROCESS", "-u",
                                 "FIREBIRD", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string(),
                                 bin + "/testing/db-counter", "--home", home.string(), "--patient", file.string(),
                                 std::to_string(kTimes)},
        true);
    std::string line;
    const auto started = std::chrono::steady_clock::now() + 120s;
    while (!has(line, "n=") && std::chrono::steady_clock::now() < started)
        line = open.line(1s);
    ASSERT_TRUE(has(line, "n=")) << line;

    fill(dir / "disco" / "enche");
    // The next programs that attach: a message naming the disk, an exit
    // status, no signal.
    for (const std::vector<std::string> &next :
         {std::vector<std::string>{bin + "/db_updater/rivoldt", "--home", updater.string(), "--yes"},
          std::vector<std::string>{bin + "/testing/db-counter", "--home", home.string(), file.string(), "1"}}) {
        SCOPED_TRACE(next[0]);
        const auto r = zel::testing::runProgram(asFromASession(runtime, next));
        EXPECT_GT(r.exitCode, 0) << r.output;         // -1: ended by a signal
        EXPECT_NE(r.exitCode, 137) << "hung: " << r.output;
        EXPECT_TRUE(has(r.output, "O disco de " + (dir / "disco").string() + " está cheio")) << r.output;
    }

    // Room again: the open program goes on to its end, without a restart,
    // and the next ones work.
    fs::remove(dir / "disco" / "enche");
    const std::string done = "n=" + std::to_string(kTimes);
    std::string last;
    for (line = open.line(60s); !line.empty() && line != done; line = open.line(60s))
        last = line;
    ASSERT_EQ(line, done) << "the open program stopped at: " << last;
    EXPECT_EQ(open.waitExit(), 0) << last;
    const auto updated = zel::testing::runProgram(
        asFromASession(runtime, {bin + "/db_updater/rivoldt", "--home", updater.string(), "--yes"}));
    EXPECT_EQ(updated.exitCode, 0) << updated.output;
    const auto counted = zel::testing::runProgram(
        asFromASession(runtime, {bin + "/testing/db-counter", "--home", home.string(), file.string(), "5"}));
    EXPECT_EQ(counted.exitCode, 0) << counted.output;

    zel::db::ConnectionParams params;
    params.database = file.string();
    zel::db::Connection c = zel::db::Connection::open(params);
    EXPECT_EQ(c.execute("SELECT N FROM C").getInt(0), kTimes + 5);
}

} // namespace
