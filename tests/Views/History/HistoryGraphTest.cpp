#include "HistoryGraph.h"
#include "HistoryMetricView.h"

#include "ChartAxis.h"
#include "Clock.h"
#include "ThemedRoot.h"
#include "TileLabel.h"
#include "Themes.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

HSample row(std::int64_t t, double x = 10)
{
    return HSample{t, std::vector<double>(kHColCount, x), std::nullopt, std::nullopt};
}

std::vector<HSample> rowsAt(std::initializer_list<std::int64_t> ts)
{
    std::vector<HSample> out;
    for (auto t : ts)
        out.push_back(row(t));
    return out;
}

TEST(HistoryHoverMath, SnapAndNearestRow)
{
    const auto close = rowsAt({100, 105});
    EXPECT_EQ(HistoryGraph::snap(close, HistoryRange::hour, 102.9), 100);
    EXPECT_EQ(HistoryGraph::snap(close, HistoryRange::hour, 103), 105);
    // Equal distance: the later row.
    EXPECT_EQ(HistoryGraph::snap(rowsAt({100, 110}), HistoryRange::hour, 105), 110);
    // After the last row but within the tolerance: the last row.
    EXPECT_EQ(HistoryGraph::nearestIndex(close, HistoryRange::hour, 120), std::optional<std::size_t>(1));
    EXPECT_EQ(HistoryGraph::nearestIndex(close, HistoryRange::hour, 121), std::nullopt);
    EXPECT_EQ(HistoryGraph::nearestIndex({}, HistoryRange::hour, 0), std::nullopt);

    struct Case {
        HistoryRange range;
        std::int64_t tolerance;
    } cases[] = {{HistoryRange::hour, 15}, {HistoryRange::day, 90}, {HistoryRange::week, 750}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.range));
        const auto one = rowsAt({10000});
        EXPECT_TRUE(HistoryGraph::nearestIndex(one, c.range, 10000 - c.tolerance));
        EXPECT_FALSE(HistoryGraph::nearestIndex(one, c.range, 10000 - c.tolerance - 1));
    }
    // A 60 s gap: 20 s after the last row before it, no row is near; the
    // cursor sits on the 5-second grid and the box says so.
    const auto gap = rowsAt({1000, 1005, 1065});
    const std::int64_t t = HistoryGraph::snap(gap, HistoryRange::hour, 1027.4);
    EXPECT_EQ(t, 1025);
    const auto r = HistoryGraph::readout(charts(HistoryMetric::cpu)[0], gap, HistoryRange::hour, t);
    EXPECT_FALSE(r.lines);
    EXPECT_EQ(HistoryGraph::kNoData, "No data (asleep, quit or not recording)");
}

TEST(HistoryHoverMath, ReadoutLines)
{
    const HistoryChartSpec cpu = charts(HistoryMetric::cpu)[0];
    auto rows = rowsAt({100, 105});
    rows[1].v[index(HCol::cpuSystem)] = kNaN;
    const auto r = HistoryGraph::readout(cpu, rows, HistoryRange::hour, 105);
    ASSERT_TRUE(r.lines);
    ASSERT_EQ(r.lines->size(), 2u);
    EXPECT_EQ((*r.lines)[0].label, "User");
    EXPECT_EQ((*r.lines)[0].value, "10%");
    EXPECT_EQ((*r.lines)[1].value, QString::fromUtf8("—"));
    EXPECT_TRUE((*r.lines)[0].minMax.isEmpty()); // hour and day lines: no parentheses
    EXPECT_TRUE((*r.lines)[1].second);
    // A moment between rows shows no row even when one is near.
    EXPECT_FALSE(HistoryGraph::readout(cpu, rows, HistoryRange::hour, 102).lines);

    // Week: the bucket's minimum and maximum, joined by an en dash.
    HSample w = row(6000, 40);
    w.lo = std::vector<double>(kHColCount, 12);
    w.hi = std::vector<double>(kHColCount, 87);
    (*w.hi)[index(HCol::cpuSystem)] = kNaN;
    const auto wr = HistoryGraph::readout(cpu, {w}, HistoryRange::week, 6000);
    ASSERT_TRUE(wr.lines);
    EXPECT_EQ((*wr.lines)[0].minMax, QString::fromUtf8("(12%–87%)"));
    EXPECT_TRUE((*wr.lines)[1].minMax.isEmpty()); // both ends must be finite
}

