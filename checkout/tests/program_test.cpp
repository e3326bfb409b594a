// The checkout program as a whole: started as a process, offscreen.

#include "common/app/presence.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls every 50 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts.
bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 20s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return pred();
}

class ProgramTest : public ::testing::Test {
protected:
    zel::testing::TempDir home{"zel-tessik"};
    fs::path runtime = home.path() / "run";
    // The fake agent is told to write its arguments here; the file's absence shows that no agent
    // was launched by the program.
    fs::path args = home.path() / "lumaro-args";
    // Held by pointer so that the references returned by start() stay valid when the vector grows.
    std::vector<std::unique_ptr<QProcess>> processes;

    // Prepares a private home: a runtime folder for its owner alone, a new database and an ini
    // that names the fake agent. The variable is also set in the test process, so that IsPresent
    // looks in the same folder as the started programs.
    void SetUp() override
    {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        setenv("ZEL_RUNTIME_DIR", runtime.c_str(), 1);
        const auto made = zel::testing::runProgram({ZEL_CREATE_DB, "--home", home.path().string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::ofstream(home.path() / "Tessik.ini") << "[Lumaro]\nCaminho=" << ZEL_FAKE_LUMARO << "\n";
    }
    // Ends leftover programs before the home folder is removed under them.
    void TearDown() override
    {
        for (auto &p : processes) {
            p->kill();
            p->waitForFinished(5000);
        }
        unsetenv("ZEL_RUNTIME_DIR");
    }
    // Starts a program in the test's runtime folder without needing a display, and passes its
    // error output through to the test's own. The process is kept in the list so that TearDown can
    // end it.
    QProcess &start(const QString &program, const QStringList &arguments)
    {
        auto p = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEL_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        env.insert("ZEL_FAKE_LUMARO_ARGS", QString::fromStdString(args.string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(program, arguments);
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(std::move(p));
        return *processes.back();
    }
    QProcess &startTessik() { return start(ZEL_TESSIK, {"--home", QString::fromStdString(home.path().string())}); }
    // A missing file reads as an empty string, so this can be polled before the agent has started.
    std::string readArgs() const
    {
        std::ifstream in(args);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The second start leaves with success while the first runs on. After a kill, whatever the first
// left in the runtime folder must not stop the third.
TEST_F(ProgramTest, SecondStartEndsAtOnceAndAKilledOneNeverBlocks)
{
    QProcess &first = startTessik();
    ASSERT_TRUE(waitUntil([] { return zel::presence::IsPresent(zel::presence::kCheckoutWindow); }));

    QProcess &second = startTessik();
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();  // SIGKILL: nothing is cleaned up
    ASSERT_TRUE(first.waitForFinished(5000));
    QProcess &third = startTessik();
    ASSERT_TRUE(waitUntil([] { return zel::presence::IsPresent(zel::presence::kCheckoutWindow); }));
    // False here means the time ran out with the program still running, so it did not take itself
    // for a second instance.
    EXPECT_FALSE(third.waitForFinished(500));
    EXPECT_EQ(third.state(), QProcess::Running);
}

TEST_F(ProgramTest, AbsentAgentIsStartedWithItsSwitchAndTheHome)
{
    startTessik();
    // The closing "--" line is awaited because an earlier read could catch the file half written.
    ASSERT_TRUE(waitUntil([&] { return readArgs().find("--\n") != std::string::npos; }));
    const std::string expected = "-M\n--home\n" + home.path().string() + "\n--\n";
    EXPECT_EQ(readArgs(), expected);
}

TEST_F(ProgramTest, RunningAgentIsNotStartedAgain)
{
    QProcess &agent = start(ZEL_FAKE_LUMARO, {"--segurar"});
    // The agent's first output marks it as ready; without this wait the checkout could start
    // before the agent is present.
    ASSERT_TRUE(agent.waitForReadyRead(10000));
    ASSERT_TRUE(zel::presence::IsPresent(zel::presence::kAgentWindow));
    startTessik();
    ASSERT_TRUE(waitUntil([] { return zel::presence::IsPresent(zel::presence::kCheckoutWindow); }));
    // Gives a wrongly started agent time to write its file before the check for its absence.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(args));
}

// The database client takes SIGTERM and SIGINT on its first attachment;
// the program still closes in order on either, at once and with success.
TEST_F(ProgramTest, TermAndIntCloseTheProgramWithSuccess)
{
    // Both rounds use the same runtime folder, so the presence must be gone after the first, or
    // the second start would end at once.
    for (const auto signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QProcess &tessik = startTessik();
        ASSERT_TRUE(waitUntil([] { return zel::presence::IsPresent(zel::presence::kCheckoutWindow); }));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(::kill(static_cast<pid_t>(tessik.processId()), signal), 0);
        ASSERT_TRUE(tessik.waitForFinished(5000)) << "still running after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);
        EXPECT_EQ(tessik.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(tessik.exitCode(), 0);
        EXPECT_FALSE(zel::presence::IsPresent(zel::presence::kCheckoutWindow));
    }
}

TEST(ProgramArguments, AnythingButHomeIsAUsageError)
{
    // An unknown switch, a --home without its folder and two stray words: each must end with code
    // 2 and the usage text.
    for (const std::vector<std::string> &extra : {std::vector<std::string>{"--bad"}, {"--home"}, {"x", "y"}}) {
        std::vector<std::string> argv{ZEL_TESSIK};
        argv.insert(argv.end(), extra.begin(), extra.end());
        const auto r = zel::testing::runProgram(argv);
        EXPECT_EQ(r.exitCode, 2) << extra.front();
        EXPECT_NE(r.output.find("uso: tessik"), std::string::npos);
    }
}

TEST(Presence, AKilledHoldersSocketIsTakenOver)
{
    zel::testing::TempDir dir{"zel-presence"};
    fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
    setenv("ZEL_RUNTIME_DIR", dir.path().c_str(), 1);
    {
        // While this holder lives, a second server of the same name throws; leaving the scope
        // frees the name.
        zel::presence::PresenceServer holder("FMTteste");
        EXPECT_TRUE(zel::presence::IsPresent("FMTteste"));
        EXPECT_THROW(zel::presence::PresenceServer("FMTteste"), std::runtime_error);
    }
    EXPECT_FALSE(zel::presence::IsPresent("FMTteste"));
    // A socket file nobody listens on (its holder was killed) is reused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "FMTteste").string();
    // Copies the terminating zero too; path and zero together must fit in sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket file and close does not remove it, which leaves the same trace as a
    // killed holder.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    zel::presence::PresenceServer again("FMTteste");
    EXPECT_TRUE(zel::presence::IsPresent("FMTteste"));

    // The lock excludes a second holder even within one process, and is free again as soon as the
    // first is reset.
    auto lock = zel::presence::InstanceLock::Acquire("ZEL_teste");
    ASSERT_TRUE(lock.has_value());
    EXPECT_FALSE(zel::presence::InstanceLock::Acquire("ZEL_teste").has_value());
    lock.reset();
    EXPECT_TRUE(zel::presence::InstanceLock::Acquire("ZEL_teste").has_value());
    unsetenv("ZEL_RUNTIME_DIR");
}

} // namespace

#include "checkout/app/tessik_settings.h"
#include "common/app/home.h"
#include "common/log/log.h"
#include "common/util/datetime.h"

namespace {

// A missing agent program gives false and a log entry instead of an exception, so the caller can
// carry on.
TEST(VerificaClient, AnAgentThatCannotStartIsLoggedAndTheCheckoutGoesOn)
{
    zel::testing::TempDir dir{"zel-agent"};
    setenv("ZEL_RUNTIME_DIR", dir.path().c_str(), 1);
    // Sends the log into the temporary folder, where it is read back; the setting is global and is
    // cleared at the end for the tests that follow.
    zel::setHomeFolder(dir.path());
    EXPECT_FALSE(zel::checkout::VerificaClient(dir.path() / "nao-existe", ""));
    std::ifstream in(zel::LogFilePath(zel::Now()));
    const std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(log.find("Falha ao abrir Lumaro.exe. \r\n"), std::string::npos);
    zel::setHomeFolder({});
    unsetenv("ZEL_RUNTIME_DIR");
}

// Without an ini the defaults apply, with the agent expected in the program's own folder. Waits
// are written in seconds and kept in milliseconds, so 45 becomes 45000. A bad value costs just its
// own key: port 99999 falls back to 2525 while the host beside it is taken.
TEST(TessikSettings, DefaultsAndOverrides)
{
    zel::testing::TempDir dir{"zel-ini"};
    auto s = zel::checkout::TTessikSettings::Load(dir.path(), "/opt/zel/Tessik");
    EXPECT_EQ(s.ServicoHost, "127.0.0.1");
    EXPECT_EQ(s.ServicoPorta, 2525);
    EXPECT_EQ(s.Lumaro, fs::path("/opt/zel/Tessik/lumaro"));
    EXPECT_EQ(s.EsperaNotaMs, 30000);
    EXPECT_EQ(s.EsperaConexaoMs, 2000);
    std::ofstream(dir.path() / "Tessik.ini")
        << "[Servico]\nHost=10.0.0.5\nPorta=99999\nEsperaNota=45\nEsperaConexao=x\n[Lumaro]\nCaminho=/x/agente\n";
    s = zel::checkout::TTessikSettings::Load(dir.path(), "/opt/zel/Tessik");
    EXPECT_EQ(s.ServicoHost, "10.0.0.5");
    EXPECT_EQ(s.ServicoPorta, 2525) << "a port out of range keeps the default";
    EXPECT_EQ(s.Lumaro, fs::path("/x/agente"));
    EXPECT_EQ(s.EsperaNotaMs, 45000);
    EXPECT_EQ(s.EsperaConexaoMs, 2000) << "a wait that is not a number keeps the default";
}

} // namespace
