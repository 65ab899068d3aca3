// The history views' costs on a synthesized week (written through the
// history store), per range: a bare prepared SELECT of the same rows reading
// every column (the reference), the recorder's load, the six-plot rebuild,
// a reload whose rows did not change, the first paint of the history window
// (1× and 2×) and of the tile, and one hover step. Counters show the loads,
// plot builds, marks renders and blurs a step caused.
#include "AppSettings.h"
#include "Clock.h"
#include "Defaults.h"
#include "Effects.h"
#include "HistoryBench.h"
#include "HistoryRecorder.h"
#include "HistoryStore.h"
#include "HistoryWindowView.h"
#include "Scheduler.h"
#include "ThemedRoot.h"
#include "Themes.h"
#include "Tile.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

namespace {

// Runs every task at once; delayed tasks and timers never run (the reload
// pauses).
class PausedScheduler final : public Scheduler {
public:
    // Tasks run before async() returns, on the caller's thread. That lets a load hand over its
    // rows inside the call, which rows() below depends on.
    void async(Task t) override { t(); }
    void asyncAfter(std::int64_t, Task) override {}
    // The handler is dropped and the caller gets a null handle, so code driven by this scheduler
    // must cope with having no timer object.
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t, std::int64_t, std::int64_t, Task) override
    {
        return nullptr;
    }
    // Holds on whichever thread asks, because tasks run where they are handed in.
    bool isCurrent() const override { return true; }
};

// One process-wide application, database and recorder for every benchmark.
struct World {
    // The week is written before the recorder is made on the same folder. Rows have fixed times
    // counted back from kNow, so runs on different days see the same data.
    World()
    {
        // Must come before QApplication, which picks its platform plugin while being constructed.
        // The final 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        app = std::make_unique<QApplication>(argc, argv);
        auto store = HistoryStore::open(dir.path() + "/history.sqlite");
        HistoryRecorder::Rows s5, m1, m10;
        for (std::int64_t t = kNow - HistoryStore::kRawKeepSeconds; t < kNow; t += 5)
            s5.push_back(sampleAt(t));
        // Integer division puts both ends on whole minutes. Were kNow 1,000,000, t would run from
        // 909,960 up to but not including 999,960: 1,500 rows, or 25 hours. The unfinished minute
        // gets no row.
        for (std::int64_t t = (kNow - 90000) / 60 * 60; t < kNow / 60 * 60; t += 60)
            m1.push_back(sampleAt(t));
        // The same rounding to 600 s steps. 608,400 s is a week and one hour, which gives 1,014
        // rows, so a week counted back from kNow is covered from its start.
        for (std::int64_t t = (kNow - 608400) / 600 * 600; t < kNow / 600 * 600; t += 600) {
            HSample s = sampleAt(t);
            s.lo = s.v;
            s.hi = s.v;
            // Spreads the band around the value, since equal lo and hi would leave it with no
            // height: a value of 50 gets a band from 40 to 60.
            for (double& x : *s.lo)
                x *= 0.8;
            for (double& x : *s.hi)
                x *= 1.2;
            m10.push_back(std::move(s));
        }
        store->insert("s5", s5);
        store->insert("m1", m1, 12);
        store->insert("m10", m10, 120);
        recorder = std::make_unique<HistoryRecorder>(queue, clock, std::make_unique<NullSource>(), dir.path());
        defaults = std::make_unique<Defaults>(dir.path() + "/defaults.json");
        settings = std::make_unique<AppSettings>(*defaults);
        settings->setThemeID(ThemeID::color);
    }
    // The returned function keeps a bare pointer to this World. That holds for as long as any
    // model may call it, because world() never deletes the object.
    HistoryModel::Loader loader()
    {
        return [this](HistoryRange r, std::function<void(HistoryModel::Rows)> done) {
            recorder->load(r, std::move(done));
        };
    }
    // Hands out pointers to the shared members, not copies. A range set on nav, a key written to
    // defaults or a theme set on settings therefore reaches each view built from this, and stays
    // set for later benchmarks.
    HistoryViewEnv env()
    {
        HistoryViewEnv e;
        e.settings = settings.get();
        e.defaults = defaults.get();
        e.load = loader();
        e.mainQueue = &queue;
        e.nav = &nav;
        e.clock = &clock;
        return e;
    }
    // The callback writes to a local by reference, which is only valid because the load has called
    // back by the time it returns. With a scheduler that ran tasks later, this would return no
    // rows and leave a dangling reference.
    HistoryModel::Rows rows(HistoryRange r)
    {
        HistoryModel::Rows out;
        recorder->load(r, [&](HistoryModel::Rows x) { out = std::move(x); });
        return out;
    }