TEST(HistoryHoverMath, ReadoutBoxPlacement)
{
    const QRectF plot(0, 10, 600, 140), bounds(0, 0, 640, 170);
    const QSizeF box(120, 50);
    struct Case {
        double x;
        double left;
    } cases[] = {
        {100, 106},       // left half: 6 points after the cursor
        {400, 274},       // right half: ending 6 points before it
        {300, 306},       // the middle counts as the left half
        {620, 494},       // right half
        {2, 8},
        {60, 66},
        {610, 484},
        {50, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const QRectF r = HistoryGraph::readoutRect(box, c.x, plot, bounds);
        EXPECT_DOUBLE_EQ(r.left(), c.left);
        EXPECT_DOUBLE_EQ(r.top(), 12);
    }
    // Shifted inward just enough to stay whole: a wide box near the left
    // edge in the right half, a box near the right edge in the left half.
    const QRectF narrowPlot(0, 10, 200, 140), narrow(0, 0, 240, 170);
    EXPECT_DOUBLE_EQ(HistoryGraph::readoutRect(QSizeF(180, 50), 110, narrowPlot, narrow).left(), 0);
    EXPECT_DOUBLE_EQ(HistoryGraph::readoutRect(QSizeF(180, 50), 90, narrowPlot, narrow).right(), 240);
    // A box taller than the room below the plot's top moves up.
    EXPECT_DOUBLE_EQ(HistoryGraph::readoutRect(QSizeF(100, 165), 10, plot, bounds).top(), 5);
}

TEST(HistoryChartAxes, ValueAndTimeMarks)
{
    const auto cpu = charts(HistoryMetric::cpu)[0];
    EXPECT_EQ(HistoryGraph::valueMarks(cpu, {0, 100}), (std::vector<double>{0, 25, 50, 75, 100}));
    std::vector<QString> labels;
    for (double v : HistoryGraph::valueMarks(cpu, {0, 100}))
        labels.push_back(axis(cpu.unit, v));
    EXPECT_EQ(labels, (std::vector<QString>{"0%", "25%", "50%", "75%", "100%"}));
    const auto mem = charts(HistoryMetric::memory, 16ull << 30)[0];
    EXPECT_EQ(HistoryGraph::valueMarks(mem, {0, 17179869184.0}).back(), 17179869184.0);
    EXPECT_EQ(HistoryGraph::valueMarks(mem, {0, 17179869184.0})[1], 4294967296.0);
    const auto net = charts(HistoryMetric::network)[0];
    EXPECT_EQ(HistoryGraph::valueMarks(net, {0, 5e6}), (std::vector<double>{0, 2e6, 4e6}));
    // A domain not from 0: the nice multiples inside it.
    const auto free = charts(HistoryMetric::disk)[1];
    EXPECT_EQ(HistoryGraph::valueMarks(free, {99.8e9, 101.2e9}), (std::vector<double>{100e9, 100.5e9, 101e9}));
    EXPECT_EQ(ChartAxis::ticks(-1, 1, 3), (std::vector<double>{-1, 0, 1}));
    EXPECT_EQ(ChartAxis::ticks(4, 6, 3), (std::vector<double>{4, 5, 6}));

    // Whole ten minutes in the hour, every four hours in the day, days in the week.
    const std::int64_t now = 1767225600 + 3 * 3600 + 125; // 03:02:05 UTC
    const auto hour = HistoryGraph::timeMarks(HistoryRange::hour, now - 3600, now);
    ASSERT_FALSE(hour.empty());
    EXPECT_EQ(hour.size(), 6u);
    for (auto t : hour)
        EXPECT_EQ((t + QDateTime::fromSecsSinceEpoch(t).offsetFromUtc()) % 600, 0);
    const auto day = HistoryGraph::timeMarks(HistoryRange::day, now - 86400, now);
    EXPECT_EQ(day.size(), 6u);
    for (auto t : day)
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(t).time().hour() % 4, 0);
    const auto week = HistoryGraph::timeMarks(HistoryRange::week, now - 604800, now);
    EXPECT_EQ(week.size(), 7u);
    for (auto t : week)
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(t).time(), QTime(0, 0));
}

