// Geometry of the dial, LED and tech readouts as tables; drawing checked by
// probing rendered pixels relative to one another.
#include "AnalogDial.h"
#include "CarDashboardTheme.h"
#include "ColorTheme.h"
#include "Effects.h"
#include "GaugeScale.h"
#include "LEDReadout.h"
#include "Shapes.h"
#include "TechReadout.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// Shared environment for the dark drawings: white and monospaced, with the last two fields left at
// their defaults. The colour readout at the end builds a light one of its own.
const DrawEnv kDark{ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}};

// No device pixel ratio is set, so one point is one pixel and the tests can probe the image with
// layout coordinates. The ground is opaque black unless a test needs something else to show up
// against it.
QImage render(QSize size, const std::function<void(QPainter&)>& draw, QColor bg = Qt::black)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(bg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return img;
}

GaugeScale ticks(int n, std::optional<double> redFrom = std::nullopt)
{
    GaugeScale s;
    // Spreads n ticks evenly over 0 to 1, both ends included: ticks(3) gives 0, 0.5 and 1. A
    // single tick is put at 0 because i / (n - 1) would divide zero by zero; n = 0 leaves the
    // scale empty.
    for (int i = 0; i < n; ++i)
        s.ticks.push_back({n == 1 ? 0.0 : double(i) / (n - 1), QString::number(i)});
    s.redFrom = redFrom;
    return s;
}

// With y growing downwards the angle runs clockwise on screen from three o'clock. atan2 gives -180
// to 180, so adding 360 before the fmod brings the result into 0 to 360.
double angleOf(const QLineF& l) { return std::fmod(std::atan2(l.dy(), l.dx()) * 180 / M_PI + 360, 360); }
// Brings a dial angle into the range angleOf returns, so the two can be compared: 405 becomes 45.
// The added 720 keeps the fmod from going negative for inputs down to -720.
double norm(double deg) { return std::fmod(deg + 720, 360); }
} // namespace

TEST(AnalogDial, NeedleFollowsTheClampedFraction)
{
    struct Case {
        double fraction, deg;
    };
    // The scale sweeps 270° from 135°, so 0.5 gives 135 + 135 = 270, straight up. Fractions
    // outside 0 to 1 stop at the ends, infinity included, and NaN rests at the start instead of
    // spreading into the geometry.
    const Case cases[] = {{0, 135}, {0.5, 270}, {1, 405}, {1.4, 405}, {-0.2, 135}, {NAN, 135}, {kInf, 405}};
    for (const Case& c : cases) {
        const auto g = AnalogDial::geometry(c.fraction, GaugeScale::percent(), 132, 132, 132);
        EXPECT_NEAR(angleOf(g.needle), norm(c.deg), 1e-6) << c.fraction;
        // from 10 points behind the centre to r − 14
        EXPECT_NEAR(QLineF(g.centre, g.needle.p1()).length(), 10, 1e-9);
        EXPECT_NEAR(QLineF(g.centre, g.needle.p2()).length(), g.radius - 14, 1e-9);
    }
    // 135 + 0.8 * 270 = 351, the angle at which the percent scale's red zone begins in the tests
    // below.
    EXPECT_DOUBLE_EQ(AnalogDial::angle(0.8), 351);
}

