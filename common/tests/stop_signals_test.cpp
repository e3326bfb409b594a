// SIGTERM and SIGINT against the embedded database client's own handlers.

#include "common/app/stop_signals.h"
#include "common/db/connection.h"
#include "common/db/firebird_root.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace {

using namespace zel;

class StopSignals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "fast");
        // The child shares this process's engine root and the folder is
        // removed here, however the child ends.
        db::prepareFirebirdRoot();
    }
    db::Connection attach() const
    {
        db::ConnectionParams params;
        params.database = (dir.path() / "sinais.fdb").string();
        return db::Connection::create(params);
    }
    zel::testing::TempDir dir{"zel-stop-signals"};
};

// The signal waits in the pipe for the loop, and the database the program
// holds is not shut down under it by the client.
TEST_P(StopSignals, ASignalAfterTheFirstAttachmentReachesThePipeAndTheDatabaseStaysOpen)
{
    const int signal = GetParam();
    const auto child = [&] {
        const int fd = stopsignals::WatchStopSignals();
        int code = 0;
        {
            db::Connection connection = attach();
            ::kill(::getpid(), signal);
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 2000) != 1)
                code = 3;
            else if (stopsignals::TakeStopSignal() != signal || stopsignals::TakeStopSignal() != 0)
                code = 4;
            // The client's shutdown, had it started, runs on a thread of its
            // own: give it the time to.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            try {
                connection.execute("SELECT 1 FROM RDB$DATABASE");
            } catch (...) {
                code = 5;
            }
        }
        std::_Exit(code);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_P(StopSignals, TheOneShotModeEndsOnTheSignalDespiteTheClient)
{
    const int signal = GetParam();
    const auto child = [&] {
        stopsignals::KeepDefaultStopSignals();
        db::Connection connection = attach();
        ::kill(::getpid(), signal);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::_Exit(9);
    };
    EXPECT_EXIT(child(), ::testing::KilledBySignal(signal), "");
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignals, ::testing::Values(SIGTERM, SIGINT));

} // namespace