    // QApplication keeps a reference to argc and uses argv for its whole life, so both are members
    // and not locals of the constructor. The array ends in a null pointer, as argv must.
    int argc = 1;
    char arg0[6] = "bench";
    char* argv[2] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    QTemporaryDir dir;
    PausedScheduler queue;
    FixedClock clock;
    std::unique_ptr<HistoryRecorder> recorder;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AppSettings> settings;
    HistoryNav nav;
};

// The first call builds everything. Each benchmark makes its call ahead of its timed loop, so
// filling the database is not part of a result.
World& world()
{
    static World* w = new World; // lives to the end of the process
    return *w;
}

// Delivers events until a pass brings no layout, paint or queued call: the
// window as it stands once it is drawn whole. Returns the passes taken.
int settle()
{
    // Installed on the application object, the filter sees events for all objects of the main
    // thread. It only counts those that show the window is still changing, and returns false so
    // that they are delivered as usual.
    struct Counter final : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            switch (e->type()) {
            case QEvent::LayoutRequest:
            case QEvent::UpdateRequest:
            case QEvent::Paint:
            case QEvent::Expose:
            case QEvent::MetaCall:
                ++n;
                break;
            default:
                break;
            }
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    int passes = 0;
    // The last pass is the quiet one and is counted too: two busy passes and a quiet one return 3,
    // and a window already at rest returns 1. The limit of 50 ends the loop for a view that keeps
    // asking for repaints, such as one with an animation.
    do {
        counter.n = 0;
        QCoreApplication::processEvents();
        ++passes;
    } while (counter.n > 0 && passes < 50);
    QCoreApplication::instance()->removeEventFilter(&counter);
    return passes;
}

// The argument is used as an index without a check, so registrations must stay within
// kAllHistoryRanges.
HistoryRange rangeOf(const benchmark::State& s) { return kAllHistoryRanges[size_t(s.range(0))]; }

void BareSelect(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    const HistoryRangeInfo& ri = info(r);
    // Builds one column for the time and kHColCount for the values. Ranges with a band add as many
    // again for lo and for hi, so a banded row has 1 + 3 × kHColCount columns.
    std::string sql = "SELECT t";
    for (int i = 0; i < kHColCount; ++i)
        sql += ", v" + std::to_string(i);
    if (ri.band)
        for (const char* p : {"lo", "hi"})
            for (int i = 0; i < kHColCount; ++i)
                sql += std::string(", ") + p + std::to_string(i);
    // SQL parameters cannot stand for a table name, so the name is joined in from the range's own
    // info, while the start time is bound.
    sql += std::string(" FROM ") + ri.table + " WHERE t >= ? ORDER BY t";
    sqlite3* db = nullptr;
    sqlite3_open_v2((w.dir.path() + "/history.sqlite").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    const int cols = sqlite3_column_count(st);
    std::size_t rows = 0;
    for (auto _ : state) {
        // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
        // comes first in each iteration.
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, kNow - ri.span);
        rows = 0;
        double sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            // Adding up the columns makes SQLite deliver each one, and handing the sum to
            // DoNotOptimize keeps the compiler from dropping the reads.
            sum += double(sqlite3_column_int64(st, 0));
            for (int c = 1; c < cols; ++c)
                sum += sqlite3_column_double(st, c);
        }
        benchmark::DoNotOptimize(sum);
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
}