TEST(AnalogDial, TicksLabelsAndRedZone)
{
    struct Case {
        GaugeScale scale;
        double size;
        size_t majors, minors, labels;
    };
    // Each gap between majors holds four minors, so 6 majors give 5 * 4 = 20 and 7 give 24, while
    // one tick or none gives no gap to split. The sizes 109 and 110 pin the limit below which a
    // dial drops its labels but keeps its ticks.
    const Case cases[] = {
        {GaugeScale::percent(), 132, 6, 20, 6},
        {GaugeScale::networkRate(), 132, 7, 24, 7},
        {ticks(1), 132, 1, 0, 1},
        {ticks(0), 132, 0, 0, 0},
        {GaugeScale::percent(), 109, 6, 20, 0},
        {GaugeScale::percent(), 110, 6, 20, 6},
        {GaugeScale::percent(), 56, 6, 20, 0},
    };
    for (const Case& c : cases) {
        const auto g = AnalogDial::geometry(0.3, c.scale, c.size, c.size, c.size);
        EXPECT_EQ(g.majors.size(), c.majors) << c.size;
        EXPECT_EQ(g.minors.size(), c.minors) << c.size;
        EXPECT_EQ(g.labels.size(), c.labels) << c.size;
    }
    // Minor ticks split each gap in fifths; none follow the last tick.
    const auto g = AnalogDial::geometry(0, GaugeScale::percent(), 132, 132, 132);
    // The percent scale has majors every 0.2, a fifth of which is 0.04. The first minor is
    // therefore at 145.8° and the last, at 0.96, at 394.2°, which norm turns into 34.2°.
    EXPECT_NEAR(angleOf(g.minors[0]), norm(135 + 270 * 0.04), 1e-6);
    EXPECT_NEAR(angleOf(g.minors.back()), norm(135 + 270 * 0.96), 1e-6);
    EXPECT_NEAR(g.majors[0].length(), 11, 1e-9);
    EXPECT_NEAR(g.minors[0].length(), 6, 1e-9);
    EXPECT_NEAR(QLineF(g.centre, g.labels[0].centre).length(), g.radius - 29, 1e-9);
    EXPECT_EQ(g.redStartDeg, 351);  // the last 54° of the scale
    // A scale without a red zone leaves the optional empty, so callers must test it before use.
    EXPECT_FALSE(AnalogDial::geometry(0, GaugeScale::networkRate(), 132, 132, 132).redStartDeg);

    // The more characters a label has, the smaller its type: up to two take 9, three take 8.5 and
    // four take 7.5.
    for (auto [label, px] : {std::pair{"0", 9.0}, {"20", 9.0}, {"100", 8.5}, {"10K", 8.5}, {"100M", 7.5}})
        EXPECT_EQ(AnalogDial::labelPx(QString::fromUtf8(label)), px) << label;
}

