/*
 * Checks how a thermal state is derived from a made-up /sys/class/thermal tree in a temporary
 * folder, which an FsRoot puts in place of the real root. zone() builds file contents in memory,
 * makeTree() writes them out, and Thermal::read or a ThermalZones object reads them back. The last
 * test keeps one ThermalZones over a changing tree and moves its VirtualClock by hand, so
 * relisting needs no real waiting. Temperatures are in thousandths of a degree Celsius, as sysfs
 * gives them.
 */
#include "ThermalState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Writes a /sys/class/thermal tree: each zone maps file name → content.
using Zone = std::map<std::string, std::string>;
// A zone's index in the vector becomes its folder number. The caller must keep dir alive while the
// returned root is read, since QTemporaryDir removes the tree when it is destroyed.
FsRoot makeTree(const QTemporaryDir& dir, const std::vector<Zone>& zones)
{
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const QString zdir = dir.path() + "/sys/class/thermal/thermal_zone" + QString::number(i);
        QDir().mkpath(zdir);
        for (const auto& [name, content] : zones[i]) {
            QFile f(zdir + "/" + QString::fromStdString(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write((content + "\n").c_str());
        }
    }
    // A cooling device beside the zones is not a zone.
    QDir().mkpath(dir.path() + "/sys/class/thermal/cooling_device0");
    return FsRoot(dir.path().toStdString());
}

Zone zone(const std::string& temp, std::initializer_list<std::pair<const char*, const char*>> trips)
{
    Zone z{{"temp", temp}};
    int i = 0;
    // Trips are numbered in the order given: a second trip {"critical", "105000"} becomes
    // trip_point_1_type and trip_point_1_temp.
    for (auto [type, t] : trips) {
        z["trip_point_" + std::to_string(i) + "_type"] = type;
        z["trip_point_" + std::to_string(i) + "_temp"] = t;
        ++i;
    }
    return z;
}

} // namespace

TEST(ThermalState, TripPointsReachedGiveTheWorstZoneState)
{
    struct Case {
        const char* what;
        std::vector<Zone> zones;
        ThermalState want;
    };
    // 90000 against a trip of 90000 shows that equal counts as reached; 96000 passes both passive
    // at 90000 and hot at 95000, and the more severe one decides.
    const std::vector<Case> cases = {
        {"below every trip", {zone("45000", {{"passive", "90000"}, {"critical", "105000"}})}, ThermalState::nominal},
        {"passive reached", {zone("90000", {{"passive", "90000"}, {"critical", "105000"}})}, ThermalState::fair},
        {"hot reached", {zone("96000", {{"passive", "90000"}, {"hot", "95000"}, {"critical", "105000"}})},
         ThermalState::serious},
        {"critical reached", {zone("105000", {{"critical", "105000"}})}, ThermalState::critical},
        {"active trips only spin fans", {zone("70000", {{"active", "50000"}})}, ThermalState::nominal},
        {"unset trip of 0 ignored", {zone("30000", {{"critical", "0"}})}, ThermalState::nominal},
        {"zone without temperature", {Zone{{"trip_point_0_type", "critical"}, {"trip_point_0_temp", "1000"}}},
         ThermalState::nominal},
        {"worst of two zones",
         {zone("40000", {{"critical", "100000"}}), zone("91000", {{"passive", "90000"}})},
         ThermalState::fair},
        {"no zones", {}, ThermalState::nominal},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        EXPECT_EQ(Thermal::read(makeTree(dir, c.zones)), c.want) << c.what;
    }
}

TEST(ThermalState, MissingThermalClassIsNominal)
{
    QTemporaryDir dir;
    EXPECT_EQ(Thermal::read(FsRoot(dir.path().toStdString())), ThermalState::nominal);
}

// Read again and again: a temperature that rises past a trip counts at the
// next read; a zone added counts from the next listing (every few seconds),
// one whose temperature stops reading is listed afresh at once.
TEST(ThermalState, ZonesReadAgainFollowTemperaturesAndNewZones)
{
    QTemporaryDir dir;
    const FsRoot root = makeTree(dir, {zone("45000", {{"passive", "90000"}})});
    VirtualClock clock;
    ThermalZones zones(root, clock);
    EXPECT_EQ(zones.read(), ThermalState::nominal);
    auto write = [&](const QString& rel, const char* text) {
        QDir().mkpath(QFileInfo(dir.path() + rel).path());
        QFile f(dir.path() + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)); // in place, as sysfs rewrites
        f.write(text);
    };
    write("/sys/class/thermal/thermal_zone0/temp", "91000\n");
    EXPECT_EQ(zones.read(), ThermalState::fair);

    write("/sys/class/thermal/thermal_zone1/temp", "120000\n");
    write("/sys/class/thermal/thermal_zone1/trip_point_0_type", "critical\n");
    write("/sys/class/thermal/thermal_zone1/trip_point_0_temp", "110000\n");
    // The constant is in nanoseconds, the clock moves in milliseconds. One millisecond short of
    // the interval, zone1 must still be unseen although its 120000 is over its critical trip of
    // 110000.
    clock.advanceMs(ThermalZones::kRelistNs / 1'000'000 - 1);
    EXPECT_EQ(zones.read(), ThermalState::fair) << "not listed yet";
    clock.advanceMs(1);
    EXPECT_EQ(zones.read(), ThermalState::critical);

    // zone1 goes: its kept file reads nothing, as sysfs answers.
    write("/sys/class/thermal/thermal_zone1/temp", "");
    QDir(dir.path() + "/sys/class/thermal/thermal_zone1").removeRecursively();
    // The clock has not moved since the last read, so the emptied file alone must bring the new
    // listing. zone0 still stands at 91000, over its passive 90000, hence fair and not nominal.
    EXPECT_EQ(zones.read(), ThermalState::fair);
    write("/sys/class/thermal/thermal_zone0/temp", "30000\n");
    EXPECT_EQ(zones.read(), ThermalState::nominal);
}
