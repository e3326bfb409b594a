#pragma once

#include <cstdint>

namespace zel {

/// The time source of every wait, deadline and time stamp that must be
/// driven in tests without sleeping. Code that waits takes a Clock& and
/// never calls sleep or the system time itself.
class Clock {
public:
    virtual ~Clock() = default;

    /// Local wall-clock time as a day count (TDateTime).
    virtual double now() = 0;
    /// Milliseconds of a steady counter, for deadlines and elapsed times.
    virtual std::int64_t steadyMs() = 0;
    /// Blocks the caller for the given milliseconds (0 or less returns).
    virtual void sleepMs(std::int64_t ms) = 0;

    /// The calendar year of now().
    int currentYear();
};

/// The machine's clock: zel::Now() and std::chrono::steady_clock.
class SystemClock final : public Clock {
public:
    double now() override;
    std::int64_t steadyMs() override;
    void sleepMs(std::int64_t ms) override;
};

/// One system clock for the whole process.
Clock &systemClock();

} // namespace zel
