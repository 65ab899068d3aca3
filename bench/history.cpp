// History database costs on a full week of data: one batch flush (60 raw
// rows plus the roll-up and prune) and a week load as the history window
// does it every 300 s.
#include "BenchSupport.h"
#include "HistoryBench.h"
#include "HistoryRecorder.h"
#include "HistoryStore.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// A week of ten-minute rows, a day of minute rows and 65 minutes of raw rows.
void fillWeek(HistoryStore& store, std::int64_t now)
{
    HistoryRecorder::Rows s5, m1, m10;
    for (std::int64_t t = now - HistoryStore::kRawKeepSeconds; t < now; t += 5)
        s5.push_back(sampleAt(t));
    for (std::int64_t t = (now - 90000) / 60 * 60; t < now / 60 * 60; t += 60)
        m1.push_back(sampleAt(t));
    for (std::int64_t t = (now - 608400) / 600 * 600; t < now / 600 * 600; t += 600) {
        HSample s = sampleAt(t);
        s.lo = s.v;
        s.hi = s.v;
        m10.push_back(std::move(s));
    }
    store.insert("s5", s5);
    store.insert("m1", m1, 12);
    store.insert("m10", m10, 120);
    store.rollUpAndPrune(now);
}

void BM_FlushOf60WithRollUp(benchmark::State& state)
{
    QTemporaryDir dir;
    auto store = HistoryStore::open(dir.path() + "/history.sqlite");
    std::int64_t now = kNow;
    fillWeek(*store, now);
    for (auto _ : state) {
        state.PauseTiming();
        HistoryRecorder::Rows batch;
        for (int i = 0; i < 60; ++i)
            batch.push_back(sampleAt(now + 5 * i));
        now += 300;
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->insert("s5", batch));
        benchmark::DoNotOptimize(store->rollUpAndPrune(now));
    }
}
BENCHMARK(BM_FlushOf60WithRollUp)->Unit(benchmark::kMillisecond);

void BM_LoadWeek(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        auto store = HistoryStore::open(dir.path() + "/history.sqlite");
        fillWeek(*store, kNow);
    }
    InlineScheduler queue;
    FixedClock clock;
    HistoryRecorder recorder(queue, clock, std::make_unique<NullSource>(), dir.path());
    std::size_t rows = 0;
    for (auto _ : state) {
        recorder.load(HistoryRange::week, [&](HistoryRecorder::Rows r) { rows = r.size(); });
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_LoadWeek)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
