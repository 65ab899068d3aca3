/*
 * Drives the monitor through its timer, demand, volume and eject behaviour. Most tests use a rig
 * with fake sources, a manual scheduler and a manual clock: queued work runs on runPending, and
 * time moves only through advance, so tick counts are exact. Counters in the fake sources show
 * what a tick really did. Tests that involve real windows must also let Qt deliver its events
 * before running the scheduler. The last test swaps in real queues and the system clock.
 */
#include "DispatchQueue.h"
#include "MonitorRig.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

TEST(SystemMonitor, PublishesTheEmptyReadingThenSamplesAtOnceOnStart)
{
    MonitorRig r;
    r.src.modelName = QStringLiteral("ThinkPad X1");
    EXPECT_TRUE(r.m().live().cores.empty());
    EXPECT_EQ(r.m().live().disk.volumeName, QStringLiteral("Root"));
    // Runs the work queued at construction, which fills in the machine info without taking a
    // reading.
    r.sched.runPending();
    EXPECT_EQ(r.m().info().modelName, QStringLiteral("ThinkPad X1"));
    EXPECT_EQ(r.src.ticks, 0) << "nothing samples before start";

    r.m().start(1, false);
    r.sched.runPending();
    EXPECT_EQ(r.src.ticks, 1) << "first deadline is now and demand starts on";
    ASSERT_EQ(r.m().live().cpuHistory.size(), 1u);
    EXPECT_EQ(r.m().live().cpuHistory[0].id, 1);
    EXPECT_EQ(r.m().live().cores.size(), 2u);
    EXPECT_EQ(r.m().live().thermal, ThermalState::fair);
    EXPECT_EQ(r.src.published.size(), 1u) << "the plugin status goes out with each reading";
    // Ticks at 1, 2 and 3 s join the one at 0, so both the count and the newest id reach 4.
    r.sched.advance(3000);
    EXPECT_EQ(r.src.ticks, 4);
    EXPECT_EQ(r.m().live().cpuHistory.back().id, 4);
}

TEST(SystemMonitor, TimerPeriodAndLeeway)
{
    struct Case {
        double interval;
        std::int64_t period, leeway;
    };
    // The leeway is a tenth of the period. Intervals under one second, negative ones and NaN all
    // end up as 1 s.
    for (const Case c : {Case{1, 1000, 100}, Case{2, 2000, 200}, Case{5, 5000, 500}, Case{0, 1000, 100},
                         Case{0.2, 1000, 100}, Case{-3, 1000, 100}, Case{std::nan(""), 1000, 100}}) {
        MonitorRig r;
        r.m().start(c.interval, false);
        EXPECT_EQ(r.sched.lastTimerPeriodMs(), c.period) << c.interval;
        EXPECT_EQ(r.sched.lastTimerLeewayMs(), c.leeway) << c.interval;
    }
}

TEST(SystemMonitor, StartTwiceLeavesOneTimer)
{
    MonitorRig r;
    r.m().start(1, false);
    r.m().start(2, false);
    EXPECT_EQ(r.sched.activeTimers(), 1);
    // Nothing has run between the two starts, so a surviving first timer would show up here as a
    // second tick.
    r.sched.runPending();
    EXPECT_EQ(r.src.ticks, 1) << "the first timer was cancelled before it fired";
    r.sched.advance(4000);
    EXPECT_EQ(r.src.ticks, 3) << "ticks at 0, 2 and 4 s only";

    r.m().stop();
    EXPECT_EQ(r.sched.activeTimers(), 0);
    EXPECT_EQ(r.src.helperKills, 1);
    r.sched.advance(10000);
    EXPECT_EQ(r.src.ticks, 3);
}

