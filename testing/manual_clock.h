#pragma once

#include "common/util/clock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zel::testing {

/// A clock that only moves when told to. In the default mode a sleep blocks
/// until another thread advances the clock past the wake-up time. In the
/// self-advancing mode (setAdvanceOnSleep) every sleep moves the clock by its
/// own length at once and then calls the sleep hook, so an in-process peer
/// (a fake TEF manager's poll()) acts between two cycles of the code under
/// test, and a test of a 7-second wait runs in microseconds.
class ManualClock final : public Clock {
public:
    /// Starts at the given local day count (TDateTime).
    explicit ManualClock(double start);

    double now() override;
    std::int64_t steadyMs() override;
    void sleepMs(std::int64_t ms) override;

    /// Moves the clock forward and wakes the sleepers that are due.
    void advanceMs(std::int64_t ms);
    void setAdvanceOnSleep(bool on);
    /// Called (outside the lock) after every sleep in the self-advancing mode.
    void setSleepHook(std::function<void()> hook);
    /// Number of sleeps so far.
    std::int64_t sleeps() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    double m_start;
    std::int64_t m_elapsedMs = 0;
    std::int64_t m_sleeps = 0;
    bool m_advanceOnSleep = false;
    std::function<void()> m_hook;
};

} // namespace zel::testing
