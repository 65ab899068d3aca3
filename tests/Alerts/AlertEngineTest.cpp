#include "EngineHarness.h"

#include <gtest/gtest.h>

// Evaluations run 2 s after the timer starts and then every 5 s: at 2, 7,
// 12, ... seconds of harness time.

TEST(AlertEngine, StartupVolumeNotifiesOnceAfterTheHold)
{
    EngineHarness h;
    h.only(AlertKind::lowDisk);
    h.setStartupFreeGB(5);
    h.reconfigure();
    h.advanceSeconds(61.9);
    EXPECT_TRUE(h.posted.empty());
    h.advanceSeconds(0.1);
    ASSERT_EQ(h.posted.size(), 1u);
    const auto& p = h.posted[0];
    EXPECT_DOUBLE_EQ(p.at, 62);
    EXPECT_EQ(p.kind, AlertKind::lowDisk);
    EXPECT_EQ(p.title, "Startup disk almost full");
    EXPECT_EQ(p.body, "Only 5 GB free on Data (alert below 10 GB). Click to open Startup Disk.");
    EXPECT_EQ(p.identifier, "lowDisk:/");
    EXPECT_EQ(p.panel, Panel::storage);
    // However long the space stays low, nothing more.
    h.advanceSeconds(30000);
    EXPECT_EQ(h.posted.size(), 1u);
    // The disk itself is read once a minute, not every evaluation.
    EXPECT_LE(h.startupReads, 30062 / 60 + 1);
}

TEST(AlertEngine, ReArmsOnlyPastTheMargin)
{
    struct Case {
        double threshold, rearmAt;
    };
    for (Case c : {Case{10, 12}, Case{5, 7}, Case{20, 22}, Case{50, 55}}) {
        SCOPED_TRACE(c.threshold);
        EngineHarness h;
        h.only(AlertKind::lowDisk);
        h.setNumber("alert.lowDiskGB", c.threshold);
        h.setStartupFreeGB(c.threshold - 1);
        h.reconfigure();
        h.advanceSeconds(62);
        ASSERT_EQ(h.posted.size(), 1u);

        // Above the threshold but short of the re-arm line: the run of low
        // readings ends, the rule stays disarmed.
        h.setStartupFreeGB(c.rearmAt - 0.01);
        h.advanceSeconds(60);
        EXPECT_FALSE(h.engine->state("lowDisk:/")->since);
        EXPECT_FALSE(h.engine->state("lowDisk:/")->armed);
        EXPECT_TRUE(h.log.isEmpty());

        h.setStartupFreeGB(c.rearmAt);
        h.advanceSeconds(180);
        EXPECT_EQ(h.log, QStringList{"lowDisk:/ re-armed (value recovered)"});
        EXPECT_TRUE(h.engine->state("lowDisk:/")->armed);
    }
}

TEST(AlertEngine, CooldownRunsOnTheMonotonicClock)
{
    EngineHarness h;
    h.only(AlertKind::lowDisk);
    h.setStartupFreeGB(9);
    h.reconfigure();
    h.advanceSeconds(62);
    ASSERT_EQ(h.posted.size(), 1u);
    h.setStartupFreeGB(12);
    h.advanceSeconds(60);
    ASSERT_EQ(h.countLog("lowDisk:/ re-armed (value recovered)"), 1);

    // Low again soon after, and the wall clock jumps a day ahead: the
    // cooldown still counts 21600 s of elapsed time from the first post.
    h.setStartupFreeGB(9);
    h.clock.stepWallMs(24LL * 3600 * 1000);
    h.advanceSeconds(21661.9 - h.elapsed());
    EXPECT_EQ(h.posted.size(), 1u);
    h.advanceSeconds(0.1);
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_DOUBLE_EQ(h.posted[1].at, 21662);

    // Falling low long after the cooldown: only the hold applies.
    h.setStartupFreeGB(12);
    h.advanceSeconds(120);
    h.setStartupFreeGB(9);
    h.advanceSeconds(30000);
    ASSERT_EQ(h.posted.size(), 3u);
    const double firstLow = h.posted[2].at - 60;
    EXPECT_NEAR(std::fmod(firstLow - 2, 60), 0, 1e-9); // 60 s after the read that saw it low
}

TEST(AlertEngine, CooldownCountsTimeAsleep)
{
    EngineHarness h;
    h.only(AlertKind::lowDisk);
    h.setStartupFreeGB(9);
    h.reconfigure();
    h.advanceSeconds(62);
    ASSERT_EQ(h.posted.size(), 1u);
    h.setStartupFreeGB(12);
    h.advanceSeconds(60);
    ASSERT_EQ(h.countLog("lowDisk:/ re-armed (value recovered)"), 1);

    // Six hours asleep: the cooldown has passed, only the hold is left.
    h.clock.sleepMs(21600LL * 1000);
    h.setStartupFreeGB(9);
    h.advanceSeconds(125);
    EXPECT_EQ(h.posted.size(), 2u);
}