TEST(SystemMonitor, DemandTable)
{
    // The dashboard window counts as on screen only when shown, not
    // minimised and exposed.
    struct Window {
        bool visible, minimised, exposed, onScreen;
    };
    // All eight combinations of the three flags; just one of them counts as on screen.
    const Window windows[] = {
        {true, false, true, true},    {true, true, true, false},   {true, false, false, false},
        {true, true, false, false},   {false, false, true, false}, {false, true, true, false},
        {false, false, false, false}, {false, true, false, false},
    };
    for (const Window& w : windows)
        EXPECT_EQ(SystemMonitor::windowOnScreen(w.visible, w.minimised, w.exposed), w.onScreen)
            << w.visible << w.minimised << w.exposed;

    // The monitor wants readings while the window is on screen or the
    // popover is open.
    struct Case {
        bool windowShown, popover, demand;
    };
    const Case cases[] = {
        {true, false, true}, {true, true, true}, {false, true, true}, {false, false, false},
    };
    for (const Case& c : cases) {
        // A fresh rig for each row, since demand starts on and would otherwise carry over from the
        // row before.
        MonitorRig r(/*watchWindows=*/true);
        r.m().start(1, false);
        QWindow window;
        window.resize(200, 100);
        if (c.windowShown) {
            window.show();
            // Exposure arrives as an event some time after show(), and without it the window would
            // still count as off screen.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        r.m().setDashboardWindow(&window);
        r.m().setPopoverOpen(c.popover);
        r.m().updateDemand();
        EXPECT_EQ(r.m().hasDemand(), c.demand) << c.windowShown << c.popover;
    }
}

// Takes one monitor through a whole cycle of demand: window shown, hidden, popover opened and
// closed, window shown again, then minimised. The tick count is checked along the way, because
// only a change from off to on may add an immediate tick.
TEST(SystemMonitor, DemandFollowsTheDashboardWindowAndThePopover)
{
    MonitorRig r(/*watchWindows=*/true);
    r.m().start(1, false);
    r.sched.runPending();
    ASSERT_EQ(r.src.ticks, 1);

    QWindow window;
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    r.m().setDashboardWindow(&window);
    r.m().updateDemand();
    r.sched.runPending();
    EXPECT_TRUE(r.m().hasDemand());
    EXPECT_EQ(r.src.ticks, 1) << "attaching an on-screen window queues no extra tick";
    EXPECT_GE(r.opened, 1);

    // Hiding the window is seen through the application's window events.
    window.hide();
    // Delivers the hide event first; the scheduler then runs whatever the monitor queued in
    // response.
    QCoreApplication::processEvents();
    r.sched.runPending();
    EXPECT_FALSE(r.m().hasDemand());
    // A copy, so the history can be compared after five seconds in which a 1 s timer would have
    // added five points.
    const LiveData before = r.m().live();
    r.sched.advance(5000);
    EXPECT_EQ(r.src.ticks, 1) << "no sampling without demand";
    EXPECT_EQ(r.m().live().cpuHistory, before.cpuHistory);

    // A mount still rescans the volumes.
    const int scans = r.src.volumeScans;
    r.src.volumesChanged();
    r.sched.runPending();
    EXPECT_EQ(r.src.volumeScans, scans + 1);

    // The popover turns demand on with one immediate tick.
    r.m().setPopoverOpen(true);
    r.m().updateDemand();
    r.sched.runPending();
    EXPECT_EQ(r.src.ticks, 2);
    r.m().updateDemand();
    r.sched.runPending();
    EXPECT_EQ(r.src.ticks, 2) << "demand that stays on queues nothing";
    r.m().setPopoverOpen(false);
    r.m().updateDemand();
    EXPECT_FALSE(r.m().hasDemand());

    // Showing the window again brings demand back through its events.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    r.sched.runPending();
    EXPECT_TRUE(r.m().hasDemand());
    EXPECT_EQ(r.src.ticks, 3);

    // Minimised counts as off screen.
    window.setWindowStates(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    r.sched.runPending();
    EXPECT_FALSE(r.m().hasDemand());
}

TEST(SystemMonitor, ClosingTheDashboardReevaluatesDemandThenTellsTheShell)
{
    MonitorRig r(/*watchWindows=*/true);
    // The shell's dashboard is a widget; the monitor watches its native window.
    QWidget dashboard;
    QWidget other;
    dashboard.show();
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dashboard));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // A widget has a native window handle only once that window has been created, so this must
    // follow show().
    r.m().setDashboardWindow(dashboard.windowHandle());
    r.m().updateDemand();
    // The event filter sees every window of the application, so closing an unrelated one must
    // change neither demand nor the closed count.
    other.close();
    QCoreApplication::processEvents();
    r.sched.runPending();
    EXPECT_EQ(r.closed, 0) << "another window closing is not the dashboard";
    EXPECT_TRUE(r.m().hasDemand());

    dashboard.close();
    QCoreApplication::processEvents();
    r.sched.runPending();
    EXPECT_FALSE(r.m().hasDemand());
    EXPECT_EQ(r.closed, 1);
}

