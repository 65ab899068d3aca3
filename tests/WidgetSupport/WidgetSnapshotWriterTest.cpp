/*
 * Drives the snapshot writer through simulated time and checks when it writes, when it asks for a
 * reload and what ends up in the file. A WriterHarness joins the writer to a fake machine,
 * history, defaults, clock and widget center; a test changes these, advances the queue and reads
 * stats(), the log or onDisk(). The usual course is a start that primes the counters, a first
 * write at 5 s and then one tick per period, 60 s by default. themeChanged() followed by
 * runPending() produces a write outside that rhythm. Writes and reloads are counted apart because
 * a write need not lead to a reload.
 */
#include "WriterHarness.h"

#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Equal to the default period, so once the first write is done, advancing by this much brings
// exactly one tick.
constexpr std::int64_t kMin = 60'000;

// Builds a row with the full number of columns. Those not passed in hold 0, not NaN, so they count
// as valid readings.
HSample row(std::int64_t t, double cpuUser, double cpuSystem, double memUsed, double down, double up)
{
    HSample s;
    s.t = t;
    s.v.assign(kHColCount, 0.0);
    s.v[index(HCol::cpuUser)] = cpuUser;
    s.v[index(HCol::cpuSystem)] = cpuSystem;
    s.v[index(HCol::memUsed)] = memUsed;
    s.v[index(HCol::netDown)] = down;
    s.v[index(HCol::netUp)] = up;
    return s;
}

TEST(WidgetSnapshotWriter, WithoutAContainerLogsOnceAndNeverWrites)
{
    WriterHarness h;
    h.haveContainer = false;
    h.writer->start();
    h.queue.advance(10 * kMin);
    EXPECT_EQ(h.log, QStringList{"widgets: App Group container unavailable"});
    EXPECT_EQ(h.queue.activeTimers(), 0);
    // A theme change is the second way to a write. It must neither get past the missing container
    // nor log the same line again.
    h.writer->themeChanged();
    h.queue.runPending();
    EXPECT_EQ(h.log.size(), 1);
    EXPECT_EQ(h.stats().writes, 0);
    EXPECT_FALSE(QFile::exists(h.file()));
}

