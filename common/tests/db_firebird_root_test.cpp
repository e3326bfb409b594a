#include "common/db/connection.h"
#include "common/db/firebird_root.h"
#include "testing/run_program.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zel::db::layOutFirebirdRoot;

TEST(FirebirdRoot, LaidOutOnceByManyAtOnce)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            try {
                layOutFirebirdRoot(root);
            } catch (...) {
                ++failures;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);

    EXPECT_NE(zel::testing::readFile(root / "firebird.conf").find("ServerMode = SuperClassic"), std::string::npos);
    for (const char *entry : {"firebird.msg", "plugins", "plugins.conf"}) {
        EXPECT_TRUE(fs::is_symlink(root / entry)) << entry;
        EXPECT_TRUE(fs::exists(root / entry)) << entry << " resolves";
    }
    // The character-set library is a file of the root, its settings linked.
    EXPECT_TRUE(fs::is_directory(root / "intl") && !fs::is_symlink(root / "intl"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "intl" / "libfbintl.so")));
    EXPECT_TRUE(fs::exists(root / "intl" / "fbintl.conf"));
    EXPECT_TRUE(fs::is_directory(root / "lock"));
    // Only the final entries remain: no temporary names left behind.
    for (const auto &e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // A second lay-out is harmless.
    EXPECT_EQ(layOutFirebirdRoot(root), root);
}

TEST(FirebirdRoot, RefusesAFolderOthersCanWrite)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0777);
    EXPECT_THROW(layOutFirebirdRoot(root), std::runtime_error);

    const fs::path link = dir.path() / "link";
    fs::create_directory_symlink(dir.path(), link);
    EXPECT_THROW(layOutFirebirdRoot(link), std::runtime_error);
}

TEST(FirebirdRoot, PreparedRootIsTheEngineEnvironment)
{
    const fs::path root = zel::db::prepareFirebirdRoot();
    EXPECT_EQ(root, zel::db::firebirdRootFolder());
    ASSERT_NE(std::getenv("FIREBIRD"), nullptr);
    EXPECT_EQ(fs::path{std::getenv("FIREBIRD")}, root);
    EXPECT_EQ(fs::path{std::getenv("FIREBIRD_LOCK")}, root / "lock");
}

TEST(FirebirdRoot, ARootFromBeforeGetsItsCharacterSetFolder)
{
    zel::testing::TempDir dir;
    const fs::path root = dir.path() / "fb";
    fs::create_directory(root);
    ::chmod(root.c_str(), 0700);
    fs::create_directory_symlink(zel::db::systemFirebirdFolder() / "intl", root / "intl");
    layOutFirebirdRoot(root);
    EXPECT_FALSE(fs::is_symlink(root / "intl"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "intl" / "libfbintl.so")));
}

TEST(FirebirdRoot, CharacterSetsBesideUtf8AreInstalled)
{
    zel::testing::TempDatabase db;
    db.connection().executeRaw("CREATE TABLE T (NOME VARCHAR(20) CHARACTER SET WIN1252 COLLATE PXW_INTL)");
    db.connection().execute("INSERT INTO T (NOME) VALUES (?)", {"Ação"});
    EXPECT_EQ(db.connection().execute("SELECT NOME FROM T").getString(0), "Ação");
}

} // namespace

