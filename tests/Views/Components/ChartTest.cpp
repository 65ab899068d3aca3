#include "ChartAxis.h"
#include "HistoryChart.h"
#include "Pictures.h"
#include "Rows.h"
#include "Themes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {
std::vector<ChartPoint> peakOf(double a, double b = 0) { return {{1, a, b}}; }
} // namespace

TEST(ChartAxis, NiceMax)
{
    struct Case {
        std::vector<ChartPoint> pts;
        double want;
    };
    const Case cases[] = {
        {{}, 1},          {peakOf(0), 1},     {peakOf(-3), 1},     {peakOf(0.3), 0.5},
        {peakOf(7), 10},  {peakOf(26), 50},   {peakOf(50), 50},    {peakOf(51), 100},
        {peakOf(100), 100}, {peakOf(1234), 2000}, {peakOf(2400), 2500}, {peakOf(30, 40), 50},
        {{{1, 10, 2}, {2, 3, 61}}, 100},
        {peakOf(NAN), 1},  // a value that is not finite does not poison the axis
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ChartAxis::niceMax(c.pts), c.want) << (c.pts.empty() ? -1 : c.pts[0].a);
}

TEST(ChartAxis, TicksAimAtThreeMarks)
{
    struct Case {
        double top;
        std::vector<double> want;
    };
    const Case cases[] = {
        {1, {0, 0.5, 1}},         {100, {0, 50, 100}},      {50, {0, 20, 40}},
        {10, {0, 5, 10}},         {2500, {0, 1000, 2000}},  {2000, {0, 1000, 2000}},
        {0.5, {0, 0.2, 0.4}},     {1e9, {0, 5e8, 1e9}},     {0, {0}}, {NAN, {0}},
    };
    for (const Case& c : cases) {
        const auto t = ChartAxis::ticks(c.top);
        ASSERT_EQ(t.size(), c.want.size()) << c.top;
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(t[i], c.want[i], 1e-9 * std::max(1.0, c.top)) << c.top;
    }
}

TEST(ChartAxis, TimeWindowIsSixtyTicksEndingAtTheNewest)
{
    EXPECT_EQ(ChartAxis::timeDomain({}), std::make_pair(0.0, 1.0));
    std::vector<ChartPoint> pts;
    for (int id = 31; id <= 60; ++id)
        pts.push_back({id, 1, 1});
    EXPECT_EQ(ChartAxis::timeDomain(pts), std::make_pair(1.0, 60.0));
}

TEST(HistoryChart, FewPointsFillTheRightPart)
{
    std::vector<ChartPoint> pts;
    for (int id = 31; id <= 60; ++id)
        pts.push_back({id, 50, 20});
    HistoryChart::Spec spec{"User", "System", ThemeColor(QColor(0, 255, 0)), ThemeColor(QColor(255, 0, 0)), false,
                            100.0, [](double v) { return QString::number(v); }, 90};
    QImage img(400, 90, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        HistoryChart::paint(p, img.rect(), spec, pts, *Themes::make(ThemeID::futuristic),
                            {ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}});
    }
    auto greenInColumn = [&](int x) {
        int g = 0;
        for (int y = 0; y < img.height(); ++y)
            g = std::max(g, img.pixelColor(x, y).green() - img.pixelColor(x, y).blue());
        return g;
    };
    auto redInColumn = [&](int x) {
        int r = 0;
        for (int y = 0; y < img.height(); ++y)
            r = std::max(r, img.pixelColor(x, y).red() - img.pixelColor(x, y).blue());
        return r;
    };
    // the left half of the window is empty, the right half carries both lines
    EXPECT_LT(greenInColumn(60), 20);
    EXPECT_LT(redInColumn(60), 20);
    EXPECT_GT(greenInColumn(300), 150);
    EXPECT_GT(redInColumn(300), 150);
    // the first series (50 of 100) is drawn above the second (20)
    int yGreen = -1, yRed = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QColor c = img.pixelColor(300, y);
        if (yGreen < 0 && c.green() > 200 && c.red() < 80)
            yGreen = y;
        if (yRed < 0 && c.red() > 200 && c.green() < 80)
            yRed = y;
    }
    EXPECT_GE(yGreen, 0);
    EXPECT_GT(yRed, yGreen);
}

