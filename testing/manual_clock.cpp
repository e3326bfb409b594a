/*
 * Keeps a hand-driven time as a start day plus elapsed milliseconds, so the day count and the
 * steady reading move together. One mutex guards the state, and sleepers wait on a condition
 * variable that an advance or a change of mode notifies.
 */
#include "testing/manual_clock.h"

namespace zel::testing {

namespace {
constexpr double kMsPerDay = 86400000.0;
}

ManualClock::ManualClock(double start) : m_start(start) {}

double ManualClock::now()
{
    std::lock_guard lock{m_mutex};
    return m_start + static_cast<double>(m_elapsedMs) / kMsPerDay;
}

std::int64_t ManualClock::steadyMs()
{
    std::lock_guard lock{m_mutex};
    return m_elapsedMs;
}

void ManualClock::sleepMs(std::int64_t ms)
{
    std::function<void()> hook;
    {
        std::unique_lock lock{m_mutex};
        ++m_sleeps;
        if (m_advanceOnSleep) {
            if (ms > 0)
                m_elapsedMs += ms;
            hook = m_hook;
        } else {
            // The wake time is fixed on entry: a 500 ms sleep begun at 2000 ends at 2500, however
            // many advances that takes.
            const std::int64_t wake = m_elapsedMs + (ms > 0 ? ms : 0);
            m_changed.wait(lock, [&] { return m_elapsedMs >= wake || m_advanceOnSleep; });
        }
    }
    // Called on a copy after unlocking, so the hook can use this clock without deadlock.
    if (hook)
        hook();
}

void ManualClock::advanceMs(std::int64_t ms)
{
    {
        std::lock_guard lock{m_mutex};
        m_elapsedMs += ms;
    }
    m_changed.notify_all();
}

void ManualClock::setAdvanceOnSleep(bool on)
{
    {
        std::lock_guard lock{m_mutex};
        m_advanceOnSleep = on;
    }
    m_changed.notify_all();
}

void ManualClock::setSleepHook(std::function<void()> hook)
{
    std::lock_guard lock{m_mutex};
    m_hook = std::move(hook);
}

std::int64_t ManualClock::sleeps() const
{
    std::lock_guard lock{m_mutex};
    return m_sleeps;
}

} // namespace zel::testing
