// Drawing is checked by rendering into images and comparing pixels with one
// another (where is it bright, where dim, what equals what), never against
// stored pictures.
#include "AnalogDial.h"
#include "ColorTheme.h"
#include "Effects.h"
#include "FuturisticTheme.h"
#include "Gauges.h"
#include "Pictures.h"
#include "Shapes.h"
#include "Symbols.h"
#include "Typography.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include <malloc.h>

namespace {
const DrawEnv kEnv{ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}};

QImage render(QSize size, const std::function<void(QPainter&)>& draw, double dpr = 1.0,
              QColor bg = Qt::black)
{
    QImage img(QSize(int(size.width() * dpr), int(size.height() * dpr)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(bg);
    QPainter p(&img);
    draw(p);
    return img;
}

// Brightest channel sum in a small disc around a point (dashes and
// antialiasing make single pixels unreliable).
int peak(const QImage& img, QPointF at, int r = 2)
{
    int best = 0;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const QPoint q(int(std::lround(at.x())) + dx, int(std::lround(at.y())) + dy);
            if (!img.rect().contains(q))
                continue;
            const QRgb v = img.pixel(q);
            best = std::max(best, qRed(v) + qGreen(v) + qBlue(v));
        }
    return best;
}

// Brightest point along an arc of radius r around c between two angles.
int peakAlong(const QImage& img, QPointF c, double r, double fromDeg, double toDeg)
{
    int best = 0;
    for (double a = fromDeg; a <= toDeg; a += 1.0)
        best = std::max(best, peak(img, Shapes::pointAt(c, r, a), 1));
    return best;
}

QImage neon(double f)
{
    return render({152, 152}, [f](QPainter& p) {
        NeonArc{f, "", "", FuturisticTheme::cyan(), 112}.paint(p, QRectF(20, 20, 112, 112), kEnv);
    });
}

QImage ring(double f, std::optional<QString> text = std::nullopt)
{
    return render({90, 90}, [f, text](QPainter& p) {
        RingGauge{f, {FuturisticTheme::cyan(), FuturisticTheme::magenta(), FuturisticTheme::cyan()}, 10, 70, text}
            .paint(p, QRectF(10, 10, 70, 70), kEnv);
    });
}
} // namespace

TEST(Shapes, ChamferOutline)
{
    const QRectF r(0, 0, 100, 50);
    const auto plain = ChamferShape{10, 0}.points(r);
    const std::array<QPointF, 6> want{QPointF(10, 0), QPointF(100, 0), QPointF(100, 40),
                                      QPointF(90, 50), QPointF(0, 50),  QPointF(0, 10)};
    EXPECT_EQ(plain, want);
    const auto inset = ChamferShape{10, 0}.insetBy(2).points(r);
    const std::array<QPointF, 6> wantInset{QPointF(12, 2), QPointF(98, 2), QPointF(98, 38),
                                           QPointF(88, 48), QPointF(2, 48), QPointF(2, 12)};
    EXPECT_EQ(inset, wantInset);
    // the cut corners are outside the shape, the square ones inside
    const QPainterPath path = ChamferShape{10, 0}.path(r);
    EXPECT_FALSE(path.contains(QPointF(2, 2)));
    EXPECT_FALSE(path.contains(QPointF(98, 48)));
    EXPECT_TRUE(path.contains(QPointF(98, 2)));
    EXPECT_TRUE(path.contains(QPointF(2, 48)));
}

TEST(Shapes, ArcsRunClockwiseFromThreeOClock)
{
    const QRectF box(-50, -50, 100, 100);
    // A quarter from 0° clockwise ends at 6 o'clock (y grows downwards).
    const QPainterPath q = Shapes::arc(box, 0, 90);
    EXPECT_NEAR(q.pointAtPercent(0).x(), 50, 1e-6);
    EXPECT_NEAR(q.pointAtPercent(1).y(), 50, 1e-6);
    EXPECT_NEAR(q.pointAtPercent(0.5).x(), 50 * std::cos(M_PI / 4), 1e-3);
    EXPECT_GT(q.pointAtPercent(0.5).y(), 0);
    // A trimmed circle rotated by 135° starts at the lower left.
    const QPainterPath t = Shapes::trimmedCircle(box, 0, 0.75, 135);
    EXPECT_LT(t.pointAtPercent(0).x(), 0);
    EXPECT_GT(t.pointAtPercent(0).y(), 0);
    EXPECT_GT(t.pointAtPercent(1).x(), 0);  // ends at the lower right
    EXPECT_GT(t.pointAtPercent(1).y(), 0);
    EXPECT_NEAR(t.pointAtPercent(0.5).y(), -50, 1e-3);  // passes straight up
}

TEST(NeonArc, GeometryClampsTheFraction)
{
    struct Case {
        double f, sweep, marker;
    };
    const Case cases[] = {
        {0, 0.72, -90},  {0.25, 67.5, 0},  {0.5, 135, 90},    {1, 270, 270},
        {1.3, 270, 270}, {-0.4, 0.72, -90}, {NAN, 0.72, -90}, {INFINITY, 270, 270}, {-INFINITY, 0.72, -90},
    };
    for (const Case& c : cases) {
        const NeonArc::Geometry g = NeonArc::geometry(c.f);
        EXPECT_DOUBLE_EQ(g.valueStartDeg, 135) << c.f;
        EXPECT_NEAR(g.valueSweepDeg, c.sweep, 1e-9) << c.f;
        EXPECT_NEAR(g.markerStartDeg, c.marker, 1e-9) << c.f;
        EXPECT_DOUBLE_EQ(g.markerSweepDeg, 72);
    }
}

