#pragma once
#include <QDateTime>
#include <atomic>
#include <cstdint>

// Monotonic nanoseconds and wall time behind one interface, so that every
// deadline, back-off and "more than N s since" rule can run on a virtual clock
// in tests. Deadlines always use monotonicNs(); dates that are shown or stored
// use wallMs().
class Clock {
public:
    virtual ~Clock() = default;
    // CLOCK_MONOTONIC (uptime; does not advance while suspended, like the
    // uptime clock the samplers are specified against).
    virtual std::int64_t monotonicNs() const = 0;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t wallMs() const = 0;
    // CLOCK_BOOTTIME: like monotonicNs() but also counting time asleep. For
    // rules about elapsed real time (a refetch after half an hour, an alert
    // cooldown of hours), which a suspend must not stretch.
    virtual std::int64_t boottimeNs() const { return monotonicNs(); }

    double monotonicSeconds() const { return double(monotonicNs()) / 1e9; }
    double boottimeSeconds() const { return double(boottimeNs()) / 1e9; }
    double wallSeconds() const { return double(wallMs()) / 1e3; }
    QDateTime wallNow() const { return QDateTime::fromMSecsSinceEpoch(wallMs(), Qt::UTC); }

    // The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    std::int64_t monotonicNs() const override;
    std::int64_t wallMs() const override;
    std::int64_t boottimeNs() const override;
};

// A clock that only moves when told to. Thread-safe.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(std::int64_t startMonoNs = 1'000'000'000'000LL,
                          std::int64_t startWallMs = 1'767'225'600'000LL /* 2026-01-01T00:00:00Z */)
        : mono_(startMonoNs), wall_(startWallMs) {}
    std::int64_t monotonicNs() const override { return mono_.load(); }
    std::int64_t wallMs() const override { return wall_.load(); }
    std::int64_t boottimeNs() const override { return mono_.load() + asleepNs_.load(); }

    // Moves both clocks forward.
    void advanceMs(std::int64_t ms) { mono_ += ms * 1'000'000; wall_ += ms; }
    void advanceNs(std::int64_t ns) { mono_ += ns; wall_ += ns / 1'000'000; }
    // Steps the wall clock alone (a user or NTP changing the time).
    void stepWallMs(std::int64_t deltaMs) { wall_ += deltaMs; }
    void setWallMs(std::int64_t ms) { wall_ = ms; }
    // The machine sleeps for ms: wall and boot time move, the monotonic
    // clock (and every timer on it) does not.
    void sleepMs(std::int64_t ms) { wall_ += ms; asleepNs_ += ms * 1'000'000; }

private:
    std::atomic<std::int64_t> mono_;
    std::atomic<std::int64_t> wall_;
    std::atomic<std::int64_t> asleepNs_{0};
};
