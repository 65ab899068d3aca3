/*
 * Checks how memory figures and a pressure level are worked out from text files below a root
 * directory. Cases with a `CounterTree` change its files, hand its root to a sampler or to the
 * pressure rule, and compare bytes or levels; the rule is also tested alone on plain values. Two
 * things outlast a single sample: the total, fixed when the sampler is created, and the list of
 * zram devices, renewed after a period that a `VirtualClock` measures. One test reads the running
 * machine and checks bounds only.
 */
#include "CounterTree.h"
#include "MemoryPressure.h"
#include "MemorySampler.h"

#include <gtest/gtest.h>

namespace {
// The kernel's `kB` in `/proc/meminfo` means 1024 bytes, so expected values are written as the
// file's number times this.
constexpr std::uint64_t KiB = 1024;
}

TEST(MemorySampler, ReadsEveryPartOfATypicalMachine)
{
    CounterTree tree("memory/typical");
    MemorySampler sampler(tree.root());
    const MemorySnapshot s = sampler.sample();
    EXPECT_EQ(s.total, 16000000 * KiB);
    EXPECT_EQ(s.app, 5500000 * KiB);                           // AnonPages
    EXPECT_EQ(s.wired, (40000 + 300000 + 20000 + 60000) * KiB); // Unevictable, SUnreclaim, stacks, tables
    EXPECT_EQ(s.compressed, 30000 * KiB + 409600);              // zswap pool + zram0 mem_used_total
    EXPECT_EQ(s.cached, (2000000 + 1500000) * KiB);
    EXPECT_EQ(s.free, 2000000 * KiB);
    EXPECT_EQ(s.swapTotal, 8000000 * KiB);
    EXPECT_EQ(s.swapUsed, 1000000 * KiB);
    EXPECT_EQ(s.availablePercent, 37); // 6 of 16 GB, rounded down
    EXPECT_EQ(s.pressureLevel, 1);
    EXPECT_EQ(s.used(), s.app + s.wired + s.compressed);

    // No history: a second reading of changed files is independent, and
    // the total stays what it was at creation.
    tree.write("/proc/meminfo", "MemTotal: 32000000 kB\nMemFree: 1000 kB\nAnonPages: 10 kB\n");
    // zram0 is removed: its kept mm_stat reads nothing, as sysfs answers.
    tree.write("/sys/block/zram0/mm_stat", "");
    // The file is emptied before its directory goes because a descriptor kept open on an ordinary
    // file still reads the old bytes after removal. Without that step the zram share would seem to
    // live on.
    tree.remove("/sys/block/zram0");
    const MemorySnapshot t = sampler.sample();
    // `MemTotal` now says 32000000 kB and is not taken up, while the other figures follow the new
    // file.
    EXPECT_EQ(t.total, 16000000 * KiB);
    EXPECT_EQ(t.app, 10 * KiB);
    // Both parts are gone: the new file has no `Zswap` line, and the device reads empty.
    EXPECT_EQ(t.compressed, 0u);
    EXPECT_EQ(t.swapTotal, 0u); // no swap lines: no swap, the rest reads normally
    EXPECT_EQ(t.free, 1000 * KiB);
    EXPECT_FALSE(t.availablePercent); // no MemAvailable
    EXPECT_EQ(t.pressureLevel, 1);    // stall figures alone: normal
}

TEST(MemorySampler, UsedNeverExceedsTotal)
{
    // Locked anonymous memory counts both as anonymous and as unevictable.
    CounterTree tree("memory/typical");
    tree.write("/proc/meminfo",
               "MemTotal: 1000 kB\nMemFree: 0 kB\nMemAvailable: 0 kB\nAnonPages: 900 kB\nUnevictable: 300 kB\n"
               "Zswap: 50 kB\n");
    // The parts claim the total in turn. Anonymous memory takes 900 of 1000, which leaves 100 of
    // the 300 unevictable, and nothing of the 50 compressed.
    const MemorySnapshot s = MemorySampler(tree.root()).sample();
    EXPECT_EQ(s.app, 900 * KiB);
    EXPECT_EQ(s.wired, 100 * KiB);
    EXPECT_EQ(s.compressed, 0u);
    EXPECT_EQ(s.used(), s.total);
}

TEST(MemorySampler, NothingReadableGivesZerosAndNormalPressure)
{
    CounterTree tree("machine/empty");
    const MemorySnapshot s = MemorySampler(tree.root()).sample();
    // Equality with a default snapshot covers every compared field, and it means that the default
    // pressure level is 1, not 0.
    EXPECT_EQ(s, MemorySnapshot{});
    EXPECT_EQ(s.pressureLevel, 1);
}

