#pragma once
// A clock standing at a fixed time and a scheduler that runs every task at
// once on the caller's thread, for benchmarks of queue-bound components; the
// offscreen application the painting benchmarks run in.
#include "Clock.h"
#include "Scheduler.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

inline constexpr std::int64_t kNow = 1'767'225'600; // a whole ten minutes

class FixedClock final : public Clock {
public:
    std::int64_t now = kNow;
    std::int64_t monotonicNs() const override { return now * 1'000'000'000; }
    std::int64_t wallMs() const override { return now * 1000; }
};

// Runs every task at once on the caller's thread. A repeating timer never
// fires, except once at arming when fireAtOnce is set and its first deadline
// is now.
class InlineScheduler final : public Scheduler {
public:
    bool fireAtOnce = false;
    void async(Task t) override { t(); }
    void asyncAfter(std::int64_t, Task t) override { t(); }
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t first, std::int64_t, std::int64_t, Task t) override
    {
        if (!fireAtOnce)
            return nullptr;
        if (first == 0)
            t();
        return std::make_unique<Armed>();
    }
    bool isCurrent() const override { return true; }

private:
    struct Armed final : TimerSource {
        void cancel() override {}
        bool isActive() const override { return true; }
    };
};

// A widget application on the offscreen platform (unless the environment
// names another), for as long as it lives.
class OffscreenApp {
public:
    OffscreenApp() : app_(args(), argv_) {}

private:
    int& args()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return argc_;
    }
    int argc_ = 1;
    char arg0_[6] = "bench";
    char* argv_[2] = {arg0_, nullptr};
    QApplication app_;
};

// main() of a benchmark program whose benchmarks share one offscreen
// application.
inline int runWithOffscreenApp(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
