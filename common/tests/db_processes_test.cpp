// Several programs on one database file, and the database creation tool,
// each run as a separate process.

#include "common/db/connection.h"
#include "testing/temp_database.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <spawn.h>
#include <string>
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

    ASSERT_EQ(runProcess({tool, "--home", home.path().string()}), 0);
    ASSERT_TRUE(std::filesystem::exists(file));
    {
        ConnectionParams params;
        params.database = file.string();
        Connection c = Connection::open(params);
        EXPECT_EQ(c.execute("SELECT VERSAO FROM VERSAO").getString(0), "25.05.01");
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

} // namespace
