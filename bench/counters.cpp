#include "DiskSampler.h"
#include "GPUSampler.h"
#include "NetworkSampler.h"

#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
