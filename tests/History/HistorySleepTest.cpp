/*
 * Runs the history recorder and the sleep watcher against a mock logind and follows one sleep and
 * wake. Sleep must wait: the watcher passes a release callback to the recorder and keeps its delay
 * inhibitor until the queued flush has created the database. On wake the watcher takes a new
 * inhibitor and the recorder starts again from a fresh baseline. D-Bus traffic needs real waiting,
 * while the recorder's work moves only when the test drives the fake scheduler.
 */
#include "HistoryRecorder.h"

#include "Clock.h"
#include "FakeLogind.h"
#include "FakeScheduler.h"
#include "SleepWatcher.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Supplies empty samples, which is enough here because the test counts rows and does not look at
// their values.
struct NullSource final : HistorySampleSource {
    Machine sampleMachine() override { return {}; }
    std::optional<QString> primaryInterface() override { return std::nullopt; }
    std::optional<InterfaceCounterMap> readCounters() override { return InterfaceCounterMap{}; }
    NetworkCounterSource counterSource(const std::optional<QString>&, const InterfaceCounterMap&) override
    {
        return {0, 0, NetworkSampler::kSumLabel};
    }
};

TEST(HistorySleepTest, SleepIsDelayedUntilTheHistoryIsWrittenAndWakeRebaselines)
{
    testenv::FakeLogind logind;
    VELMARIS_REQUIRE(logind.start(), "dbus-daemon or python3-dbusmock's logind template is not available");

    VirtualClock clock;
    FakeScheduler sched(clock);
    QTemporaryDir tmp;
    HistoryRecorder rec(sched, clock, std::make_unique<NullSource>(), tmp.path());
    SleepWatcher watcher(
        logind.bus(), "Velmaris", "Saving the recorded history",
        [&](std::function<void()> release) { rec.willSleep(std::move(release)); }, [&] { rec.didWake(); });
    ASSERT_TRUE(watcher.isWatching());
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holdsInhibitor(); }, 5000));
    EXPECT_EQ(logind.inhibitors(), (QList<QStringList>{{"sleep", "delay"}}));

    rec.setEnabled(true);
    sched.advance(1000 + 3 * 5000); // three rows buffered

    logind.prepareForSleep(true);
    // Qt's event loop runs here so the D-Bus signal can arrive, but the fake scheduler is not
    // driven, which keeps the flush pending.
    QTest::qWait(200);
    EXPECT_TRUE(watcher.holdsInhibitor()); // the flush has not run yet
    EXPECT_FALSE(QFile::exists(rec.databasePath()));
    sched.runPending();
    EXPECT_TRUE(QFile::exists(rec.databasePath()));
    EXPECT_FALSE(watcher.holdsInhibitor());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.inhibitors().isEmpty(); }, 5000));

    logind.prepareForSleep(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watcher.holdsInhibitor(); }, 5000));
    EXPECT_EQ(logind.inhibitors().size(), 1);
    sched.runPending();
    sched.advance(5000); // the first tick after wake records nothing
    // 99 differs from the expected 3, so a load that never calls back fails the last check.
    std::size_t rows = 99;
    rec.load(HistoryRange::hour, [&](HistoryRecorder::Rows r) { rows = r.size(); });
    sched.runPending();
    EXPECT_EQ(rows, 3u);
}

} // namespace