namespace {

// Every file and folder under `folder`, by its path inside it.
std::set<std::string> treeOf(const fs::path &folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        names.insert(it->path().lexically_relative(folder).string());
    return names;
}

// The engine roots of the account in `temp`, by name.
std::vector<std::string> rootsIn(const fs::path &temp)
{
    std::vector<std::string> names;
    const std::string prefix = "zel-firebird-" + std::to_string(::geteuid()) + "-p";
    for (const auto &e : fs::directory_iterator(temp))
        if (e.path().filename().string().starts_with(prefix))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Two test runs of one account at once: the one that ends clears the roots
// its processes left, and those of any process gone, as the test command
// does at its end, while the other run's program goes on on its root and
// lock files. The runs' temporary folder is this test's own.
TEST(FirebirdRoot, ARunsClearingKeepsTheRootsOfProcessesStillRunning)
{
    zel::testing::TempDir dir;
    const fs::path temp = dir.path() / "tmp";
    fs::create_directory(temp);
    ::chmod(temp.c_str(), 0700);
    for (const char *name : {"vivo.fdb", "morto.fdb"}) {
        zel::db::ConnectionParams params;
        params.database = (dir.path() / name).string();
        zel::db::Connection c = zel::db::Connection::create(params, {});
        c.executeRaw("CREATE TABLE C (N INTEGER)");
        c.execute("INSERT INTO C (N) VALUES (0)");
        c.close();
    }
    // As a test run starts its programs: a root per process in its
    // temporary folder, none inherited from this test.
    const std::string counter = std::string(ZEL_BINARY_DIR) + "/testing/db-counter";
    const auto asARun = [&](std::vector<std::string> args) {
        std::vector<std::string> line{"/usr/bin/env", "-u", "ZEL_FIREBIRD_ROOT", "-u", "FIREBIRD", "-u",
                                      "FIREBIRD_LOCK", "TMPDIR=" + temp.string(),
                                      "ZEL_FIREBIRD_ROOT_PER_PROCESS=1"};
        line.insert(line.end(), args.begin(), args.end());
        return line;
    };
    // The run still going: a program that stays on its database.
    zel::testing::PipedProgram live(asARun({counter, "--patient", (dir.path() / "vivo.fdb").string(), "1000000"}));
    ASSERT_EQ(live.line(std::chrono::seconds{120}), "n=1");
    const std::string uid = std::to_string(::geteuid());
    const std::string liveRoot = "zel-firebird-" + uid + "-p" + std::to_string(live.pid()) + "-" +
                                 zel::testing::processStart(live.pid());
    ASSERT_EQ(rootsIn(temp), std::vector<std::string>{liveRoot});
    // The run that ended: its program is gone, its root stays behind.
    const auto ended = zel::testing::runProgram(asARun({counter, (dir.path() / "morto.fdb").string(), "1"}));
    ASSERT_EQ(ended.exitCode, 0) << ended.output;
    std::string endedRoot;
    for (const std::string &name : rootsIn(temp))
        if (name != liveRoot)
            endedRoot = name;
    ASSERT_FALSE(endedRoot.empty());
    const std::string gonePid = endedRoot.substr(endedRoot.find("-p") + 2, endedRoot.rfind('-') - endedRoot.find("-p") - 2);
    const std::set<std::string> liveTree = treeOf(temp / liveRoot);
    ASSERT_TRUE(std::any_of(liveTree.begin(), liveTree.end(), [](const std::string &f) { return f.starts_with("lock/"); }))
        << liveRoot << " has no lock files";

    const std::string self = std::to_string(::getpid());
    const std::string prefix = "zel-firebird-" + uid + "-p";
    // A running process that names the root of a process gone (a child of
    // that process, say).
    const std::string namedRoot = prefix + gonePid + "-7";
    zel::testing::PipedProgram child({"/usr/bin/env", "ZEL_FIREBIRD_ROOT=" + (temp / namedRoot).string(), "/bin/sh",
                                      "-c", "echo on; exec /bin/sleep 300"});
    ASSERT_EQ(child.line(std::chrono::seconds{30}), "on");
    const fs::path outside = dir.path() / "fora";
    fs::create_directory(outside);
    zel::testing::writeFile(outside / "guardado", "x");
    struct Case {
        std::string name;
        bool kept;
        const char *what;
    };
    const std::vector<Case> cases = {
        {liveRoot, true, "the other run's program, still running"},
        {endedRoot, false, "a program gone"},
        {namedRoot, true, "a process gone whose root a running process names"},
        {prefix + self + "-1", false, "a process gone whose id a later process has"},
        {prefix + self, true, "an earlier release's name of a process still running"},
        {prefix + gonePid, false, "an earlier release's name of a process gone"},
        {prefix + gonePid + "-8", false, "a link in a root's place"},
    };
    for (const Case &c : cases) {
        if (fs::exists(temp / c.name))
            continue;
        if (c.name == prefix + gonePid + "-8")
            fs::create_directory_symlink(outside, temp / c.name);
        else
            fs::create_directory(temp / c.name);
    }

    const auto swept = zel::testing::runProgram(
        {"/usr/bin/env", "TMPDIR=" + temp.string(), "bash", std::string(ZEL_SOURCE_DIR) + "/scripts/sweep_engine_roots.sh"});
    EXPECT_EQ(swept.exitCode, 0) << swept.output;
    for (const Case &c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(temp / c.name)), c.kept) << c.what << ": " << c.name;
    EXPECT_EQ(treeOf(temp / liveRoot), liveTree);
    EXPECT_EQ(zel::testing::readFile(outside / "guardado"), "x");
    // The other run goes on on its root: its program, and the next one of
    // its process tree on the same lock files.
    for (int i = 0; i < 5; ++i) {
        const std::string line = live.line(std::chrono::seconds{60});
        EXPECT_EQ(line.rfind("n=", 0), 0u) << line;
    }
    const auto next = zel::testing::runProgram({"/usr/bin/env", "-u", "FIREBIRD", "-u", "FIREBIRD_LOCK",
                                                "TMPDIR=" + temp.string(),
                                                "ZEL_FIREBIRD_ROOT=" + (temp / liveRoot).string(), counter,
                                                (dir.path() / "vivo.fdb").string(), "1"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
}
