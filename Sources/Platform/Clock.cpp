/*
 * Reads the kernel clocks through clock_gettime and folds seconds and nanoseconds into one 64-bit
 * count.
 */
#include "Clock.h"

#include <time.h>

std::int64_t SystemClock::monotonicNs() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

std::int64_t SystemClock::wallMs() const
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The division drops the part below a millisecond: 1,999,999 ns counts as 1 ms.
    return std::int64_t(ts.tv_sec) * 1000LL + ts.tv_nsec / 1'000'000;
}

std::int64_t SystemClock::boottimeNs() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}
