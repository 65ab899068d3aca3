/*
 * Checks the simulation file that can stand in for measured values and fake a drive removal in a
 * test copy. The tests write JSON to the build's support folder, move the engine's clock, and
 * compare the posted alerts, the log and what is left of the file. Measured values are read and
 * stay in the file, but a removal is an event: it is deleted from the file when taken. Outside a
 * test copy both the file and the time scale have no effect.
 */
#include "AlertSimulator.h"
#include "EngineHarness.h"
#include "FileSizeLimit.h"
#include "Paths.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
void writeSim(const QByteArray& json)
{
    const QString path = Paths::appSupportForBuild() + "/alerts-sim.json";
    // A fresh temporary home has no such folder yet, and opening a file for writing does not
    // create one.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
}
QJsonObject readSim()
{
    QFile f(Paths::appSupportForBuild() + "/alerts-sim.json");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    // Unreadable JSON gives an empty object here, so a comparison of two results needs a check
    // that they are not empty.
    return QJsonDocument::fromJson(f.readAll()).object();
}
} // namespace

TEST(AlertSimulation, OrdinaryBuildIgnoresFileAndScale)
{
    testenv::TempHome home;
    // The release identity: the same folder name would be "Velmaris".
    writeSim(R"({"diskFreeGB": 1, "cpu": 99, "removeDrive": "X"})");
    EngineHarness h;
    h.setNumber("AlertsTimeScale", 60);
    EXPECT_EQ(AlertConfig::timeScale(h.defaults), 1);
    EXPECT_FALSE(AlertSimulator::url());
    h.setBool("alert.highCPU", true);
    h.reconfigure();
    // Two minutes with a 99 % value in the file and the CPU rule on: an alert here would mean that
    // the file was read.
    h.advanceSeconds(120);
    EXPECT_TRUE(h.posted.empty());
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_TRUE(readSim().contains("removeDrive"));
}

TEST(AlertSimulation, TimeScaleInATestCopy)
{
    testenv::ScopedTestCopy copy;
    struct Case {
        std::optional<double> stored;
        double scale;
    };
    // A missing value and one below 1 both give 1, so the setting can speed the rules up but not
    // slow them down.
    for (Case c : {Case{std::nullopt, 1}, Case{0.5, 1}, Case{1, 1}, Case{60, 60}}) {
        EngineHarness h;
        if (c.stored)
            h.setNumber("AlertsTimeScale", *c.stored);
        EXPECT_EQ(AlertConfig::timeScale(h.defaults), c.scale);
    }
}

TEST(AlertSimulation, SimulatedValuesDriveTheRules)
{
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    writeSim(R"({"diskFreeGB": 1, "cpu": 99, "volumeFreeGB": {"Backup": 2}, "note": "kept"})");
    EngineHarness h;
    h.setNumber("AlertsTimeScale", 60);
    h.setBool("alert.lowDisk.external", true);
    // The file names Backup alone, so Photos keeps the harness's own value and raises no alert.
    h.volumes = {{"U1", "Backup", 800'000'000'000}, {"U2", "Photos", 800'000'000'000}};
    h.reconfigure(); // highCPU is off: the "cpu" value has nothing to replace
    h.advanceSeconds(7);
    // Scale 60: a 1 s hold, so each alert comes at the second low evaluation.
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_EQ(h.posted[0].title, "Startup disk almost full");
    EXPECT_TRUE(h.posted[0].body.startsWith("Only 1 GB free on Data "));
    EXPECT_EQ(h.posted[1].identifier, "lowDisk:U1");
    EXPECT_TRUE(h.posted[1].body.startsWith("Only 2 GB free on \u201CBackup\u201D"));
    EXPECT_EQ(h.countKind(AlertKind::highCPU), 0);
    EXPECT_EQ(h.log.first(), "trace: watched volumes: [Backup, Photos]");

    // With highCPU on, the 5 s window is always full: the alert comes at
    // the first evaluation.
    h.setBool("alert.highCPU", true);
    h.reconfigure();
    h.advanceSeconds(5);
    ASSERT_EQ(h.countKind(AlertKind::highCPU), 1);
    // The rule's 5 minutes are 300 s, which at scale 60 pass in 5 s; the text still names the
    // unscaled time.
    EXPECT_TRUE(h.posted.back().body.startsWith("CPU has averaged 99% for the last 5 minutes"));
    // The engine was configured twice with the same volumes, and the list is traced once.
    EXPECT_EQ(h.log.count("trace: watched volumes: [Backup, Photos]"), 1);
}

