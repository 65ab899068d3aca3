// Widget costs: one snapshot write as the writer makes it every minute (the
// machine's samples, an hour of 720 history rows reduced to 60 points per
// series, the encoding and the atomic replace), one timeline entry as the
// widget host asks for it (the bounded read and the decode), and one paint
// per family and theme. scripts/measure-widgets runs them beside
// bench_history's batch flush and bench_themes' tile repaint.
#include "BenchSupport.h"
#include "Defaults.h"
#include "HistoryRecorder.h"
#include "SnapshotProvider.h"
#include "ThemeID.h"
#include "WidgetLayouts.h"
#include "WidgetSnapshotWriter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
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

// One paint of a widget as the host repaints it, per family and theme, at
// device pixel ratio 1 and 2 (compare bench_themes' tile repaint).
void BM_WidgetPaint(benchmark::State& state)
{
    const WidgetFamily family = WidgetFamily(state.range(0));
    const ThemeID theme = ThemeIDs::allCases[std::size_t(state.range(1))];
    const int scale = int(state.range(2));
    const QSize size = family == WidgetFamily::systemSmall    ? QSize(170, 170)
                       : family == WidgetFamily::systemMedium ? QSize(364, 170)
                                                              : QSize(364, 382);
    SnapshotEntry e{QDateTime::currentDateTimeUtc(), placeholderSnapshot(), true};
    e.snap.theme = rawValue(theme);
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    for (auto _ : state) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        if (family == WidgetFamily::systemSmall)
            WidgetLayouts::paintGaugeSmall(p, QRectF(QPointF(), size), e, true, ColorScheme::dark);
        else
            WidgetLayouts::paintOverview(p, QRectF(QPointF(), size), e, family, ColorScheme::dark);
    }
    state.SetLabel(QString(rawValue(family) + u' ' + rawValue(theme)).toStdString());
}
BENCHMARK(BM_WidgetPaint)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
