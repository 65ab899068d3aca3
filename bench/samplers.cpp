/*
 * Times a processor sample alone and together with a memory sample; samplers are built before the
 * timed loops, so construction is not counted.
 */
#include "CPUSampler.h"
#include "MemorySampler.h"

#include <benchmark/benchmark.h>

// One live tick's processor and memory reading on this machine.
static void BM_ProcessorAndMemoryTick(benchmark::State& state)
{
    CPUSampler cpu;
    MemorySampler memory;
    // Untimed first call, so no timed iteration includes this sampler's first sample.
    cpu.sample();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cpu.sample());
        benchmark::DoNotOptimize(memory.sample());
    }
}
BENCHMARK(BM_ProcessorAndMemoryTick);

static void BM_ProcessorSample(benchmark::State& state)
{
    CPUSampler cpu;
    // No untimed call comes before this loop, so its first iteration times the sampler's first
    // sample.
    for (auto _ : state)
        benchmark::DoNotOptimize(cpu.sample());
}
BENCHMARK(BM_ProcessorSample);

BENCHMARK_MAIN();