// A model over fixed rows.
struct Rig {
    explicit Rig(std::vector<HSample> rows, HistoryRange range = HistoryRange::hour)
        : model([this](HistoryRange, std::function<void(HistoryModel::Rows)> done) { done(data); }, &clock)
    {
        data = std::move(rows);
        model.load(range);
        QCoreApplication::processEvents();
    }
    std::int64_t now() const { return clock.wallMs() / 1000; }
    VirtualClock clock;
    std::vector<HSample> data;
    HistoryModel model;
};

std::vector<HSample> lastHour(std::int64_t now, double value = 50)
{
    std::vector<HSample> out;
    for (std::int64_t t = now - 3595; t <= now; t += 5)
        out.push_back(row(t, value));
    return out;
}

QMouseEvent moveTo(QWidget* w, QPointF pos)
{
    return QMouseEvent(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
}

TEST(HistoryMetricViewTest, HoveringOneChartDrawsTheCursorOnItsSiblingAndQueriesNothing)
{
    VirtualClock c;
    Rig rig(lastHour(c.wallMs() / 1000));
    ThemedRoot root([&](ThemedRoot* r) { return new HistoryMetricView(HistoryMetric::memory, &rig.model, false, r); },
                    ThemeID::color);
    root.resize(800, 500);
    root.show();
    QCoreApplication::processEvents();
    auto* view = qobject_cast<HistoryMetricView*>(root.content());
    ASSERT_TRUE(view);
    ASSERT_EQ(view->graphs().size(), 2u);
    HistoryGraph* used = view->graphs()[0];
    HistoryGraph* pressure = view->graphs()[1];
    EXPECT_EQ(used->height(), 150);
    EXPECT_EQ(view->legendTexts(1), QStringList{QString::fromUtf8("Pressure avg 50% · peak 50%")});
    ASSERT_TRUE(view->noteLabel(1));
    EXPECT_FALSE(view->noteLabel(1)->isHidden());
    EXPECT_TRUE(view->emptyLabel()->isHidden());

    // Render both once, then hover the first.
    QImage a(used->size(), QImage::Format_ARGB32_Premultiplied), b(pressure->size(), QImage::Format_ARGB32_Premultiplied);
    used->render(&a);
    pressure->render(&b);
    const int renders = used->marksRenders() + pressure->marksRenders();
    const int loads = rig.model.loadsRequested();
    const quint64 makes = HistoryPlot::makeCount();

    const QRectF frame = pressure->plotFrame();
    ASSERT_GT(frame.width(), 0);
    const QPointF at(frame.left() + frame.width() * 0.75, frame.center().y());
    auto ev = moveTo(used, at);
    QCoreApplication::sendEvent(used, &ev);
    ASSERT_TRUE(view->hover()->t());
    EXPECT_EQ(*view->hover()->t() % 5, (rig.data.front().t) % 5); // snapped onto a row

    QImage b2(pressure->size(), QImage::Format_ARGB32_Premultiplied);
    b2.fill(Qt::transparent);
    b.fill(Qt::transparent);
    pressure->render(&b2);
    {
        // The sibling without a cursor, for comparison.
        HistoryHover none;
        HistoryGraph plain(charts(HistoryMetric::memory)[1], Panel::memory, &rig.model, &none, 150, view);
        plain.resize(pressure->size());
        plain.render(&b);
    }
    // The cursor column differs from the plain rendering; the marks were not painted again.
    const double end = double(rig.model.loadedAtMs()) / 1000, start = end - 3600;
    const int x = int(std::lround(frame.left() + frame.width() * (double(*view->hover()->t()) - start) / 3600));
    int differing = 0;
    for (int y = int(frame.top()); y < int(frame.bottom()); ++y)
        differing += b2.pixel(x, y) != b.pixel(x, y);
    EXPECT_GT(differing, 10);
    EXPECT_EQ(used->marksRenders() + pressure->marksRenders(), renders);
    EXPECT_EQ(rig.model.loadsRequested(), loads);
    EXPECT_EQ(HistoryPlot::makeCount(), makes);

    // Leaving clears the cursor everywhere.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(used, &leave);
    EXPECT_FALSE(view->hover()->t());
}

TEST(HistoryMetricViewTest, ChartsOfOneMetricShareTheirPlotEdges)
{
    // Value labels of different widths ("16 GB" and "100%"; "2.5M" and
    // "1.21 GB"): one moment sits at the same x in every chart of a card.
    VirtualClock c;
    std::vector<HSample> rows = lastHour(c.wallMs() / 1000, 2.4e6);
    for (HSample& r : rows)
        r.v[size_t(index(HCol::diskFree))] = 1.2e9;
    Rig rig(rows);
    for (HistoryMetric metric : {HistoryMetric::memory, HistoryMetric::disk}) {
        for (bool compact : {true, false}) {
            SCOPED_TRACE(testing::Message() << rawValue(metric).toStdString() << " compact " << compact);
            ThemedRoot root([&](ThemedRoot* r) { return new HistoryMetricView(metric, &rig.model, compact, r); },
                            ThemeID::color);
            root.resize(700, 600);
            root.show();
            QCoreApplication::processEvents();
            auto* view = qobject_cast<HistoryMetricView*>(root.content());
            ASSERT_TRUE(view);
            ASSERT_EQ(view->graphs().size(), 2u);
            const QRectF a = view->graphs()[0]->plotFrame(), b = view->graphs()[1]->plotFrame();
            ASSERT_GT(a.width(), 0);
            EXPECT_DOUBLE_EQ(a.left(), b.left());
            EXPECT_DOUBLE_EQ(a.right(), b.right());
            // The painted plots end at one x too.
            std::vector<int> ends;
            for (HistoryGraph* g : view->graphs()) {
                QImage img(g->size(), QImage::Format_ARGB32_Premultiplied);
                img.fill(Qt::transparent);
                g->render(&img);
                const QRectF f = g->plotFrame();
                // The rightmost ink within the plot's rows, short of the labels.
                int lastInk = -1;
                for (int y = int(f.top()) + 2; y < int(f.bottom()) - 1; ++y)
                    for (int x = 0; x < int(f.right()) + 5 && x < img.width(); ++x)
                        if (qAlpha(img.pixel(x, y)) > 0)
                            lastInk = std::max(lastInk, x);
                ends.push_back(lastInk);
            }
            EXPECT_NEAR(ends[0], ends[1], 1);
        }
    }
}

TEST(HistoryMetricViewTest, LegendsWrapUnderTheTitleRatherThanLoseTheirPeak)
{
    // Rates whose summaries are long: "Read avg 2.4 MB/s · peak 2.4 MB/s".
    VirtualClock c;
    Rig rig(lastHour(c.wallMs() / 1000, 2.4e6));
    for (int width : {340, 420, 700}) {
        SCOPED_TRACE(width);
        ThemedRoot root([&](ThemedRoot* r) { return new HistoryMetricView(HistoryMetric::disk, &rig.model, true, r); },
                        ThemeID::techHeavy);
        root.resize(width, 600);
        root.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auto* view = qobject_cast<HistoryMetricView*>(root.content());
        ASSERT_TRUE(view);
        int seen = 0;
        for (ElidedLabel* l : view->findChildren<ElidedLabel*>()) {
            if (!l->isVisibleTo(view) || !l->text().contains("avg"))
                continue;
            ++seen;
            EXPECT_EQ(l->shownText(), l->text());
            EXPECT_LE(l->mapTo(view, QPoint(l->width(), 0)).x(), view->width());
        }
        EXPECT_EQ(seen, 2);
    }
}

TEST(HistoryMetricViewTest, ChartHeightsAndTheEmptyRange)
{
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(1, true, 1), 150);
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(2, true, 1), 78);
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(1, false, 1), 210);
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(2, false, 1), 150);
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(2, true, 0.62), 62.4);
    EXPECT_DOUBLE_EQ(HistoryMetricView::chartHeight(1, false, 0.62), 168);

    Rig rig({});
    HistoryMetricView view(HistoryMetric::cpu, &rig.model, true);
    EXPECT_FALSE(view.emptyLabel()->isHidden());
    EXPECT_EQ(view.emptyLabel()->text(), "No history recorded for this period yet.");
    EXPECT_EQ(view.legendTexts(0), (QStringList{QString::fromUtf8("User —"), QString::fromUtf8("System —")}));
    EXPECT_EQ(view.noteLabel(0), nullptr);
}

