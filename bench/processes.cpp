// One census of every process with 2,000 extra sleeping processes, reported
// per process, with the default reads and with the reference reads; and the two ways of reading stat + statm per tick: opening
// both files every time, or keeping descriptors and re-reading with pread.
#include "ProcReader.h"
#include "ProcessSampler.h"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kExtra = 2000;

// Sleeping children, gone with the benchmark program.
class Sleepers {
public:
    Sleepers()
    {
        for (int i = 0; i < kExtra; ++i) {
            pid_t p = ::fork();
            if (p == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;)
                    ::pause();
            }
            if (p > 0)
                pids_.push_back(p);
        }
    }
    ~Sleepers()
    {
        for (pid_t p : pids_)
            ::kill(p, SIGKILL); // own unreaped children
        for (pid_t p : pids_)
            ::waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers()
{
    static Sleepers s;
    return s;
}

std::vector<pid_t> allPids()
{
    std::vector<pid_t> pids;
    ProcReader().listPids(pids);
    return pids;
}

void perProcess(benchmark::State& state, std::size_t processes)
{
    state.counters["per_process"] = benchmark::Counter(double(state.iterations()) * double(processes),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["processes"] = double(processes);
}

// Arg 0: the default reads (schedstat as a detector, stat and statm only
// where they can have changed); arg 1: the reference that reads stat and
// statm of every process on every call.
void BM_SampleTop5(benchmark::State& state)
{
    sleepers();
    const auto reads = state.range(0) == 0 ? ProcReader::Reads::OnlyChanged : ProcReader::Reads::Everything;
    ProcessSampler sampler({}, Clock::system(), 0, reads);
    sampler.sample(5); // names are read once per process, not per tick
    int readable = 0;
    for (auto _ : state) {
        auto snap = sampler.sample(5);
        readable = snap.readable + snap.unreadable;
        benchmark::DoNotOptimize(snap);
    }
    perProcess(state, std::size_t(readable));
}
BENCHMARK(BM_SampleTop5)->ArgName("reference")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReopenStatAndStatm(benchmark::State& state)
{
    sleepers();
    const auto pids = allPids();
    char buf[1024], path[64];
    for (auto _ : state) {
        for (pid_t p : pids) {
            for (const char* leaf : {"stat", "statm"}) {
                std::snprintf(path, sizeof path, "/proc/%d/%s", int(p), leaf);
                int fd = ::open(path, O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
                    ::close(fd);
                }
            }
        }
    }
    perProcess(state, pids.size());
}
BENCHMARK(BM_ReopenStatAndStatm)->Unit(benchmark::kMillisecond);

void BM_PreadKeptDescriptors(benchmark::State& state)
{
    sleepers();
    const auto pids = allPids();
    std::vector<std::pair<int, int>> fds;
    char buf[1024], path[64];
    for (pid_t p : pids) {
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(p));
        int a = ::open(path, O_RDONLY | O_CLOEXEC);
        std::snprintf(path, sizeof path, "/proc/%d/statm", int(p));
        int b = ::open(path, O_RDONLY | O_CLOEXEC);
        fds.emplace_back(a, b);
    }
    for (auto _ : state) {
        for (auto [a, b] : fds) {
            if (a >= 0)
                benchmark::DoNotOptimize(::pread(a, buf, sizeof buf, 0));
            if (b >= 0)
                benchmark::DoNotOptimize(::pread(b, buf, sizeof buf, 0));
        }
    }
    for (auto [a, b] : fds) {
        if (a >= 0)
            ::close(a);
        if (b >= 0)
            ::close(b);
    }
    perProcess(state, pids.size());
}
BENCHMARK(BM_PreadKeptDescriptors)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Room for three descriptors per process.
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 32768) {
        rl.rlim_cur = std::min<rlim_t>(32768, rl.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
