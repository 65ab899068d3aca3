#include "CounterTree.h"
#include "Sysctl.h"

#include <gtest/gtest.h>

TEST(Sysctl, CpuLists)
{
    using V = std::vector<int>;
    EXPECT_EQ(Sysctl::parseCpuList("0-3,6,8-9\n"), V({0, 1, 2, 3, 6, 8, 9}));
    EXPECT_EQ(Sysctl::parseCpuList("5"), V({5}));
    EXPECT_EQ(Sysctl::parseCpuList("4-5,0-1"), V({0, 1, 4, 5}));
    EXPECT_EQ(Sysctl::parseCpuList(""), V());
    for (const char* bad : {"0-", "3-1", "a", "0,,1", "1-2x", "-1"})
        EXPECT_FALSE(Sysctl::parseCpuList(bad)) << bad;
}

TEST(Sysctl, NameTableOnFixtureTrees)
{
    const FsRoot hybrid(testenv::fixture("machine/intel-hybrid"));
    struct IntCase {
        const char* name;
        std::optional<std::int64_t> value;
    };
    const IntCase ints[] = {
        {"hw.logicalcpu", 11},   // cpu11 is offline
        {"hw.physicalcpu", 7},   // four two-thread cores, three single-thread ones online
        {"hw.nperflevels", 2},
        {"hw.perflevel0.logicalcpu", 8},
        {"hw.perflevel1.logicalcpu", 3},
        {"hw.perflevel2.logicalcpu", std::nullopt},
        {"hw.perflevelX.logicalcpu", std::nullopt},
        {"kern.memorystatus_level", 49}, // 8000000 of 16089276 kB
        {"kern.memorystatus_vm_pressure_level", 1},
        {"no.such.value", std::nullopt},
        {"hw.model", std::nullopt}, // a text, not a number
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(Sysctl::integer(c.name, hybrid), c.value) << c.name;

    struct StrCase {
        const char* name;
        std::optional<QString> value;
    };
    const StrCase strs[] = {
        {"hw.model", QStringLiteral("21AHCTO1WW")},
        {"machdep.cpu.brand_string", QStringLiteral("12th Gen Intel(R) Core(TM) i7-1260P")},
        {"kern.osversion", QStringLiteral("6.1.0-18-amd64")},
        {"hw.perflevel0.name", QStringLiteral("Performance")},
        {"hw.perflevel1.name", QStringLiteral("Efficiency")},
        {"hw.perflevel2.name", std::nullopt},
        {"no.such.value", std::nullopt},
    };
    for (const StrCase& c : strs)
        EXPECT_EQ(Sysctl::string(c.name, hybrid), c.value) << c.name;

    // ARM: levels from the scheduler's capacities, the model from the
    // device tree (its trailing NUL dropped), no "model name" in cpuinfo.
    const FsRoot arm(testenv::fixture("machine/arm-capacity"));
    EXPECT_EQ(Sysctl::string("hw.model", arm), QStringLiteral("Radxa ROCK 5B"));
    EXPECT_EQ(Sysctl::string("machdep.cpu.brand_string", arm), std::nullopt);
    EXPECT_EQ(Sysctl::integer("hw.nperflevels", arm), 2);
    EXPECT_EQ(Sysctl::integer("hw.physicalcpu", arm), 8); // core ids repeat per cluster

    // One kind of core: no levels at all; nothing readable: nothing, never 0.
    EXPECT_EQ(Sysctl::integer("hw.nperflevels", FsRoot(testenv::fixture("machine/uniform"))), std::nullopt);
    const FsRoot empty(testenv::fixture("machine/empty"));
    for (const char* name : {"hw.logicalcpu", "hw.physicalcpu", "hw.nperflevels", "kern.memorystatus_level",
                             "kern.memorystatus_vm_pressure_level"})
        EXPECT_EQ(Sysctl::integer(name, empty), std::nullopt) << name;
    for (const char* name : {"hw.model", "machdep.cpu.brand_string", "kern.osversion"})
        EXPECT_EQ(Sysctl::string(name, empty), std::nullopt) << name;
}

TEST(Sysctl, ArmLevelsWithAMiddleGroup)
{
    CounterTree tree("machine/arm-capacity");
    // One prime core above the big ones.
    tree.write("/sys/devices/system/cpu/cpu7/cpu_capacity", "1100\n");
    const auto levels = Sysctl::perfLevels(tree.root());
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].cpus, std::vector<int>({7}));
    EXPECT_EQ(levels[1].name, QStringLiteral("Mid"));
    EXPECT_EQ(levels[1].cpus, std::vector<int>({4, 5, 6}));
    EXPECT_EQ(levels[2].clusterType, QStringLiteral("E"));

    // A processor without a capacity leaves the grouping unknown.
    tree.remove("/sys/devices/system/cpu/cpu2/cpu_capacity");
    EXPECT_TRUE(Sysctl::perfLevels(tree.root()).empty());

    // Older kernels: no sibling lists, only package and core ids.
    for (int c = 0; c < 8; ++c)
        tree.remove("/sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/core_cpus_list");
    EXPECT_EQ(Sysctl::integer("hw.physicalcpu", tree.root()), 4);
}

TEST(Sysctl, RealMachineAnswers)
{
    const auto logical = Sysctl::integer("hw.logicalcpu");
    ASSERT_TRUE(logical);
    EXPECT_GE(*logical, 1);
    EXPECT_TRUE(Sysctl::string("kern.osversion"));
    EXPECT_TRUE(Sysctl::integer("kern.memorystatus_level"));
}
