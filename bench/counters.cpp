#include "DiskSampler.h"
#include "DrmClients.h"
#include "GPUSampler.h"
#include "NetworkSampler.h"
#include "ProcReader.h"
#include "ProcessSampler.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

// One live tick's worth of counter sampling on this machine.
static void BM_CounterSamplersTick(benchmark::State& state)
{
    DiskSampler disk;
    NetworkSampler net;
    GPUSampler gpu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(disk.sample());
        benchmark::DoNotOptimize(net.sample());
        benchmark::DoNotOptimize(gpu.sample());
    }
}
BENCHMARK(BM_CounterSamplersTick);

// The statics the background loops call on their own queues.
static void BM_NetworkStatics(benchmark::State& state)
{
    for (auto _ : state) {
        auto iface = NetworkSampler::primaryInterface();
        auto counters = NetworkSampler::readCounters();
        benchmark::DoNotOptimize(NetworkSampler::counterSource(iface, counters));
    }
}
BENCHMARK(BM_NetworkStatics);

// The DRM client scan with 2,000 processes of which 50 hold a DRM client, in
// a tree written like /proc, beside the process sampler's tick over the same
// tree: the scan must stay a small fraction of it.
namespace {
struct ProcTree {
    QTemporaryDir dir;
    std::string root;
    ProcTree()
    {
        root = dir.path().toStdString();
        namespace fs = std::filesystem;
        for (int i = 0; i < 2000; ++i) {
            const int pid = 10'000 + i;
            const std::string base = root + "/proc/" + std::to_string(pid);
            fs::create_directories(base + "/fd");
            fs::create_directories(base + "/fdinfo");
            std::ofstream(base + "/stat") << pid << " (worker) S 1 1 1 0 -1 0 0 0 0 0 " << i << " 3 0 0 20 0 1 0 "
                                          << 5000 + i << " 0 0\n";
            std::ofstream(base + "/statm") << "2000 500 100 1 0 300 0\n";
            std::ofstream(base + "/comm") << "worker\n";
            for (int fd = 0; fd < 3; ++fd)
                fs::create_symlink("/dev/null", base + "/fd/" + std::to_string(fd));
            if (i % 40 == 0) {
                fs::create_symlink("/dev/dri/renderD128", base + "/fd/9");
                std::ofstream(base + "/fdinfo/9")
                    << "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t" << i
                    << "\ndrm-engine-render:\t" << i * 1000 << " ns\ndrm-engine-video:\t0 ns\n"
                    << "drm-resident-system0:\t1024 KiB\ndrm-total-system0:\t2048 KiB\n";
            }
        }
        std::ofstream(root + "/proc/stat") << "cpu  1 0 1 100 0 0 0 0 0 0\n";
        std::ofstream(root + "/proc/uptime") << "1000.0 900.0\n";
    }
};

ProcTree& procTree()
{
    static ProcTree t;
    return t;
}
} // namespace

static void BM_DrmClientScan(benchmark::State& state)
{
    DrmClients clients(FsRoot(procTree().root));
    clients.sample(); // the first pass lists every fd table
    for (auto _ : state)
        benchmark::DoNotOptimize(clients.sample());
    state.counters["fdListingsPerTick"] =
        benchmark::Counter(double(clients.fdListings() - 2000), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DrmClientScan)->Unit(benchmark::kMicrosecond);

static void BM_ProcessSamplerSameTree(benchmark::State& state)
{
    ProcessSampler sampler(FsRoot(procTree().root));
    sampler.sample(5);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.sample(5));
}
BENCHMARK(BM_ProcessSamplerSameTree)->Unit(benchmark::kMicrosecond);

// What both of them pay first: the listing of the tree's /proc (on the real
// /proc the kernel makes it up; in a tree on disk it is a directory read).
static void BM_ProcListingSameTree(benchmark::State& state)
{
    ProcReader reader(FsRoot(procTree().root), 0);
    std::vector<pid_t> pids;
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.listPids(pids));
}
BENCHMARK(BM_ProcListingSameTree)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
