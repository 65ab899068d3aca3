/*
 * Keeps one-shot tasks and timer firings in a single map ordered by deadline and sequence number,
 * and moves a virtual clock from one entry to the next. Each active timer has its next firing
 * queued, and advance() queues the following one before running the handler. The mutex guards the
 * queue and the timer list but is released while callbacks run.
 */
#include "FakeScheduler.h"

#include <algorithm>

// Shared by the queued firing and the caller's source, so clearing active through the source also
// stops a firing already queued.
struct FakeScheduler::Timer {
    std::int64_t periodMs;
    std::int64_t leewayMs;
    Task handler;
    std::atomic<bool> active{true};
};

class FakeTimerSource final : public TimerSource {
public:
    explicit FakeTimerSource(std::shared_ptr<FakeScheduler::Timer> t) : t_(std::move(t)) {}
    ~FakeTimerSource() override { cancel(); }
    void cancel() override { t_->active = false; }
    bool isActive() const override { return t_->active; }

private:
    std::shared_ptr<FakeScheduler::Timer> t_;
};

void FakeScheduler::push(std::int64_t deadlineNs, Entry e)
{
    std::lock_guard lock(mutex_);
    // The sequence number keeps entries with equal deadlines distinct and in submission order.
    queue_.emplace(Key{deadlineNs, seq_++}, std::move(e));
}

void FakeScheduler::asyncAfter(std::int64_t delayMs, Task task)
{
    push(clock_.monotonicNs() + std::max<std::int64_t>(delayMs, 0) * 1'000'000, Entry{std::move(task), nullptr});
}

std::unique_ptr<TimerSource> FakeScheduler::scheduleRepeating(std::int64_t firstDelayMs, std::int64_t periodMs,
                                                              std::int64_t leewayMs, Task handler)
{
    auto t = std::make_shared<Timer>();
    // A zero period would re-arm at the same deadline and keep advance() from ending, so the
    // minimum is 1 ms.
    t->periodMs = std::max<std::int64_t>(periodMs, 1);
    t->leewayMs = leewayMs;
    t->handler = std::move(handler);
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(t);
    }
    push(clock_.monotonicNs() + std::max<std::int64_t>(firstDelayMs, 0) * 1'000'000, Entry{nullptr, t});
    return std::make_unique<FakeTimerSource>(t);
}

void FakeScheduler::advance(std::int64_t ms)
{
    const std::int64_t end = clock_.monotonicNs() + ms * 1'000'000;
    for (;;) {
        Entry e;
        std::int64_t deadline = 0;
        {
            // The lock covers only taking the entry out, because a callback may schedule more work
            // and the mutex is not recursive.
            std::lock_guard lock(mutex_);
            auto it = queue_.begin();
            // An entry due exactly at end still runs. With a first delay and period of 10 ms,
            // advance(25) fires at 10 and 20, queues 30 and stops the clock at 25.
            if (it == queue_.end() || std::get<0>(it->first) > end)
                break;
            deadline = std::get<0>(it->first);
            e = std::move(it->second);
            queue_.erase(it);
        }
        // An overdue entry runs at the current time; the clock is not moved back.
        if (deadline > clock_.monotonicNs())
            clock_.advanceNs(deadline - clock_.monotonicNs());
        if (e.timer) {
            if (!e.timer->active)
                continue;
            // Re-arm first so a handler that cancels its own timer wins.
            push(deadline + e.timer->periodMs * 1'000'000, Entry{nullptr, e.timer});
            e.timer->handler();
        } else if (e.task) {
            e.task();
        }
    }
    if (end > clock_.monotonicNs())
        clock_.advanceNs(end - clock_.monotonicNs());
}

std::size_t FakeScheduler::pendingCount() const
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& [k, e] : queue_)
        if (!e.timer || e.timer->active)
            ++n;
    return n;
}

int FakeScheduler::activeTimers() const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& w : timers_)
        if (auto t = w.lock(); t && t->active)
            ++n;
    return n;
}

std::int64_t FakeScheduler::lastTimerPeriodMs() const
{
    std::lock_guard lock(mutex_);
    // Searches from the newest timer and passes over cancelled or expired ones.
    for (auto it = timers_.rbegin(); it != timers_.rend(); ++it)
        if (auto t = it->lock(); t && t->active)
            return t->periodMs;
    return 0;
}

std::int64_t FakeScheduler::lastTimerLeewayMs() const
{
    std::lock_guard lock(mutex_);
    for (auto it = timers_.rbegin(); it != timers_.rend(); ++it)
        if (auto t = it->lock(); t && t->active)
            return t->leewayMs;
    return 0;
}