TEST(MemoryPressure, LevelFromAvailableMemoryAndStalls)
{
    auto info = [](std::uint64_t availKb) {
        MemInfo m;
        // With a total of 100000 KiB, a thousand KiB is one percent: 14999 is 14.999 percent and
        // shows as 14.
        m.memTotal = 100000 * KiB;
        m.memAvailable = availKb * KiB;
        return m;
    };
    struct Case {
        std::optional<MemInfo> info;
        std::optional<MemoryStall> stall;
        // Levels are 1, 2 and 4. The value is empty only if neither memory nor stalls give
        // anything to judge by.
        std::optional<int> level;
        std::optional<int> percent;
    };
    // The first rows sit on both sides of each limit: 15 percent is still level 1 and 5 percent
    // still level 2, with the step just below. A stall can raise the level by itself, as 10.0 does
    // with half the memory available. Twice the total available is held at 100 percent.
    const Case cases[] = {
        {info(50000), MemoryStall{0, 0}, 1, 50},
        {info(15000), MemoryStall{0, 0}, 1, 15},
        {info(14999), MemoryStall{0, 0}, 2, 14},
        {info(5000), MemoryStall{0, 0}, 2, 5},
        {info(4999), MemoryStall{0, 0}, 4, 4},
        {info(50000), MemoryStall{10.0, 0}, 2, 50},
        {info(50000), MemoryStall{9.99, 9.99}, 1, 50},
        {info(50000), MemoryStall{30.0, 10.0}, 4, 50},
        {info(50000), std::nullopt, 1, 50},       // no stall figures: the percentage alone
        {info(3000), std::nullopt, 4, 3},
        {std::nullopt, MemoryStall{12, 0}, 2, std::nullopt}, // stalls alone
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {MemInfo{}, std::nullopt, std::nullopt, std::nullopt},  // no MemTotal / MemAvailable
        {info(200000), std::nullopt, 1, 100},                   // more available than total
    };
    for (const Case& c : cases) {
        const MemoryPressure p = MemoryPressure::evaluate(c.info, c.stall);
        // The message prints the available KiB to identify the row, and checks both optionals
        // before it reads them.
        EXPECT_EQ(p.level, c.level) << (c.info && c.info->memAvailable ? *c.info->memAvailable / KiB : 0);
        EXPECT_EQ(p.availablePercent, c.percent);
    }
}

TEST(MemoryPressure, ParsesTheStallFile)
{
    auto s = MemoryStall::parse("some avg10=12.50 avg60=1.00 avg300=0.00 total=9\n"
                                "full avg10=3.25 avg60=0.00 avg300=0.00 total=1\n");
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->someAvg10, 12.5);
    EXPECT_DOUBLE_EQ(s->fullAvg10, 3.25);
    EXPECT_FALSE(MemoryStall::parse("garbage\n"));
    // `nan` is a spelling that number parsers may accept, and it compares false with any limit, so
    // it has to end as no reading.
    EXPECT_FALSE(MemoryStall::parse("some avg10=nan total=1\n"));

    CounterTree tree("memory/typical");
    tree.write("/proc/pressure/memory", "some avg10=20.00 avg60=0 avg300=0 total=0\nfull avg10=11.00 avg60=0 avg300=0 total=0\n");
    // Available memory is still 37 percent in this tree, which alone would be level 1, so the 4
    // comes from the stalls.
    EXPECT_EQ(MemoryPressure::read(tree.root()).level, 4);
    EXPECT_EQ(MemorySampler(tree.root()).sample().pressureLevel, 4);
}

TEST(MemorySampler, RealMachine)
{
    // Built on the real root, where exact figures are unknown; only relations that hold on any
    // working machine are checked.
    MemorySampler sampler;
    const MemorySnapshot s = sampler.sample();
    EXPECT_GT(s.total, 0u);
    EXPECT_GT(s.app, 0u);
    EXPECT_LE(s.used(), s.total);
    EXPECT_LE(s.free, s.total);
    EXPECT_TRUE(s.availablePercent);
    EXPECT_TRUE(s.pressureLevel == 1 || s.pressureLevel == 2 || s.pressureLevel == 4);
}

// zram devices are listed every few seconds: one added counts from the
// first listing after it.
TEST(MemorySampler, ZramDevicesAddedCountFromTheNextListing)
{
    CounterTree tree("memory/typical");
    VirtualClock clock;
    MemorySampler sampler(tree.root(), clock);
    const std::uint64_t before = sampler.sample().compressed;
    // The third column, 1000, is the memory the device really takes. The first two are the data
    // before and after compression and must not be added.
    tree.write("/sys/block/zram1/mm_stat", "8192 4096 1000 0 4096 0 0 0\n");
    clock.advanceMs(MemorySampler::kRelistNs / 1'000'000 - 1);
    EXPECT_EQ(sampler.sample().compressed, before);
    // At exactly the full period the list is renewed, so the limit is inclusive, and one
    // millisecond less is too early.
    clock.advanceMs(1);
    EXPECT_EQ(sampler.sample().compressed, before + 1000);
}
