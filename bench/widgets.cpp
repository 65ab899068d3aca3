// Widget costs: one snapshot write as the writer makes it every minute (the
// machine's samples, an hour of 720 history rows reduced to 60 points per
// series, the encoding and the atomic replace) and one timeline entry as the
// widget host asks for it (the bounded read and the decode). Compare with
// bench_history's batch flush in the same run (scripts/measure-widgets).
#include "BenchSupport.h"
#include "Defaults.h"
#include "HistoryRecorder.h"
#include "SnapshotProvider.h"
#include "WidgetSnapshotWriter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

std::vector<HSample> hourOfRows()
{
    std::vector<HSample> rows;
    for (std::int64_t t = kNow - 3600; t < kNow; t += 5)
        rows.push_back(HSample{t, HistoryRecorder::synthesizedSample(t, kNow, 0), {}, {}});
    return rows;
}

void BM_SnapshotWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    InlineScheduler queue;
    FixedClock clock;
    Defaults defaults(dir.filePath("defaults.json"));
    const std::vector<HSample> rows = hourOfRows();
    WidgetWriterEnv env;
    env.queue = &queue;
    env.clock = &clock;
    env.defaults = &defaults;
    env.source = std::make_unique<SystemWidgetWriterSource>();
    env.loadHourHistory = [&rows](std::function<void(std::vector<HSample>)> done) { done(rows); };
    env.container = [&dir]() -> std::optional<QString> { return dir.path(); };
    WidgetSnapshotWriter writer(std::move(env));
    for (auto _ : state) {
        // A theme change: one write with a reload, whether or not a widget
        // is placed.
        writer.themeChanged();
        ++clock.now;
    }
    state.counters["writes"] = double(writer.stats().writes);
}
BENCHMARK(BM_SnapshotWrite)->Unit(benchmark::kMicrosecond);

void BM_ProviderEntry(benchmark::State& state)
{
    QTemporaryDir dir;
    WidgetSnapshot s = placeholderSnapshot();
    WidgetSnapshotWriter::replaceFile(dir.path(), *WidgetSnapshotCodec::encode(s));
    SnapshotProvider provider(dir.path());
    bool live = false;
    for (auto _ : state) {
        provider.getTimeline({}, [&](Timeline<SnapshotEntry> t) { live = t.entries.front().live; });
        benchmark::DoNotOptimize(live);
    }
    if (!live)
        state.SkipWithError("the entry was not read from the file");
}
BENCHMARK(BM_ProviderEntry)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