TEST(AlertSimulation, SimulatedRemovalIsTakenOnce)
{
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    writeSim(R"({"removeDrive": "Test Disk", "pressure": 1})");
    EngineHarness h;
    h.only(AlertKind::driveRemoved);
    h.reconfigure();
    h.advanceSeconds(20); // no timer rule on: no evaluation takes it
    EXPECT_TRUE(readSim().contains("removeDrive"));

    h.setBool("alert.memoryPressure", true);
    h.reconfigure();
    h.advanceSeconds(2);
    // The memory rule has a timer, and its first evaluation takes the removal. The pressure value
    // stays, as it describes a state and not an event.
    EXPECT_EQ(readSim(), QJsonObject({{"pressure", 1}}));
    EXPECT_TRUE(h.log.contains("driveRemoved detected: Test Disk (Simulated Drive) was still mounted when it "
                               "disappeared"));
    // A removal is held for 2 s so that others from the same device can join, hence the second
    // wait before the alert is counted.
    h.advanceSeconds(2);
    ASSERT_EQ(h.countKind(AlertKind::driveRemoved), 1);
    EXPECT_TRUE(h.posted[0].body.startsWith("\u201CTest Disk\u201D was disconnected"));
    EXPECT_TRUE(h.posted[0].identifier->startsWith("driveRemoved-Simulated Drive-"));
    h.advanceSeconds(30);
    EXPECT_EQ(h.countKind(AlertKind::driveRemoved), 1);
}

TEST(AlertSimulation, BadFileChangesNothing)
{
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    // JSON cut off in the middle, an array where an object is needed, and values of the wrong
    // kind: a number as a string, a fraction for a whole level, and a size far beyond 64 bits.
    for (const char* json : {"{\"cpu\": ", "[1, 2]", R"({"cpu": "99", "pressure": 4.5, "diskFreeGB": 1e300})"}) {
        SCOPED_TRACE(json);
        writeSim(json);
        std::optional<double> cpu = 12;
        std::optional<int> pressure = 1;
        std::optional<std::int64_t> free = 5;
        EXPECT_FALSE(AlertSimulator::apply(cpu, pressure, free));
        EXPECT_EQ(cpu, 12);
        EXPECT_EQ(pressure, 1);
        EXPECT_EQ(free, 5);
    }
    // One bad entry discards the whole map, including the valid "A", and a removal whose name is
    // not a string is not taken.
    writeSim(R"({"volumeFreeGB": {"A": 1, "B": "x"}, "removeDrive": 7})");
    EXPECT_TRUE(AlertSimulator::volumeOverrides().isEmpty());
    EXPECT_FALSE(AlertSimulator::takeRemoval());
}

// The file cannot be rewritten without the removal (here a write cut off by
// the file size limit): it stays whole, and the removal is not reported, or
// it would come again at every evaluation.
TEST(AlertSimulation, RemovalThatCannotBeTakenKeepsTheFile)
{
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    // The long note keeps the file above the 64 byte limit even without the removal, so rewriting
    // it is bound to fail.
    const QByteArray json = R"({"removeDrive": "Test Disk", "device": "disk9", "note": ")" + QByteArray(400, 'n') + "\"}";
    writeSim(json);
    const QJsonObject before = readSim();
    // Without this, two failed reads would compare as equal empty objects further down.
    ASSERT_FALSE(before.isEmpty());
    testenv::CapturedMessages messages;
    {
        // The limit ends with this block, so the second attempt below can write again.
        FileSizeLimit limit(64);
        EXPECT_FALSE(AlertSimulator::takeRemoval());
    }
    EXPECT_EQ(readSim(), before);
    EXPECT_EQ(messages.containing("file too large").size(), 1) << messages.lines().join('\n').toStdString();

    const auto taken = AlertSimulator::takeRemoval();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->first, "Test Disk");
    EXPECT_EQ(taken->second, "disk9");
    // The device goes together with the removal, and keys the simulator does not use are kept.
    EXPECT_EQ(readSim(), QJsonObject({{"note", QString(400, 'n')}}));
}
