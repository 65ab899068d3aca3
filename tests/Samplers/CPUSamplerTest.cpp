#include "CPUSampler.h"
#include "CounterTree.h"
#include "Sysctl.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace {
// One cpuN line: user nice system idle iowait irq softirq steal.
struct Line {
    int cpu;
    std::array<std::uint64_t, 8> f;
};

std::string statText(const std::vector<Line>& lines)
{
    std::string s = "cpu  1 2 3 4 5 6 7 8 0 0\n";
    for (const Line& l : lines) {
        s += "cpu" + std::to_string(l.cpu);
        for (auto v : l.f)
            s += ' ' + std::to_string(v);
        s += " 0 0\n";
    }
    s += "intr 5 6 7\nctxt 1\nbtime 1767225600\n";
    return s;
}

std::vector<Line> idleMachine(int n, std::uint64_t base = 1000)
{
    std::vector<Line> v;
    for (int c = 0; c < n; ++c)
        v.push_back({c, {base, 0, base, base, 0, 0, 0, 0}});
    return v;
}

class CPUSamplerTest : public ::testing::Test {
protected:
    CounterTree tree{"cpu"};
    CPUSampler sampler{tree.root()};
    void set(const std::vector<Line>& lines) { tree.write("/proc/stat", statText(lines)); }
};
} // namespace

TEST_F(CPUSamplerTest, FirstCallSetsTheBaselineAndReportsZeros)
{
    // The fixture is an 8-processor /proc/stat as the kernel prints it.
    const CPUSample s = sampler.sample();
    ASSERT_EQ(s.cores.size(), 8u);
    for (const CoreLoad& c : s.cores)
        EXPECT_EQ(c, CoreLoad{});
    EXPECT_EQ(s.total, CoreLoad{});
}

TEST_F(CPUSamplerTest, LoadPerProcessorAndTickWeightedTotal)
{
    set({{0, {1000, 1000, 1000, 1000, 100, 100, 100, 100}}, {1, {500, 0, 500, 500, 0, 0, 0, 0}},
         {2, {7, 7, 7, 7, 7, 7, 7, 7}}});
    sampler.sample();
    // cpu0: user 60, nice 10, system 12 + irq 5 + softirq 3, idle 90 + iowait 6 + steal 4.
    // cpu1: 200 idle ticks only. cpu2: nothing moved.
    set({{0, {1060, 1010, 1012, 1090, 106, 105, 103, 104}}, {1, {500, 0, 500, 700, 0, 0, 0, 0}},
         {2, {7, 7, 7, 7, 7, 7, 7, 7}}});
    const CPUSample s = sampler.sample();
    ASSERT_EQ(s.cores.size(), 3u);
    EXPECT_NEAR(s.cores[0].user, 70.0 / 190 * 100, 1e-9);
    EXPECT_NEAR(s.cores[0].system, 20.0 / 190 * 100, 1e-9);
    EXPECT_EQ(s.cores[1], CoreLoad{});
    EXPECT_EQ(s.cores[2], CoreLoad{});
    EXPECT_NEAR(s.total.user, 70.0 / 390 * 100, 1e-9); // 17.948717…
    EXPECT_NEAR(s.total.system, 20.0 / 390 * 100, 1e-9);
}

TEST_F(CPUSamplerTest, CountersGoingBackwardsAddNothing)
{
    set({{0, {1000, 0, 1000, 1000, 500, 0, 0, 0}}, {1, {5000, 0, 100, 100, 0, 0, 0, 0}}});
    sampler.sample();
    // cpu0: iowait fell by 50 while idle rose by 100 (tickless accounting
    // moves time between them): 50 idle ticks, 100 user ticks.
    // cpu1: user went backwards (a counter reset); 100 system ticks only.
    set({{0, {1100, 0, 1000, 1100, 450, 0, 0, 0}}, {1, {10, 0, 200, 100, 0, 0, 0, 0}}});
    const CPUSample s = sampler.sample();
    ASSERT_EQ(s.cores.size(), 2u);
    EXPECT_NEAR(s.cores[0].user, 100.0 / 150 * 100, 1e-9);
    EXPECT_EQ(s.cores[1], (CoreLoad{0, 100}));
    EXPECT_LE(s.total.user + s.total.system, 100.0);
}

TEST_F(CPUSamplerTest, ChangedProcessorSetStartsAFreshBaseline)
{
    set(idleMachine(8));
    sampler.sample();
    set(idleMachine(10, 2000));
    CPUSample s = sampler.sample();
    EXPECT_EQ(s.cores, std::vector<CoreLoad>(10));
    EXPECT_EQ(s.total, CoreLoad{});

    auto next = idleMachine(10, 2000);
    next[3].f[0] += 100;
    next[3].f[3] += 100;
    set(next);
    s = sampler.sample();
    EXPECT_EQ(s.cores[3], (CoreLoad{50, 0}));

    // Same count, other processors: cpu3 went offline, cpu12 came online.
    auto swapped = next;
    swapped[3].cpu = 12;
    std::swap(swapped[3], swapped.back());
    set(swapped);
    s = sampler.sample();
    EXPECT_EQ(s.cores, std::vector<CoreLoad>(10));
}

