/*
 * Runs the eject flow on a MonitorRig whose ejector, volume source and scheduler are under the
 * test's control. A test sets the volumes, prepares failures by disk name and calls eject or
 * ejectAll. The callback, the log and the error map can be checked as soon as the call returns,
 * but the warning dialog appears only after the scheduler has advanced 400 ms. Errors are kept by
 * mount path while ejecting works on a whole drive, so much of what is checked here concerns
 * volumes that share a disk.
 */
#include "MonitorRig.h"

#include <gtest/gtest.h>

namespace {
// Runs the pending work before returning, so callers can index m().volumes() at once. Tests read
// volumeScans after this call, which keeps its refresh out of their count.
void setVolumes(MonitorRig& r, std::vector<VolumeInfo> vols)
{
    r.src.volumes = std::move(vols);
    r.m().refreshVolumes();
    r.sched.runPending();
}
// Makes n blockers with process IDs counting up from 100, so blockers(2) gives app0 (100) and app1
// (101).
std::vector<BlockerFinder::Blocker> blockers(int n)
{
    std::vector<BlockerFinder::Blocker> out;
    for (int i = 0; i < n; ++i)
        out.push_back({100 + i, QStringLiteral("app%1").arg(i)});
    return out;
}
} // namespace

// With no disk known for the volume, the flow stops after planning: one plan call, and nothing is
// handed over for ejecting.
TEST(EjectFlow, VolumeWhoseDiskCannotBeResolved)
{
    MonitorRig r;
    setVolumes(r, {volume("Stick", "/media/stick", std::nullopt)});
    const int scans = r.src.volumeScans;
    std::optional<bool> result;
    r.m().ejects().eject(r.m().volumes()[0], [&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    EXPECT_EQ(r.log, QStringList{"eject Stick: could not resolve disk"});
    // There is a message but no detail text, because no ejector reply exists to quote.
    EXPECT_EQ(r.m().volumeErrors().value("/media/stick"),
              (VolumeError{"Couldn’t work out which disk holds “Stick”.", std::nullopt}));
    EXPECT_EQ(r.ej.planCalls, 1);
    EXPECT_TRUE(r.ej.ejected.isEmpty());
    EXPECT_TRUE(r.warnings.empty()) << "the dialog comes 0.4 s later";
    // Advancing 399 ms and then 1 ms pins the delay to exactly 400 ms.
    r.sched.advance(399);
    EXPECT_TRUE(r.warnings.empty());
    r.sched.advance(1);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].title, QStringLiteral("Couldn’t eject “Stick”"));
    EXPECT_EQ(r.warnings[0].text, QStringLiteral("Couldn’t work out which disk holds “Stick”."));
    EXPECT_EQ(r.warnings[0].details, std::nullopt);
    EXPECT_EQ(r.warnings[0].style, AlertRequest::Style::Warning);
    EXPECT_EQ(r.warnings[0].buttons, (std::vector<std::pair<QString, bool>>{{"OK", false}}));
    // A failed eject still rescans the volumes, and does so once.
    EXPECT_EQ(r.src.volumeScans, scans + 1);
}

TEST(EjectFlow, EjectingOneVolumeEjectsTheDriveAndClearsBothErrors)
{
    MonitorRig r;
    // Data and Backup share sdb, while Other is alone on sdc.
    setVolumes(r, {volume("Data", "/media/data", "sdb", {"sdb"}), volume("Other", "/media/other", "sdc"),
                   volume("Backup", "/media/backup", "sdb", {"sdb"})});
    // Failures are looked up by disk, so ejecting sdb fails for either of its volumes until the
    // map is cleared.
    r.ej.failures["sdb"] = EjectFailure{"The disk is busy.", false, "org.freedesktop.UDisks2.Error.Failed, nope", {}};
    // Puts an error on Data alone; Backup gets its own only from the ejectAll that follows. The
    // empty callback has to be accepted.
    r.m().ejects().eject(r.m().volumes()[0], {});
    r.m().ejects().ejectAll({}); // leaves errors under both sdb volumes
    ASSERT_TRUE(r.m().volumeErrors().contains("/media/backup"));
    r.ej.failures.clear();
    r.log.clear();
    std::optional<bool> result;
    // Asks for Backup only, yet the whole drive goes, so the error on Data must disappear as well.
    r.m().ejects().eject(r.m().volumes()[2], [&](bool ok) { result = ok; });
    EXPECT_EQ(result, true);
    // The list records attempts, failed ones included, so only its last entry belongs to this
    // call.
    EXPECT_EQ(r.ej.ejected.back(), QStringLiteral("sdb"));
    EXPECT_FALSE(r.m().volumeErrors().contains("/media/data"));
    EXPECT_FALSE(r.m().volumeErrors().contains("/media/backup"));
    EXPECT_EQ(r.log, (QStringList{"eject Backup: unmount [\"sdb\"] then eject sdb", "eject Backup: OK"}));
}

