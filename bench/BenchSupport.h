#pragma once
// A clock standing at a fixed time and a scheduler that runs every task at
// once on the caller's thread, for benchmarks of queue-bound components.
#include "Clock.h"
#include "Scheduler.h"

#include <cstdint>
#include <memory>

inline constexpr std::int64_t kNow = 1'767'225'600; // a whole ten minutes

class FixedClock final : public Clock {
public:
    std::int64_t now = kNow;
    std::int64_t monotonicNs() const override { return now * 1'000'000'000; }
    std::int64_t wallMs() const override { return now * 1000; }
};

// Runs every task at once on the caller's thread.
class InlineScheduler final : public Scheduler {
public:
    void async(Task t) override { t(); }
    void asyncAfter(std::int64_t, Task t) override { t(); }
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t, std::int64_t, std::int64_t, Task) override
    {
        return nullptr;
    }
    bool isCurrent() const override { return true; }
};