// Processes show only in the dashboard: once its window is gone, the census
// gives back its tables, and ticks for the popover alone take none.
TEST(SystemMonitor, ProcessCensusOnlyWhileTheDashboardWindowExists)
{
    MonitorRig r;
    r.m().start(1, false);
    r.sched.runPending();
    // The first tick takes a census even though no window has been attached yet.
    ASSERT_EQ(r.src.processCensuses, 1);

    // Held by pointer so the test can destroy it at a chosen moment. It is never shown: for the
    // census the window has to exist, not be on screen.
    auto window = std::make_unique<QWindow>();
    r.m().setDashboardWindow(window.get());
    r.sched.advance(1000);
    EXPECT_EQ(r.src.processCensuses, 2);
    EXPECT_EQ(r.src.processForgets, 0);

    window.reset();
    // The tables are given back through queued work, without waiting for a tick.
    r.sched.runPending();
    EXPECT_EQ(r.src.processForgets, 1);

    r.m().setPopoverOpen(true);
    r.m().updateDemand();
    r.sched.advance(3000);
    EXPECT_GE(r.src.ticks, 4);
    EXPECT_EQ(r.src.processCensuses, 2) << "the popover shows no processes";
    EXPECT_EQ(r.src.processForgets, 1) << "nothing kept, nothing to give back";

    // A new dashboard brings the census back.
    QWindow again;
    r.m().setDashboardWindow(&again);
    r.sched.advance(1000);
    EXPECT_EQ(r.src.processCensuses, 3);
}