// Pixels of a chart rendered in a theme, for relational probes.
QImage renderChart(ThemeID theme, const HistoryChartSpec& spec, const HistoryPlot& plot, HistoryRange range,
                   std::int64_t nowMs, Panel panel)
{
    QImage img(600, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawEnv env;
    env.scheme = ColorScheme::light;
    HistoryGraph::paintMarks(p, QRectF(0, 0, 600, 200), spec, plot, range, nowMs, panel, *Themes::make(theme), env);
    return img;
}

TEST(HistoryChartDrawing, AreaOnlyUnderOneSeriesAndBandsInTheWeek)
{
    VirtualClock clock;
    const std::int64_t now = clock.wallMs() / 1000;
    const auto rows = lastHour(now, 50);
    const auto free = charts(HistoryMetric::disk)[1];
    const auto cpu = charts(HistoryMetric::cpu)[0];
    // Probe below the line: at 50 % of the CPU chart's height, 25 % is under it.
    auto below = [&](const QImage& img) { return qAlpha(img.pixel(303, 120)); };
    const QImage one = renderChart(ThemeID::color, charts(HistoryMetric::memory)[1],
                                   HistoryPlot::make(charts(HistoryMetric::memory)[1], rows, HistoryRange::hour),
                                   HistoryRange::hour, clock.wallMs(), Panel::memory);
    const QImage two = renderChart(ThemeID::color, cpu, HistoryPlot::make(cpu, rows, HistoryRange::hour),
                                   HistoryRange::hour, clock.wallMs(), Panel::processor);
    EXPECT_GT(below(one), 0) << "one series: area under the line";
    EXPECT_EQ(below(two), 0) << "two series: lines only";

    std::vector<HSample> week;
    for (std::int64_t t = now - 604200; t <= now; t += 600) {
        HSample s = row(t, 50);
        s.lo = std::vector<double>(kHColCount, 20);
        s.hi = std::vector<double>(kHColCount, 80);
        week.push_back(s);
    }
    const auto pressure = charts(HistoryMetric::memory)[1];
    const QImage band = renderChart(ThemeID::color, pressure, HistoryPlot::make(pressure, week, HistoryRange::week),
                                    HistoryRange::week, clock.wallMs(), Panel::memory);
    // Inside the band (between 20 and 80) but under the line: band colour;
    // under the band's lower edge: nothing, where an area would reach.
    EXPECT_GT(qAlpha(band.pixel(303, 120)), 0);
    EXPECT_EQ(qAlpha(band.pixel(303, 165)), 0);
    (void)free;
}

} // namespace