TEST_F(CPUSamplerTest, UnreadableStatKeepsTheBaseline)
{
    set(idleMachine(2));
    sampler.sample();
    tree.write("/proc/stat", ""); // the kept descriptor reads nothing
    CPUSample s = sampler.sample();
    EXPECT_TRUE(s.cores.empty());
    EXPECT_EQ(s.total, CoreLoad{});

    tree.write("/proc/stat", "intr 1 2 3\n"); // readable, but no processors
    EXPECT_TRUE(sampler.sample().cores.empty());

    auto later = idleMachine(2);
    later[1].f[2] += 30;
    later[1].f[3] += 10;
    set(later);
    s = sampler.sample();
    ASSERT_EQ(s.cores.size(), 2u);
    EXPECT_EQ(s.cores[1], (CoreLoad{0, 75}));
}

TEST_F(CPUSamplerTest, OldKernelLinesWithFourFields)
{
    tree.write("/proc/stat", "cpu  1 1 1 1\ncpu0 10 10 10 10\ncpu1 0 0 0 0\nintr 0\n");
    sampler.sample();
    tree.write("/proc/stat", "cpu  1 1 1 1\ncpu0 20 20 20 20\ncpu1 0 0 0 0\nintr 0\n");
    const CPUSample s = sampler.sample();
    ASSERT_EQ(s.cores.size(), 2u);
    EXPECT_EQ(s.cores[0], (CoreLoad{50, 25}));
}

TEST(CPUSamplerParse, ManyProcessorsAcrossReadChunks)
{
    // Big machines print more than one read chunk of cpu lines before the
    // interrupt line; every line must be read whole wherever a chunk ends.
    CounterTree tree("cpu");
    for (int width : {1, 7, 13}) {
        std::vector<Line> lines;
        for (int c = 0; c < 300; ++c) {
            const std::uint64_t v = 1234567890123ULL + std::uint64_t(c) * std::uint64_t(width);
            lines.push_back({c, {v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6, v + 7}});
        }
        const std::string text = statText(lines) + "intr " + std::string(50000, '1') + "\n";
        tree.write("/proc/stat", text);
        std::vector<CPUSampler::Ticks> whole;
        ASSERT_TRUE(CPUSampler::parse(text, whole));
        ASSERT_EQ(whole.size(), 300u);

        CPUSampler s(tree.root());
        EXPECT_EQ(s.sample().cores.size(), 300u);
        for (auto& l : lines)
            l.f[0] += 3, l.f[3] += 1;
        tree.write("/proc/stat", statText(lines));
        const CPUSample r = s.sample();
        ASSERT_EQ(r.cores.size(), 300u);
        for (const CoreLoad& c : r.cores)
            ASSERT_EQ(c, (CoreLoad{75, 0}));
        EXPECT_EQ(whole[299].cpu, 299);
        EXPECT_EQ(whole[299].system, 3 * (1234567890123ULL + 299ULL * width) + 2 + 5 + 6);
    }
}

TEST(CPUSamplerParse, SamplersKeepNoCopyOfTheText)
{
    // The program runs a sampler for each of its readers; where the cpu
    // lines end within one read, none of them keeps the text between ticks.
    CounterTree tree("cpu");
    tree.write("/proc/stat", statText(idleMachine(8)) + "softirq " + std::string(6000, '1') + "\n");
    std::vector<std::unique_ptr<CPUSampler>> samplers;
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 8; ++i) {
        samplers.push_back(std::make_unique<CPUSampler>(tree.root()));
        samplers.back()->sample();
        ASSERT_EQ(samplers.back()->sample().cores.size(), 8u);
    }
    const std::size_t held = mallinfo2().uordblks - before;
    EXPECT_LT(held, 8u * 2048) << held << " bytes held by 8 samplers";
}

TEST(CPUSamplerReal, OneCorePerOnlineProcessor)
{
    CPUSampler sampler;
    const auto online = Sysctl::onlineCPUs();
    EXPECT_EQ(sampler.sample().cores.size(), online.size());
    volatile double x = 0;
    for (int i = 0; i < 2'000'000; ++i)
        x = x + i; // some ticks of our own between the two readings
    const CPUSample s = sampler.sample();
    EXPECT_EQ(s.cores.size(), online.size());
    for (const CoreLoad& c : s.cores) {
        EXPECT_GE(c.user, 0);
        EXPECT_GE(c.system, 0);
        EXPECT_LE(c.user + c.system, 100.0 + 1e-9);
    }
}