TEST(NeonArc, PixelsFollowTheFraction)
{
    const QPointF c(76, 76);
    const QImage half = neon(0.5);
    // value arc from the lower left up to 12 o'clock is bright; the rest of
    // the track from 12 o'clock to the lower right only faint
    const int lit = peakAlong(half, c, 56, 150, 255);
    const int track = peakAlong(half, c, 56, 285, 390);
    EXPECT_GT(lit, 3 * track);
    EXPECT_GT(track, 0);
    // the opening at the bottom stays dark
    EXPECT_EQ(peakAlong(half, c, 56, 100, 125), 0);
    // marker at f = 0.5 starts at 6 o'clock and runs clockwise for 72°
    EXPECT_GT(peakAlong(half, c, 37, 95, 155), 0);
    EXPECT_EQ(peakAlong(half, c, 37, 200, 330), 0);
    // a quarter: marker starts at 3 o'clock
    const QImage quarter = neon(0.25);
    EXPECT_GT(peakAlong(quarter, c, 37, 5, 65), 0);
    EXPECT_EQ(peakAlong(quarter, c, 37, 120, 300), 0);

    // out-of-range and non-finite fractions draw like the nearest end
    EXPECT_EQ(neon(1.3), neon(1.0));
    EXPECT_EQ(neon(INFINITY), neon(1.0));
    EXPECT_EQ(neon(NAN), neon(0.0));
    EXPECT_EQ(neon(-2), neon(0.0));
    EXPECT_NE(neon(0.0), neon(1.0));
    // full: the whole track lit; empty: only a sliver at the lower left
    EXPECT_GT(peakAlong(neon(1.0), c, 56, 285, 390), 3 * track);
    EXPECT_LT(peakAlong(neon(0.0), c, 56, 150, 255), lit / 3);
}


namespace {
// Readings, placements (sub-pixel ones give a kept layer a phase of its own),
// ratios, schemes and backdrops for comparing a gauge's kept pixels with
// drawing it directly; origins are around base.
struct KeptCase {
    double f;
    QPointF origin;
    double dpr;
    ColorScheme scheme;
    QColor bg;
};
std::vector<KeptCase> keptCases(QPointF base)
{
    return {
        {0.0, base, 1, ColorScheme::dark, Qt::black},
        {0.37, base + QPointF(0.3, -0.3), 1, ColorScheme::dark, QColor(10, 20, 40)},
        {0.37, base, 1, ColorScheme::dark, QColor(10, 20, 40)},
        {1.0, base + QPointF(0.5, 0.25), 1, ColorScheme::light, Qt::white},
        {0.62, base, 2, ColorScheme::dark, Qt::black},
        {0.81, base + QPointF(0.25, 0.75), 1.5, ColorScheme::light, QColor(230, 230, 220)},
    };
}
// One level of rounding; at a sub-pixel placement the rasterizer's
// 1/64-pixel grid may also fall one step apart at an edge (subPixel levels:
// a glowing text's edge over its glow moves further).
void expectKeptLooksDirect(const KeptCase& c, const QImage& direct, const QImage& kept, int subPixel = 2)
{
    const bool whole = c.origin * c.dpr == QPointF(std::round(c.origin.x() * c.dpr), std::round(c.origin.y() * c.dpr));
    EXPECT_LE(maxChannelDiff(direct, kept), whole ? 1 : subPixel)
        << c.f << " at " << c.origin.x() << "," << c.origin.y() << " @" << c.dpr;
}
} // namespace

TEST(NeonArc, KeptStaticPartsDrawTheSamePicture)
{
    for (const KeptCase& c : keptCases({20, 20})) {
        const DrawEnv env{c.scheme, Qt::white, FontDesign::monospaced, {}, {}};
        auto draw = [&](bool keep) {
            NeonArc::cacheStaticParts = keep;
            return render(
                {154, 154},
                [&](QPainter& p) {
                    p.translate(3, 1);  // as a widget inside its window
                    NeonArc{c.f, "47%", "cpu", FuturisticTheme::cyan(), 112}.paint(
                        p, QRectF(c.origin, QSizeF(112, 112)), env);
                },
                c.dpr, c.bg);
        };
        const QImage direct = draw(false);
        const QImage kept = draw(true);
        NeonArc::cacheStaticParts = true;
        expectKeptLooksDirect(c, direct, kept, 4);
        // the track is there at all (the comparison is not of two blanks)
        EXPECT_GT(peakAlong(kept, (c.origin + QPointF(59, 57)) * c.dpr, 56 * c.dpr, 285, 390), 0);
    }
    // a new reading of the same gauge renders no new layer
    const quint64 before = NeonArc::staticPartRenders();
    neon(0.2);
    neon(0.9);
    EXPECT_LE(NeonArc::staticPartRenders() - before, 1u);
    const quint64 warm = NeonArc::staticPartRenders();
    neon(0.4);
    EXPECT_EQ(NeonArc::staticPartRenders(), warm);
}

TEST(AnalogDial, KeptStaticPartsDrawTheSamePicture)
{
    struct Case {
        double f;
        const GaugeScale* scale;
        double size;
        QPointF origin;
        double dpr;
    };
    const GaugeScale plain = GaugeScale::linear(8, 2, std::nullopt);
    const Case cases[] = {
        {0.0, &GaugeScale::percent(), 132, {20, 20}, 1},
        {0.63, &GaugeScale::percent(), 132, {20.3, 19.6}, 1},
        {0.41, &GaugeScale::networkRate(), 132, {20, 20}, 2},
        {0.9, &plain, 100, {20.25, 20.5}, 1.5},
        {1.0, &GaugeScale::percent(), 150, {20, 20}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.f);
        const DrawEnv env{ColorScheme::dark, Qt::white, FontDesign::standard, {}, {}};
        auto draw = [&](bool keep) {
            AnalogDial::cacheStaticParts = keep;
            return render(
                {int(c.size) + 44, int(c.size) + 44},
                [&](QPainter& p) {
                    p.translate(3, 1);
                    AnalogDial{c.f, "63%", "cpu", ThemeColor(QColor(255, 140, 0)), *c.scale, c.size}.paint(
                        p, QRectF(c.origin, QSizeF(c.size, c.size)), env);
                },
                c.dpr, QColor(20, 20, 20));
        };
        const QImage direct = draw(false);
        const QImage kept = draw(true);
        AnalogDial::cacheStaticParts = true;
        // The rim is drawn over the face's antialiased edge: composed in the
        // kept layer first, such edge pixels round a few levels apart.
        int apart = 0;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                const QRgb a = kept.pixel(x, y), b = direct.pixel(x, y);
                apart += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                   std::abs(qBlue(a) - qBlue(b))}) > 1;
            }
        EXPECT_LE(maxChannelDiff(direct, kept), 4) << c.origin.x() << "," << c.origin.y() << " @" << c.dpr;
        EXPECT_LT(apart, kept.width() * kept.height() / 200);
        // the face is there (not two blank pictures)
        EXPECT_NE(kept.pixelColor(int((c.origin.x() + 3 + c.size / 2) * c.dpr), int((c.origin.y() + 1 + 20) * c.dpr)),
                  QColor(20, 20, 20));
    }
    // a new reading of the same dial renders no new layer
    const auto dial = [](double f) {
        return render({180, 180}, [&](QPainter& p) {
            AnalogDial{f, "1", "cpu", ThemeColor(QColor(255, 140, 0)), GaugeScale::percent(), 132}.paint(
                p, QRectF(10, 10, 132, 132), DrawEnv{});
        });
    };
    dial(0.2);
    const quint64 warm = AnalogDial::staticPartRenders();
    EXPECT_NE(dial(0.4), dial(0.9));
    EXPECT_EQ(AnalogDial::staticPartRenders(), warm);
}