void Load(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    std::size_t rows = 0;
    for (auto _ : state)
        w.recorder->load(r, [&](HistoryModel::Rows x) { rows = x.size(); });
    state.counters["rows"] = double(rows);
}

void Rebuild(benchmark::State& state)
{
    const HistoryRange r = rangeOf(state);
    // Loaded once ahead of the loop, so that only turning rows into plots is timed, without the
    // database.
    const HistoryModel::Rows rows = world().rows(r);
    for (auto _ : state)
        benchmark::DoNotOptimize(HistoryModel::buildPlots(rows, r));
    state.counters["rows"] = double(rows.size());
}

void UnchangedReload(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    HistoryModel model(w.loader(), &w.clock);
    // This first load gives the model its rows. The counts are read after it, so they cover only
    // the repeated loads. The counters are totals for the whole run, not averages per reload.
    model.load(r);
    QCoreApplication::processEvents();
    const int version = model.version();
    const quint64 makes = HistoryPlot::makeCount(), renders = HistoryGraph::totalMarksRenders();
    for (auto _ : state) {
        model.load(r);
        // Delivers whatever the load has posted, so that follow-up work is charged to the reload
        // that caused it.
        QCoreApplication::processEvents();
    }
    state.counters["rebuilds"] = double(model.version() - version);
    state.counters["plot builds"] = double(HistoryPlot::makeCount() - makes);
    state.counters["marks renders"] = double(HistoryGraph::totalMarksRenders() - renders);
}

// The marks layers of all six charts at the window's size, as a reload
// with new rows repaints them.
void MarksRender(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    const auto plots = HistoryModel::buildPlots(w.rows(r), r);
    const ThemePtr theme = Themes::make(ThemeID(state.range(1)));
    // One image serves all charts, which keeps allocation out of the timing. It has to be cleared
    // before each chart, or the marks would pile up.
    QImage img(900, 210, QImage::Format_ARGB32_Premultiplied);
    DrawEnv env;
    int n = 0;
    for (auto _ : state) {
        for (HistoryMetric m : kAllHistoryMetrics)
            for (const HistoryChartSpec& spec : charts(m)) {
                img.fill(Qt::transparent);
                // The last argument is a new number for each chart and iteration, so nothing kept
                // under an earlier one can be used again. Times are passed in milliseconds, hence
                // kNow * 1000.
                QPainter p(&img);
                HistoryGraph::paintMarks(p, QRectF(img.rect()), spec, plots[spec.title], r, kNow * 1000,
                                         colorPanel(m), *theme, env, QString::number(++n));
            }
    }
}

