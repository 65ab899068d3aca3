#include "ChildProcess.h"
#include "DescriptorLimit.h"
#include "ProcFixture.h"
#include "ProcessIdentity.h"
#include "ProcessSampler.h"
#include "TestEnv.h"

#include <QFile>
#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace {

const std::uint64_t kPage = std::uint64_t(::sysconf(_SC_PAGESIZE));
const std::uint64_t kHz = std::uint64_t(::sysconf(_SC_CLK_TCK));

const ProcSample* find(const std::vector<ProcSample>& v, int pid)
{
    for (const auto& s : v)
        if (s.id == pid)
            return &s;
    return nullptr;
}

} // namespace

TEST(ProcessDisplayName, BundleAndPlainPaths)
{
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/Applications/Mail Reader.app/Contents/MacOS/Mail Reader", "Mail Reader"},
        {"/Applications/Studio.app/Contents/MacOS/Studio Helper", "Studio Helper"},
        {"/Applications/Studio.app/Contents/MacOS/launcher", "Studio \u00B7 launcher"},
        {"/Applications/Studio.app/Contents/Frameworks/Studio Helper.app/Contents/MacOS/Studio Helper",
         "Studio Helper"},
        {"/usr/libexec/somed", "somed"},
        {"/usr/bin/python3.11", "python3.11"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(processDisplayName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

TEST(ProcStatParse, CommandNamesWithParenthesesAndSpaces)
{
    ProcStat st;
    ASSERT_TRUE(parseProcStat("42 (a) b) (c) R 7 1 1 0 -1 0 0 0 0 0 11 12 0 0 20 0 1 0 999 1 2\n", st));
    EXPECT_EQ(st.state, 'R');
    EXPECT_EQ(st.ppid, 7);
    EXPECT_EQ(st.utime, 11u);
    EXPECT_EQ(st.stime, 12u);
    EXPECT_EQ(st.startTicks, 999u);
    EXPECT_FALSE(parseProcStat("42 (short) R 7 1", st));
    EXPECT_FALSE(parseProcStat("", st));
}

// The static fixture: name fallbacks, unreadable entries, pid 0, ties.
TEST(ProcessSampler, FixtureCensusNamesAndCounts)
{
    VirtualClock clock;
    const FsRoot root(testenv::fixture("proc-sampler"));
    ProcessSampler sampler(root, clock, 120);
    const ProcessSnapshot snap = sampler.sample(100);

    // 1, 120, 130, 150, 160, 170, 180 read; 140 has no stat; 0 and "self" are skipped.
    EXPECT_EQ(snap.readable, 7);
    EXPECT_EQ(snap.unreadable, 1);
    EXPECT_EQ(snap.topCPU.size(), 7u);
    EXPECT_EQ(find(snap.topCPU, 0), nullptr);
    for (const auto& s : snap.topCPU)
        EXPECT_EQ(s.cpu, 0.0) << "first call has no baseline";

    const struct {
        int pid;
        const char* name;
        const char* path;
    } names[] = {
        {1, "systemd", "/usr/lib/systemd/systemd"},
        {120, "mail-reader", "/usr/bin/mail-reader"},
        {130, "kworker/0:1", ""},          // no exe: the command name
        {150, "(odd) name) x", ""},
        {160, "pid 160", ""},              // neither exe nor comm
        {170, "tie-a", "/opt/Tie A/tie-a"}, // " (deleted)" stripped
    };
    for (const auto& n : names) {
        const ProcSample* s = find(snap.topCPU, n.pid);
        ASSERT_NE(s, nullptr) << n.pid;
        EXPECT_EQ(s->name, QString::fromUtf8(n.name)) << n.pid;
        EXPECT_EQ(s->path, QString::fromUtf8(n.path)) << n.pid;
    }
    EXPECT_EQ(snap.selfMemory, 200 * kPage);
    EXPECT_EQ(snap.topMemory.front().id, 120);
    EXPECT_EQ(snap.topMemory.front().memory, 200 * kPage);
    EXPECT_EQ(find(snap.topMemory, 160)->memory, 0u) << "shared above resident clamps to 0";

    // Ties keep the listing order of /proc, in both lists independently.
    std::vector<pid_t> listed;
    ProcReader(root).listPids(listed);
    auto pos = [&](const std::vector<ProcSample>& v, int pid) {
        return std::find_if(v.begin(), v.end(), [&](const ProcSample& s) { return s.id == pid; }) - v.begin();
    };
    auto listedPos = [&](int pid) { return std::find(listed.begin(), listed.end(), pid) - listed.begin(); };
    EXPECT_EQ(pos(snap.topMemory, 170) < pos(snap.topMemory, 180), listedPos(170) < listedPos(180));
    std::vector<int> cpuOrder;
    for (const auto& s : snap.topCPU)
        cpuOrder.push_back(s.id);
    std::vector<int> expected;
    for (pid_t p : listed)
        if (p > 0 && p != 140)
            expected.push_back(p);
    EXPECT_EQ(cpuOrder, expected);

    const ProcessSnapshot none = sampler.sample(0);
    EXPECT_TRUE(none.topCPU.empty());
    EXPECT_TRUE(none.topMemory.empty());
    EXPECT_EQ(none.readable, 7);
    EXPECT_EQ(sampler.sample(2).topCPU.size(), 2u);
}

TEST(ProcessSampler, MissingProcGivesEmptySnapshotAndKeepsState)
{
    VirtualClock clock;
    ProcTree tree;
    tree.write(500, {.utime = 0});
    ProcessSampler sampler(FsRoot(tree.root()), clock, 500);
    sampler.sample(5);
    const auto baseline = sampler.previousTime();

    ProcessSampler broken(FsRoot(tree.root() + "/nowhere"), clock);
    EXPECT_EQ(broken.sample(5), ProcessSnapshot{});
    EXPECT_EQ(broken.previousTime(), 0u);

    // Measures across a gap: the failed call leaves the baseline alone.
    const std::string proc = tree.root() + "/proc";
    ASSERT_EQ(::rename(proc.c_str(), (proc + ".off").c_str()), 0);
    clock.advanceMs(1000);
    EXPECT_EQ(sampler.sample(5), ProcessSnapshot{});
    EXPECT_EQ(sampler.previousTime(), baseline);
    ASSERT_EQ(::rename((proc + ".off").c_str(), proc.c_str()), 0);
    tree.write(500, {.utime = kHz / 2});
    clock.advanceMs(1000);
    EXPECT_NEAR(sampler.sample(5).selfCPU, 25.0, 1e-6) << "half a second over two seconds";
}

// CPU between calls: two processors' worth, a counter that went backwards,
// and a pid reused by a new process that must not be measured against the
// old one's counters or keep its name.
TEST(ProcessSampler, CpuRatesAcrossCallsAndPidReuse)
{
    VirtualClock clock;
    ProcTree tree;
    tree.write(10, {.comm = "busy", .utime = 100, .exe = "/usr/bin/busy"});
    tree.write(11, {.comm = "drop", .utime = 500});
    tree.write(12, {.comm = "old", .utime = 100, .start = 1000, .exe = "/usr/bin/old"});
    ProcessSampler sampler(FsRoot(tree.root()), clock, 10);
    sampler.sample(5);

    clock.advanceMs(1000);
    tree.write(10, {.comm = "busy", .utime = 100 + kHz, .stime = kHz, .exe = "/usr/bin/busy"});
    tree.write(11, {.comm = "drop", .utime = 400});
    tree.write(12, {.comm = "new", .utime = 100 + 5 * kHz, .start = 2000, .exe = "/usr/bin/new"});
    const ProcessSnapshot snap = sampler.sample(5);

    EXPECT_NEAR(find(snap.topCPU, 10)->cpu, 200.0, 1e-6);
    EXPECT_NEAR(snap.selfCPU, 200.0, 1e-6);
    EXPECT_EQ(find(snap.topCPU, 11)->cpu, 0.0) << "counter went backwards";
    const ProcSample* reused = find(snap.topCPU, 12);
    EXPECT_EQ(reused->cpu, 0.0) << "new process behind a reused pid has no baseline";
    EXPECT_EQ(reused->name, QStringLiteral("new"));
    EXPECT_EQ(reused->path, QStringLiteral("/usr/bin/new"));
    EXPECT_EQ(snap.topCPU.front().id, 10);

    // The next call measures the new process against its own first reading.
    clock.advanceMs(500);
    tree.write(12, {.comm = "new", .utime = 100 + 5 * kHz + kHz / 2, .start = 2000, .exe = "/usr/bin/new"});
    EXPECT_NEAR(find(sampler.sample(5).topCPU, 12)->cpu, 100.0, 1e-6);
}

// A process that could not be read in one call has no baseline in the next
// (the one from two calls ago would spread its time over the wrong span).
TEST(ProcessSampler, AProcessMissedOnceStartsItsRateAfresh)
{
    VirtualClock clock;
    ProcTree tree;
    tree.write(10, {.comm = "gap", .utime = 100});
    tree.write(11, {.comm = "steady", .utime = 100});
    ProcessSampler sampler(FsRoot(tree.root()), clock, 11);
    sampler.sample(5);
    clock.advanceMs(1000);
    tree.writeFile(10, "stat", "garbled\n"); // unreadable for one call
    tree.write(11, {.comm = "steady", .utime = 100 + kHz});
    const ProcessSnapshot missed = sampler.sample(5);
    EXPECT_EQ(missed.unreadable, 1);
    EXPECT_EQ(sampler.previous().size(), 1u);
    clock.advanceMs(1000);
    tree.write(10, {.comm = "gap", .utime = 100 + 3 * kHz});
    tree.write(11, {.comm = "steady", .utime = 100 + 2 * kHz});
    const ProcessSnapshot back = sampler.sample(5);
    EXPECT_EQ(find(back.topCPU, 10)->cpu, 0.0);
    EXPECT_EQ(find(back.topCPU, 10)->name, QStringLiteral("gap"));
    EXPECT_NEAR(find(back.topCPU, 11)->cpu, 100.0, 1e-6);
    clock.advanceMs(1000);
    tree.write(10, {.comm = "gap", .utime = 100 + 4 * kHz});
    EXPECT_NEAR(find(sampler.sample(5).topCPU, 10)->cpu, 100.0, 1e-6);
}

// Forgetting gives back the names, baselines and descriptors; the census
// after it is a first one (no rates yet) with every name read again.
TEST(ProcessSampler, ForgetStartsAfresh)
{
    VirtualClock clock;
    ProcTree tree;
    tree.write(10, {.comm = "busy", .utime = 100, .exe = "/usr/bin/busy"});
    tree.write(11, {.comm = "idle", .utime = 5});
    ProcessSampler sampler(FsRoot(tree.root()), clock, 10);
    sampler.sample(5);
    ASSERT_EQ(sampler.names().size(), 2u);
    ASSERT_GT(sampler.openProcessCount(), 0u);

    sampler.forget();
    EXPECT_TRUE(sampler.names().empty());
    EXPECT_TRUE(sampler.previous().empty());
    EXPECT_EQ(sampler.openProcessCount(), 0u);

    clock.advanceMs(1000);
    tree.write(10, {.comm = "busy", .utime = 100 + kHz, .exe = "/usr/bin/renamed"});
    const ProcessSnapshot first = sampler.sample(5);
    EXPECT_EQ(first.readable, 2);
    EXPECT_EQ(find(first.topCPU, 10)->cpu, 0.0) << "no baseline survives";
    EXPECT_EQ(find(first.topCPU, 10)->path, QStringLiteral("/usr/bin/renamed"));
    clock.advanceMs(1000);
    tree.write(10, {.comm = "busy", .utime = 100 + 2 * kHz, .exe = "/usr/bin/renamed"});
    EXPECT_NEAR(find(sampler.sample(5).topCPU, 10)->cpu, 100.0, 1e-6);
}

TEST(ProcessSampler, NameCachePrunedOnlyBeyondTwiceTheLiveCount)
{
    const struct {
        int cached, live;
        std::size_t after;
    } cases[] = {{300, 120, 120}, {200, 120, 200}};
    for (const auto& c : cases) {
        VirtualClock clock;
        ProcTree tree;
        for (int pid = 2; pid < 2 + c.cached; ++pid)
            tree.write(pid, {});
        ProcessSampler sampler(FsRoot(tree.root()), clock, 2);
        sampler.sample(5);
        ASSERT_EQ(sampler.names().size(), std::size_t(c.cached));
        for (int pid = 2 + c.live; pid < 2 + c.cached; ++pid)
            tree.remove(pid);
        EXPECT_EQ(sampler.sample(5).readable, c.live);
        EXPECT_EQ(sampler.names().size(), c.after) << c.cached << " cached, " << c.live << " live";
        EXPECT_EQ(sampler.previous().size(), std::size_t(c.live));
    }
}

// /proc is listed again only when many pids were handed out since the last
// call: a few new ones are looked up by number, threads among them left out.
// A process that appears without its pid being handed out, as only a
// fixture can show, is missed until a listing (at least every eighth call);
// one that ends drops out at once and is never counted as unreadable.
// Without loadavg, or where /proc/self is another process (another pid
// namespace), every call lists.
TEST(ProcessSampler, ListsProcOnlyWhenManyPidsWereHandedOut)
{
    auto loadavg = [](const ProcTree& t, int last) {
        QFile f(QString::fromStdString(t.root() + "/proc/loadavg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("0.10 0.20 0.30 1/90 ") + QByteArray::number(last) + "\n");
    };
    auto pids = [](const ProcessSnapshot& s) {
        std::vector<pid_t> out;
        for (const ProcSample& p : s.topCPU)
            out.push_back(p.id);
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<pid_t>;
    const struct {
        bool loadavg;
        int self;
        bool keepsList;
    } cases[] = {{true, 2, true}, {false, 2, false}, {true, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "loadavg " << c.loadavg << " self " << c.self);
        VirtualClock clock;
        ProcTree tree;
        for (int pid : {2, 3, 4})
            tree.write(pid, {.comm = "p"});
        ASSERT_EQ(::symlink(std::to_string(c.self).c_str(), (tree.root() + "/proc/self").c_str()), 0);
        if (c.loadavg)
            loadavg(tree, 4);
        ProcessSampler sampler(FsRoot(tree.root()), clock, 2);
        EXPECT_EQ(pids(sampler.sample(10)), (V{2, 3, 4}));

        // Not handed out, as far as loadavg tells.
        tree.write(50, {.comm = "p"});
        // An ended process: what was opened on it reads nothing, and its
        // entry is gone.
        auto end = [&](pid_t pid) {
            for (const char* leaf : {"stat", "statm", "schedstat"})
                tree.writeFile(pid, leaf, "");
            tree.remove(pid);
        };
        end(3);
        const ProcessSnapshot kept = sampler.sample(10);
        EXPECT_EQ(pids(kept), (c.keepsList ? V{2, 4} : V{2, 4, 50}));
        EXPECT_EQ(kept.unreadable, 0) << "an ended process is not unreadable";

        // Handed out: a process, a thread of process 2, a pid already gone.
        tree.write(5, {.comm = "p"});
        if (c.keepsList) // a listing would show the fixture's thread
            tree.write(6, {.comm = "p", .tgid = 2});
        if (c.loadavg)
            loadavg(tree, 7);
        EXPECT_EQ(pids(sampler.sample(10)), (c.keepsList ? V{2, 4, 5} : V{2, 4, 5, 50}))
            << "the new process is looked up, the thread is not a process";
        tree.remove(6); // nor would a later listing

        // Too many handed out, or wrapped around: listed.
        for (int last : {400, 3}) {
            tree.write(60, {.comm = "p"});
            if (c.loadavg)
                loadavg(tree, last);
            EXPECT_EQ(pids(sampler.sample(10)), (V{2, 4, 5, 50, 60})) << "last pid " << last;
            end(60);
            EXPECT_EQ(pids(sampler.sample(10)), (V{2, 4, 5, 50})) << "last pid " << last;
        }
        tree.write(70, {.comm = "p"});
        V seen;
        for (int i = 0; i < 8; ++i)
            seen = pids(sampler.sample(10));
        EXPECT_EQ(seen, (V{2, 4, 5, 50, 70})) << "listed again within eight calls";
    }
}

// Beyond the descriptor budget processes are read by opening their files,
// with the same results; descriptors of vanished processes are closed.
TEST(ProcReader, DescriptorBudgetAndSweep)
{
    ProcTree tree;
    for (int pid = 10; pid < 14; ++pid)
        tree.write(pid, {.utime = std::uint64_t(pid), .resident = 20, .shared = 5});
    ProcReader reader(FsRoot(tree.root()), 1);
    for (int round = 0; round < 2; ++round)
        for (int pid = 10; pid < 14; ++pid) {
            const auto u = reader.usage(pid);
            ASSERT_TRUE(u) << pid;
            EXPECT_EQ(u->cpuTicks, std::uint64_t(pid));
            EXPECT_EQ(u->footprint, 15 * kPage);
        }
    EXPECT_EQ(reader.openProcessCount(), 1u);
    reader.sweep();
    reader.sweep(); // nothing read in between: the kept descriptors go
    EXPECT_EQ(reader.openProcessCount(), 0u);
}

// A kept process whose read fails in a round (it ended) does not hide
// another kept one that was not read at all: the sweep still closes it.
TEST(ProcReader, SweepClosesUnreadProcessesAlsoWhenAnotherOneEnded)
{
    ProcTree tree;
    for (int pid = 10; pid < 13; ++pid)
        tree.write(pid, {.utime = 1, .resident = 20});
    ProcReader reader(FsRoot(tree.root()));
    for (int pid = 10; pid < 13; ++pid)
        ASSERT_TRUE(reader.usage(pid));
    reader.sweep();
    ASSERT_EQ(reader.openProcessCount(), 3u);
    tree.writeFile(11, "stat", "garbled\n");
    EXPECT_TRUE(reader.usage(10));
    EXPECT_FALSE(reader.usage(11));
    reader.sweep(); // 12 was not read
    EXPECT_EQ(reader.openProcessCount(), 1u);
    reader.sweep();
    EXPECT_EQ(reader.openProcessCount(), 0u);
}

TEST(ProcReader, DefaultBudgetLeavesAReserveAndUsesTheRest)
{
    // Processes that may keep their three descriptors under a limit: a
    // sixth under small limits, otherwise all but 4096 descriptors.
    const struct {
        std::size_t limit, processes;
    } cases[] = {{1024, 170}, {4096, 682}, {8192, 1365}, {20000, 5301}, {65536, 20480}};
    for (const auto& c : cases) {
        EXPECT_EQ(ProcReader::budgetFor(c.limit), c.processes) << c.limit;
        EXPECT_LE(ProcReader::budgetFor(c.limit) * 3, c.limit) << c.limit;
    }
}

// A kept descriptor belongs to the process it was opened on: once that
// process is gone, reads through it fail instead of returning a stale or
// another process's figures.
TEST(ProcReader, KeptDescriptorDiesWithItsProcess)
{
    ProcReader reader;
    pid_t pid = 0;
    {
        ChildProcess child(testenv::helperProgram("term_exits"));
        ASSERT_EQ(child.readLine(), "ready");
        pid = child.pid();
        ASSERT_TRUE(reader.usage(pid));
        ASSERT_EQ(reader.openProcessCount(), 1u);
    } // killed and reaped
    EXPECT_FALSE(reader.usage(pid));
    EXPECT_EQ(reader.openProcessCount(), 0u);
}

// The real /proc: this process is found and measured.
TEST(ProcessSampler, RealProcFindsThisProcess)
{
    ProcessSampler sampler;
    ProcessSnapshot snap = sampler.sample(5);
    EXPECT_GT(snap.readable, 1);
    EXPECT_GT(snap.selfMemory, 0u);
    EXPECT_LE(snap.topCPU.size(), 5u);
    volatile double x = 0;
    for (int i = 0; i < 20'000'000; ++i)
        x = x + 1.0;
    snap = sampler.sample(5);
    EXPECT_GT(snap.selfCPU, 0.0) << "a busy loop between two calls shows up";
}

// The real /proc: a process started between two calls is in the second
// census, a thread started between them is not taken for a process.
TEST(ProcessSampler, RealProcFindsNewProcessesAndNoThreads)
{
    ProcessSampler sampler;
    auto has = [](const ProcessSnapshot& s, pid_t pid) {
        return std::any_of(s.topMemory.begin(), s.topMemory.end(), [&](const ProcSample& p) { return p.id == pid; });
    };
    sampler.sample(100000);
    std::promise<pid_t> tid;
    std::promise<void> done;
    std::thread thread([&] {
        tid.set_value(pid_t(::gettid()));
        done.get_future().wait();
    });
    const pid_t threadId = tid.get_future().get();
    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    const ProcessSnapshot snap = sampler.sample(100000);
    done.set_value();
    thread.join();
    EXPECT_TRUE(has(snap, child.pid()));
    EXPECT_FALSE(has(snap, threadId));
    EXPECT_TRUE(has(snap, ::getpid()));
}

namespace {

using Reads = ProcReader::Reads;

// The cheaper sampler and the reference over one tree, at the same instant.
std::size_t halfBudget() { return ProcReader::budgetFor(DescriptorLimit::raiseForSampling()) / 2; }

struct SamplerPair {
    VirtualClock clock;
    ProcTree tree;
    std::unique_ptr<ProcessSampler> reference, cheap;
    // Two samplers in one process share the descriptor table.
    SamplerPair()
        : reference(std::make_unique<ProcessSampler>(FsRoot(tree.root()), clock, 1, Reads::Everything, halfBudget())),
          cheap(std::make_unique<ProcessSampler>(FsRoot(tree.root()), clock, 1, Reads::OnlyChanged, halfBudget()))
    {
    }
};

std::string sched(std::uint64_t runNs, std::uint64_t slices)
{
    return std::to_string(runNs) + " 500 " + std::to_string(slices);
}

} // namespace

// Rounds of a /proc table as the kernel can show it: whenever a process's
// only thread runs its schedstat moves. The cheaper reads give the
// reference's snapshot in every round, through idle rounds, a process that
// gains threads (whose other threads run while the first sleeps), a pid
// reused by a new process, kernels without schedstat and a process that
// comes and goes.
TEST(ProcessSampler, CheaperReadsMatchTheReferenceOnAFixtureTable)
{
    SamplerPair s;
    struct Round {
        std::vector<std::pair<pid_t, FakeProc>> write;
        std::vector<pid_t> remove;
    };
    const std::vector<Round> rounds = {
        {{{20, {.comm = "idle", .utime = 7, .resident = 40, .schedstat = sched(70, 3)}},
          {21, {.comm = "threads", .utime = 5, .resident = 90, .threads = 4, .schedstat = sched(10, 1)}},
          {22, {.comm = "nosched", .utime = 1, .resident = 30}},
          {23, {.comm = "zeros", .utime = 1, .resident = 20, .schedstat = "0 0 0"}},
          {24, {.comm = "spawner", .utime = 2, .resident = 50, .schedstat = sched(20, 2)}},
          {25, {.comm = "old", .utime = 9, .start = 100, .resident = 60, .schedstat = sched(90, 9)}},
          {26, {.comm = "brief", .utime = 3, .resident = 10, .schedstat = sched(30, 1)}}},
         {}},
        {{{21, {.comm = "threads", .utime = 5 + kHz, .resident = 95, .threads = 4, .schedstat = sched(10, 1)}},
          {22, {.comm = "nosched", .utime = 1 + kHz / 2, .resident = 31}},
          {23, {.comm = "zeros", .utime = 1 + kHz / 4, .resident = 21, .schedstat = "0 0 0"}},
          {24, {.comm = "spawner", .utime = 3, .resident = 55, .threads = 2, .schedstat = sched(25, 3)}},
          {25, {.comm = "new", .utime = 4, .start = 900, .resident = 70, .schedstat = sched(40, 1)}}},
         {26}},
        {{{24, {.comm = "spawner", .utime = 3 + kHz, .resident = 80, .threads = 2, .schedstat = sched(25, 3)}},
          {25, {.comm = "new", .utime = 4 + kHz / 5, .start = 900, .resident = 75, .schedstat = sched(60, 4)}}},
         {}},
        {{{20, {.comm = "idle", .utime = 7 + 3 * kHz, .resident = 45, .schedstat = sched(9000, 8)}},
          {24, {.comm = "spawner", .utime = 3 + kHz, .resident = 80, .schedstat = sched(26, 4)}},
          {26, {.comm = "back", .utime = 1, .start = 5000, .resident = 12, .schedstat = sched(5, 1)}}},
         {}},
        {{{24, {.comm = "spawner", .utime = 3 + 2 * kHz, .resident = 81, .schedstat = sched(30, 5)}}}, {}},
        {{}, {}},
    };
    int round = 0;
    for (const auto& r : rounds) {
        for (const auto& [pid, p] : r.write)
            s.tree.write(pid, p);
        for (pid_t pid : r.remove)
            s.tree.remove(pid);
        s.clock.advanceMs(1000);
        const ProcessSnapshot want = s.reference->sample(5);
        const ProcessSnapshot got = s.cheap->sample(5);
        EXPECT_EQ(got, want) << "round " << round;
        ++round;
    }
    // Spot checks that the table measured what it means to.
    s.tree.write(24, {.comm = "spawner", .utime = 3 + 3 * kHz, .resident = 81, .schedstat = sched(31, 6)});
    s.clock.advanceMs(1000);
    const ProcessSnapshot last = s.cheap->sample(7);
    EXPECT_EQ(last, s.reference->sample(7));
    EXPECT_EQ(last.topCPU.front().id, 24);
    EXPECT_NEAR(last.topCPU.front().cpu, 100.0, 1e-6);
    EXPECT_EQ(last.readable, 7);
}

// What the cheaper reads skip: an idle single-threaded process's stat is
// not read again (a changed stat behind an unchanged schedstat stays unseen,
// which the kernel never shows), and its statm is re-read once every
// kMemoryEvery calls, staggered by pid, so a footprint moved by reclaim is
// seen within that many calls. With several threads, or without schedstat,
// every call reads both.
TEST(ProcReader, IdleProcessesSkipStatAndRereadFootprintWithinTheBound)
{
    constexpr int kN = int(ProcReader::kMemoryEvery);
    ProcTree tree;
    for (int pid = 40; pid < 40 + kN; ++pid)
        tree.write(pid, {.utime = 5, .resident = 20, .schedstat = sched(50, 2)});
    tree.write(60, {.utime = 5, .resident = 20, .threads = 3, .schedstat = sched(50, 2)});
    tree.write(61, {.utime = 5, .resident = 20});
    ProcReader reader(FsRoot(tree.root()));
    auto census = [&] {
        std::map<pid_t, ProcReader::Usage> out;
        for (pid_t pid = 40; pid < 40 + kN; ++pid)
            out[pid] = *reader.usage(pid);
        for (pid_t pid : {60, 61})
            out[pid] = *reader.usage(pid);
        reader.sweep();
        return out;
    };
    census();
    census(); // every process compared once with its first schedstat
    for (int pid = 40; pid < 40 + kN; ++pid)
        tree.write(pid, {.utime = 99, .resident = 30, .schedstat = sched(50, 2)});
    tree.write(60, {.utime = 99, .resident = 30, .threads = 3, .schedstat = sched(50, 2)});
    tree.write(61, {.utime = 99, .resident = 30});
    std::set<pid_t> seen;
    for (int call = 1; call <= kN; ++call) {
        const auto u = census();
        for (int pid = 40; pid < 40 + kN; ++pid) {
            EXPECT_EQ(u.at(pid).cpuTicks, 5u) << "stat of an idle process is not read";
            if (u.at(pid).footprint == 30 * kPage)
                seen.insert(pid);
            else
                EXPECT_EQ(u.at(pid).footprint, 20 * kPage);
        }
        EXPECT_EQ(seen.size(), std::size_t(call)) << "one in " << kN << " idle processes per call";
        for (pid_t pid : {60, 61}) {
            EXPECT_EQ(u.at(pid).cpuTicks, 99u) << pid;
            EXPECT_EQ(u.at(pid).footprint, 30 * kPage) << pid;
        }
    }
    // Once its thread runs, stat is read again.
    tree.write(40, {.utime = 120, .resident = 30, .schedstat = sched(51, 3)});
    EXPECT_EQ(census().at(40).cpuTicks, 120u);
}

namespace {

std::optional<std::string> slurp(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f)
        return std::nullopt;
    std::string s(4096, '\0');
    const std::size_t n = std::fread(s.data(), 1, s.size(), f);
    std::fclose(f);
    s.resize(n);
    return n > 0 ? std::optional(s) : std::nullopt;
}

// An idle process below the footprint floor keeps its footprint (while it
// does not run it can only shrink, and stays below); one at the floor, or
// one shown in a list, is re-read within kMemoryEvery calls.
TEST(ProcReader, IdleFootprintsBelowTheFloorAreNotReread)
{
    ProcTree tree;
    const std::map<pid_t, std::uint64_t> resident = {{50, 20}, {51, 40}, {52, 20}};
    for (const auto& [pid, pages] : resident)
        tree.write(pid, {.resident = pages, .schedstat = sched(50, 2)});
    ProcReader reader(FsRoot(tree.root()));
    reader.setFootprintFloor(40 * kPage, {52});
    auto census = [&] {
        std::map<pid_t, std::uint64_t> out;
        for (const auto& [pid, pages] : resident)
            out[pid] = reader.usage(pid)->footprint;
        reader.sweep();
        return out;
    };
    census();
    census();
    for (const auto& [pid, pages] : resident)
        tree.write(pid, {.resident = 10, .schedstat = sched(50, 2)});
    std::set<pid_t> reread;
    for (std::uint32_t call = 0; call < ProcReader::kMemoryEvery; ++call)
        for (const auto& [pid, footprint] : census())
            if (footprint == 10 * kPage)
                reread.insert(pid);
    EXPECT_EQ(reread, (std::set<pid_t>{51, 52}));
}

// Copies schedstat, stat and statm (in the order the reader reads them),
// comm and the exe link of every process of the real /proc into tree;
// processes gone since the previous capture leave it.
void capture(ProcTree& tree, std::set<pid_t>& present)
{
    std::vector<pid_t> pids;
    ASSERT_TRUE(ProcReader().listPids(pids));
    std::set<pid_t> now;
    for (pid_t pid : pids) {
        const std::string d = "/proc/" + std::to_string(pid) + "/";
        const auto schedText = slurp(d + "schedstat");
        const auto stat = slurp(d + "stat");
        const auto statm = slurp(d + "statm");
        if (!stat || !statm)
            continue;
        tree.writeFile(pid, "schedstat", schedText.value_or("0 0 0\n"));
        tree.writeFile(pid, "stat", *stat);
        tree.writeFile(pid, "statm", *statm);
        tree.writeFile(pid, "comm", slurp(d + "comm").value_or(""));
        char target[4096];
        const ssize_t n = ::readlink((d + "exe").c_str(), target, sizeof target - 1);
        tree.writeExe(pid, n > 0 ? std::string(target, std::size_t(n)) : std::string());
        now.insert(pid);
    }
    for (pid_t pid : present)
        if (!now.contains(pid))
            tree.remove(pid);
    present = std::move(now);
}

} // namespace

// The real machine, copied instant by instant: both samplers read the same
// copy, so the cheaper one must give the reference's processor figures for
// every process (its top-5 by processor and everything below), its counts
// and its top-5 by memory. A footprint may be older by the bound above
// where a process that did not run lost pages in between; memory is
// compared within a percent for that.
TEST(ProcessSampler, CheaperReadsMatchTheReferenceOnCapturedRealProc)
{
    constexpr int kAll = 1 << 20;
    SamplerPair s;
    std::set<pid_t> present;
    for (int round = 0; round < 5; ++round) {
        capture(s.tree, present);
        s.clock.advanceMs(1000);
        const ProcessSnapshot want = s.reference->sample(kAll);
        const ProcessSnapshot got = s.cheap->sample(kAll);
        ASSERT_GT(want.readable, 1);
        EXPECT_EQ(got.readable, want.readable);
        EXPECT_EQ(got.unreadable, want.unreadable);
        ASSERT_EQ(got.topCPU.size(), want.topCPU.size());
        for (std::size_t i = 0; i < want.topCPU.size(); ++i) {
            const ProcSample& g = got.topCPU[i];
            const ProcSample& w = want.topCPU[i];
            EXPECT_TRUE(g.id == w.id && g.cpu == w.cpu && g.name == w.name && g.path == w.path)
                << "round " << round << " rank " << i << ": pid " << g.id << " " << g.cpu << " % against pid "
                << w.id << " " << w.cpu << " %";
        }
        ASSERT_GE(want.topMemory.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(got.topMemory[i].id, want.topMemory[i].id) << "round " << round << " rank " << i;
            EXPECT_NEAR(double(got.topMemory[i].memory), double(want.topMemory[i].memory),
                        double(want.topMemory[i].memory) / 100);
        }
        ::usleep(250'000);
    }
}

// Kernel threads (PF_KTHREAD) have no memory of their own: a footprint of 0
// without statm, in both modes; a process that merely has pid 2 as its
// parent (another pid namespace) keeps its footprint.
TEST(ProcReader, KernelThreadsHaveNoFootprintAndTheirStatmIsNotRead)
{
    struct Case {
        const char* what;
        std::uint64_t flags;
        pid_t ppid;
        std::uint64_t footprint;
    };
    const Case cases[] = {
        {"kernel thread", kKernelThreadFlag, 2, 0},
        {"kernel thread among other flags", kKernelThreadFlag | 0x40, 2, 0},
        {"child of pid 2 in a container", 0x40, 2, 30 * kPage},
        {"plain process", 0, 1, 30 * kPage},
    };
    for (const Reads reads : {Reads::OnlyChanged, Reads::Everything})
        for (const Case& c : cases) {
            ProcTree tree;
            tree.write(20, {.ppid = c.ppid, .utime = 7, .resident = 30, .flags = c.flags, .schedstat = sched(9, 1)});
            ProcReader reader(FsRoot(tree.root()), std::nullopt, reads);
            for (int call = 0; call < 3; ++call) {
                tree.write(20, {.ppid = c.ppid, .utime = 7u + std::uint64_t(call), .resident = 30, .flags = c.flags,
                                .schedstat = sched(9 + std::uint64_t(call), 1 + std::uint64_t(call))});
                if (call >= 1 && c.footprint == 0)
                    ::unlink((tree.root() + "/proc/20/statm").c_str()); // never needed
                const auto u = reader.usage(20);
                ASSERT_TRUE(u) << c.what << " call " << call;
                EXPECT_EQ(u->cpuTicks, 7u + std::uint64_t(call)) << c.what;
                EXPECT_EQ(u->footprint, c.footprint) << c.what;
                reader.sweep();
            }
        }
}

// Long-idle processes are read only every kSkimEvery-th call (staggered by
// pid) while the machine's processor time since the last call is what the
// processes read used, give or take a little: one that wakes up for less
// shows within kSkimEvery calls; one that wakes up busy, or time that no
// process read accounts for (a process that ended), has them all read in
// the same call. A process started since the last call accounts for all
// of its time.
TEST(ProcessSampler, LongIdleProcessesAreSkimmedWhileTheMachinesTimeIsAccountedFor)
{
    constexpr pid_t kMe = 2;
    VirtualClock clock;
    ProcTree tree;
    ASSERT_EQ(::symlink(std::to_string(kMe).c_str(), (tree.root() + "/proc/self").c_str()), 0);
    std::uint64_t busy = 5000, lastPid = 20, meTicks = 0;
    std::map<pid_t, std::uint64_t> ticks; // the sleepers, one thread each
    auto put = [&](const std::string& leaf, const std::string& text) {
        QFile f(QString::fromStdString(tree.root() + "/proc/" + leaf));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(text));
    };
    auto sleeper = [&](pid_t pid) {
        tree.write(pid, {.utime = ticks[pid], .resident = 10, .schedstat = sched(1000 + ticks[pid], 1 + ticks[pid])});
    };
    for (pid_t pid = 10; pid < 18; ++pid)
        sleeper(pid);
    ProcessSampler sampler(FsRoot(tree.root()), clock, kMe);
    // One call: this program (several threads, always read) used half a
    // processor, and `extra` more ticks went to tasks.
    int calls = 0;
    auto call = [&](std::uint64_t extra = 0) {
        ++calls;
        meTicks += kHz / 2;
        tree.write(kMe, {.utime = meTicks, .resident = 1000, .threads = 4});
        busy += kHz / 2 + extra;
        const std::string line = std::to_string(busy) + " 0 0 90000 0 0 0 0 0 0\n";
        put("stat", "cpu  " + line + "cpu0 " + line + "intr 7 0\n");
        put("loadavg", "0.00 0.00 0.00 1/40 " + std::to_string(lastPid) + "\n");
        clock.advanceMs(1000);
        return sampler.sample(2);
    };
    while (calls < 8 || calls % int(ProcReader::kSkimEvery) != 3)
        call();
    // The list's second place is a sleeper by scan order; shown, it is read
    // every call. Four others, one for each place in the stagger.
    const ProcessSnapshot quiet = call();
    ASSERT_EQ(quiet.topCPU.front().id, kMe);
    const pid_t shown = quiet.topCPU.at(1).id;
    std::vector<pid_t> woken;
    for (pid_t pid = 10; pid < 14; ++pid)
        woken.push_back(pid == shown ? pid + 4 : pid);
    // `wake` runs a sleeper for `used` ticks (and whatever else `alsoBusy` adds);
    // the calls until the list shows it.
    auto lateness = [&](pid_t pid, std::uint64_t used, std::uint64_t alsoBusy, const std::function<void()>& also) {
        ticks[pid] += used;
        sleeper(pid);
        also();
        for (int late = 0; late < 6; ++late) {
            const ProcessSnapshot s = call(late == 0 ? used + alsoBusy : 0);
            const ProcSample* p = find(s.topCPU, pid);
            if (p && p->cpu > 0) {
                // What it used since it was last read, in the call that reads it.
                EXPECT_NEAR(p->cpu, double(used) * 100.0 / double(kHz), 1e-6) << "pid " << pid;
                // Quiet again and skimmed again, up to the same place in
                // the stagger for the next one.
                const int until = calls + 6;
                while (calls < until || calls % int(ProcReader::kSkimEvery) != 0)
                    call();
                return late;
            }
        }
        ADD_FAILURE() << "pid " << pid << " never shown";
        return -1;
    };
    auto latenesses = [&](std::uint64_t used, std::uint64_t alsoBusy, const std::function<void()>& also) {
        std::vector<int> out;
        for (pid_t pid : woken)
            out.push_back(lateness(pid, used, alsoBusy, also));
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto nothing = [] {};
    using V = std::vector<int>;
    EXPECT_EQ(latenesses(1, 0, nothing), (V{0, 1, 2, 3})) << "a tick: each read on its own call";
    EXPECT_EQ(latenesses(kHz / 2, 0, nothing), (V{0, 0, 0, 0})) << "half a processor: read at once";
    EXPECT_EQ(latenesses(1, kHz / 2, nothing), (V{0, 0, 0, 0})) << "time nobody read: all read";
    pid_t born = 30;
    const auto start = [&] {
        tree.write(born, {.utime = kHz / 4, .start = 9000, .resident = 10, .schedstat = sched(50, 1)});
        lastPid = std::uint64_t(born++);
    };
    EXPECT_EQ(latenesses(1, kHz / 4, start), (V{0, 1, 2, 3})) << "a new process's time is accounted for";
}
