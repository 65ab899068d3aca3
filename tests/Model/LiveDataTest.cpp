/*
 * Pins down the default contents of a reading and how appendHistories turns the current figures
 * into history points. The tests set fields by hand, append under a sequence number and look at
 * the newest or oldest points. System-wide series carry that number as an id, while the
 * per-processor series are plain numbers, one series for each entry in cores.
 */
#include "LiveData.h"

#include <gtest/gtest.h>

TEST(LiveData, EmptyReading)
{
    const LiveData d;
    EXPECT_TRUE(d.cores.empty());
    EXPECT_EQ(d.network.localHostName, QStringLiteral("—"));
    EXPECT_FALSE(d.network.interface.has_value());
    EXPECT_EQ(d.disk.volumeName, QStringLiteral("Root"));
    EXPECT_EQ(d.memory.pressureLevel, 1);
    EXPECT_FALSE(d.memory.availablePercent.has_value());
    EXPECT_FALSE(d.gpu.has_value());
    EXPECT_FALSE(d.temps.has_value());
    EXPECT_EQ(d.thermal, ThermalState::nominal);
    EXPECT_TRUE(d.cpuHistory.empty() && d.memoryHistory.empty() && d.gpuHistory.empty() && d.netHistory.empty() &&
                d.diskHistory.empty() && d.coreHistory.empty());
}

TEST(LiveData, HistoriesKeepTheLastSixtyTicks)
{
    LiveData d;
    d.cores = {CoreLoad{1, 1}, CoreLoad{2, 2}};
    // One append more than the limit: the point with id 1 falls out, leaving ids 2 to 61.
    for (int seq = 1; seq <= 61; ++seq)
        d.appendHistories(seq);
    for (const auto* series : {&d.cpuHistory, &d.memoryHistory, &d.gpuHistory, &d.netHistory, &d.diskHistory}) {
        ASSERT_EQ(series->size(), 60u);
        EXPECT_EQ(series->front().id, 2);
        EXPECT_EQ(series->back().id, 61);
    }
    ASSERT_EQ(d.coreHistory.size(), 2u);
    EXPECT_EQ(d.coreHistory[0].size(), 60u);
    EXPECT_EQ(d.coreHistory[1].size(), 60u);
}

TEST(LiveData, PointValues)
{
    LiveData d;
    d.cpu = {70, 45};
    d.cores = {CoreLoad{70, 45}, CoreLoad{10, 5}};
    d.memory.total = 0; // unknown total: percentages against 1 byte, not a division by zero
    d.memory.app = 1;
    d.memory.compressed = 1;
    d.network.downBytesPerSec = 1000;
    d.network.upBytesPerSec = 10;
    d.disk.readBytesPerSec = 5;
    d.disk.writeBytesPerSec = 6;
    d.appendHistories(1);
    EXPECT_EQ(d.cpuHistory.back(), (HistoryPoint{1, 70, 45})) << "the total is not capped";
    // App 1 plus compressed 1 over the substitute total of 1 byte gives 200 percent, so this
    // series is not capped either.
    EXPECT_EQ(d.memoryHistory.back(), (HistoryPoint{1, 200, 100}));
    EXPECT_EQ(d.gpuHistory.back(), (HistoryPoint{1, 0, 0})) << "no graphics reading";
    EXPECT_EQ(d.netHistory.back(), (HistoryPoint{1, 1000, 10}));
    EXPECT_EQ(d.diskHistory.back(), (HistoryPoint{1, 5, 6}));
    // 70 + 45 = 115 is cut to 100 here, while 10 + 5 = 15 passes through unchanged.
    EXPECT_EQ(d.coreHistory[0].back(), 100) << "a processor's user + system is capped at 100";
    EXPECT_EQ(d.coreHistory[1].back(), 15);

    // With a real total the parts are 25, 25 and 50 percent, which add up to the 100 expected
    // below.
    d.memory.total = 1ull << 40;
    d.memory.app = 1ull << 38;
    d.memory.wired = 1ull << 38;
    d.memory.compressed = 1ull << 39;
    // A graphics reading may exist without a renderer figure; the second value is then 0 until one
    // is set.
    d.gpu = GPUSnapshot{};
    d.gpu->deviceUtilization = 42;
    d.appendHistories(2);
    EXPECT_EQ(d.memoryHistory.back(), (HistoryPoint{2, 100, 50}));
    EXPECT_EQ(d.gpuHistory.back(), (HistoryPoint{2, 42, 0})) << "no renderer figure";
    d.gpu->rendererUtilization = 17;
    d.appendHistories(3);
    EXPECT_EQ(d.gpuHistory.back(), (HistoryPoint{3, 42, 17}));
}

TEST(LiveData, ChangedProcessorCountRestartsOnlyThePerProcessorHistories)
{
    LiveData d;
    d.cores = {CoreLoad{1, 0}, CoreLoad{2, 0}};
    for (int seq = 1; seq <= 5; ++seq)
        d.appendHistories(seq);
    d.cores = {CoreLoad{3, 0}, CoreLoad{4, 0}, CoreLoad{5, 0}};
    d.appendHistories(6);
    ASSERT_EQ(d.coreHistory.size(), 3u);
    // Every series restarts, including those of the two processors that were there before, so each
    // holds just its newest load: 3, 4 and 5.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(d.coreHistory[i], std::vector<double>{double(i + 3)});
    EXPECT_EQ(d.cpuHistory.size(), 6u);

    d.cores.clear(); // a sampler that gave no per-processor loads
    d.appendHistories(7);
    // No loads means no per-processor series at all, while the system-wide ones go on growing.
    EXPECT_TRUE(d.coreHistory.empty());
    EXPECT_EQ(d.cpuHistory.size(), 7u);
}
