#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

// A repeating timer armed on a Scheduler. Cancelling is idempotent and safe
// from any thread; after cancel() returns on the scheduler's own thread no
// further handler call starts. Destroying the handle cancels the timer.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

// Where work runs: a serial queue in the program, a fake executor driven by a
// virtual clock in tests. Components that run time-based rules take a
// Scheduler& (and a Clock&) instead of creating threads or timers themselves.
class Scheduler {
public:
    using Task = std::function<void()>;
    virtual ~Scheduler() = default;

    virtual void async(Task task) = 0;
    virtual void asyncAfter(std::int64_t delayMs, Task task) = 0;
    // First deadline after firstDelayMs (0 = now), then every periodMs.
    // leewayMs lets the system coalesce wake-ups.
    virtual std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t firstDelayMs, std::int64_t periodMs,
                                                           std::int64_t leewayMs, Task handler) = 0;
    // True when the caller already runs on this scheduler.
    virtual bool isCurrent() const = 0;
};
