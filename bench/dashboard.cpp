// One dashboard tick (bench/DashboardTick.h) in every theme, one tick of
// the compact layout in every theme, and opening the tiles to their first
// full paint, in the same run.
#include "CompactDashboardView.h"
#include "DashboardTick.h"
#include "IdleMemory.h"

#include <sys/resource.h>

namespace {
void everyTheme(benchmark::internal::Benchmark* b)
{
    for (ThemeID t : ThemeIDs::allCases)
        b->Arg(int(t));
}

BENCHMARK(DashboardTick)->Apply(everyTheme)->Unit(benchmark::kMillisecond);

// One compact-layout tick per theme: the five cards from a reading with
// full histories, then painted, in a 340-wide window.
void CompactTick(benchmark::State& state)
{
    OffscreenApp app;
    const auto theme = ThemeID(state.range(0));
    std::vector<CompactMetric*> cards;
    ThemedRoot root(
        [&](ThemedRoot* r) {
            auto* w = new QWidget(r);
            auto* v = new QVBoxLayout(w);
            cards.clear();
            for (Panel p : {Panel::processor, Panel::memory, Panel::gpu, Panel::network, Panel::storage}) {
                cards.push_back(new CompactMetric(p, w));
                v->addWidget(cards.back());
            }
            return w;
        },
        theme);
    root.resize(340, 660);
    root.show();
    QImage canvas(root.size(), QImage::Format_ARGB32_Premultiplied);
    LiveData d = fullReading();
    int seq = 0;
    for (auto _ : state) {
        ++seq;
        d.cpu.user = 20 + seq % 7;
        d.network.downBytesPerSec = 1e5 + seq;
        d.appendHistories(seq);
        const auto values = Compact::cards(d);
        for (std::size_t i = 0; i < cards.size(); ++i)
            cards[i]->setCard(values[i]);
        QCoreApplication::sendPostedEvents();
        QPainter p(&canvas);
        root.render(&p);
    }
}
BENCHMARK(CompactTick)->Apply(everyTheme)->Unit(benchmark::kMillisecond);

// Opening the dashboard's tiles again to their first full paint, after a
// first opening: with what the first one left behind (argument 2: 0), or
// after the closed dashboard gave back its caches, idle threads, free heap
// and code pages (1), as the tray-only program does. "faults" counts the
// page faults of an opening: memory given back comes back one page at a time.
void DashboardReopen(benchmark::State& state)
{
    OffscreenApp app;
    const auto theme = ThemeID(state.range(0));
    const bool released = state.range(1) != 0;
    const StaticInfo info;
    const LiveData d = fullReading();
    QImage canvas(QSize(460, 3600), QImage::Format_ARGB32_Premultiplied);
    auto open = [&] {
        std::vector<TileContent*> tiles;
        const std::unique_ptr<ThemedRoot> root = sixTiles(theme, tiles);
        root->show();
        for (TileContent* t : tiles)
            t->refresh(d, info);
        QCoreApplication::sendPostedEvents();
        QPainter p(&canvas);
        root->render(&p);
    };
    open();
    auto faults = [] {
        rusage r{};
        ::getrusage(RUSAGE_SELF, &r);
        return double(r.ru_minflt + r.ru_majflt);
    };
    double faulted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (released)
            IdleMemory::releaseNow(false);
        const double before = faults();
        state.ResumeTiming();
        open();
        state.PauseTiming();
        faulted += faults() - before;
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(faulted, benchmark::Counter::kAvgIterations);
}
BENCHMARK(DashboardReopen)
    ->ArgsProduct({{int(ThemeID::color), int(ThemeID::carDashboard), int(ThemeID::futuristic),
                    int(ThemeID::oldSchool), int(ThemeID::techHeavy)},
                   {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
