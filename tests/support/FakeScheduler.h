#pragma once
#include "Clock.h"
#include "Scheduler.h"

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

// A Scheduler driven by a VirtualClock. Nothing runs until advance() (or
// runPending()) is called; then due tasks and timer firings run in deadline
// order (ties in submission order) on the calling thread, with the clock set
// to each one's deadline as it runs.
class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(VirtualClock& clock) : clock_(clock) {}

    void async(Task task) override { asyncAfter(0, std::move(task)); }
    void asyncAfter(std::int64_t delayMs, Task task) override;
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t firstDelayMs, std::int64_t periodMs,
                                                   std::int64_t leewayMs, Task handler) override;
    bool isCurrent() const override { return true; }

    // Runs everything due within the next ms milliseconds, then leaves the
    // clock ms later than it was.
    void advance(std::int64_t ms);
    // Runs everything due now (including tasks those tasks queue for now).
    void runPending() { advance(0); }

    std::size_t pendingCount() const;
    int activeTimers() const;
    // Period of the most recently armed timer that is still active (0: none).
    std::int64_t lastTimerPeriodMs() const;
    std::int64_t lastTimerLeewayMs() const;

    VirtualClock& clock() { return clock_; }

private:
    struct Timer;
    using Key = std::tuple<std::int64_t, std::uint64_t>; // deadline ns, sequence
    struct Entry {
        Task task;
        std::shared_ptr<Timer> timer; // set for timer firings
    };

    VirtualClock& clock_;
    mutable std::mutex mutex_;
    std::map<Key, Entry> queue_;
    std::uint64_t seq_ = 0;
    std::vector<std::weak_ptr<Timer>> timers_;

    void push(std::int64_t deadlineNs, Entry e);
    friend class FakeTimerSource;
};
