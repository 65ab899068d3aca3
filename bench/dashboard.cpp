// One dashboard tick (bench/DashboardTick.h) in two themes, and one tick of
// the compact layout in every theme, in the same run.
#include "CompactDashboardView.h"
#include "DashboardTick.h"

namespace {
BENCHMARK(DashboardTick)->Arg(int(ThemeID::futuristic))->Arg(int(ThemeID::techHeavy))->Unit(benchmark::kMillisecond);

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
BENCHMARK(CompactTick)
    ->Arg(int(ThemeID::color))
    ->Arg(int(ThemeID::carDashboard))
    ->Arg(int(ThemeID::futuristic))
    ->Arg(int(ThemeID::oldSchool))
    ->Arg(int(ThemeID::techHeavy))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
