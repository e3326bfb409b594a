// Several programs on one database file, and the database creation tool,
// each run as a separate process.

#include "common/db/connection.h"
#include "common/util/process.h"
#include "testing/child_process.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <fcntl.h>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using zel::db::Connection;
using zel::db::ConnectionParams;
using zel::db::Params;

constexpr int kRowsPerWriter = 40;

// Starts a program with an argument vector and extra environment entries.
pid_t startProcess(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {})
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    for (const std::string &e : extraEnv)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

int waitProcess(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for a program started with startProcess and answers its exit
// status (-1 when it did not exit normally).
int runProcess(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {})
{
    pid_t pid = startProcess(args, extraEnv);
    return pid > 0 ? waitProcess(pid) : -1;
}

std::string selfExecutable()
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string{};
}

// The test program started again as a writer: it attaches to the database
// named by ZEL_TEST_WRITER_DB, writes its rows one statement at a time and
// exits before the tests run.
const bool s_writerMode = [] {
    const char *database = std::getenv("ZEL_TEST_WRITER_DB");
    const char *tag = std::getenv("ZEL_TEST_WRITER_TAG");
    if (!database || !tag)
        return false;
    int rc = 0;
    try {
        ConnectionParams params;
        params.database = database;
        Connection c = Connection::open(params);
        for (int i = 0; i < kRowsPerWriter; ++i)
            c.execute("INSERT INTO T (TAG, N) VALUES (?, ?)", Params{tag, i});
        c.close();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "writer %s: %s\n", tag, e.what());
        rc = 3;
    }
    std::exit(rc);
}();

TEST(DbProcesses, SeveralProcessesWriteOneDatabaseAtOnce)
{
    zel::testing::TempDatabase db;
    Connection &c = db.connection();
    c.executeRaw("CREATE TABLE T (TAG VARCHAR(10), N INTEGER)");
    c.execute("INSERT INTO T (TAG, N) VALUES ('parent', 0)");

    // The parent stays attached (with a transaction open) while two other
    // processes attach and write.
    c.startTransaction();
    c.execute("INSERT INTO T (TAG, N) VALUES ('parent', 1)");
    const std::string self = selfExecutable();
    std::vector<pid_t> writers;
    for (const char *tag : {"w1", "w2"})
        writers.push_back(startProcess({self}, {"ZEL_TEST_WRITER_DB=" + db.file().string(),
                                                std::string{"ZEL_TEST_WRITER_TAG="} + tag}));
    for (int i = 2; i < 10; ++i)
        c.execute("INSERT INTO T (TAG, N) VALUES ('parent', ?)", Params{i});
    for (pid_t pid : writers) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitProcess(pid), 0);
    }
    c.commit();

    zel::db::ResultSet rs = c.execute("SELECT TAG, COUNT(*) FROM T GROUP BY TAG ORDER BY TAG");
    std::vector<std::pair<std::string, int>> counts;
    for (; !rs.eof(); rs.next())
        counts.emplace_back(rs.getString(0), rs.getInt(1));
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, int>>{
                          {"parent", 10}, {"w1", kRowsPerWriter}, {"w2", kRowsPerWriter}}));
}

TEST(DbProcesses, CreateDbToolMakesTheCheckoutDatabaseOnce)
{
    zel::testing::TempDir home;
    const std::string tool = std::string{ZEL_BINARY_DIR} + "/db/zel-create-db";
    const std::filesystem::path file = home.path() / "DADOS" / "ZELOFF.FDB";

    // Made under an open umask, the database is still nobody else's.
    const mode_t umaskBefore = ::umask(0);
    const int made = runProcess({tool, "--home", home.path().string()});
    ::umask(umaskBefore);
    ASSERT_EQ(made, 0);
    ASSERT_TRUE(std::filesystem::exists(file));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    {
        ConnectionParams params;
        params.database = file.string();
        Connection c = Connection::open(params);
        EXPECT_EQ(c.execute("SELECT VERSAO FROM VERSAO").getString(0), "25.06.01");
        c.execute("INSERT INTO PRODUTO (CODIGO) VALUES ('kept')");
    }

    // A second run keeps the existing database and its rows.
    EXPECT_EQ(runProcess({tool, "--home", home.path().string()}), 0);
    // --force replaces it with a fresh one.
    EXPECT_EQ(runProcess({tool, "--home", home.path().string(), "--force"}), 0);
    ConnectionParams params;
    params.database = file.string();
    Connection c = Connection::open(params);
    EXPECT_EQ(c.execute("SELECT COUNT(*) FROM PRODUTO").getInt(0), 0);

    EXPECT_EQ(runProcess({tool, "--bad-option"}), 2);
}

// The environment of a program started by hand, by cron, sudo or another
// session: none of this test run's engine settings, a runtime folder of
// its own (or none).
std::vector<std::string> sessionEnvironment(const std::filesystem::path &runtime)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.starts_with("ZEL_FIREBIRD_ROOT") || entry.starts_with("FIREBIRD") ||
            entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("ZEL_RUNTIME_DIR=") ||
            entry.starts_with("ZEL_HOME="))
            continue;
        env.push_back(entry);
    }
    if (!runtime.empty())
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    return env;
}