TEST(AnalogDial, ValueAndCaptionStayClearOfTheTickLabelsAndEndTicks)
{
    // The widest values the dashboard shows on a dial, on the scales they come with.
    struct Case {
        const char* value;
        GaugeScale scale;
    } cases[] = {
        {"3.42 GB", GaugeScale::percent()},
        {"100%", GaugeScale::percent()},
        {"44.1 kHz", GaugeScale::linear(192, 48, std::nullopt)},
        {"1023.99 GB", GaugeScale::linear(1000, 250, 750)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const double size = 132;
        const auto g = AnalogDial::geometry(0.5, c.scale, size, size, size);
        // Without labels the overlap loop below would have nothing to compare and would pass for
        // no reason.
        ASSERT_FALSE(g.labels.empty());
        const auto block = AnalogDial::textLines(g, size, c.value, "free on root");
        std::vector<QRectF> labels;
        for (const auto& l : g.labels)
            labels.push_back(AnalogDial::labelInk(l));
        for (const QRectF& text : {block.value.box, block.caption.box}) {
            // An empty box intersects nothing, so the overlap checks mean something only once the
            // text is known to have a width.
            EXPECT_GT(text.width(), 0);
            for (const QRectF& l : labels)
                EXPECT_FALSE(text.intersects(l)) << "on a tick label";
            for (const QLineF& tick : g.majors)
                for (int k = 0; k <= 20; ++k)
                    EXPECT_FALSE(text.contains(tick.pointAt(k / 20.0))) << "on a tick";
            // Inside the face.
            for (QPointF corner : {text.topLeft(), text.topRight(), text.bottomLeft(), text.bottomRight()})
                EXPECT_LE(QLineF(g.centre, corner).length(), g.radius);
        }
        EXPECT_EQ(block.value.text, QString::fromUtf8(c.value)) << "whole";
    }
}

TEST(AnalogDial, ACaptionTooLongForTheFaceGoesUnderTheDialWhole)
{
    const CarDashboardTheme car;
    const Metric fits{"1.2 MB/s", "download", 0.42, GaugeScale::percent(), std::nullopt};
    const Metric longer{"20.57 GB", "used of 21.91 GB", 0.94, GaugeScale::percent(), std::nullopt};
    // The captions decide this: "download" fits the face and "used of 21.91 GB" does not. Both
    // dials are 132 across, the size the theme's readout is held to below.
    EXPECT_TRUE((AnalogDial{*fits.fraction, fits.value, fits.caption, car.palette().accent, fits.scale, 132}.captionFits()));
    EXPECT_FALSE(
        (AnalogDial{*longer.fraction, longer.value, longer.caption, car.palette().accent, longer.scale, 132}.captionFits()));

    const DrawingPtr inFace = car.readout(fits, Panel::processor), under = car.readout(longer, Panel::memory);
    EXPECT_EQ(inFace->size(QSizeF(400, 400), kDark), QSizeF(132, 132));
    const QSizeF wide = under->size(QSizeF(400, 400), kDark);
    EXPECT_GT(wide.height(), 132) << "a line under the dial";
    // The width is measured on the capitals because that is how the caption is drawn; measuring
    // the text as passed in would give another width.
    EXPECT_GE(wide.width(), QFontMetricsF(AnalogDial::captionFont()).horizontalAdvance("USED OF 21.91 GB"));
    // The caption beneath doesn't raise the minimum width: a layout may still squeeze the readout
    // to the dial's 132, and the caption then has to wrap.
    EXPECT_EQ(under->minimumWidth(kDark), std::optional<double>(132));
    // Only as wide as the dial: two lines.
    const Metric longest{"44.1 kHz", "output · built-in audio analog stereo", 0.23, GaugeScale::percent(), std::nullopt};
    const DrawingPtr two = car.readout(longest, Panel::audio);
    EXPECT_GT(two->size(QSizeF(132, 400), kDark).height(), two->size(QSizeF(400, 400), kDark).height());
}

TEST(AnalogDial, RedZoneIsDrawnOnlyWithAScaleThatHasOne)
{
    auto dial = [](std::optional<double> red) {
        return render({132, 132}, [red](QPainter& p) {
            // No ticks, value or caption are given and the needle rests at 135°, which leaves
            // nothing but the face and the zone near the probed points.
            AnalogDial{0, "", "", QColor(Qt::white), ticks(0, red), 132}.paint(p, QRectF(0, 0, 132, 132), kDark);
        });
    };
    const QImage with = dial(0.8), without = dial(std::nullopt);
    // The probe radius is 66 - 3 - 11 = 52. The angle 380 lies between the zone's start at 351 and
    // the scale's end at 405; 330 lies short of the start.
    const double r = 132 / 2.0 - 3 - 11;
    const QPoint in = Shapes::pointAt({66, 66}, r, 380).toPoint();
    const QPoint before = Shapes::pointAt({66, 66}, r, 330).toPoint();
    EXPECT_GT(qRed(with.pixel(in)), 200);
    // Red alone would also be high for white, so green must be low as well.
    EXPECT_LT(qGreen(with.pixel(in)), 80);
    EXPECT_LT(qRed(without.pixel(in)), 100);
    EXPECT_LT(qRed(with.pixel(before)), 100);  // the zone starts at 351°
}

TEST(LEDReadout, LitCells)
{
    struct Case {
        double fraction;
        int lit;
    };
    // Twenty cells, rounded to the nearest with halves going up: 0.825 * 20 = 16.5 lights 17 and
    // 0.025 * 20 = 0.5 lights one, but 0.0249 gives 0.498 and lights none. NaN lights none, and
    // the infinities clamp to the ends.
    const Case cases[] = {{0.42, 8},  {0.78, 16}, {0.8, 16}, {0.825, 17}, {1, 20},  {0.025, 1},   {0.0249, 0},
                          {-0.3, 0},  {2.5, 20},  {0, 0},    {0.975, 20}, {NAN, 0}, {kInf, 20}, {-kInf, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(LEDReadout::litCount(c.fraction), c.lit) << c.fraction;
    // The warning cells are always the last four.
    EXPECT_EQ(LEDReadout::cell(15, 17), LEDReadout::Cell::lit);
    EXPECT_EQ(LEDReadout::cell(16, 17), LEDReadout::Cell::warn);
    // Cells count from 0, so with 17 lit the last lit one is 16. Cell 17 is in the warning range
    // too but stays off: being lit is decided before the colour.
    EXPECT_EQ(LEDReadout::cell(17, 17), LEDReadout::Cell::off);
    EXPECT_EQ(LEDReadout::captionText("Load"), "> LOAD");
}

TEST(LEDReadout, SegmentRowPixelsAndLayout)
{
    const QColor green(64, 255, 107), amber(255, 184, 31);
    // 0.825 lights 17 cells, one more than the sixteen plain ones, so a single row shows all three
    // states: lit, warning and off.
    Metric m{"82%", "Used", 0.825, GaugeScale::percent(), std::nullopt};
    const LEDReadout led{m, green, amber};
    const QSizeF s = led.size();
    const QImage img = render(QSize(int(s.width()), int(s.height())), [&](QPainter& p) {
        led.paint(p, QRectF(QPointF(0, 0), s), kDark);
    });
    // Cells repeat every width plus gap; the 3 added moves the probe off the cell's left edge and
    // into its body.
    auto cellX = [](int i) { return int(i * (LEDReadout::kCellW + LEDReadout::kCellGap) + 3); };
    // The row: the first line on which the first sixteen cells are all lit.
    int rowY = -1;
    // The row is searched for rather than computed, so the test doesn't depend on the font's line
    // height. Strokes of the green text may hit some of the sixteen columns but would hardly fill
    // all of them on one line.
    for (int y = 0; y < img.height() && rowY < 0; ++y) {
        bool all = true;
        for (int i = 0; i < 16 && all; ++i)
            all = img.pixel(cellX(i), y) == green.rgb();
        if (all)
            rowY = y;
    }
    ASSERT_GE(rowY, 0);
    // Five lines below the first match, to stay inside the cells and away from their upper edge.
    auto cellAt = [&](int i) { return img.pixel(cellX(i), rowY + 5); };
    EXPECT_EQ(cellAt(15), green.rgb());
    EXPECT_EQ(cellAt(16), amber.rgb());  // the seventeenth cell warns
    // Green at 0.12 over black is about 255 * 0.12 = 31, so the bounds 10 and 60 tell an unlit
    // cell from both bare ground and a lit one.
    EXPECT_LT(qGreen(cellAt(17)), 60);   // unlit: phosphor at 0.12 on black
    EXPECT_GT(qGreen(cellAt(17)), 10);

    // Without a fraction only value and caption remain, 4 apart.
    const LEDReadout bare{{"82%", "Used", std::nullopt, {}, std::nullopt}, green, amber};
    EXPECT_DOUBLE_EQ(s.height() - bare.size().height(), LEDReadout::kCellH + LEDReadout::kSpacing);
    EXPECT_DOUBLE_EQ(s.width(), LEDReadout::kRowWidth);  // the row is wider than "82%"
}

TEST(ScanlineOverlay, LinesEveryThreePoints)
{
    // A line starts at 0 and at every third point below the height, so the count is height / 3
    // rounded up: 200 gives 67, and 4 gives 2, at 0 and 3. Zero and negative heights give none.
    for (auto [h, n] : {std::pair{200.0, 67}, {3.0, 1}, {4.0, 2}, {0.0, 0}, {-5.0, 0}})
        EXPECT_EQ(ScanlineOverlay::lineCount(h), n) << h;
    // Painted on white, because darkening lines would not show on render's usual black.
    const QImage img = render({40, 12}, [](QPainter& p) { ScanlineOverlay::paint(p, QRectF(0, 0, 40, 12)); },
                              Qt::white);
    // dark on y = 0, 3, 6, 9; untouched between (no vignette this close to the centre)
    EXPECT_LT(qRed(img.pixel(20, 3)), 200);
    EXPECT_EQ(qRed(img.pixel(20, 4)), 255);
    EXPECT_EQ(qRed(img.pixel(20, 0)), qRed(img.pixel(20, 9)));
}

TEST(TechReadout, FillWidths)
{
    struct Case {
        double fraction, width;
    };
    // The fill is the fraction, clamped to 0 to 1, of a bar 150 wide unless another width is
    // passed. NaN gives an empty bar.
    const Case cases[] = {{0.5, 75}, {1.3, 150}, {-0.1, 0}, {0, 0}, {1, 150}, {NAN, 0}, {kInf, 150}, {-kInf, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TechReadout::fillWidth(c.fraction), c.width) << c.fraction;
    EXPECT_DOUBLE_EQ(TechReadout::fillWidth(0.5, 90), 45);  // taken from the laid-out width
}

TEST(TechReadout, BarPixelsAndCaptionWrapping)
{
    const QColor green(56, 209, 97);
    const TechReadout half{{"42%", "Load", 0.5, {}, std::nullopt}, green};
    const QSizeF s = half.size(400);
    EXPECT_GE(s.width(), TechReadout::kBarWidth);
    const QImage img = render(QSize(200, int(s.height())), [&](QPainter& p) {
        half.paint(p, QRectF(0, 0, 200, s.height()), kDark);
    });
    // The bar is the lowest part of the readout, so two pixels up from the bottom lands in it
    // whatever the text's height.
    const int barY = int(s.height()) - 2;
    EXPECT_EQ(img.pixel(10, barY), green.rgb());
    EXPECT_EQ(img.pixel(74, barY), green.rgb());
    // Half of 150 is 75, so the fill's last column is 74. The probe at 76 leaves a pixel's room
    // for a softened edge.
    EXPECT_NE(img.pixel(76, barY), green.rgb());  // grey track from 75 on
    EXPECT_GT(qRed(img.pixel(140, barY)), 0);
    EXPECT_EQ(img.pixel(160, barY), QColor(Qt::black).rgb());  // the bar ends at 150

    // Without a fraction: the text row alone, no bar and no gap.
    const TechReadout bare{{"42%", "Load", std::nullopt, {}, std::nullopt}, green};
    EXPECT_DOUBLE_EQ(s.height() - bare.size(400).height(), TechReadout::kSpacing + TechReadout::kBarHeight);

    // A long caption wraps to a second line and is then cut; the value
    // keeps one line.
    const TechReadout wordy{{"215 GB", "Free of five hundred and twelve gigabytes on the startup volume", 0.4, {},
                             std::nullopt},
                            green};
    const auto l = wordy.layout(180);
    EXPECT_EQ(l.value.text, "215 GB");
    // This has to stop the test on failure, since the next line indexes the second caption line.
    ASSERT_EQ(l.caption.size(), 2);
    EXPECT_TRUE(l.caption[1].endsWith(QStringLiteral("…")));
    EXPECT_EQ(wordy.layout(2000).caption.size(), 1);
}

// The colour theme keeps a value's gradient text as pixels per text: what a
// repaint shows is the text of the reading it paints.
TEST(ColorReadout, KeptValueTextIsTheReadingsOwn)
{
    const ColorTheme color;
    const DrawEnv env{ColorScheme::light, Qt::black, FontDesign::rounded, QColor(90, 90, 90), {}};
    // Each call makes a new drawing, so text kept between calls can't come from the drawing object
    // itself.
    auto draw = [&](const char* value) {
        const DrawingPtr d = color.readout({value, "total load", 0.5, GaugeScale::percent(), std::nullopt},
                                           Panel::processor);
        QImage img(QSize(260, 90), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        d->paint(p, QRectF(0, 0, 260, 90), env);
        p.end();
        return img;
    };
    auto differing = [](const QImage& a, const QImage& b, int tolerance) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                // The comparisons join into one truth value, so a pixel counts once however many
                // channels differ. Alpha is left out, as the ground is opaque white.
                n += std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                     std::abs(qBlue(p) - qBlue(q)) > tolerance;
            }
        return n;
    };
    // The order matters: "69%" between the two "68%" readings would show up text kept under too
    // loose a key, as both have the same length, caption and fraction.
    const QImage first = draw("68%"), other = draw("69%"), again = draw("68%");
    EXPECT_GT(differing(first, other, 40), 20) << "another reading shows its own text";
    EXPECT_EQ(differing(first, again, 1), 0);
    // Emptying the kept layers forces the last draw to render its text again, which ties the kept
    // pixels to freshly drawn ones.
    Effects::dropKeptLayers();
    EXPECT_EQ(differing(first, draw("68%"), 1), 0) << "drawn afresh, the same pixels";
}