TEST(HistoryChart, StackedStepsSitOnTheSeriesBelowThem)
{
    // The first series alternates 10 and 50 every tick, the second is 10 on
    // top: in steps, the second area sits on the first's step in every
    // interval, never above a gap nor over the first.
    std::vector<ChartPoint> pts;
    for (int id = 1; id <= 60; ++id)
        pts.push_back({id, id % 2 ? 10.0 : 50.0, 10});
    HistoryChart::Spec spec{"User", "System", ThemeColor(QColor(0, 255, 0)), ThemeColor(QColor(255, 0, 0)), true,
                            100.0, [](double v) { return QString::number(v); }, 200};
    QImage img(600, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    {
        QPainter p(&img);
        HistoryChart::paint(p, img.rect(), spec, pts, *Themes::make(ThemeID::oldSchool),
                            {ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}});
    }
    const double left = 0, width = 600 - 4 - QFontMetricsF(Typography::font({9, QFont::Normal, FontDesign::monospaced}))
                                                   .horizontalAdvance(QStringLiteral("100"));
    const double top = QFontMetricsF(Typography::font({9, QFont::Normal, FontDesign::monospaced})).height() / 2;
    const double height = 200 - 2 * top;
    auto Y = [&](double v) { return int(std::lround(top + height - v / 100 * height)); };
    for (int id : {20, 21, 30, 31}) {
        SCOPED_TRACE(id);
        // The middle of the interval from this tick to the next holds this tick's values.
        const int x = int(std::lround(left + (id + 0.5 - 1) / 59.0 * width));
        const double a = pts[size_t(id - 1)].a;
        auto isRed = [&](int y) { const QColor c = img.pixelColor(x, y); return c.red() > 60 && c.green() < 40; };
        auto isGreen = [&](int y) { const QColor c = img.pixelColor(x, y); return c.green() > 60 && c.red() < 40; };
        EXPECT_TRUE(isGreen(Y(a / 2))) << "the first area up to its value";
        EXPECT_TRUE(isRed(Y(a + 5))) << "the second area right on top of it";
        EXPECT_FALSE(isRed(Y(a + 20))) << "nothing above the stack";
        EXPECT_FALSE(isRed(Y(a - 5))) << "the second area does not reach into the first";
    }
}

TEST(SegmentBar, SegmentWidthsAreSharesOfTheWholeBar)
{
    struct Case {
        std::vector<double> fractions;
        std::vector<std::pair<double, double>> xw;  // left and width of each
    };
    const Case cases[] = {
        {{}, {}},
        {{0.25, 0.25, 0.25}, {{0, 50}, {51, 50}, {102, 50}}},
        {{1.5}, {{0, 200}}},
        {{-0.2, NAN, 0.5}, {{0, 0}, {1, 0}, {2, 100}}},  // empty segments keep their gap
        {{INFINITY}, {{0, 200}}},
    };
    for (const Case& c : cases) {
        const auto rects = SegmentBar::segmentRects(c.fractions, 200, 8);
        ASSERT_EQ(rects.size(), c.xw.size());
        for (size_t i = 0; i < rects.size(); ++i) {
            EXPECT_DOUBLE_EQ(rects[i].left(), c.xw[i].first);
            EXPECT_DOUBLE_EQ(rects[i].width(), c.xw[i].second);
            EXPECT_DOUBLE_EQ(rects[i].height(), 8);
        }
    }
}

TEST(Typography, MiddleElisionKeepsTwoLines)
{
    const QFont f = Typography::font({12.5, QFont::Normal, FontDesign::standard});
    const QString longText = QString("/Volumes/Backup Drive/").repeated(12) + "end.txt";
    const QStringList lines = Typography::wrapElideMiddle(longText, f, 200, 2);
    ASSERT_EQ(lines.size(), 2);
    const QString joined = lines.join("");
    EXPECT_TRUE(joined.contains(QStringLiteral("…")));
    EXPECT_TRUE(joined.startsWith("/Volumes"));
    EXPECT_TRUE(joined.endsWith("end.txt"));
    // short text is left alone on one line
    EXPECT_EQ(Typography::wrapElideMiddle("short", f, 200, 2), QStringList({"short"}));
    // shrink-to-fit stops at the minimum scale
    EXPECT_DOUBLE_EQ(Typography::fitScale("x", f, 200, 0.7), 1.0);
    EXPECT_DOUBLE_EQ(Typography::fitScale(longText, f, 10, 0.7), 0.7);
}

namespace {
// A chart of 60 ticks whose first series swings (its top 100, then 200)
// over a second, flat one; on a dark tile background.
std::vector<ChartPoint> swinging(double peak)
{
    std::vector<ChartPoint> pts;
    for (int id = 1; id <= 60; ++id)
        pts.push_back({id, peak / 2 + peak / 2.5 * std::sin(id / 3.0), 20});
    return pts;
}
QImage drawChart(ThemeID theme, const std::vector<ChartPoint>& pts, HistoryChart::StaticLayer* layer,
                 bool stacked = false)
{
    HistoryChart::Spec spec{"In", "Out", ThemeColor(QColor(0, 200, 255)), ThemeColor(QColor(255, 80, 200)),
                            stacked, std::nullopt, [](double v) { return QString::number(v); }, 90};
    QImage img(420, 90, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(20, 24, 30));
    QPainter p(&img);
    HistoryChart::paint(p, img.rect(), spec, pts, *Themes::make(theme),
                        {ColorScheme::dark, Qt::white, FontDesign::standard, QColor(160, 160, 160), {}}, layer);
    return img;
}
// How many pixels differ by more than tolerance in any channel.
int differing(const QImage& a, const QImage& b, int tolerance)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++n;
        }
    return n;
}
} // namespace