TEST(RingGauge, TextAndClamp)
{
    struct Case {
        double f;
        std::optional<QString> text;
        const char* want;
    };
    const Case cases[] = {
        {0.125, std::nullopt, "13"}, {0.5, std::nullopt, "50"}, {-0.5, std::nullopt, "0"},
        {1.7, std::nullopt, "100"},  {0.005, std::nullopt, "1"}, {NAN, std::nullopt, "0"},
        {INFINITY, std::nullopt, "100"}, {0.3, QString("P"), "P"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RingGauge::centreText(c.f, c.text), c.want) << c.f;
    EXPECT_DOUBLE_EQ(RingGauge::sweepDegrees(0), 0.72);
    EXPECT_DOUBLE_EQ(RingGauge::sweepDegrees(0.25), 90);
    EXPECT_DOUBLE_EQ(RingGauge::sweepDegrees(NAN), 0.72);
}

TEST(RingGauge, PixelsFollowTheFraction)
{
    const QPointF c(45, 45);
    const QImage q = ring(0.25);
    // arc from 12 o'clock clockwise to 3 o'clock is lit, the rest is track
    const int lit = peakAlong(q, c, 35, -80, -10);
    const int track = peakAlong(q, c, 35, 100, 170);
    EXPECT_GT(lit, 3 * track);
    EXPECT_GT(track, 0);
    // an empty gauge still shows a dot at the top
    const QImage empty = ring(0);
    EXPECT_GT(peak(empty, Shapes::pointAt(c, 35, -90)), 3 * track);
    EXPECT_EQ(ring(-0.5), empty);
    EXPECT_EQ(ring(NAN), empty);
    EXPECT_EQ(ring(1.7), ring(1));
    // the middle carries text
    EXPECT_GT(peak(ring(0.5), c, 6), 0);
    EXPECT_EQ(peak(ring(0.5, QString("")), c, 6), 0);
}

TEST(RingGauge, KeptTrackDrawsTheSamePictureAndANewReadingRendersNoNewLayer)
{
    for (const KeptCase& c : keptCases({10, 10})) {
        const DrawEnv env{c.scheme, Qt::white, FontDesign::rounded, {}, {}};
        auto draw = [&](bool keep) {
            RingGauge::keepTrack = keep;
            return render(
                {94, 94},
                [&](QPainter& p) {
                    p.translate(2, 1); // as a widget inside its window
                    RingGauge{c.f, {FuturisticTheme::cyan(), FuturisticTheme::magenta()}, 10, 70, std::nullopt}.paint(
                        p, QRectF(c.origin, QSizeF(70, 70)), env);
                },
                c.dpr, c.bg);
        };
        const QImage direct = draw(false);
        const QImage kept = draw(true);
        RingGauge::keepTrack = true;
        expectKeptLooksDirect(c, direct, kept);
        // the track is there at all (the comparison is not of two blanks)
        EXPECT_GT(peakAlong(kept, (c.origin + QPointF(37, 36)) * c.dpr, 35 * c.dpr, 100, 170), 0);
    }
    ring(0.2);
    const quint64 warm = RingGauge::trackRenders();
    ring(0.9);
    ring(0.4);
    EXPECT_EQ(RingGauge::trackRenders(), warm);
}

TEST(MiniSpark, PointsAreRightAligned)
{
    EXPECT_TRUE(MiniSpark::points({5}, std::nullopt, 59, 10).empty());
    const auto two = MiniSpark::points({0, 1}, std::nullopt, 59, 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_DOUBLE_EQ(two[0].x(), 58);
    EXPECT_DOUBLE_EQ(two[1].x(), 59);
    EXPECT_DOUBLE_EQ(two[1].y(), 0);   // the largest sample reaches the top
    EXPECT_DOUBLE_EQ(two[0].y(), 10);

    std::vector<double> sixty(60, 1.0), sixtyOne(61, 1.0);
    EXPECT_DOUBLE_EQ(MiniSpark::points(sixty, std::nullopt, 118, 10).front().x(), 0);
    EXPECT_DOUBLE_EQ(MiniSpark::points(sixtyOne, std::nullopt, 118, 10).front().x(), -2);

    // a top value caps only the upper end
    const auto capped = MiniSpark::points({50, 150}, 100.0, 59, 10);
    EXPECT_DOUBLE_EQ(capped[0].y(), 5);
    EXPECT_DOUBLE_EQ(capped[1].y(), 0);
    EXPECT_DOUBLE_EQ(MiniSpark::points({0, 1}, 0.0, 59, 10)[1].y(), 0);  // top 0.0001
    const auto flat = MiniSpark::points({0, 0, 0}, std::nullopt, 59, 10);
    for (const QPointF& p : flat)
        EXPECT_DOUBLE_EQ(p.y(), 10);
    // a sample that is not finite lies on the bottom instead of breaking
    const auto odd = MiniSpark::points({1, NAN, 1}, std::nullopt, 59, 10);
    EXPECT_DOUBLE_EQ(odd[1].y(), 10);
}

TEST(MiniSpark, FillUnderTheLine)
{
    std::vector<double> rising;
    for (int i = 0; i < 60; ++i)
        rising.push_back(i);
    const QImage img = render({59, 30}, [&](QPainter& p) {
        MiniSpark{rising, FuturisticTheme::cyan(), std::nullopt}.paint(p, QRectF(0, 0, 59, 30), kEnv);
    });
    // under the line near the right edge: fill; above it near the left: none
    EXPECT_GT(peak(img, {50, 25}, 0), 0);
    EXPECT_EQ(peak(img, {5, 5}, 0), 0);
    // the line itself is brighter than the fill
    EXPECT_GT(peak(img, {58, 1}, 1), peak(img, {50, 25}, 0));
}

TEST(HUDGrid, LinesEveryFortyFromTheEdge)
{
    const HUDGrid::Lines l = HUDGrid::lines(100, 90);
    EXPECT_EQ(l.xs, (std::vector<double>{0, 40, 80}));
    EXPECT_EQ(l.ys, (std::vector<double>{0, 40, 80}));
    const HUDGrid::Lines narrow = HUDGrid::lines(0, 90);
    EXPECT_TRUE(narrow.xs.empty());
    EXPECT_EQ(narrow.ys.size(), 3u);
    EXPECT_EQ(HUDGrid::lines(80, 80).xs, (std::vector<double>{0, 40}));  // none on the far edge
}

// The grid strokes only what a paint can reach; every part painted alone
// (under a clip, into a small picture at an offset, at two pixels a point)
// must be the whole grid's pixels there.
TEST(HUDGrid, APartPaintedAloneHasTheWholeGridsPixels)
{
    const QRectF window(0, 0, 1500, 980);
    const HUDGrid grid{FuturisticTheme::cyan()};
    for (const double dpr : {1.0, 2.0}) {
        const QImage whole = render(window.size().toSize(), [&](QPainter& p) { grid.paint(p, window, kEnv); }, dpr);
        for (const QRect part : {QRect(0, 0, 64, 32), QRect(597, 403, 130, 77), QRect(1436, 948, 64, 32),
                                 QRect(40, 0, 1, 980), QRect(300, 500, 900, 1)}) {
            SCOPED_TRACE(QStringLiteral("dpr %1, part %2,%3 %4x%5")
                             .arg(dpr).arg(part.x()).arg(part.y()).arg(part.width()).arg(part.height())
                             .toStdString());
            const QRect px(part.topLeft() * dpr, part.size() * dpr);
            const QImage clipped = render(window.size().toSize(), [&](QPainter& p) {
                p.setClipRect(part);
                grid.paint(p, window, kEnv);
            }, dpr);
            EXPECT_EQ(maxChannelDiff(clipped.copy(px), whole.copy(px)), 0);
            const QImage alone = render(part.size(), [&](QPainter& p) {
                p.translate(-part.topLeft());
                grid.paint(p, window, kEnv);
            }, dpr);
            EXPECT_EQ(maxChannelDiff(alone, whole.copy(px)), 0);
        }
    }
}

TEST(FuturisticDrawing, WindowBackgroundLayers)
{
    const FuturisticTheme t;
    const QImage img = render({800, 600}, [&](QPainter& p) { t.windowBackground()->paint(p, QRectF(0, 0, 800, 600), kEnv); });
    auto px = [&](int x, int y) { return img.pixelColor(x, y); };
    // a grid line is brighter than the space beside it
    EXPECT_GT(px(120, 300).green(), px(140, 300).green());
    EXPECT_GT(px(300, 160).blue(), px(300, 180).blue());
    // the cyan glow comes from the top middle, the magenta one from the
    // bottom right
    EXPECT_GT(px(420, 20).green(), px(20, 580).green());
    EXPECT_GT(px(780, 580).red(), px(20, 580).red());
    // it stays a dark blue-black away from the glows
    EXPECT_LT(px(20, 580).lightness(), 30);
}

TEST(FuturisticDrawing, TilePlateOutlineAndHaloAtBothScales)
{
    const FuturisticTheme t;
    const DrawingPtr plate = t.tileBackground(Panel::memory);
    EXPECT_GE(plate->bleed().left(), 9);
    for (double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QRectF frame(20, 20, 200, 120);
        const QImage img = render({240, 160}, [&](QPainter& p) { plate->paint(p, frame, kEnv); }, dpr);
        auto at = [&](double x, double y) { return img.pixelColor(int(x * dpr), int(y * dpr)); };
        // halo outside the frame, fading away from it
        EXPECT_GT(at(120, 16).green(), 0);
        EXPECT_GT(at(120, 16).green(), at(120, 6).green());
        // the outline is brighter than the plate inside it
        EXPECT_GT(at(120, 20.5).green(), at(120, 60).green() + 60);
        // the cut top-left corner is not plate: darker than the square
        // top-right corner
        EXPECT_LT(at(23, 23).green(), at(217, 23).green());
    }
}

TEST(FuturisticDrawing, RepaintingACachedShadowBlursNothing)
{
    const FuturisticTheme t;
    const DrawingPtr plate = t.tileBackground(Panel::processor);
    const QRectF frame(20, 20, 333, 222);
    render({380, 270}, [&](QPainter& p) { plate->paint(p, frame, kEnv); });
    const quint64 after = Effects::blurCount();
    const QImage again = render({380, 270}, [&](QPainter& p) { plate->paint(p, frame, kEnv); });
    EXPECT_EQ(Effects::blurCount(), after);
    // plates of every size share one blur: only the corners differ
    render({380, 270}, [&](QPainter& p) { plate->paint(p, frame.adjusted(0, 0, -10, 30), kEnv); });
    EXPECT_EQ(Effects::blurCount(), after);
}

// A chart's two lines of a minute of points glow the same, to the eye,
// from bands around their segments as from their stroked outline (lines
// drawn over the glow as a chart draws them): the two differ by a few levels
// at bends, where the outline's fill counts the overlap of its own edges;
// lines on top of each other, flat ends and spikes cut at the miter limit
// come out alike. Both scales.
TEST(Effects, LineGlowsFromBandsLookLikeGlowsOfTheirOutline)
{
    struct Case {
        const char* name;
        std::function<double(int)> a, b;
        int most;  // largest difference in a channel
    };
    const std::vector<Case> cases{
        {"wavy", [](int i) { return 60 + 40 * std::sin(i * 0.37); }, [](int i) { return 90 + 20 * std::cos(i * 0.9); }, 80},
        {"spiky", [](int i) { return i % 7 == 0 ? 12.0 : 108.0; }, [](int i) { return 100 - (i * 37 % 11); }, 80},
        {"flat and equal", [](int) { return 80.0; }, [](int) { return 80.0; }, 0},
    };
    const QColor accent = FuturisticTheme::cyan();
    for (const Case& c : cases)
        for (const double dpr : {1.0, 2.0}) {
            QPainterPath a, b;
            for (int i = 0; i < 61; ++i) {
                const QPointF pa(10.5 + i * 7.25, c.a(i)), pb(10.5 + i * 7.25, c.b(i));
                i ? a.lineTo(pa) : a.moveTo(pa);
                i ? b.lineTo(pb) : b.moveTo(pb);
            }
            QPainterPath both = a;
            both.addPath(b);
            const QPen pen(accent, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            const auto glow = [&](bool bands) {
                Effects::lineGlowsAsBands = bands;
                return render({460, 130}, [&](QPainter& p) {
                    Effects::strokeGlow(p, both, pen, withOpacity(accent, 0.7), 4);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.strokePath(a, pen);
                    p.strokePath(b, QPen(FuturisticTheme::magenta(), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
                }, dpr, QColor(5, 18, 33));
            };
            const QImage outline = glow(false), banded = glow(true);
            Effects::lineGlowsAsBands = true;
            int beyondTen = 0;
            double sum = 0;
            for (int y = 0; y < outline.height(); ++y)
                for (int x = 0; x < outline.width(); ++x) {
                    const QRgb u = banded.pixel(x, y), v = outline.pixel(x, y);
                    const int d = std::max({std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                                            std::abs(qBlue(u) - qBlue(v))});
                    beyondTen += d > 10;
                    sum += d;
                }
            const double pixels = double(outline.width()) * outline.height();
            EXPECT_LE(maxChannelDiff(banded, outline), c.most) << c.name << " @" << dpr;
            EXPECT_LT(beyondTen / pixels, 0.01) << c.name << " @" << dpr;
            EXPECT_LT(sum / pixels, 0.5) << c.name << " @" << dpr;
        }
}

TEST(Effects, KeptLayerIsRenderedOnceThenCopiedAsItWas)
{
    const QRectF area(10, 10, 120, 80);
    auto layer = [&](bool& rendered) {
        return render({140, 100}, [&](QPainter& p) {
            rendered = Effects::drawKeptLayer(p, QStringLiteral("test-kept-layer"), area, [&](QPainter& lp) {
                lp.setRenderHint(QPainter::Antialiasing);
                lp.setBrush(QColor(200, 40, 90));
                lp.drawEllipse(area);
            });
        });
    };
    bool rendered = false;
    const QImage first = layer(rendered);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(layer(rendered), first);
    EXPECT_FALSE(rendered);
}

// A shape kept as its coverage and coloured as it is drawn gives the pixels
// of the same fill kept as a finished layer: for a colour and a vertical
// gradient, at any sub-pixel phase and pixel ratio, translucent or not;
// drawn again it is not rendered again.
TEST(Effects, KeptCoverageGivesThePaintersFill)
{
    QPainterPath blob;
    blob.addEllipse(QRectF(14.3, 11.6, 61, 37));
    blob.addText(QPointF(20.5, 44.25), QFont(QStringLiteral("DejaVu Sans"), 22, QFont::Bold), QStringLiteral("87%"));
    QLinearGradient down(QPointF(0, 12), QPointF(0, 48));
    down.setColorAt(0, QColor(120, 200, 255));
    down.setColorAt(1, QColor(10, 90, 230, 200));
    const QBrush brushes[] = {QBrush(QColor(230, 60, 120)), QBrush(QColor(30, 160, 90, 140)), QBrush(down)};
    const QRectF area = blob.controlPointRect().adjusted(-3, -3, 3, 3);
    int n = 0;
    for (const double dpr : {1.0, 2.0, 1.25})
        for (const QPointF shift : {QPointF(0, 0), QPointF(0.25, 0.5), QPointF(3.7, -1.2)})
            for (const QBrush& brush : brushes) {
                const QString key = QStringLiteral("test-coverage-%1").arg(n++);
                const auto draw = [&](bool kept, bool* rendered) {
                    QImage img(QSize(int(100 * dpr), int(70 * dpr)), QImage::Format_ARGB32_Premultiplied);
                    img.setDevicePixelRatio(dpr);
                    img.fill(QColor(40, 40, 40));
                    QPainter p(&img);
                    p.setRenderHint(QPainter::Antialiasing);
                    p.translate(shift);
                    if (!kept)
                        Effects::drawKeptLayer(p, key + QStringLiteral("-whole"), area,
                                               [&](QPainter& lp) { lp.fillPath(blob, brush); });
                    else
                        *rendered = Effects::drawKeptCoverage(p, key, area, brush, [&] { return blob; });
                    return img;
                };
                bool first = false, again = true;
                const QImage want = draw(false, nullptr);
                EXPECT_EQ(draw(true, &first), want) << dpr << ' ' << shift.x() << ' ' << brush.style();
                EXPECT_EQ(draw(true, &again), want) << dpr << ' ' << shift.x() << ' ' << brush.style();
                EXPECT_TRUE(first);
                EXPECT_FALSE(again);
            }
}

// What the kept-picture caches hold for the program's life is the pixels:
// not the raster engine that drew each picture (its outline, stroke and span
// buffers, kilobytes each). Thirty new entries of each kind are drawn and the
// heap's growth per entry is checked against the entry's own pixels.
TEST(Effects, KeptPicturesHoldTheirPixelsOnly)
{
    const QRectF area(2, 2, 14, 14);
    struct Kind {
        const char* name;
        qsizetype pixelBytes; // one entry's pixels
        std::function<void(QPainter&, int)> draw;
    };
    auto shape = [&](QPainter& sp) {
        sp.setPen(QPen(Qt::white, 1.5));
        sp.setBrush(Qt::white);
        sp.drawEllipse(area);
    };
    const std::vector<Kind> kinds = {
        {"kept layer", 16 * 16 * 4,
         [&](QPainter& p, int i) {
             Effects::drawKeptLayer(p, QStringLiteral("test-held-layer-%1").arg(i), area, shape);
         }},
        {"kept coverage", 16 * 16,
         [&](QPainter& p, int i) {
             QPainterPath disc;
             disc.addEllipse(area);
             Effects::drawKeptCoverage(p, QStringLiteral("test-held-coverage-%1").arg(i), area, QColor(i, 40, 90),
                                       [&] { return disc; });
         }},
        {"tinted symbol", 14 * 14 * 4,
         [&](QPainter& p, int i) { Symbols::paint(p, "xmark.circle.fill", area, QColor(i, 40, 90), Qt::white); }},
        {"shadow", 40 * 40,
         [&](QPainter& p, int i) {
             Effects::drawCachedShadow(p, QStringLiteral("test-held-shadow-%1").arg(i), area, 6, Qt::black, {},
                                       shape);
         }},
    };
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    for (const Kind& k : kinds) {
        auto batch = [&](int from, int n) {
            for (int i = from; i < from + n; ++i) {
                target.fill(Qt::transparent);
                QPainter p(&target);
                p.setRenderHint(QPainter::Antialiasing);
                k.draw(p, i);
            }
        };
        batch(0, 4); // one-time parts: the symbol's document, the caches' tables
        const std::size_t before = ::mallinfo2().uordblks;
        batch(100, 30);
        const double perEntry = double(::mallinfo2().uordblks - before) / 30;
        EXPECT_LT(perEntry, double(k.pixelBytes + 2048)) << k.name;
    }
}

// Packed while no window draws them, kept layers and shadows hold a fraction
// of their bytes and come back as the same pixels, without a render or a
// blur.
TEST(Effects, PackedPicturesComeBackAsTheyWereWithoutRedrawing)
{
    const QRectF area(10, 10, 120, 80);
    auto disc = [&](QPainter& lp) {
        lp.setRenderHint(QPainter::Antialiasing);
        lp.setBrush(QColor(200, 40, 90));
        lp.setPen(Qt::NoPen);
        lp.drawEllipse(area);
    };
    bool rendered = false;
    auto picture = [&](double dpr) {
        return render({140, 100}, [&](QPainter& p) {
            rendered = Effects::drawKeptLayer(p, QStringLiteral("test-packed-layer"), area, disc);
            Effects::drawCachedShadow(p, QStringLiteral("test-packed-shadow"), area.adjusted(20, 20, -20, -20), 8,
                                      QColor(0, 0, 0, 200), QPointF(0, 3), disc);
        }, dpr, Qt::white);
    };
    for (double dpr : {1.0, 2.0}) {
        // What other tests kept is packed first and stays so.
        Effects::packKeptPictures();
        const qsizetype others = Effects::keptPictureBytes();
        const QImage first = picture(dpr);
        ASSERT_TRUE(rendered);
        const qsizetype unpacked = Effects::keptPictureBytes() - others;
        Effects::packKeptPictures();
        EXPECT_LT(Effects::keptPictureBytes() - others, unpacked / 4) << dpr;
        const quint64 blurs = Effects::blurCount();
        EXPECT_EQ(picture(dpr), first) << dpr;
        EXPECT_FALSE(rendered) << dpr;
        EXPECT_EQ(Effects::blurCount(), blurs) << dpr;
    }
}

// What packing gives back is the pictures' bytes less the packed ones: the
// packed copies hold no room beyond their size.
TEST(Effects, PackedPicturesHoldOnlyTheirPackedBytes)
{
    auto heapInUse = [] { return qsizetype(mallinfo2().uordblks); };
    Effects::packKeptPictures();
    const qsizetype others = Effects::keptPictureBytes();
    for (int i = 0; i < 12; ++i) {
        // A disc shaded across: runs around it, pixels of their own inside.
        const QRectF area(4, 4, 50 + 3 * i, 50 + 2 * i);
        render({80, 80}, [&](QPainter& p) {
            Effects::drawKeptLayer(p, QStringLiteral("test-packed-size-%1").arg(i), area, [&](QPainter& lp) {
                QLinearGradient g(area.topLeft(), area.topRight());
                g.setColorAt(0, QColor(200, 40, 90));
                g.setColorAt(1, QColor(20, 160, 230));
                lp.setRenderHint(QPainter::Antialiasing);
                lp.setBrush(g);
                lp.setPen(Qt::NoPen);
                lp.drawEllipse(area);
            });
        });
    }
    const qsizetype unpacked = Effects::keptPictureBytes() - others;
    const qsizetype before = heapInUse();
    Effects::packKeptPictures();
    const qsizetype packed = Effects::keptPictureBytes() - others;
    const qsizetype freed = before - heapInUse();
    ASSERT_LT(packed, unpacked * 9 / 10);
    ASSERT_GT(packed, 40 * 1024);
    EXPECT_GE(freed, unpacked - packed - packed / 10)
        << "unpacked " << unpacked << ", packed " << packed << ", freed " << freed;
}

// A tall shadow is tinted and drawn back a band of rows at a time; beside a
// uniform stretch of its shape every row must come out alike, wherever the
// shadow lands (whole or fractional points, one or two pixels a point).
TEST(Effects, TallShadowsHaveNoSeams)
{
    for (double dpr : {1.0, 2.0})
        for (double top : {20.0, 20.25, 20.5}) {
            const QRectF shape(30, top, 40, 300);
            const QImage img = render({100, 360}, [&](QPainter& p) {
                Effects::drawCachedShadow(p, QStringLiteral("seam"), shape, 8, QColor(0, 255, 0, 200), {0, 3},
                                          [&](QPainter& sp) { sp.fillRect(shape, Qt::white); });
            }, dpr);
            for (double x : {24.0, 27.0, 73.0}) {
                const int px = int(x * dpr);
                const QRgb first = img.pixel(px, int(80 * dpr));
                EXPECT_GT(qGreen(first), 0) << x;
                for (int y = int(80 * dpr); y < int(260 * dpr); ++y)
                    ASSERT_EQ(img.pixel(px, y), first) << "dpr " << dpr << " top " << top << " x " << x << " row " << y;
            }
        }
}

TEST(Effects, ShadowCacheIsBoundedInBytes)
{
    auto shadow = [](const QString& key, QSizeF size) {
        return render((size + QSizeF(40, 40)).toSize(), [&](QPainter& p) {
            Effects::drawCachedShadow(p, key, QRectF(QPointF(20, 20), size), 6, Qt::green, {}, [&](QPainter& sp) {
                sp.fillRect(QRectF(QPointF(20, 20), size), Qt::white);
            });
        });
    };
    const QImage small = shadow("bound.small", {40, 30});
    quint64 blurs = Effects::blurCount();
    EXPECT_EQ(shadow("bound.small", {40, 30}), small);
    EXPECT_EQ(Effects::blurCount(), blurs);
    // Tile-sized shadows of ever new sizes push the oldest out ...
    for (int i = 0; i < 12; ++i)
        shadow("bound.tile", {500.0 + i, 400});
    blurs = Effects::blurCount();
    // ... so the small one is blurred anew, to the same pixels.
    EXPECT_EQ(shadow("bound.small", {40, 30}), small);
    EXPECT_EQ(Effects::blurCount(), blurs + 1);
    // One larger than the whole budget is still drawn, only not kept.
    const QImage huge = shadow("bound.huge", {1400, 900});
    EXPECT_GT(huge.pixelColor(20 + 700, 16).green(), 0);
    EXPECT_EQ(huge.pixelColor(20 + 700, 16), shadow("bound.huge", {1400, 900}).pixelColor(20 + 700, 16));
}

TEST(Effects, ShadowsDrawnUnkeptLookTheSameAndLeaveTheCacheAsItWas)
{
    auto shadow = [] {
        return render({100, 80}, [](QPainter& p) {
            Effects::drawCachedShadow(p, QStringLiteral("unkept.probe"), QRectF(20, 20, 60, 40), 6, Qt::green, {0, 2},
                                      [](QPainter& sp) { sp.fillRect(QRectF(20, 20, 60, 40), Qt::white); });
        });
    };
    const int kept = Effects::keptShadowKiB();
    QImage unkept;
    {
        const Effects::UnkeptShadows guard;
        unkept = shadow();
        const quint64 blurs = Effects::blurCount();
        shadow();
        // not kept, so blurred again
        EXPECT_EQ(Effects::blurCount(), blurs + 1);
    }
    EXPECT_EQ(Effects::keptShadowKiB(), kept);
    EXPECT_EQ(shadow(), unkept);
    EXPECT_GT(Effects::keptShadowKiB(), kept);
}

// A frame's shadow is blurred from a copy with its middle left out; drawn
// back it must be the whole shape's blur, pixel for pixel, at any size,
// phase and scale, on any backdrop.
TEST(Effects, FrameShadowIsTheWholeShapesBlur)
{
    struct Frame {
        const char* what;
        double radius;
        double corner;  // how far the corners reach in
        std::function<QPainterPath(const QRectF&)> shape;
    };
    const Frame frames[] = {
        {"rounded", 8, Shapes::continuousCornerReach(18),
         [](const QRectF& b) { return Shapes::continuousRoundedRect(b, 18); }},
        {"cut corners", FuturisticTheme::kTileShadowRadius, FuturisticTheme::kTileCut,
         [](const QRectF& b) { return ChamferShape{FuturisticTheme::kTileCut, 0}.path(b); }},
    };
    const QColor tint(230, 40, 120, 46);
    for (const Frame& f : frames)
        for (const double dpr : {1.0, 2.0})
            for (const QRectF frame :
                 {QRectF(20, 20, 400, 150), QRectF(20.5, 21, 333.5, 412), QRectF(20, 20, 90, 300)}) {
                SCOPED_TRACE(testing::Message() << f.what << " " << dpr << " " << frame.width() << "x" << frame.height());
                auto shape = [&](QPainter& sp, const QRectF& b) { sp.fillPath(f.shape(b), Qt::black); };
                const QSize size = (frame.size() + QSizeF(40, 46)).toSize();
                const QImage whole = render(size, [&](QPainter& p) {
                    Effects::drawCachedShadow(p, QStringLiteral("frame.whole.") + f.what, frame, f.radius, tint, {0, 3},
                                              [&](QPainter& sp) { shape(sp, frame); });
                }, dpr, QColor(250, 240, 200));
                const QImage framed = render(size, [&](QPainter& p) {
                    Effects::drawCachedFrameShadow(p, QStringLiteral("frame.kept.") + f.what, frame, f.corner,
                                                   f.radius, tint, {0, 3}, shape);
                }, dpr, QColor(250, 240, 200));
                EXPECT_NE(whole.pixel(int(frame.center().x() * dpr), int(frame.top() * dpr)), qRgb(250, 240, 200));
                EXPECT_EQ(framed, whole);
            }
}

TEST(ColorDrawing, TilesOfEverySizeShareOneShadowBlur)
{
    const ColorTheme t;
    const DrawingPtr plate = t.tileBackground(Panel::memory);
    auto paint = [&](QSizeF size) {
        render((size + QSizeF(60, 60)).toSize(), [&](QPainter& p) { plate->paint(p, QRectF(QPointF(30, 30), size), kEnv); });
    };
    paint({954, 292});
    const quint64 blurs = Effects::blurCount();
    for (const QSizeF size : {QSizeF(954, 440), QSizeF(954, 470), QSizeF(600, 292), QSizeF(954, 292)})
        paint(size);
    EXPECT_EQ(Effects::blurCount(), blurs);
}

// Large glows are drawn back in bands of device rows fixed on the device;
// moved by whole rows, the same glow must come out the same, so no band edge
// leaves a seam (a row drawn twice or not at all).
TEST(Effects, LargeGlowsLeaveNoSeamWherever)
{
    QPainterPath arc;
    arc.arcMoveTo(QRectF(20, 20, 260, 260), 225);
    arc.arcTo(QRectF(20, 20, 260, 260), 225, -200);
    QPainterPath line;
    line.moveTo(10, 200);
    for (int i = 1; i <= 60; ++i)
        line.lineTo(10 + i * 10, 200 - 150 * std::abs(std::sin(i * 0.3)));
    const QColor c(0, 230, 255);
    for (const double dpr : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(dpr);
        const auto draw = [&](int rows) {
            const double dy = rows / dpr;
            QImage img(QSize(int(640 * dpr), int((320 + 40) * dpr)), QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(Qt::transparent);
            {
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                p.translate(0.25, dy + 0.5);
                Effects::fillGlow(p, arc, c, 5);
                Effects::strokeGlow(p, line, QPen(c, 1.5), c, 4);
            }
            return img.copy(0, rows, img.width(), int(320 * dpr));
        };
        const QImage first = draw(0);
        EXPECT_GT(first.pixelColor(int(150 * dpr), int(21 * dpr)).alpha(), 0);
        for (const int rows : {7, 13, 29})
            EXPECT_EQ(draw(rows), first) << rows << " rows down";
    }
}

TEST(Symbols, EveryNameHasAnImageAndTints)
{
    QStringList names;
    for (Panel p : Panels::allCases)
        names << symbol(p);
    names << "line.3.horizontal" << "lock.fill" << "xmark" << "xmark.circle.fill";
    for (const QString& n : names)
        EXPECT_TRUE(Symbols::exists(n)) << n.toStdString();
    EXPECT_FALSE(Symbols::exists("no.such.symbol"));

    const QImage img = render({24, 24}, [](QPainter& p) {
        Symbols::paint(p, "xmark.circle.fill", QRectF(0, 0, 24, 24), Qt::red, Qt::white);
    }, 1.0, Qt::black);
    // disc in the first colour, the mark in the second, corners untouched
    EXPECT_GT(img.pixelColor(4, 12).red(), 200);
    EXPECT_LT(img.pixelColor(4, 12).green(), 60);
    EXPECT_GT(img.pixelColor(12, 12).green(), 200);
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::black));
}

// Every size a text is drawn at is a font engine of its own, which Qt keeps
// with its glyphs and hinting state. Fitted to any width, a text fits and
// comes in a few sizes, not one per width.
TEST(Typography, FittedLinesFitInAFewSizes)
{
    const QFont f = Typography::font({20, QFont::Bold, FontDesign::standard, true});
    const QString text = QStringLiteral("1234.5 MB/s");
    const double full = QFontMetricsF(f).horizontalAdvance(text);
    std::set<double> sizes;
    for (int i = 0; i < 200; ++i) {
        const double width = full * (0.55 + 0.44 * i / 199.0);
        const auto fitted = Typography::fitLine(text, f, width, 0.5);
        EXPECT_EQ(fitted.text, text) << width;
        EXPECT_LE(QFontMetricsF(fitted.font).horizontalAdvance(fitted.text), width) << width;
        sizes.insert(fitted.font.pointSizeF());
    }
    EXPECT_LE(sizes.size(), 24u);
}

// Text outlines are put together from kept glyph outlines: each must fill
// the pixels QPainterPath::addText's outline fills, for fonts with kerning,
// letter spacing and fallback glyphs, at fractional origins, and again once
// the glyphs are kept.
TEST(Typography, TextPathsFillWhatAddTextFills)
{
    QFont spaced = Typography::font({12, QFont::DemiBold, FontDesign::monospaced, false, 1.5});
    QFont underlined = Typography::font({12});
    underlined.setUnderline(true);
    const std::vector<QFont> fonts{underlined, Typography::font({22, QFont::Normal, FontDesign::monospaced}),
                                   Typography::font({14, QFont::DemiBold, FontDesign::monospaced}), spaced,
                                   Typography::font({20, QFont::Bold, FontDesign::standard, true}),
                                   Typography::font({11.5, QFont::Normal, FontDesign::rounded})};
    const QStringList texts{QStringLiteral("23%"), QStringLiteral("// PROCESSOR"), QStringLiteral("AV Wa To"),
                            QStringLiteral("1.25 GB/s"), QStringLiteral("\u00e9t\u00e9 \u2192 \u03a9\u0416"),
                            QStringLiteral(" "), QString()};
    for (int round = 0; round < 2; ++round)
        for (const QFont& f : fonts)
            for (const QString& t : texts)
                for (const QPointF origin : {QPointF(4, 30), QPointF(7.3, 31.55)}) {
                    QPainterPath reference;
                    reference.addText(origin, f, t);
                    const QPainterPath kept = Typography::textPath(t, f, origin);
                    const auto fill = [](const QPainterPath& path) {
                        return render({260, 48}, [&](QPainter& p) {
                            p.setRenderHint(QPainter::Antialiasing);
                            p.fillPath(path, Qt::white);
                        });
                    };
                    EXPECT_EQ(maxChannelDiff(fill(kept), fill(reference)), 0)
                        << t.toStdString() << " " << f.key().toStdString() << " round " << round;
                    EXPECT_EQ(kept.isEmpty(), reference.isEmpty()) << t.toStdString();
                }
}

TEST(Typography, DigitsOfOneWidthInEveryDesign)
{
    for (FontDesign d : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced}) {
        const QFontMetricsF fm(Typography::font({12, QFont::Bold, d, true}));
        const double w = fm.horizontalAdvance(QLatin1Char('0'));
        for (char c = '1'; c <= '9'; ++c)
            EXPECT_NEAR(fm.horizontalAdvance(QLatin1Char(c)), w, 0.01) << int(d) << c;
    }
    // pixel sizes: a 20-pixel font is 20 pixels, whatever the resolution
    EXPECT_NEAR(QFontInfo(Typography::font({20, QFont::Normal, FontDesign::monospaced})).pixelSize(), 20, 1);
}

// The fonts made are listed once each, up to a bound, until their engines are
// made again; then the list starts afresh.
TEST(Typography, FontsInUseAreListedOnceUntilTheirEnginesAreRemade)
{
    Typography::remakeFontEngines();
    ASSERT_TRUE(Typography::fontsInUse().isEmpty());
    const QFont a = Typography::font({12.0, QFont::Bold});
    Typography::font({12.0, QFont::Bold});
    const QFont b = Typography::scaled(a, 0.97);
    const QList<QFont> listed = Typography::fontsInUse();
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(listed.contains(a));
    EXPECT_TRUE(listed.contains(b));
    for (int i = 0; i < Typography::kRememberedFonts + 20; ++i)
        Typography::font({6.0 + i * 0.25});
    EXPECT_EQ(Typography::fontsInUse().size(), Typography::kRememberedFonts);
    Typography::remakeFontEngines();
    EXPECT_TRUE(Typography::fontsInUse().isEmpty());
}

TEST(Typography, RememberedWidthsAreTheMeasuredOnesForEachFontAndText)
{
    // Fonts that differ only in what changes a width (size, weight, letter
    // spacing, kerning, design) and texts that differ in one character.
    std::vector<QFont> fonts;
    for (FontDesign d : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced})
        for (double px : {9.0, 11.5, 14.0})
            for (bool mono : {false, true}) {
                fonts.push_back(Typography::font({px, QFont::Normal, d, mono}));
                fonts.push_back(Typography::font({px, QFont::Bold, d, mono}));
            }
    QFont spaced = Typography::font({11.5});
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    fonts.push_back(spaced);
    fonts.push_back(Typography::scaled(spaced, 0.8));
    const QStringList texts{QStringLiteral("23.4 GB"), QStringLiteral("23.4 GB "), QStringLiteral("AV Wa"),
                            QStringLiteral("11.1 %"), QStringLiteral("1l1.1 %"), QString(),
                            QStringLiteral("Kernel · 6.1.0")};
    // Twice over, and again after more texts than are remembered went
    // through: every answer is what measuring gives.
    for (int round = 0; round < 3; ++round) {
        for (const QFont& f : fonts)
            for (const QString& t : texts)
                ASSERT_EQ(Typography::advance(t, f), QFontMetricsF(f).horizontalAdvance(t))
                    << t.toStdString() << " " << f.key().toStdString() << " round " << round;
        if (round == 1)
            for (int i = 0; i < Typography::kRememberedAdvances + 10; ++i)
                Typography::advance(QString::number(i), fonts[0]);
    }
}
