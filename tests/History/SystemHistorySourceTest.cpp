/*
 * Samples the real machine and checks ranges rather than exact figures, because the readings
 * differ from one machine and run to the next.
 */
#include "SystemHistorySource.h"

#include <gtest/gtest.h>

// The machine's own readings reach the history fields.
TEST(SystemHistorySourceTest, ReadsThisMachine)
{
    SystemHistorySource source;
    // The second call's processor shares cover the time since this one.
    source.sampleMachine(); // baselines
    const auto m = source.sampleMachine();
    EXPECT_GE(m.cpuUser, 0);
    // The tolerance allows for rounding when two doubles are added.
    EXPECT_LE(m.cpuUser + m.cpuSystem, 100.0 + 1e-9);
    EXPECT_GT(m.memApp + m.memWired + m.memCompressed, 0u);
    ASSERT_TRUE(m.availablePercent);
    EXPECT_GE(*m.availablePercent, 0);
    EXPECT_LE(*m.availablePercent, 100);
    EXPECT_GT(m.disk.total, 0);
    EXPECT_GE(m.disk.available, 0);
    const auto counters = source.readCounters();
    ASSERT_TRUE(counters);
    EXPECT_TRUE(counters->count("lo")); // every Linux machine has a loopback
    EXPECT_EQ(source.counterSource(std::nullopt, *counters).label, NetworkSampler::kSumLabel);
}
