// The graphics sources beyond amdgpu's sysfs figures: DRM client statistics
// (fdinfo) of readable processes, and NVIDIA's management library through a
// stand-in built by the tests that exports the same C functions.
#include "Clock.h"
#include "CounterTree.h"
#include "DrmClients.h"
#include "GPUSampler.h"
#include "Nvml.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// A machine tree written by the test: DRM cards and processes with fds.
class GpuTree {
public:
    // The root is a path inside the temporary directory, so a tree lives exactly as long as its
    // object. The directory itself appears with the first `write`, which makes the parents it
    // needs.
    GpuTree() { root_ = dir_.path().toStdString() + "/root"; }
    FsRoot root() const { return FsRoot(root_); }
    void write(const std::string& abs, const std::string& text) const
    {
        // Parents are made on demand, so callers may write in any order. Truncating matters for
        // the second reading: a shorter text must not keep the tail of the longer one it replaces.
        std::filesystem::create_directories(std::filesystem::path(root_ + abs).parent_path());
        std::ofstream(root_ + abs, std::ios::binary | std::ios::trunc) << text;
    }
    // Only the driver and the PCI slot are written. With no load or memory file beside them,
    // whatever a sampler reports for such a card has to come from another source.
    void card(int n, const std::string& slot, const std::string& driver) const
    {
        write("/sys/class/drm/card" + std::to_string(n) + "/device/uevent",
              "DRIVER=" + driver + "\nPCI_SLOT_NAME=" + slot + "\n");
    }
    // The start time is field 22 of the stat line, counted from the pid as field 1. The fields
    // before it are padding, but their number has to stay right or the start time moves to another
    // column.
    void process(int pid, std::uint64_t start = 1000) const
    {
        write("/proc/" + std::to_string(pid) + "/stat", std::to_string(pid) +
                                                            " (app) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                                                            std::to_string(start) + " 0 0\n");
        // An empty `fd` directory is a process that can be read and has nothing open, which
        // differs from one whose `fd` is absent.
        std::filesystem::create_directories(root_ + "/proc/" + std::to_string(pid) + "/fd");
    }
    // Describes one descriptor in two halves, as procfs does: a link telling what is open, and a
    // text of the same number with its statistics.
    void fd(int pid, int fd, const std::string& target, const std::string& fdinfo) const
    {
        const std::string base = root_ + "/proc/" + std::to_string(pid);
        std::filesystem::create_directories(base + "/fd");
        // Creating a symlink fails if the name is taken, so an earlier link goes first; removing a
        // name that is not there is no error. The target need not exist, as a link may dangle.
        std::filesystem::remove(base + "/fd/" + std::to_string(fd));
        std::filesystem::create_symlink(target, base + "/fd/" + std::to_string(fd));
        write("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd), fdinfo);
    }
    // Replaces the statistics and leaves the link alone, which is how one open descriptor looks
    // when its counters have moved on between two readings.
    void fdinfo(int pid, int fd, const std::string& text) const
    {
        write("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd), text);
    }
    // Takes the whole subtree, so removing `/proc/200` drops the stat file, the links and the
    // statistics together, as an exit does.
    void remove(const std::string& abs) const { std::filesystem::remove_all(root_ + abs); }

private:
    QTemporaryDir dir_;
    std::string root_;
};

// Both text builders below use this address by default or outright, and the readings are looked up
// under it, since usage is grouped by device address.
const std::string kIntel = "0000:00:02.0";

// Engine times are running totals in nanoseconds. Memory is the same for every client, 2048 KiB
// resident and 4096 KiB in total, so an expected resident sum tells how many distinct clients were
// counted.
std::string i915(std::uint64_t id, std::uint64_t renderNs, std::uint64_t videoNs, const std::string& pdev = kIntel)
{
    return "pos:\t0\nflags:\t02100002\ndrm-driver:\ti915\ndrm-pdev:\t" + pdev + "\ndrm-client-id:\t" +
           std::to_string(id) + "\ndrm-engine-render:\t" + std::to_string(renderNs) +
           " ns\ndrm-engine-capacity-render:\t1\ndrm-engine-video:\t" + std::to_string(videoNs) +
           " ns\ndrm-total-system0:\t4096 KiB\ndrm-resident-system0:\t2048 KiB\n";
}

// This form has no nanosecond keys: busy cycles come with the GPU's total cycles for the same
// engine, and a load is the ratio of the two increases, whatever the wall clock says. The second
// engine stays idle.
std::string xe(std::uint64_t id, std::uint64_t cycles, std::uint64_t total)
{
    return "drm-driver:\txe\ndrm-pdev:\t" + kIntel + "\ndrm-client-id:\t" + std::to_string(id) +
           "\ndrm-cycles-rcs:\t" + std::to_string(cycles) + "\ndrm-total-cycles-rcs:\t" + std::to_string(total) +
           "\ndrm-cycles-bcs:\t0\ndrm-total-cycles-bcs:\t" + std::to_string(total) +
           "\ndrm-resident-vram0:\t3 MiB\ndrm-total-vram0:\t8 MiB\n";
}

TEST(DrmClients, ParsesEngineCycleAndMemoryKeys)
{
    const auto a = DrmClients::parse(i915(7, 1500, 20));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pdev, kIntel);
    EXPECT_EQ(a->clientId, 7u);
    // The whole map is compared, so `drm-engine-capacity-render` must not slip in as an engine of
    // its own although it shares the prefix of the time keys.
    EXPECT_EQ(a->engineNs, (std::map<std::string, std::uint64_t>{{"render", 1500}, {"video", 20}}));
    // The text says KiB and the result is in bytes: 2048 KiB is 2,097,152. The MiB figures of the
    // other form are scaled by 20 bits instead.
    EXPECT_EQ(a->resident, std::optional<std::uint64_t>(2048u << 10));
    EXPECT_EQ(a->total, std::optional<std::uint64_t>(4096u << 10));
    const auto b = DrmClients::parse(xe(9, 100, 1000));
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->engineNs.empty());
    EXPECT_EQ(b->cycles.at("rcs"), 100u);
    EXPECT_EQ(b->totalCycles.at("rcs"), 1000u);
    EXPECT_EQ(b->resident, std::optional<std::uint64_t>(3u << 20));
    // Not a DRM client's fdinfo, or one without a device address.
    EXPECT_FALSE(DrmClients::parse("pos:\t0\nflags:\t02\nmnt_id:\t15\n"));
    // A driver and a client id are not enough: without `drm-pdev` there is no device to book the
    // usage under.
    EXPECT_FALSE(DrmClients::parse("drm-driver:\tvirtio_gpu\ndrm-client-id:\t3\n"));
}

// Two readings one second apart; each case writes the first, moves the
// clock, writes the second.
struct Case {
    const char* what;
    std::function<void(const GpuTree&)> first, second;
    // Empty where the second reading still gives no rate, as when one client's time goes from
    // 800,000,000 ns back to 10,000,000 and there is no increase to measure.
    std::optional<double> percent;
    // Bytes summed over distinct clients at the second reading. Unlike a rate, this needs no
    // earlier reading, so a new client counts at once.
    std::optional<std::uint64_t> resident;
    int clients;
};

TEST(DrmClients, UtilisationOfTheBusiestEngineOverReadableClients)
{
    // Each expected load follows from an interval of 1,000,000,000 ns. In the first case render
    // rises by 500,000,000 ns and video by 100,000,000, so the answer is the larger, 50, and not
    // the sum, 60. In the second, 600 busy cycles out of 1000 make 60. In the last, 3,000,000,000
    // ns would be 300 and is held at 100.
    const Case cases[] = {
        {"i915 engines: the busier engine counts",
         [](const GpuTree& t) { t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0)); },
         [](const GpuTree& t) { t.fdinfo(100, 5, i915(1, 500'000'000, 100'000'000)); }, 50.0, 2048u << 10, 1},
        {"xe cycles against the GPU's own clock",
         [](const GpuTree& t) { t.fd(100, 5, "/dev/dri/renderD128", xe(1, 1000, 10'000)); },
         [](const GpuTree& t) { t.fdinfo(100, 5, xe(1, 1600, 11'000)); }, 60.0, 3u << 20, 1},
        {"two clients of one device add up, memory too",
         [](const GpuTree& t) {
             // Different client ids on different device nodes, but one `drm-pdev`: 300,000,000 and
             // 400,000,000 ns of render add up to 70 percent, and twice 2048 KiB makes 4096.
             t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0));
             t.fd(200, 7, "/dev/dri/card0", i915(2, 0, 0));
         },
         [](const GpuTree& t) {
             t.fdinfo(100, 5, i915(1, 300'000'000, 0));
             t.fdinfo(200, 7, i915(2, 400'000'000, 0));
         },
         70.0, 4096u << 10, 2},
        {"a client that exits is dropped from both ends",
         [](const GpuTree& t) {
             t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0));
             t.fd(200, 7, "/dev/dri/renderD128", i915(2, 0, 0));
         },
         [](const GpuTree& t) {
             t.fdinfo(100, 5, i915(1, 200'000'000, 0));
             // Client 2 leaves as client 3 arrives, so the count stays at 2 and the memory at 4096
             // KiB. The 900,000,000 ns of client 3 have no starting point and add nothing to the
             // 20 percent of client 1.
             t.remove("/proc/200");
             t.process(300);
             t.fd(300, 3, "/dev/dri/renderD128", i915(3, 900'000'000, 0)); // new: no rate yet
         },
         20.0, 4096u << 10, 2},
        {"a reused client id whose counters went back starts again",
         [](const GpuTree& t) { t.fd(100, 5, "/dev/dri/renderD128", i915(1, 800'000'000, 0)); },
         [](const GpuTree& t) { t.fdinfo(100, 5, i915(1, 10'000'000, 0)); }, std::nullopt, 2048u << 10, 1},
        {"a client shared by two processes counts once",
         [](const GpuTree& t) {
             // Both descriptors carry client id 1 on one device, as after a descriptor is
             // inherited or passed on. Counting them apart would double the load to 50 and the
             // memory to 4096 KiB.
             t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0));
             t.fd(200, 9, "/dev/dri/renderD128", i915(1, 0, 0));
         },
         [](const GpuTree& t) {
             t.fdinfo(100, 5, i915(1, 250'000'000, 0));
             t.fdinfo(200, 9, i915(1, 250'000'000, 0));
         },
         25.0, 2048u << 10, 1},
        {"an fd that is not DRM and an unreadable process are passed over",
         [](const GpuTree& t) {
             t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0));
             t.fd(100, 6, "/dev/null", "pos:\t0\nflags:\t02\n");
             // Here the link target has to decide, because the text alone would parse as a valid
             // client.
             t.fd(100, 8, "socket:[4711]", i915(5, 0, 0)); // a DRM-looking text behind no DRM node
             t.write("/proc/400/stat", "400 (other) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0\n"); // no fd/
         },
         [](const GpuTree& t) {
             t.fdinfo(100, 5, i915(1, 100'000'000, 0));
             // If descriptor 8 were accepted, its 90 percent would lift the result from 10 to 100
             // and the client count to 2, so either mistake shows.
             t.fdinfo(100, 8, i915(5, 900'000'000, 0));
         },
         10.0, 2048u << 10, 1},
        {"more than the interval is clamped",
         [](const GpuTree& t) { t.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0)); },
         [](const GpuTree& t) { t.fdinfo(100, 5, i915(1, 3'000'000'000, 0)); }, 100.0, 2048u << 10, 1},
    };
    for (const Case& c : cases) {
        GpuTree tree;
        // Both processes exist in every case. One that a case gives no descriptor stays with an
        // empty table and must not affect the result.
        tree.process(100);
        tree.process(200);
        c.first(tree);
        // The clock moves only when told to, so the interval is exactly one second however long
        // the test takes.
        VirtualClock clock;
        DrmClients clients(tree.root(), clock);
        const auto r1 = clients.sample();
        ASSERT_EQ(r1.count(kIntel), 1u) << c.what;
        // The device is present already, with memory and clients, while its load is empty rather
        // than zero: one reading of a running total says nothing about a rate.
        EXPECT_FALSE(r1.at(kIntel).utilization) << c.what << ": a first reading has no rate";
        clock.advanceMs(1000);
        c.second(tree);
        const auto r2 = clients.sample();
        ASSERT_EQ(r2.count(kIntel), 1u) << c.what;
        const DrmDeviceUsage& u = r2.at(kIntel);
        // Presence is compared first, and with an assertion that ends the test, because the next
        // check dereferences the value.
        ASSERT_EQ(bool(u.utilization), bool(c.percent)) << c.what;
        if (c.percent) {
            EXPECT_NEAR(*u.utilization, *c.percent, 1e-9) << c.what;
        }
        EXPECT_EQ(u.resident, c.resident) << c.what;
        EXPECT_EQ(u.clients, c.clients) << c.what;
    }
}

// Listing a descriptor table is the costly step, so the reader does it for processes it has not
// met and for a limited number of known ones per sample. `fdListings` is a running count, and the
// test works with its increases.
TEST(DrmClients, ListsFdTablesOnlyForNewProcessesAndABoundedPass)
{
    GpuTree tree;
    for (int pid = 1000; pid < 1200; ++pid)
        tree.process(pid);
    tree.fd(1100, 4, "/dev/dri/renderD128", i915(1, 0, 0));
    VirtualClock clock;
    DrmClients clients(tree.root(), clock);
    clients.sample();
    // All 200 processes are new to the first sample, so the limit does not hold them back.
    EXPECT_EQ(clients.fdListings(), 200u);
    clients.sample();
    // With nothing new, only the pass over known processes adds to the count.
    EXPECT_EQ(clients.fdListings(), 200u + DrmClients::kRelistPerTick);
    tree.process(1300);
    tree.fd(1300, 3, "/dev/dri/renderD128", i915(2, 0, 0));
    const std::uint64_t before = clients.fdListings();
    const auto r = clients.sample();
    // The new process, and the pass (which may have reached it as well).
    EXPECT_GE(clients.fdListings() - before, DrmClients::kRelistPerTick);
    EXPECT_LE(clients.fdListings() - before, DrmClients::kRelistPerTick + 1);
    // The client of process 1300 is found in the first sample after it starts, without waiting for
    // its turn in the pass, and the client of process 1100 is still counted whether or not the
    // pass has reached it again.
    EXPECT_EQ(r.at(kIntel).clients, 2);
}

TEST(GPUSampler, IntelCardFromClientStatistics)
{
    GpuTree tree;
    tree.card(0, kIntel, "i915");
    tree.process(100);
    tree.fd(100, 5, "/dev/dri/renderD128", i915(1, 0, 0));
    VirtualClock clock;
    GPUSampler sampler(tree.root(), std::string(), clock);
    auto s = sampler.sample();
    ASSERT_TRUE(s) << "memory is readable on the first reading";
    // The client statistics have no load yet, but a snapshot's load is a plain number here, so it
    // reads 0 until a second sample.
    EXPECT_EQ(s->deviceUtilization, 0);
    EXPECT_EQ(s->inUseMemory, std::optional<std::uint64_t>(2048u << 10));
    EXPECT_EQ(s->allocatedMemory, std::optional<std::uint64_t>(4096u << 10));
    // The card directory holds only `uevent`, so there is nothing to take a product name from.
    EXPECT_EQ(s->name, GPUSampler::kFallbackName);
    clock.advanceMs(2000);
    tree.fdinfo(100, 5, i915(1, 0, 500'000'000));
    s = sampler.sample();
    ASSERT_TRUE(s);
    // 500,000,000 ns of video over 2 s is 25 percent. Render stood still, so this also shows that
    // any engine can be the busiest.
    EXPECT_DOUBLE_EQ(s->deviceUtilization, 25);
    EXPECT_FALSE(s->rendererUtilization);

    // Nobody has the device open: nothing readable, no snapshot.
    tree.remove("/proc/100");
    EXPECT_FALSE(sampler.sample());
}

// ---- NVML through the stand-in library ---------------------------------------

class NvmlStandIn : public ::testing::Test {
protected:
    // Gives each test two cards, on buses 01 and 02. Only the first has a product name in the
    // tree, so "Board One" in a result shows that the name came from the card and not from the
    // library.
    void SetUp() override
    {
        config = dir.path() + "/nvml.conf";
        log = dir.path() + "/nvml.log";
        setenv("VELMARIS_NVML_STANDIN", config.toLocal8Bit().constData(), 1);
        setenv("VELMARIS_NVML_STANDIN_LOG", log.toLocal8Bit().constData(), 1);
        tree.card(0, "0000:01:00.0", "nvidia");
        tree.card(1, "0000:02:00.0", "nvidia");
        tree.write("/sys/class/drm/card0/device/product_name", "Board One\n");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process. Left set, the variables would point later
        // tests at files in a directory that goes away with this fixture.
        unsetenv("VELMARIS_NVML_STANDIN");
        unsetenv("VELMARIS_NVML_STANDIN_LOG");
    }
    void configure(const QByteArray& text)
    {
        QFile f(config);
        // An assertion in a helper returns from the helper only: a failed open marks the test as
        // failed, but the caller carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QByteArray logText()
    {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The sampler is local, so it is destroyed before the caller gets the result, and the log
    // already holds what its end caused.
    std::optional<GPUSnapshot> sampleOnce(const std::string& library = VELMARIS_NVML_STANDIN)
    {
        GPUSampler sampler(tree.root(), library);
        return sampler.sample();
    }

    QTemporaryDir dir;
    QString config, log;
    GpuTree tree;
};

TEST_F(NvmlStandIn, ReadsTheDeviceMatchedToTheCardByBusId)
{
    // The library lists the second card first; card0 takes bus 01's figures.
    configure("device 0 2 0 88 100 200 NVIDIA Second\n"
              "device 0 1 0 37 1073741824 8589934592 NVIDIA GeForce RTX 4060\n");
    const auto s = sampleOnce();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, QStringLiteral("NVIDIA GeForce RTX 4060"));
    EXPECT_EQ(s->deviceUtilization, 37);
    EXPECT_EQ(s->inUseMemory, std::optional<std::uint64_t>(1073741824ULL));
    EXPECT_FALSE(s->allocatedMemory);
    EXPECT_FALSE(s->rendererUtilization);
    EXPECT_EQ(logText(), QByteArray("shutdown\n")) << "the library is shut down with the sampler";

    // Only the second card is NVIDIA's: the first gives nothing, the second
    // is the one reported.
    configure("device 0 2 0 88 100 200 NVIDIA Second\n");
    // The first card still has its product name, yet a name without figures does not make it the
    // one reported.
    const auto second = sampleOnce();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, QStringLiteral("NVIDIA Second"));
    EXPECT_EQ(second->deviceUtilization, 88);
    EXPECT_EQ(second->inUseMemory, std::optional<std::uint64_t>(100));

    EXPECT_EQ(Nvml::parseAddress("0000:01:00.0"), std::optional<Nvml::PciAddress>(Nvml::PciAddress{0, 1, 0}));
    // Address parts are hexadecimal in either case, so `0a` is 10 and `1F` is 31. The function
    // after the dot is read over and is not part of the result.
    EXPECT_EQ(Nvml::parseAddress("0000:0a:1F.3"), std::optional<Nvml::PciAddress>(Nvml::PciAddress{0, 10, 31}));
    EXPECT_FALSE(Nvml::parseAddress("renderD128"));
}

TEST_F(NvmlStandIn, AFailingCallLeavesItsFieldEmpty)
{
    const struct {
        // Appended to a configuration with one healthy device. Each line names a library function
        // and the code it is to return.
        const char* fail;
        // One figure is enough for a snapshot, either load or memory. With both failing there is
        // none, though the name could still be read; the same holds if the device cannot be
        // counted, opened or matched.
        bool snapshot;
        double util;
        std::optional<std::uint64_t> used;
        const char* name;
    } cases[] = {
        {"fail nvmlDeviceGetUtilizationRates 3\n", true, 0, 1000, "NVIDIA Only"},  // NOT_SUPPORTED
        {"fail nvmlDeviceGetMemoryInfo 4\n", true, 42, std::nullopt, "NVIDIA Only"}, // NO_PERMISSION
        {"fail nvmlDeviceGetName 999\n", true, 42, 1000, "Board One"},               // UNKNOWN: the card's name
        {"fail nvmlDeviceGetUtilizationRates 15\nfail nvmlDeviceGetMemoryInfo 15\n", false, 0, std::nullopt, ""},
        {"fail nvmlDeviceGetPciInfo_v3 3\n", false, 0, std::nullopt, ""},      // cannot be matched
        {"fail nvmlDeviceGetCount_v2 1\n", false, 0, std::nullopt, ""},        // UNINITIALIZED
        {"fail nvmlDeviceGetHandleByIndex_v2 2\n", false, 0, std::nullopt, ""},
        {"initfail 9\n", false, 0, std::nullopt, ""},                          // DRIVER_NOT_LOADED
    };
    for (const auto& c : cases) {
        configure(QByteArray("device 0 1 0 42 1000 2000 NVIDIA Only\n") + c.fail);
        const auto s = sampleOnce();
        ASSERT_EQ(bool(s), c.snapshot) << c.fail;
        // Rows without a snapshot carry filler in the remaining columns, and there is nothing to
        // dereference.
        if (!s)
            continue;
        EXPECT_EQ(s->deviceUtilization, c.util) << c.fail;
        EXPECT_EQ(s->inUseMemory, c.used) << c.fail;
        EXPECT_EQ(s->name, QString::fromUtf8(c.name)) << c.fail;
    }
}

TEST_F(NvmlStandIn, AMissingLibraryIsAnAbsentSource)
{
    configure("device 0 1 0 42 1000 2000 NVIDIA Only\n");
    // The path leads into the test's own directory, where no such file was written. Since it
    // contains a slash, the loader does not search the system for an installed library.
    EXPECT_FALSE(Nvml::load(dir.path().toStdString() + "/libnvidia-ml.so.1"));
    EXPECT_FALSE(sampleOnce(dir.path().toStdString() + "/libnvidia-ml.so.1"));
    EXPECT_TRUE(sampleOnce());
}

TEST(GPUSampler, ThisMachineWithoutGraphicsReportsNone)
{
    // Whether a snapshot is due on a machine with graphics depends on its hardware, so the test
    // runs only where the answer is known.
    if (QFile::exists("/sys/class/drm"))
        GTEST_SKIP() << "this machine has DRM devices";
    GPUSampler sampler;
    EXPECT_FALSE(sampler.sample());
    EXPECT_FALSE(sampler.sample());
}

} // namespace