TEST(AlertEngine, ThresholdNormalisationAndTexts)
{
    struct Case {
        std::optional<double> stored;
        double freeGB;
        const char* shown;
    };
    for (Case c : {Case{std::nullopt, 9.5, "10"}, Case{0, 9.5, "10"}, Case{-3, 9.5, "10"}, Case{10.9, 10.5, "10"},
                   Case{5, 4, "5"}}) {
        SCOPED_TRACE(c.shown);
        EngineHarness h;
        h.only(AlertKind::lowDisk);
        if (c.stored)
            h.setNumber("alert.lowDiskGB", *c.stored);
        h.setStartupFreeGB(c.freeGB);
        h.reconfigure();
        h.advanceSeconds(62);
        ASSERT_EQ(h.posted.size(), 1u);
        EXPECT_TRUE(h.posted[0].body.contains(QString(" (alert below %1 GB).").arg(c.shown))) << h.posted[0].body;
    }
}

TEST(AlertEngine, WatchedVolumesAlertAtTheSecondReadAndForgetUnmountedOnes)
{
    EngineHarness h;
    h.only(AlertKind::lowDisk);
    h.setBool("alert.lowDisk.startup", false);
    h.setBool("alert.lowDisk.external", true);
    h.setStartupFreeGB(1); // not watched: never alerts
    h.volumes = {{"UUID-1", "Backup", 1'000'000'000}, {"UUID-2", "Photos", 900'000'000'000}};
    h.reconfigure();
    h.advanceSeconds(122);
    EXPECT_EQ(h.volumeReads, 3); // at 2, 62 and 122 s
    EXPECT_EQ(h.startupReads, 0);
    ASSERT_EQ(h.posted.size(), 1u);
    const auto& p = h.posted[0];
    EXPECT_DOUBLE_EQ(p.at, 62);
    EXPECT_EQ(p.title, "\u201CBackup\u201D almost full");
    EXPECT_EQ(p.body,
              "Only 1 GB free on \u201CBackup\u201D (alert below 10 GB). Click to open Connected Volumes.");
    EXPECT_EQ(p.identifier, "lowDisk:UUID-1");
    EXPECT_EQ(p.panel, Panel::volumes);

    // Unmounted: its state goes at the next read; mounted again it starts
    // fresh (no cooldown from the first alert).
    h.volumes.erase(h.volumes.begin());
    h.advanceSeconds(60);
    EXPECT_FALSE(h.engine->stateKeys().contains("lowDisk:UUID-1"));
    EXPECT_TRUE(h.engine->stateKeys().contains("lowDisk:UUID-2"));
    h.volumes.push_back({"UUID-1", "Backup", 1'000'000'000});
    h.advanceSeconds(120);
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_DOUBLE_EQ(h.posted[1].at, 302); // the second read after it came back
}

TEST(AlertEngine, ProcessorWindowFillsBeforeItAlerts)
{
    struct Case {
        std::optional<double> minutes;
        double firstPostAt;
        const char* title;
    };
    // The window is full once its samples span the window less 7.5 s.
    for (Case c : {Case{std::nullopt, 297, "CPU busy for 5 minutes"}, Case{0, 297, "CPU busy for 5 minutes"},
                   Case{2, 117, "CPU busy for 2 minutes"}, Case{10, 597, "CPU busy for 10 minutes"}}) {
        SCOPED_TRACE(c.title);
        EngineHarness h;
        h.only(AlertKind::highCPU);
        if (c.minutes)
            h.setNumber("alert.cpuMinutes", *c.minutes);
        h.cpu = 95;
        h.reconfigure();
        h.advanceSeconds(c.firstPostAt - 0.1);
        EXPECT_TRUE(h.posted.empty());
        h.advanceSeconds(0.1);
        ASSERT_EQ(h.posted.size(), 1u);
        EXPECT_EQ(h.posted[0].title, c.title);
        EXPECT_EQ(h.posted[0].kind, AlertKind::highCPU);
        EXPECT_FALSE(h.posted[0].identifier);
        EXPECT_FALSE(h.posted[0].panel);
    }
}

TEST(AlertEngine, ProcessorMeanIsRoundedHalfAwayAndThresholdCut)
{
    EngineHarness h;
    h.only(AlertKind::highCPU);
    h.setNumber("alert.cpuPercent", 90.7);
    h.reconfigure();
    // 60 samples alternating 90 and 95: a mean of exactly 92.5.
    for (int i = 0; i < 60; ++i) {
        h.cpu = i % 2 ? 95 : 90;
        h.advanceSeconds(i == 0 ? 2 : 5);
    }
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(h.posted[0].body, "CPU has averaged 93% for the last 5 minutes (alert at 90%). Click to see the top "
                                "processes.");
}

TEST(AlertEngine, ProcessorReArmsOnTheRecentMinuteOnly)
{
    EngineHarness h;
    h.only(AlertKind::highCPU);
    h.cpu = 95;
    h.reconfigure();
    h.advanceSeconds(297);
    ASSERT_EQ(h.posted.size(), 1u);
    // 85 % for long enough to pull the window mean below 90: not a re-arm.
    h.cpu = 85;
    h.advanceSeconds(40 * 5);
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_FALSE(h.engine->state("highCPU")->armed);
    // The re-arm looks at the last twelve samples (one minute): with 70 %
    // coming in, their mean first drops below 80 at the fifth sample.
    h.cpu = 70;
    h.advanceSeconds(4 * 5);
    EXPECT_TRUE(h.log.isEmpty());
    h.advanceSeconds(5);
    EXPECT_EQ(h.log, QStringList{"highCPU re-armed (value recovered)"});
}

TEST(AlertEngine, MemoryPressureHoldReArmAndCooldown)
{
    EngineHarness h;
    h.only(AlertKind::memoryPressure);
    h.pressure = 4;
    h.reconfigure();
    h.advanceSeconds(31.9);
    EXPECT_TRUE(h.posted.empty());
    h.advanceSeconds(0.1);
    ASSERT_EQ(h.posted.size(), 1u);
    EXPECT_EQ(h.posted[0].title, "Memory pressure is red");
    EXPECT_EQ(h.posted[0].body,
              "The system reports critical memory pressure. Quitting a large app frees memory. Click to open Memory.");

    for (int level : {2, 3}) {
        h.pressure = level;
        h.advanceSeconds(5);
        EXPECT_FALSE(h.engine->state("memoryPressure")->since);
    }
    EXPECT_TRUE(h.log.isEmpty());
    h.pressure = std::nullopt; // unreadable: the rule is skipped, state kept
    h.advanceSeconds(5);
    EXPECT_FALSE(h.engine->state("memoryPressure")->armed);
    h.pressure = 1;
    h.advanceSeconds(10);
    EXPECT_EQ(h.log, QStringList{"memoryPressure re-armed (value recovered)"});

    // Critical again: held 30 s, but within 1800 s of the first post.
    h.pressure = 4;
    h.advanceSeconds(1831.9 - h.elapsed());
    EXPECT_EQ(h.posted.size(), 1u);
    h.advanceSeconds(0.1);
    EXPECT_EQ(h.posted.size(), 2u);
}

TEST(AlertEngine, WakeRestartsHoldsAndTheProcessorWindow)
{
    EngineHarness h;
    h.only(AlertKind::highCPU);
    h.setBool(switchKey(AlertKind::memoryPressure), true);
    h.cpu = 95;
    h.pressure = 4;
    h.reconfigure();
    h.advanceSeconds(20);
    const int samplesBefore = h.cpuSamples;
    h.engine->systemDidWake();
    h.advanceSeconds(0);
    EXPECT_EQ(h.engine->cpuWindowSize(), 0u);
    EXPECT_EQ(h.cpuSamples, samplesBefore + 1); // the sample spanning the sleep is thrown away
    // The pressure hold starts again at the first evaluation after the wake.
    h.advanceSeconds(51.9 - h.elapsed());
    EXPECT_EQ(h.countKind(AlertKind::memoryPressure), 0);
    h.advanceSeconds(0.1);
    EXPECT_EQ(h.countKind(AlertKind::memoryPressure), 1);
    // A whole new processor window has to fill: 22 s + 295 s.
    h.advanceSeconds(316.9 - h.elapsed());
    EXPECT_EQ(h.countKind(AlertKind::highCPU), 0);
    h.advanceSeconds(0.1);
    EXPECT_EQ(h.countKind(AlertKind::highCPU), 1);
}

TEST(AlertEngine, TimerFollowsTheSwitchesAndSwitchingOffForgetsCooldowns)
{
    EngineHarness h;
    for (AlertKind k : AlertKinds::allCases)
        h.setBool(switchKey(k), false);
    h.reconfigure();
    EXPECT_FALSE(h.engine->timerRunning());

    h.only(AlertKind::lowDisk);
    h.setStartupFreeGB(5);
    h.reconfigure();
    EXPECT_TRUE(h.engine->timerRunning());
    h.advanceSeconds(62);
    ASSERT_EQ(h.posted.size(), 1u);

    h.setBool("alert.lowDisk", false);
    h.reconfigure();
    EXPECT_FALSE(h.engine->timerRunning());
    EXPECT_TRUE(h.engine->state("lowDisk:/")->armed);
    EXPECT_FALSE(h.engine->state("lowDisk:/")->firedAt);

    // On again: first evaluation 2 s later, and the rule notifies after the
    // hold alone.
    h.setBool("alert.lowDisk", true);
    const double on = h.elapsed();
    h.reconfigure();
    h.advanceSeconds(1.9);
    EXPECT_FALSE(h.engine->state("lowDisk:/")->since);
    h.advanceSeconds(60.1);
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_DOUBLE_EQ(h.posted[1].at, on + 62);

    // A timer that runs is left alone by a further reconfiguration.
    h.setBool("alert.highCPU", true);
    h.cpu = 50;
    h.reconfigure();
    h.advanceSeconds(5);
    EXPECT_EQ(h.engine->cpuWindowSize(), 1u);
}
