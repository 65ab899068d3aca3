// One full repaint of a dashboard tile in the default theme: the window
// background behind it, the tile plate with its halo, the title, a neon arc
// readout and the live chart, at 1× and 2× device pixel ratio. The static
// layers come from their caches after the first frame; the "blurs" counter
// reports blurs per repaint and must stay 0.
#include "BenchSupport.h"
#include "Effects.h"
#include "HistoryChart.h"
#include "ThemeEnv.h"
#include "Themes.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

namespace {
struct TileFrame {
    ThemePtr theme = Themes::make(ThemeID::futuristic);
    DrawingCache window, plate, title;
    std::vector<ChartPoint> points;
    HistoryChart::Spec spec{"User", "System", {}, {}, false, 100.0, [](double v) { return QString::number(v).append(u'%'); },
                            90};
    int tick = 0;

    TileFrame()
    {
        const SeriesColors c = theme->seriesColors(Panel::processor);
        spec.aColor = c.first;
        spec.bColor = c.second;
        for (int i = 0; i < 60; ++i)
            points.push_back({i, 40 + 30 * std::sin(i / 6.0), 10 + 5 * std::cos(i / 4.0)});
    }

    // What the tile's widgets paint in one frame; the reading changes each
    // time, as it does on a tick.
    void paint(QPainter& p, const QRectF& windowRect, const QRectF& tile)
    {
        const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
        window.paint(p, *theme->windowBackground(), windowRect, env, theme->id());
        plate.paint(p, *theme->tileBackground(Panel::processor), tile, env, theme->id());
        const DrawingPtr t = theme->tileTitle(Panel::processor);
        title.paint(p, *t, QRectF(tile.topLeft() + QPointF(16, 16), t->size({400, 40}, env)), env, theme->id());
        ++tick;
        const double load = 0.5 + 0.4 * std::sin(tick / 7.0);
        const Metric m{QString::number(int(load * 100)) + "%", "Load", load, GaugeScale::percent(), std::nullopt};
        theme->readout(m, Panel::processor)->paint(p, QRectF(tile.left() + 16, tile.top() + 46, 112, 112), env);
        points.erase(points.begin());
        points.push_back({points.back().id + 1, load * 100, load * 20});
        HistoryChart::paint(p, QRectF(tile.left() + 16, tile.top() + 172, tile.width() - 32, 90), spec, points, *theme,
                            env);
    }
};

void BM_FuturisticTileRepaint(benchmark::State& state)
{
    const double dpr = double(state.range(0));
    const QSize size(460, 380);
    QImage img(size * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    TileFrame frame;
    const QRectF windowRect(0, 0, size.width(), size.height());
    const QRectF tile(20, 20, 420, 340);
    {
        QPainter p(&img);
        frame.paint(p, windowRect, tile);  // first frame fills the caches
    }
    const quint64 before = Effects::blurCount();
    for (auto _ : state) {
        QPainter p(&img);
        frame.paint(p, windowRect, tile);
        benchmark::DoNotOptimize(img.constBits());
    }
    state.counters["blurs"] =
        benchmark::Counter(double(Effects::blurCount() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FuturisticTileRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv) { return runWithOffscreenApp(argc, argv); }