TEST(EjectFlow, FailureMessagesAndDetails)
{
    MonitorRig r;
    // Data reaches sda through dm-0, which the details show as "dm-0 → sda". Data 2 is on the same
    // drive and must be searched for blockers too.
    setVolumes(r, {volume("Data", "/media/data", "sda", {"dm-0", "sda"}), volume("Data 2", "/media/data2", "sda")});
    struct Case {
        const char* what;
        bool busy;
        // The message names at most six blockers and counts the others: with eight, app0 to app5
        // are listed, followed by "2 more".
        int blockerCount;
        QString wantMessage;
        QStringList holders; // device nodes the ejector says hold the disk
    };
    const Case cases[] = {
        {"not busy", false, 0, "Unmounting failed.", {}},
        {"busy, nobody named", true, 0,
         "Data is in use, but the system didn’t say by which app. Quit apps using it, close file manager windows or "
         "Terminal sessions on it, and try again.",
         {}},
        {"busy, three", true, 3,
         "Data is in use by app0 (PID 100), app1 (PID 101), app2 (PID 102). Quit those and try again.", {}},
        {"busy, eight", true, 8,
         "Data is in use by app0 (PID 100), app1 (PID 101), app2 (PID 102), app3 (PID 103), app4 (PID 104), "
         "app5 (PID 105), 2 more. Quit those and try again.",
         {}},
        {"busy lock, its cleartext device searched too", true, 1,
         "Data is in use by app0 (PID 100). Quit those and try again.", {"/dev/dm-0"}},
    };
    for (const Case& c : cases) {
        // The ejector's message is the same in each case. The user sees it only when the disk is
        // not busy; otherwise a text about the blockers replaces it and the original goes to the
        // log.
        r.ej.failures["sda"] = EjectFailure{"Unmounting failed.", c.busy, "org.freedesktop.UDisks2.Error.DeviceBusy, Busy", c.holders};
        r.ej.blockers = blockers(c.blockerCount);
        // The rig is shared by all cases, so these lists are emptied to let the checks below use
        // fixed positions and counts.
        r.ej.blockerQueries.clear();
        r.log.clear();
        r.warnings.clear();
        std::optional<bool> result;
        r.m().ejects().eject(r.m().volumes()[0], [&](bool ok) { result = ok; });
        r.sched.advance(400);
        EXPECT_EQ(result, false) << c.what;
        // The details do not depend on blockers; they quote the ejector's error and the chain of
        // disks.
        const VolumeError want{c.wantMessage, "udisks org.freedesktop.UDisks2.Error.DeviceBusy, Busy; disks dm-0 → sda"};
        EXPECT_EQ(r.m().volumeErrors().value("/media/data"), want) << c.what;
        EXPECT_FALSE(r.m().volumeErrors().contains("/media/data2")) << "a single eject keeps the error on its volume";
        ASSERT_EQ(r.warnings.size(), 1u) << c.what;
        EXPECT_EQ(r.warnings[0].text, c.wantMessage);
        EXPECT_EQ(r.warnings[0].details, want.details);
        // Entry 0 announces the unmount and eject, so the failure is entry 1 and the blockers,
        // when searched for, are entry 2.
        EXPECT_EQ(r.log.value(1), QStringLiteral("eject Data: FAILED Unmounting failed. [org.freedesktop.UDisks2.Error.DeviceBusy, Busy] busy=") +
                                      (c.busy ? "true" : "false"));
        if (c.busy) {
            // The mount paths are searched first and the holders after them: /media/data,
            // /media/data2, /dev/dm-0 in the last case.
            EXPECT_EQ(r.ej.blockerQueries, QStringList({"/media/data", "/media/data2"}) + c.holders)
                << "every volume of the drive";
            EXPECT_EQ(r.log.value(2), "eject Data: blockers " + BlockerFinder::phrase(r.ej.blockers, 6));
        } else {
            EXPECT_TRUE(r.ej.blockerQueries.isEmpty());
            EXPECT_EQ(r.log.size(), 2);
        }
    }
}