// Opening the window: built, loaded (inline), laid out until nothing more
// is asked for, and painted. Counters per opening: event passes until then
// and marks layers painted (six charts: six when nothing is painted twice).
void WindowFirstPaint(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    const double dpr = double(state.range(1));
    w.nav.setRange(r);
    // The view lives only inside this function, so taking the window down is timed along with
    // opening it. The range is set on the shared nav beforehand, so the view is built with it.
    auto open = [&] {
        HistoryWindowView view(w.env());
        view.show();
        const int passes = settle();
        // The image is sized in device pixels but painted in the view's own units: a 900 × 600
        // view at a ratio of 2 gets 1800 × 1200 pixels.
        QImage img((QSizeF(view.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        QPainter p(&img);
        view.render(&p);
        return passes;
    };
    // The process's first window loads fonts and the like: not timed.
    open();
    // Read after the untimed opening, so that its renders do not raise the average per opening.
    const quint64 renders = HistoryGraph::totalMarksRenders();
    int passes = 0;
    for (auto _ : state)
        passes += open();
    const double n = double(state.iterations());
    state.counters["passes"] = double(passes) / n;
    state.counters["marks renders"] = double(HistoryGraph::totalMarksRenders() - renders) / n;
}

void TileFirstPaint(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    // Written before the tile is built, because the tile gets these same defaults through env().
    w.defaults->setString(HistoryTile::kRangeKey, rawValue(r));
    w.defaults->setString(HistoryTile::kMetricKey, QStringLiteral("memory"));
    for (auto _ : state) {
        ThemedRoot root(
            [&](ThemedRoot* t) {
                auto* box = new QWidget(t);
                auto* v = new QVBoxLayout(box);
                // The content is made first because the tile around it also needs the content's
                // accessory widget.
                auto* content = new HistoryTile(w.env(), box);
                v->addWidget(new Tile(Panel::history, content, content->accessory(), box));
                return box;
            },
            ThemeID::color);
        root.resize(560, 460);
        root.show();
        QCoreApplication::processEvents();
        QImage img(root.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        root.render(&p);
    }
}

// One pointer step over a chart of the window's memory section and the
// repaint of both memory charts.
void HoverStep(benchmark::State& state)
{
    World& w = world();
    const HistoryRange r = rangeOf(state);
    w.nav.setRange(r);
    w.settings->setThemeID(ThemeID(state.range(1)));
    HistoryWindowView view(w.env());
    view.show();
    QCoreApplication::processEvents();
    // These pointers belong to the view and are valid only while it lives. The section must have
    // at least two charts, as both are taken by index.
    HistoryMetricView* mem = view.section(HistoryMetric::memory)->metricView();
    HistoryGraph* g = mem->graphs()[0];
    HistoryGraph* sibling = mem->graphs()[1];
    QImage a(g->size(), QImage::Format_ARGB32_Premultiplied), b(sibling->size(), QImage::Format_ARGB32_Premultiplied);
    // Both charts are painted once before the counts are read, so that their first full paint is
    // not mistaken for a cost of hovering.
    g->render(&a);
    sibling->render(&b);
    const QRectF frame = g->plotFrame();
    const int loads = view.model()->loadsRequested();
    const quint64 makes = HistoryPlot::makeCount(), renders = HistoryGraph::totalMarksRenders(),
                  blurs = Effects::blurCount();
    int i = 0;
    // The pointer moves through 50 places from 20% to 78.8% of the plot's width, then starts again
    // at the left. In a plot 900 wide, one step is 10.8 units.
    for (auto _ : state) {
        // Far enough apart to snap onto another row each step.
        const QPointF pos(frame.left() + frame.width() * (0.2 + 0.6 * double(i++ % 50) / 50.0), frame.center().y());
        QMouseEvent e(QEvent::MouseMove, pos, g->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent returns after the chart has handled the move, so the two renders below already
        // show the new position.
        QCoreApplication::sendEvent(g, &e);
        g->render(&a);
        sibling->render(&b);
    }
    state.counters["loads"] = double(view.model()->loadsRequested() - loads);
    state.counters["plot builds"] = double(HistoryPlot::makeCount() - makes);
    state.counters["marks renders"] = double(HistoryGraph::totalMarksRenders() - renders);
    state.counters["blurs"] = double(Effects::blurCount() - blurs);
    // The settings are shared, so the usual theme is put back for the benchmarks that open views
    // without choosing one.
    w.settings->setThemeID(ThemeID::color);
}

// Argument values are indexes into kAllHistoryRanges, as rangeOf() reads them.
void ranges(benchmark::internal::Benchmark* b)
{
    b->ArgName("range")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BareSelect)->Apply(ranges);
BENCHMARK(Load)->Apply(ranges);
BENCHMARK(Rebuild)->Apply(ranges);
BENCHMARK(UnchangedReload)->Apply(ranges);
BENCHMARK(MarksRender)
    ->ArgNames({"range", "theme"})
    ->ArgsProduct({{0, 1, 2}, {int(ThemeID::color), int(ThemeID::futuristic)}})
    ->Unit(benchmark::kMillisecond);
// Each range runs at both pixel ratios, six runs in all.
BENCHMARK(WindowFirstPaint)
    ->ArgNames({"range", "dpr"})
    ->ArgsProduct({{0, 1, 2}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TileFirstPaint)->Apply(ranges);
BENCHMARK(HoverStep)
    ->ArgNames({"range", "theme"})
    ->ArgsProduct({{0, 1, 2}, {int(ThemeID::color), int(ThemeID::futuristic)}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
