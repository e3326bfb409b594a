/*
 * Tests the two ways a ManualClock sleep can end: by moving the clock itself, or by blocking until
 * another thread advances it.
 */
#include "common/util/datetime.h"
#include "testing/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using zel::testing::ManualClock;

TEST(ManualClockTest, SelfAdvancingSleepsMoveTimeAndRunTheHook)
{
    const double inicio = zel::EncodeDate(2026, 12, 31) + zel::EncodeTime(23, 59, 59);
    ManualClock relogio{inicio};
    relogio.setAdvanceOnSleep(true);
    int chamadas = 0;
    relogio.setSleepHook([&] { ++chamadas; });
    relogio.sleepMs(250);
    relogio.sleepMs(750);
    EXPECT_EQ(relogio.steadyMs(), 1000);
    EXPECT_EQ(chamadas, 2);
    EXPECT_EQ(relogio.currentYear(), 2027); // one second past new year's eve
}

TEST(ManualClockTest, BlockingSleepWaitsUntilTheTestAdvances)
{
    ManualClock relogio{zel::EncodeDate(2026, 1, 1)};
    std::atomic<bool> acordou{false};
    std::thread dorminhoco([&] {
        relogio.sleepMs(5000);
        acordou = true;
    });
    // Advancing before the thread is inside sleepMs would start its 5000 ms late, and join() could
    // then hang.
    while (relogio.sleeps() == 0)
        std::this_thread::yield();
    relogio.advanceMs(4999);
    // Real time, so that a thread woken one millisecond early could set the flag before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acordou);
    relogio.advanceMs(1);
    dorminhoco.join();
    EXPECT_TRUE(acordou);
}

} // namespace