TEST(WidgetSnapshotWriter, TwoStartsMakeOneTimerAndTheFirstWriteAtFiveSecondsReloads)
{
    WriterHarness h;
    h.writer->start();
    h.writer->start();
    // Stopping one millisecond short and then adding it pins the first write to exactly 5000 ms.
    // The timer already exists by then, and the second start must not have added another.
    h.queue.advance(4999);
    EXPECT_EQ(h.queue.activeTimers(), 1);
    EXPECT_EQ(h.queue.lastTimerPeriodMs(), 60'000);
    EXPECT_EQ(h.queue.lastTimerLeewayMs(), 5000);
    EXPECT_EQ(h.stats().writes, 0);
    EXPECT_EQ(h.machine->cpuSamples, 1) << "the baseline was primed once";
    h.queue.advance(1);
    EXPECT_EQ(h.stats().writes, 1);
    EXPECT_EQ(h.stats().reloads, 1);
    EXPECT_EQ(h.center->reloads, 1);
    EXPECT_EQ(h.center->asks, 1);
    const auto s = h.onDisk();
    ASSERT_TRUE(s);
    // The clock has not moved since the write, so its present reading must equal the time in the
    // record.
    EXPECT_DOUBLE_EQ(s->at, h.clock.wallSeconds());
    EXPECT_EQ(s->theme, "futuristic");
    EXPECT_EQ(s->computerName, "Testbox");
    EXPECT_EQ(s->diskName, "Root volume");
    EXPECT_EQ(s->diskFree, 200'000'000'000);
    EXPECT_EQ(s->memTotal, 10'000'000'000);
    EXPECT_EQ(s->memUsed, 5'000'000'000);
    EXPECT_TRUE(s->historyOn);
    EXPECT_TRUE(h.log.isEmpty()) << "release builds log no reloads";
}

TEST(WidgetSnapshotWriter, FillsPlaceholdersAndPreferences)
{
    WriterHarness h;
    h.machine->name.reset();
    h.machine->root = {};
    // User and system time add up to 125, which the record caps at 100. The user share is stored
    // unchanged as 80.
    h.machine->cpu = {80, 45};
    h.defaults.setString("theme", "oldSchool");
    h.defaults.setBool("recordHistory", false);
    h.startAndFirstWrite();
    auto s = h.onDisk();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->computerName, "Computer");
    EXPECT_EQ(s->diskName, "Root");
    EXPECT_EQ(s->diskFree, 0);
    EXPECT_EQ(s->diskTotal, 0);
    EXPECT_EQ(s->cpu, 100);
    EXPECT_EQ(s->cpuUser, 80);
    EXPECT_EQ(s->theme, "oldSchool");
    EXPECT_FALSE(s->historyOn);

    WriterHarness g;
    g.defaults.setString("theme", "Nonsense");
    g.defaults.setString("recordHistory", "false"); // not a Boolean: the default
    g.startAndFirstWrite();
    s = g.onDisk();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->theme, "futuristic");
    EXPECT_TRUE(s->historyOn);
}

TEST(WidgetSnapshotWriter, AsksAboutPlacementAfterStrictly600And55Seconds)
{
    // Placed: asked at the first write, then not again until more than
    // 600 s have passed.
    WriterHarness h;
    // start() is not called, so no periodic tick can add a question and each one counted comes
    // from a theme change. With the first at 0 ms, the change at 600000 ms asks nothing and the
    // one at 600001 ms asks again.
    h.writer->themeChanged();
    h.queue.runPending();
    EXPECT_EQ(h.center->asks, 1);
    h.queue.advance(600'000);
    h.writer->themeChanged();
    h.queue.runPending();
    EXPECT_EQ(h.center->asks, 1);
    h.queue.advance(1);
    h.writer->themeChanged();
    h.queue.runPending();
    EXPECT_EQ(h.center->asks, 2);

    // None placed: again after more than 55 s.
    WriterHarness n;
    n.center->placed = 0;
    n.writer->themeChanged();
    n.queue.runPending();
    EXPECT_FALSE(n.stats().widgetsPlaced);
    n.queue.advance(55'000);
    n.writer->themeChanged();
    n.queue.runPending();
    EXPECT_EQ(n.center->asks, 1);
    n.queue.advance(1);
    n.writer->themeChanged();
    n.queue.runPending();
    EXPECT_EQ(n.center->asks, 2);
}

TEST(WidgetSnapshotWriter, WithNoneOrAFailedAnswerWritesNothingUntilAThemeChange)
{
    // Zero widgets and an answer that failed to arrive must lead to the same behaviour.
    for (std::optional<int> answer : {std::optional<int>(0), std::optional<int>()}) {
        WriterHarness h;
        h.center->placed = answer;
        h.startAndFirstWrite();
        EXPECT_EQ(h.stats().writes, 1) << "the first write of a run happens regardless";
        h.queue.advance(10 * kMin);
        EXPECT_EQ(h.stats().writes, 1);
        // Ten ticks fall into these ten minutes, each 60 s after the one before and so beyond the
        // 55 s limit. The bound of 9 leaves some slack.
        EXPECT_GE(h.center->asks, 9) << "asked again about every minute";
        h.writer->themeChanged();
        h.queue.runPending();
        EXPECT_EQ(h.stats().writes, 2);
        EXPECT_EQ(h.stats().reloads, 2);
        h.queue.advance(kMin);
        EXPECT_EQ(h.stats().writes, 2);
        // A widget placed: writing resumes at the first tick after the
        // answer arrived.
        h.center->placed = 1;
        // The first of these two ticks asks and learns of the widget but does not write; the
        // second one writes. The count therefore rises from 2 to 3, not to 4.
        h.queue.advance(kMin);
        h.queue.advance(kMin);
        EXPECT_EQ(h.stats().writes, 3);
    }
}

TEST(WidgetSnapshotWriter, ReloadRuleTolerancesAndTimes)
{
    struct Case {
        const char* what;
        std::function<void(FakeWriterSource::State&, Defaults&)> change;
        bool reloads;
    };
    // The changes start from a CPU sum of 20, 200e9 bytes free on the disk and 5e9 of 10e9 bytes
    // of memory in use. The CPU and disk limits are inclusive: a sum of 35 or of 5 reloads and
    // 34.9 does not, and a loss of exactly 1e9 bytes reloads while one byte less does not. For
    // memory, a share of 0.56 reloads and 0.54 does not.
    const Case cases[] = {
        {"cpu +15", [](auto& m, auto&) { m.cpu = {35, 0}; }, true},
        {"cpu +14.9", [](auto& m, auto&) { m.cpu = {34.9, 0}; }, false},
        {"cpu -15 in system time", [](auto& m, auto&) { m.cpu = {0, 5}; }, true},
        {"disk free -1e9", [](auto& m, auto&) { m.root.available = 199'000'000'000; }, true},
        {"disk free -0.999e9", [](auto& m, auto&) { m.root.available = 199'000'000'001; }, false},
        {"memory +0.06", [](auto& m, auto&) { m.mem.app = 5'600'000'000; }, true},
        {"memory +0.04", [](auto& m, auto&) { m.mem.app = 5'400'000'000; }, false},
        {"pressure", [](auto& m, auto&) { m.mem.pressureLevel = 2; }, true},
        {"theme", [](auto&, Defaults& d) { d.setString("theme", "color"); }, true},
        {"network only", [](auto& m, auto&) { m.counters = InterfaceCounterMap{{"eth0", {1'000'000'000, 5}}}; }, false},
    };
    for (const Case& c : cases) {
        WriterHarness h;
        h.startAndFirstWrite(); // reload #1
        c.change(*h.machine, h.defaults);
        h.queue.advance(kMin); // the next tick, 60 s after the last reload
        // The write takes place in each case. Only the reload depends on how far the record has
        // moved.
        EXPECT_EQ(h.stats().writes, 2) << c.what;
        EXPECT_EQ(h.stats().reloads, c.reloads ? 2 : 1) << c.what;
        EXPECT_EQ(h.center->reloads, h.stats().reloads) << c.what;
    }
}

TEST(WidgetSnapshotWriter, ReloadsAtSixtySecondsWhenChangedAndThreeHundredRegardless)
{
    // A 59-second period: the changed record 59 s after the reload waits.
    testenv::ScopedTestCopy copy;
    {
        WriterHarness h;
        // This setting takes effect only in a test copy, which is why one is declared around the
        // block.
        h.defaults.setNumber("WidgetWriteEvery", 59);
        h.startAndFirstWrite();
        h.machine->cpu = {90, 0};
        h.queue.advance(59'000);
        EXPECT_EQ(h.stats().writes, 2);
        EXPECT_EQ(h.stats().reloads, 1);
        // The first reload was at 5 s. The write at 64 s comes 59 s after it and has to wait; the
        // one at 123 s comes 118 s after it and reloads, although the CPU did not change again in
        // between.
        h.queue.advance(59'000);
        EXPECT_EQ(h.stats().reloads, 2);
        EXPECT_EQ(h.log.last(), "widgets: reload #2 after 3 writes");
    }
    {
        // Unchanged: every 300 s.
        WriterHarness h;
        h.startAndFirstWrite();
        h.queue.advance(4 * kMin);
        // The writes fall at 5, 65, 125, 185 and 245 s. The next, at 305 s, is 300 s after the
        // only reload and brings the second one.
        EXPECT_EQ(h.stats().writes, 5);
        EXPECT_EQ(h.stats().reloads, 1);
        h.queue.advance(kMin);
        EXPECT_EQ(h.stats().reloads, 2);
    }
}

TEST(WidgetSnapshotWriter, WallClockStepsNeitherStopReloadsNorPlacementChecks)
{
    WriterHarness h;
    h.center->placed = 0;
    h.startAndFirstWrite();
    // The clock is set back an hour: intervals run on the monotonic clock.
    h.clock.stepWallMs(-3'600'000);
    h.center->placed = 1;
    h.queue.advance(kMin); // asks again (60 s > 55 s) and learns of a widget
    EXPECT_TRUE(h.stats().widgetsPlaced);
    h.machine->cpu = {90, 0};
    h.queue.advance(kMin);
    // The tick that learned of the widget wrote nothing, so this is the second write. It reloads
    // because the CPU went from 20 to 90 and two minutes have passed since the first reload.
    EXPECT_EQ(h.stats().writes, 2);
    EXPECT_EQ(h.stats().reloads, 2);
    // The record's time is wall time, step included.
    EXPECT_DOUBLE_EQ(h.onDisk()->at, h.clock.wallSeconds());
}

TEST(WidgetSnapshotWriter, DownsamplesBucketMeans)
{
    std::vector<double> v61(61);
    for (int i = 0; i < 61; ++i)
        v61[std::size_t(i)] = i;
    // The step is 61/60 and bucket bounds are rounded down, so the first 59 buckets hold one value
    // each. The last takes both 59 and 60, which gives 59.5, and no input value is lost.
    const auto d61 = WidgetSnapshotWriter::downsample(v61, 60);
    ASSERT_EQ(d61.size(), 60u);
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(d61[std::size_t(i)], i);
    EXPECT_EQ(d61[59], 59.5);

    std::vector<double> v720(720);
    for (int i = 0; i < 720; ++i)
        v720[std::size_t(i)] = i;
    // The step is 12: the first bucket averages 0 to 11 and the last 708 to 719.
    const auto d720 = WidgetSnapshotWriter::downsample(v720, 60);
    ASSERT_EQ(d720.size(), 60u);
    EXPECT_EQ(d720[0], 5.5);
    EXPECT_EQ(d720[59], 713.5);

    const std::vector<double> v50(50, 3.0);
    // Input no longer than the limit comes back as it is, without padding. A limit of 0 gives an
    // empty result.
    EXPECT_EQ(WidgetSnapshotWriter::downsample(v50, 60), v50);
    EXPECT_TRUE(WidgetSnapshotWriter::downsample(v50, 0).empty());
    EXPECT_TRUE(WidgetSnapshotWriter::downsample({}, 60).empty());
    const auto d3 = WidgetSnapshotWriter::downsample({1, 2, 3, 4, 5}, 2); // step 2.5: [0,2) [2,5)
    EXPECT_EQ(d3, (std::vector<double>{1.5, 4}));
}

TEST(WidgetSnapshotWriter, SeriesFromHistoryRowsDropNaNAndKeepAtMostSixty)
{
    WriterHarness h;
    // The rows are 5 s apart and span an hour, twelve to each of the sixty points. Memory is
    // turned into a percentage, 2.5e9 of 10e9 being 25, and the first download point averages 1000
    // to 1011.
    for (int i = 0; i < 720; ++i)
        h.history.push_back(row(i * 5, i, 1, 2'500'000'000, 1000 + i, 10));
    h.history[3].v[index(HCol::cpuUser)] = kNaN; // left out of cpuHour alone
    h.startAndFirstWrite();
    auto s = h.onDisk();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->cpuHour.size(), 60u);
    ASSERT_EQ(s->memHour.size(), 60u);
    ASSERT_EQ(s->netDownHour.size(), 60u);
    EXPECT_DOUBLE_EQ(s->memHour[0], 25.0);
    EXPECT_DOUBLE_EQ(s->netDownHour[0], 1005.5);
    // 719 values: the first bucket is still a mean of 11 or 12, not NaN.
    EXPECT_TRUE(std::isfinite(s->cpuHour[0]));
    EXPECT_DOUBLE_EQ(s->netUpHour[59], 10);

    WriterHarness few;
    // Fifty rows stay below the limit and are not averaged. CPU is user plus system time, 10 + 5,
    // and a column that is NaN throughout leaves its series empty.
    for (int i = 0; i < 50; ++i)
        few.history.push_back(row(i * 5, 10, 5, 1e9, kNaN, 1));
    few.startAndFirstWrite();
    s = few.onDisk();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->cpuHour, std::vector<double>(50, 15.0));
    EXPECT_TRUE(s->netDownHour.empty());

    WriterHarness none;
    none.startAndFirstWrite();
    s = none.onDisk();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->cpuHour.empty() && s->memHour.empty() && s->netDownHour.empty() && s->netUpHour.empty());
}

TEST(WidgetSnapshotWriter, NetworkRatesOnlyBetweenTwoGoodReadingsOfOneSource)
{
    WriterHarness h;
    // This is a reference into the fake machine, so each assignment below changes what the writer
    // reads next.
    auto& c = h.machine->counters;
    c = InterfaceCounterMap{{"eth0", {1'000'000, 1'000}}};
    h.writer->start();
    h.queue.advance(1000);
    c = InterfaceCounterMap{{"eth0", {1'500'000, 2'000}}};
    // Download grew by 500000 bytes and upload by 1000 over 5 s, giving 100000 and 200 per second.
    // The reading primed by start() is what makes a rate possible at the first write.
    h.queue.advance(4000); // first write: 5 s since the primed baseline
    EXPECT_DOUBLE_EQ(h.onDisk()->netDown, 100'000);
    EXPECT_DOUBLE_EQ(h.onDisk()->netUp, 200);

    // Counters that shrink (an interface reset): zero, then normal again.
    c = InterfaceCounterMap{{"eth0", {100, 10}}};
    h.queue.advance(kMin);
    EXPECT_EQ(h.onDisk()->netDown, 0);
    // The shrunken reading became the new baseline: 6000100 - 100 over 60 s is 100000, and 610 -
    // 10 over 60 s is 10.
    c = InterfaceCounterMap{{"eth0", {6'000'100, 610}}};
    h.queue.advance(kMin);
    EXPECT_DOUBLE_EQ(h.onDisk()->netDown, 100'000);
    EXPECT_DOUBLE_EQ(h.onDisk()->netUp, 10);

    // A failed listing: zero, and the next rate runs over both minutes
    // rather than showing the total since boot.
    c.reset();
    h.queue.advance(kMin);
    EXPECT_EQ(h.onDisk()->netDown, 0);
    // The failed reading left the earlier baseline and its time in place, so the 12000000 new
    // bytes are spread over 120 s.
    c = InterfaceCounterMap{{"eth0", {18'000'100, 610}}};
    h.queue.advance(kMin);
    EXPECT_DOUBLE_EQ(h.onDisk()->netDown, 100'000);

    // Another source (the primary interface went away: the sum of the
    // physical ones) is a new baseline, however its numbers compare.
    h.machine->primary = QString("wlan0");
    c = InterfaceCounterMap{{"eth0", {90'000'000'000, 0}}, {"wlan1", {5, 0}}};
    h.queue.advance(kMin);
    EXPECT_EQ(h.onDisk()->netDown, 0);
    // The sum of both interfaces rose by 6000000 in 60 s, measured against the baseline taken at
    // the previous tick.
    c = InterfaceCounterMap{{"eth0", {90'006'000'000, 0}}, {"wlan1", {5, 0}}};
    h.queue.advance(kMin);
    EXPECT_DOUBLE_EQ(h.onDisk()->netDown, 100'000);
}

TEST(WidgetSnapshotWriter, AFailedWriteLogsKeepsTheOldFileAndTheOwedReload)
{
    WriterHarness h;
    h.startAndFirstWrite();
    const auto before = h.onDisk();
    ASSERT_TRUE(before);
    h.machine->cpu = {70, 0};
    testenv::CapturedMessages messages;
    {
        // The limit holds for this block only, so the tick further down can write again. The theme
        // change forces the attempt without waiting for a tick.
        FileSizeLimit limit(16);
        h.writer->themeChanged();
        h.queue.runPending();
    }

    // Said where it is seen as well: the log itself may be what can't grow.
    const QStringList warned = messages.containing("cannot write the widgets' snapshot");
    ASSERT_EQ(warned.size(), 1) << messages.lines().join('\n').toStdString();
    EXPECT_TRUE(warned[0].contains("file too large")) << warned[0].toStdString();
    ASSERT_EQ(h.log.size(), 1);
    EXPECT_TRUE(h.log[0].startsWith("widgets: snapshot write failed: ")) << h.log[0].toStdString();
    EXPECT_GT(h.log[0].size(), QString("widgets: snapshot write failed: ").size());
    EXPECT_EQ(h.stats().writes, 1);
    EXPECT_TRUE(h.stats().forceReload);
    EXPECT_EQ(*h.onDisk(), *before);
    // Hidden files are counted too, since a temporary file may have a name that starts with a dot.
    EXPECT_EQ(QDir(h.container()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";

    // The next tick writes, and the owed reload happens although nothing
    // changed since the last reload and 300 s have not passed.
    h.machine->cpu = {20, 0};
    h.queue.advance(kMin);
    EXPECT_EQ(h.stats().writes, 2);
    EXPECT_EQ(h.stats().reloads, 2);
    EXPECT_FALSE(h.stats().forceReload);
}

TEST(WidgetSnapshotWriter, EncodingFailureSkipsTheWriteSilently)
{
    WriterHarness h;
    // A NaN makes the record impossible to encode. Unlike a failed file write, this leaves no log
    // line.
    h.machine->cpu = {kNaN, 0};
    h.startAndFirstWrite();
    EXPECT_EQ(h.stats().writes, 0);
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_FALSE(QFile::exists(h.file()));
}

TEST(WidgetSnapshotWriter, TestCopyPeriodAndLogLines)
{
    struct Case {
        bool testCopy;
        std::optional<QJsonValue> every;
        std::int64_t periodMs;
    };
    // A numeric string works like a number, while 4 is too short and falls back to 60 s. Outside a
    // test copy the setting has no effect.
    const Case cases[] = {
        {true, QJsonValue(10), 10'000}, {true, QJsonValue(4), 60'000},  {true, QJsonValue("12"), 12'000},
        {true, std::nullopt, 60'000},   {false, QJsonValue(10), 60'000},
    };
    for (const Case& c : cases) {
        testenv::ScopedTestCopy copy(c.testCopy);
        WriterHarness h;
        if (c.every)
            h.defaults.set("WidgetWriteEvery", *c.every);
        h.startAndFirstWrite();
        EXPECT_EQ(h.queue.lastTimerPeriodMs(), c.periodMs);
        h.queue.advance(c.periodMs);
        EXPECT_EQ(h.stats().writes, 2);
    }
    testenv::ScopedTestCopy copy;
    WriterHarness h;
    h.center->placed = 0;
    h.startAndFirstWrite();
    EXPECT_EQ(h.log, (QStringList{"widgets: placed = false", "widgets: reload #1 after 1 writes"}));
    h.center->placed = 2;
    h.queue.advance(kMin);
    // This tick only learns of the widgets and does not write, so no reload line follows.
    EXPECT_EQ(h.log.last(), "widgets: placed = true");

    // "WidgetAssumePlaced" asks the host nothing.
    WriterHarness a;
    a.defaults.setBool("WidgetAssumePlaced", true);
    a.center->placed = 0;
    a.startAndFirstWrite();
    a.queue.advance(3 * kMin);
    EXPECT_EQ(a.center->asks, 0);
    // One first write and three ticks make four, although the center would have answered that
    // nothing is placed.
    EXPECT_EQ(a.stats().writes, 4);
}

} // namespace
