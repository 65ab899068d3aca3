/*
 * Runs the real queues on real threads and the fake scheduler on a virtual clock. Tasks record
 * what they saw in locals captured by reference, and drain, sync or a bounded wait makes the test
 * thread wait before it reads them. The real timer tests check only lower bounds and a count that
 * stays still, since a busy machine may run late. The fake one can demand exact times because its
 * clock moves only through advance.
 */
#include "DispatchQueue.h"
#include "FakeScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

TEST(DispatchQueue, RunsTasksSeriallyInOrderOffTheCallingThread)
{
    DispatchQueue q(QStringLiteral("test.serial"));
    std::vector<int> seen;
    std::atomic<bool> otherThread{true};
    for (int i = 0; i < 200; ++i)
        q.async([&, i] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                otherThread = false;
            // No lock is needed: the queue runs one task at a time, and the drain below comes
            // before the test thread reads the vector.
            seen.push_back(i);
        });
    q.drain();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(otherThread);
}

TEST(DispatchQueue, SyncFromItselfRunsInlineInsteadOfDeadlocking)
{
    DispatchQueue q(QStringLiteral("test.sync"));
    int v = 0;
    // The inner call is made on the queue's own thread; waiting for a later task there would wait
    // for itself.
    q.sync([&] { q.sync([&] { v = 7; }); });
    EXPECT_EQ(v, 7);
}

TEST(DispatchQueue, RepeatingTimerFiresFirstAtOnceThenPeriodicallyUntilCancelled)
{
    DispatchQueue q(QStringLiteral("test.timer"));
    std::atomic<int> fired{0};
    QElapsedTimer t;
    t.start();
    auto timer = q.scheduleRepeating(0, 20, 2, [&] { ++fired; });
    // The five-second cap turns a timer that does not fire into a failed check instead of an
    // endless loop.
    while (fired < 3 && t.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_GE(fired.load(), 3);
    timer->cancel();
    // A handler may be running when cancel is called, so the queue is emptied before the count is
    // taken. The 60 ms pause then spans three periods of 20 ms.
    q.drain();
    const int after = fired;
    QThread::msleep(60);
    q.drain();
    EXPECT_EQ(fired.load(), after);
    EXPECT_FALSE(timer->isActive());
}

TEST(DispatchQueue, AsyncAfterWaitsAtLeastTheDelay)
{
    DispatchQueue q(QStringLiteral("test.after"));
    std::atomic<qint64> at{-1};
    QElapsedTimer t;
    t.start();
    q.asyncAfter(30, [&] { at = t.elapsed(); });
    while (at < 0 && t.elapsed() < 5000)
        QThread::msleep(2);
    EXPECT_GE(at.load(), 29);
}

TEST(DispatchQueue, MainQueueRunsOnTheGuiThread)
{
    bool ran = false;
    DispatchQueue::main().async([&] {
        ran = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // The test itself runs on the main thread, so the task can run only when the event loop is
    // turned by hand.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST(FakeScheduler, RunsTasksAndTimersInDeadlineOrderOnTheVirtualClock)
{
    VirtualClock clock;
    FakeScheduler s(clock);
    const auto t0 = clock.monotonicNs();
    std::vector<std::pair<std::string, std::int64_t>> log;
    auto stamp = [&](std::string what) { log.emplace_back(std::move(what), (clock.monotonicNs() - t0) / 1'000'000); };
    auto timer = s.scheduleRepeating(0, 1000, 100, [&] { stamp("tick"); });
    s.asyncAfter(1500, [&] { stamp("later"); });
    s.async([&] { stamp("now"); });
    s.advance(2500);
    // At 0 the tick precedes "now" because the timer was scheduled first. The next tick after 2000
    // is due at 3000, past the 2500 advanced, yet the clock must still end at 2500 and not at the
    // last event.
    std::vector<std::pair<std::string, std::int64_t>> want{
        {"tick", 0}, {"now", 0}, {"tick", 1000}, {"later", 1500}, {"tick", 2000}};
    EXPECT_EQ(log, want);
    EXPECT_EQ((clock.monotonicNs() - t0) / 1'000'000, 2500);
    timer->cancel();
    s.advance(5000);
    EXPECT_EQ(log.size(), want.size());
    EXPECT_EQ(s.activeTimers(), 0);
}

TEST(FakeScheduler, TimerCancelledByItsOwnHandlerStops)
{
    VirtualClock clock;
    FakeScheduler s(clock);
    int n = 0;
    std::unique_ptr<TimerSource> timer;
    // Captures the variable by reference, as the timer is assigned only after this handler is
    // made. Without the cancel, 1000 ms would give ten calls.
    timer = s.scheduleRepeating(100, 100, 0, [&] {
        if (++n == 2)
            timer->cancel();
    });
    s.advance(1000);
    EXPECT_EQ(n, 2);
}

TEST(DispatchQueue, QueuesOnAHostThreadRunInOrderOnItAndSyncWithEachOtherInline)
{
    DispatchQueue host(QStringLiteral("test.host"));
    QThread* hostThread = nullptr;
    host.sync([&] { hostThread = QThread::currentThread(); });
    std::vector<int> seen;
    {
        DispatchQueue a(QStringLiteral("test.a"), host);
        DispatchQueue b(QStringLiteral("test.b"), host);
        std::atomic<bool> onHost{true};
        for (int i = 0; i < 100; ++i) {
            // Odd numbers go to a and even ones to b, so seen is in order only if the two queues
            // share one sequence on the host.
            DispatchQueue& q = i % 2 ? a : b;
            q.async([&, i] {
                onHost = onHost && QThread::currentThread() == hostThread;
                seen.push_back(i);
            });
        }
        // A task on one waits for another queue on the same thread without
        // deadlocking: the call runs inline.
        bool ran = false;
        a.async([&] { b.sync([&] { ran = b.isCurrent() && a.isCurrent(); }); });
        a.drain();
        EXPECT_TRUE(ran);
        EXPECT_TRUE(onHost);
        EXPECT_FALSE(a.isCurrent());
        // Not drained on purpose: the 101st entry is there only if the queues' destructors finish
        // pending work.
        b.async([&] { seen.push_back(100); });
        // Leaving the scope runs what the queues still hold.
    }
    ASSERT_EQ(seen.size(), 101u);
    for (int i = 0; i <= 100; ++i)
        EXPECT_EQ(seen[std::size_t(i)], i);
    // The host runs on after its guests have gone.
    bool hostRuns = false;
    host.sync([&] { hostRuns = true; });
    EXPECT_TRUE(hostRuns);
}
