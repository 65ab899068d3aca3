// A test copy that records history until SIGTERM or SIGINT, then quits the
// way the program does: the event loop ends and the buffer is flushed.
// Time runs ten times faster than real time (first tick after 0.1 s, then
// every 0.5 s) so the test sees rows within a second or two. Prints
// "sample" for every tick and "flushed" after the final flush.
#include "Clock.h"
#include "DispatchQueue.h"
#include "HistoryRecorder.h"
#include "SystemHistorySource.h"
#include "UnixSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {
constexpr std::int64_t kSpeed = 10;

class FastClock final : public Clock {
public:
    std::int64_t monotonicNs() const override { return mono0_ + elapsed(); }
    std::int64_t wallMs() const override { return wall0_ + elapsed() / 1'000'000; }

private:
    std::int64_t elapsed() const { return (real_.monotonicNs() - mono0_) * kSpeed; }
    SystemClock real_;
    std::int64_t mono0_ = real_.monotonicNs();
    std::int64_t wall0_ = real_.wallMs();
};

class FastScheduler final : public Scheduler {
public:
    explicit FastScheduler(DispatchQueue& q) : q_(q) {}
    void async(Task t) override { q_.async(std::move(t)); }
    void asyncAfter(std::int64_t ms, Task t) override { q_.asyncAfter(ms / kSpeed, std::move(t)); }
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t first, std::int64_t period, std::int64_t leeway,
                                                   Task h) override
    {
        return q_.scheduleRepeating(first / kSpeed, period / kSpeed, leeway / kSpeed, std::move(h));
    }
    bool isCurrent() const override { return q_.isCurrent(); }

private:
    DispatchQueue& q_;
};

class AnnouncingSource final : public HistorySampleSource {
public:
    Machine sampleMachine() override
    {
        std::puts("sample");
        std::fflush(stdout);
        return real_.sampleMachine();
    }
    std::optional<QString> primaryInterface() override { return real_.primaryInterface(); }
    std::optional<InterfaceCounterMap> readCounters() override { return real_.readCounters(); }
    NetworkCounterSource counterSource(const std::optional<QString>& p, const InterfaceCounterMap& c) override
    {
        return real_.counterSource(p, c);
    }

private:
    SystemHistorySource real_;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    UnixSignals quitOn({SIGTERM, SIGINT}, [](int) { QCoreApplication::quit(); });
    if (!quitOn.isInstalled())
        return 3;

    DispatchQueue queue(QStringLiteral("history-child"));
    FastScheduler fast(queue);
    FastClock clock;
    HistoryRecorder recorder(fast, clock, std::make_unique<AnnouncingSource>(), HistoryRecorder::standardDirectory());
    recorder.setEnabled(true);
    const int rc = app.exec();
    recorder.flushNow();
    std::puts("flushed");
    std::fflush(stdout);
    return rc;
}
