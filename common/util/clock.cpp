/*
 * Implements the real time source on top of Now() and the standard steady counter, and derives the
 * calendar year through the virtual now(), so a substituted Clock decides the year too.
 */
#include "common/util/clock.h"

#include "common/util/datetime.h"

#include <chrono>
#include <thread>

namespace zel {

int Clock::currentYear()
{
    return DecodeDateTime(now()).year;
}

double SystemClock::now()
{
    return Now();
}

std::int64_t SystemClock::steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(std::int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock &systemClock()
{
    static SystemClock clock;
    return clock;
}

} // namespace zel