TEST(SystemMonitor, PluginFoldersRescanAfterMoreThanThirtySeconds)
{
    MonitorRig r;
    r.m().start(1, false);
    r.sched.runPending();
    EXPECT_EQ(r.src.discovers, 1) << "the first sampling tick scans";
    // Removes the timer, so from here on ticks come only from demand turning on.
    r.m().stop();
    // Ticks at chosen moments: demand off, then on again.
    auto tickAfter = [&](std::int64_t ms) {
        r.m().updateDemand(); // no window, no popover: off
        r.sched.advance(ms);
        r.m().setPopoverOpen(true);
        r.m().updateDemand();
        r.sched.runPending();
        r.m().setPopoverOpen(false);
    };
    tickAfter(30'000);
    EXPECT_EQ(r.src.ticks, 2);
    EXPECT_EQ(r.src.discovers, 1) << "exactly 30 s later";
    // The age counts from the last scan, not the last tick: 30,000 ms plus 1 ms passes the limit.
    // The scan made here restarts the count, so 29,999 ms later nothing is due.
    tickAfter(1);
    EXPECT_EQ(r.src.discovers, 2) << "30.001 s later";
    tickAfter(29'999);
    EXPECT_EQ(r.src.discovers, 2);
}

// A reading rescans when its wall-clock second modulo ten is less than the interval. With 2 s
// readings on odd seconds, 11 gives 1, which is below 2, so it rescans, while 13 gives 3 and does
// not. Each ten-second stretch thus gets one rescan whatever the phase of the timer.
TEST(SystemMonitor, VolumeRescanOnReadingsWhoseSecondModuloTenIsBelowTheInterval)
{
    struct Case {
        double interval;
        std::int64_t offsetMs; // start time after a whole ten seconds
        std::vector<int> rescanSeconds; // of the readings in the next 20 s
    };
    const Case cases[] = {
        {1, 0, {10, 20}},
        {2, 0, {10, 20}},
        {2, 1000, {11, 21}}, // readings at 3, 5, … 21 s
        {5, 3000, {13, 23}}, // readings at 8, 13, 18, 23 s
        {5, 4500, {14, 24}}, // readings at 9.5, 14.5, 19.5, 24.5 s
    };
    for (const Case& c : cases) {
        MonitorRig r;
        r.sched.advance(c.offsetMs);
        r.m().start(c.interval, false);
        // Runs the tick at the start time before the loop, so any scan it makes is not recorded.
        r.sched.runPending();
        std::vector<int> seen;
        // Goes back to the whole ten seconds before the start, the zero point for the seconds in
        // the table.
        const std::int64_t startWall = r.clock.wallMs() - c.offsetMs;
        const int step = int(c.interval * 1000);
        for (int t = step; t <= 20'000; t += step) {
            const int before = r.src.volumeScans;
            r.sched.advance(step);
            // The reading's own time is cut to whole seconds, so 14.5 s is recorded as 14.
            if (r.src.volumeScans > before)
                seen.push_back(int((r.m().live().now.toMSecsSinceEpoch() - startWall) / 1000));
        }
        const std::vector<int>& want = c.rescanSeconds;
        EXPECT_EQ(seen, want) << "interval " << c.interval << " offset " << c.offsetMs;
    }
}

TEST(SystemMonitor, VolumeRefreshPublishesChangesAndPrunesErrorsOfGoneVolumes)
{
    MonitorRig r;
    // Lets the first scan finish before the spies attach; otherwise its signals would be counted
    // too.
    r.sched.runPending();
    QSignalSpy volumesSpy(&r.m(), &SystemMonitor::volumesChanged);
    QSignalSpy errorsSpy(&r.m(), &SystemMonitor::volumeErrorsChanged);

    r.src.volumes = {volume("A", "/media/a", "sdb"), volume("B", "/media/b", "sdc")};
    r.m().refreshVolumes();
    r.sched.runPending();
    EXPECT_EQ(volumesSpy.count(), 1);
    r.m().refreshVolumes();
    r.sched.runPending();
    EXPECT_EQ(volumesSpy.count(), 1) << "an unchanged list publishes nothing";
    EXPECT_EQ(errorsSpy.count(), 0) << "no errors: never assigned";

    // Two failed ejects leave errors on both.
    r.ej.failures["sdb"] = EjectFailure{"sdb is stuck", false, "x", {}};
    r.ej.failures["sdc"] = EjectFailure{"sdc is stuck", false, "y", {}};
    r.m().ejects().eject(r.m().volumes()[0], {});
    r.m().ejects().eject(r.m().volumes()[1], {});
    r.sched.runPending();
    ASSERT_EQ(r.m().volumeErrors().size(), 2);

    r.src.volumes = {volume("B", "/media/b", "sdc")};
    // Forgets the signals from the two failures, so the count below covers only the pruning.
    errorsSpy.clear();
    r.m().refreshVolumes();
    r.sched.runPending();
    EXPECT_EQ(errorsSpy.count(), 1);
    EXPECT_FALSE(r.m().volumeErrors().contains("/media/a"));
    EXPECT_EQ(r.m().volumeErrors().value("/media/b").message, QStringLiteral("sdc is stuck"));

    r.src.volumes.clear();
    r.m().refreshVolumes();
    r.sched.runPending();
    EXPECT_TRUE(r.m().volumeErrors().isEmpty());
}

TEST(SystemMonitor, RealQueuesSmoke)
{
    testenv::TempHome home;
    Defaults defaults(home.path() + "/defaults.json");
    FakeSources::State src;
    FakeEjector::State ej;
    // The config receives a bare pointer; ownership stays here, because the queue has to outlive
    // the monitor.
    auto sampler = std::make_unique<DispatchQueue>(QStringLiteral("test.sampler"));
    SystemMonitor::Config c;
    c.samplerQueue = sampler.get();
    c.mainQueue = &DispatchQueue::main();
    c.clock = &Clock::system();
    c.defaults = &defaults;
    c.sources = std::make_unique<FakeSources>(src);
    c.ejector = std::make_unique<FakeEjector>(ej);
    c.watchWindows = false;
    {
        SystemMonitor m(std::move(c));
        QSignalSpy spy(&m, &SystemMonitor::liveChanged);
        m.start(1, false);
        // wait() runs an event loop, which lets results posted to the main queue arrive.
        ASSERT_TRUE(spy.wait(3000)) << "the first reading comes at once";
        EXPECT_EQ(m.live().cpuHistory.size(), 1u);
        m.stop();
        sampler->drain();
    }
    sampler.reset();
}