TEST(HistoryChart, GridAndLabelsFromTheLayerAsDrawnAndRenderedOnlyWhenTheyChange)
{
    for (ThemeID theme : {ThemeID::color, ThemeID::carDashboard, ThemeID::futuristic, ThemeID::oldSchool,
                          ThemeID::techHeavy}) {
        SCOPED_TRACE(int(theme));
        HistoryChart::StaticLayer layer;
        EXPECT_EQ(differing(drawChart(theme, swinging(100), &layer), drawChart(theme, swinging(100), nullptr), 1), 0);
        // New readings on the same scale reuse the layer.
        std::vector<ChartPoint> later = swinging(100);
        for (ChartPoint& pt : later)
            pt.id += 5;
        EXPECT_EQ(differing(drawChart(theme, later, &layer), drawChart(theme, later, nullptr), 1), 0);
        EXPECT_EQ(layer.renders, 1u);
        // A new top of the axis has other marks and labels.
        EXPECT_EQ(differing(drawChart(theme, swinging(200), &layer), drawChart(theme, swinging(200), nullptr), 1),
                  0);
        EXPECT_EQ(layer.renders, 2u);
    }
}

TEST(HistoryChart, LinesDrawnBySegmentsCoverWhatTheOutlinedPathDid)
{
    // The same chart with translucent series colours takes the outlined
    // path; opaque ones the segments. Where the two lines lie, the segment
    // drawing may differ only in a pixel's soft edge here and there.
    for (ThemeID theme : {ThemeID::color, ThemeID::carDashboard, ThemeID::futuristic, ThemeID::oldSchool}) {
        SCOPED_TRACE(int(theme));
        const std::vector<ChartPoint> pts = swinging(100);
        HistoryChart::Spec opaque{"In", "Out", ThemeColor(QColor(0, 200, 255)), ThemeColor(QColor(255, 80, 200)),
                                  false, std::nullopt, [](double v) { return QString::number(v); }, 90};
        HistoryChart::Spec nearly = opaque;
        nearly.aColor = ThemeColor(QColor(0, 200, 255, 254));
        nearly.bColor = ThemeColor(QColor(255, 80, 200, 254));
        auto draw = [&](const HistoryChart::Spec& spec) {
            QImage img(420, 90, QImage::Format_ARGB32_Premultiplied);
            img.fill(QColor(20, 24, 30));
            QPainter p(&img);
            HistoryChart::paint(p, img.rect(), spec, pts, *Themes::make(theme),
                                {ColorScheme::dark, Qt::white, FontDesign::standard, QColor(160, 160, 160), {}});
            return img;
        };
        const QImage segments = draw(opaque), outlined = draw(nearly);
        // A missing corner, a dot at a flat step or a line off by a pixel
        // changes hundreds of pixels by far more than this.
        EXPECT_LT(differing(segments, outlined, 100), 12);
        EXPECT_LT(differing(segments, outlined, 40), 150);
    }
}

// A chart whose points moved on by a tick with the same values at the same
// distances from the newest (a flat line, an idle link) shows the same
// pixels, so it is not repainted; any other change is.
TEST(HistoryChart, PointsThatMovedOnUnchangedRepaintNothing)
{
    const auto flat = [](qint64 last, double a, double b) {
        std::vector<ChartPoint> pts;
        for (qint64 id = last - 59; id <= last; ++id)
            pts.push_back({id, a, b});
        return pts;
    };
    EXPECT_EQ(differing(drawChart(ThemeID::futuristic, flat(60, 0, 0), nullptr),
                        drawChart(ThemeID::futuristic, flat(61, 0, 0), nullptr), 0),
              0);

    HistoryChart chart({"In", "Out", ThemeColor(QColor(0, 200, 255)), ThemeColor(QColor(255, 80, 200))});
    chart.resize(420, chart.height());
    chart.setPoints(flat(60, 0, 0));
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    EventCounter paints(QEvent::Paint, &chart);
    QCoreApplication::processEvents();
    int expected = paints.count;

    struct Step {
        const char* what;
        std::vector<ChartPoint> points;
        bool repaints;
    };
    std::vector<ChartPoint> gap = flat(62, 0, 0);
    gap[10].a = std::nan("");
    std::vector<ChartPoint> gapLater = flat(63, 0, 0);
    gapLater[10].a = std::nan("");
    std::vector<ChartPoint> fewer = flat(63, 0, 0);
    fewer.erase(fewer.begin());
    const Step steps[] = {
        {"moved on, flat", flat(61, 0, 0), false},
        {"a gap appears", gap, true},
        {"the gap moved on with it", gapLater, false},
        {"a new value", flat(63, 0, 5), true},
        {"one point fewer", fewer, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        chart.setPoints(s.points);
        QCoreApplication::processEvents();
        expected += s.repaints ? 1 : 0;
        EXPECT_EQ(paints.count, expected);
    }
}