TEST(EjectFlow, EjectAllWithOneOfTwoGroupsFailing)
{
    MonitorRig r;
    // Stick is listed between the two volumes on sdb, so the grouping has to join volumes that are
    // not neighbours.
    setVolumes(r, {volume("Photos", "/media/photos", "sdb", {"sdb"}), volume("Stick", "/media/stick", "sdc"),
                   volume("Music", "/media/music", "sdb", {"sdb"})});
    r.ej.failures["sdb"] = EjectFailure{"The drive is busy.", false, "E, m", {}};
    // Dismissing a path that has no error must not disturb the run that follows.
    r.m().dismissVolumeError("/media/none");
    const int scans = r.src.volumeScans;
    bool done = false;
    r.m().ejects().ejectAll([&] { done = true; });
    EXPECT_TRUE(done);
    // sdc is still tried after sdb has failed: one group's failure does not end the run.
    EXPECT_EQ(r.ej.ejected, (QStringList{"sdb", "sdc"})) << "groups in the order of their first volume";
    EXPECT_EQ(r.log, (QStringList{
                         R"(Eject All requested: ["Photos", "Music"] -> sdb; ["Stick"] -> sdc)",
                         R"(eject Photos, Music: unmount ["sdb"] then eject sdb)",
                         "eject Photos, Music: FAILED The drive is busy. [E, m] busy=false",
                         R"(eject Stick: unmount ["sdc"] then eject sdc)",
                         "eject Stick: OK",
                     }));
    const VolumeError want{"The drive is busy.", "udisks E, m; disks sdb"};
    EXPECT_EQ(r.m().volumeErrors().value("/media/photos"), want);
    // Unlike a single eject, Eject All puts the error on each volume of the failed group.
    EXPECT_EQ(r.m().volumeErrors().value("/media/music"), want);
    EXPECT_FALSE(r.m().volumeErrors().contains("/media/stick"));
    r.sched.advance(400);
    EXPECT_EQ(r.src.volumeScans, scans + 1) << "one rescan at the end";
    ASSERT_EQ(r.warnings.size(), 1u);
    // The title counts drives, not volumes: three volumes on two drives, of which one failed.
    EXPECT_EQ(r.warnings[0].title, QStringLiteral("Eject All: 1 of 2 drives couldn’t be ejected"));
    EXPECT_EQ(r.warnings[0].text, QStringLiteral("✗ Photos, Music: The drive is busy.\n\n✓ Stick: ejected"));
    EXPECT_EQ(r.warnings[0].details, QStringLiteral("Photos, Music (sdb): udisks E, m; disks sdb"));

    // The drive comes free: the whole group's errors go.
    r.ej.failures.clear();
    r.warnings.clear();
    r.m().ejects().ejectAll({});
    r.sched.advance(400);
    EXPECT_TRUE(r.m().volumeErrors().isEmpty());
    // A run in which all drives are ejected shows no dialog.
    EXPECT_TRUE(r.warnings.empty());
}

TEST(EjectFlow, EjectAllTitlesAndEmptyList)
{
    MonitorRig r;
    setVolumes(r, {volume("Lone", "/media/lone", std::nullopt)});
    r.m().ejects().ejectAll({});
    r.sched.advance(400);
    ASSERT_EQ(r.warnings.size(), 1u);
    // The noun follows the total, so this reads "1 of 1 drive" where two groups gave "1 of 2
    // drives".
    EXPECT_EQ(r.warnings[0].title, QStringLiteral("Eject All: 1 of 1 drive couldn’t be ejected"));
    EXPECT_EQ(r.warnings[0].text, QStringLiteral("✗ Lone: Couldn’t work out which disk holds “Lone”."));
    EXPECT_EQ(r.warnings[0].details, std::nullopt) << "no detail lines, no details";
    // A group whose disk is unknown is logged with "?" in place of the disk name.
    EXPECT_EQ(r.log.first(), QStringLiteral(R"(Eject All requested: ["Lone"] -> ?)"));

    // With no volumes, the request is still logged, the rescan still happens and the callback
    // still runs, but there is no dialog even after a full second.
    setVolumes(r, {});
    r.log.clear();
    r.warnings.clear();
    const int scans = r.src.volumeScans;
    bool done = false;
    r.m().ejects().ejectAll([&] { done = true; });
    r.sched.advance(1000);
    EXPECT_TRUE(done);
    EXPECT_EQ(r.log, QStringList{"Eject All requested: "});
    EXPECT_EQ(r.src.volumeScans, scans + 1);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(EjectFlow, BracketedListEscapes)
{
    EXPECT_EQ(EjectFlow::bracketedList({}), QStringLiteral("[]"));
    EXPECT_EQ(EjectFlow::bracketedList({"a \"b\"", "c\\d", "e\nf", QString(QChar(0x1b))}),
              QStringLiteral(R"(["a \"b\"", "c\\d", "e\nf", "\u{1b}"])"));
}

TEST(EjectFlow, SelfTestHookOnlyInTheTestCopy)
{
    for (bool testCopy : {false, true}) {
        // Declared before the rig, so the setting is in force while the rig is built, used and
        // destroyed.
        testenv::ScopedTestCopy copy(testCopy);
        MonitorRig r;
        setVolumes(r, {volume("Img", "/media/img", "loop3")});
        r.defaults.setString("SelfTestEjectPath", "/media/missing");
        r.m().ejects().runSelfTestIfRequested();
        // The self-test waits 4000 ms, so at 3999 ms the log must be empty whether or not the path
        // exists.
        r.sched.advance(3999);
        EXPECT_TRUE(r.log.isEmpty());
        r.sched.advance(1);
        // Outside the test copy the stored path has no effect at all, not even a log line.
        EXPECT_EQ(r.log, testCopy ? QStringList{"self-test: /media/missing not found"} : QStringList{});

        r.log.clear();
        r.defaults.setString("SelfTestEjectPath", "/media/img");
        // A second request on the same rig reads the setting again and is carried out, so the hook
        // is not limited to one use.
        r.m().ejects().runSelfTestIfRequested();
        r.sched.advance(4000);
        EXPECT_EQ(r.ej.ejected, testCopy ? QStringList{"loop3"} : QStringList{});
        EXPECT_EQ(r.log.value(0), testCopy ? QStringLiteral("self-test: ejecting /media/img") : QString());
    }
}