// Starts a program with exactly `env`, as the user `uid`/`gid` when they
// are not ours.
pid_t startAs(const std::vector<std::string> &args, const std::vector<std::string> &env, uid_t uid, gid_t gid)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Two programs on the checkout's database, started from two different
// sessions (one of them, where the test may, as another user sharing the
// database's group): each adds to one row many times without waiting for
// the other's lock. Their engines must agree on who holds the row, or one
// overwrites the other's committed update.
TEST(DbProcesses, TwoSessionsOnOneDatabaseLoseNoCommittedUpdate)
{
    namespace fs = std::filesystem;
    constexpr int kTimes = 300;
    zel::testing::TempDir dir;
    const fs::path home = dir.path() / "Tessik";
    const fs::path data = home / "DADOS";
    fs::create_directories(data);
    const fs::path file = data / "ZELOFF.FDB";
    {
        ConnectionParams params;
        params.database = file.string();
        Connection c = Connection::create(params, {});
        c.executeRaw("CREATE TABLE C (N INTEGER)");
        c.execute("INSERT INTO C (N) VALUES (0)");
        c.close();
    }

    // Run as root, the test starts the two programs as two other accounts
    // that share the database's group, as a store whose agent runs under
    // another account than the checkout would set them up. (An engine run
    // by root gives its lock files to the "firebird" account, which only
    // that group's members can then open.)
    uid_t uidA = ::geteuid();
    uid_t uidB = ::geteuid();
    gid_t gid = ::getegid();
    const passwd *nobody = ::getpwnam("nobody");
    std::string tool = std::string{ZEL_BINARY_DIR} + "/testing/db-counter";
    if (::geteuid() == 0 && nobody) {
        uidA = nobody->pw_uid;
        uidB = nobody->pw_uid - 1;
        gid = nobody->pw_gid;
        // The tool as a copy inside the test's folder, which the other
        // accounts can reach whatever folder the build lies in.
        const fs::path copy = dir.path() / "db-counter";
        fs::copy_file(tool, copy);
        tool = copy.string();
        ::chmod(dir.path().c_str(), 0711);
        ::chmod(home.c_str(), 0711);
        ASSERT_EQ(::chown(data.c_str(), 0, gid), 0);
        ::chmod(data.c_str(), 02770);
        ASSERT_EQ(::chown(file.c_str(), 0, gid), 0);
        ::chmod(file.c_str(), 0660);
    }
    const fs::path sessionA = dir.path() / "sessao-a";
    const fs::path sessionB = dir.path() / "sessao-b";
    for (const auto &[session, uid] : {std::pair{sessionA, uidA}, std::pair{sessionB, uidB}}) {
        fs::create_directories(session);
        ::chmod(session.c_str(), 0700);
        ASSERT_EQ(::chown(session.c_str(), uid, gid), 0);
    }

    const std::vector<std::string> args = {tool, "--home", home.string(), file.string(), std::to_string(kTimes)};
    const pid_t a = startAs(args, sessionEnvironment(sessionA), uidA, gid);
    const pid_t b = startAs(args, sessionEnvironment(sessionB), uidB, gid);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(waitProcess(a), 0);
    EXPECT_EQ(waitProcess(b), 0);

    ConnectionParams params;
    params.database = file.string();
    Connection c = Connection::open(params);
    EXPECT_EQ(c.execute("SELECT N FROM C").getInt(0), 2 * kTimes) << "committed updates were lost";
}

// The descriptors a child had open beside its standard streams, as the
// child itself wrote them to `out` (python probes each number, so the
// probe opens none).
std::string descriptorsSeenBy(const std::filesystem::path &out)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(out) ? zel::testing::readFile(out) : "(the child wrote nothing)";
}

// The programs start children (the agent from the checkout, the updater's
// tools, the demo's programs and display) while the embedded engine holds
// its files open without close-on-exec: a child gets its standard streams
// and nothing else.
TEST(DbProcesses, ChildrenGetOnlyTheirStandardStreams)
{
    zel::testing::TempDatabase db;
    db.connection().executeRaw("CREATE TABLE T (N INTEGER)");
    zel::testing::TempDir dir;
    const int stray = ::open((dir.path() / "stray").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(stray, 3);
    const std::string probe =
        "import os, sys\n"
        "open_fds = []\n"
        "for fd in range(3, 1024):\n"
        "    try:\n"
        "        os.fstat(fd)\n"
        "        open_fds.append(str(fd))\n"
        "    except OSError:\n"
        "        pass\n"
        "tmp = sys.argv[1] + '.tmp'\n"
        "with open(tmp, 'w') as f:\n"
        "    f.write(' '.join(open_fds))\n"
        "os.rename(tmp, sys.argv[1])\n";

    const auto fromExec = dir.path() / "exec.txt";
    ASSERT_TRUE(zel::ExecProgram({"python3", "-c", probe, fromExec.string()}));
    EXPECT_EQ(descriptorsSeenBy(fromExec), "") << "a program started in the background";

    const auto fromSpawn = dir.path() / "spawn.txt";
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    const pid_t child = zel::testing::spawn({"/usr/bin/python3", "-c", probe, fromSpawn.string()}, env,
                                            dir.path() / "spawn.log");
    EXPECT_EQ(zel::testing::reap(child, true), 0);
    EXPECT_EQ(descriptorsSeenBy(fromSpawn), "") << "a program of the demonstration store";
    ::close(stray);
}

} // namespace
