// Fills and strokes blended at once must give the painter's own picture,
// and must not wait for the raster engine's thread pool.
#include "Coverage.h"
#include "Effects.h"
#include "Pictures.h"
#include "Theme.h"

#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace {
QPainterPath chartLine(double x, double y, int points, double step, double height)
{
    QPainterPath line;
    line.moveTo(x, y);
    for (int i = 1; i <= points; ++i)
        line.lineTo(x + i * step, y - height * std::abs(std::sin(i * 0.37)));
    return line;
}

QPainterPath star(QPointF c, double r, Qt::FillRule rule)
{
    QPainterPath s;
    for (int i = 0; i < 5; ++i) {
        const double a = (90 + i * 144) * M_PI / 180;
        const QPointF pt(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
        if (i == 0)
            s.moveTo(pt);
        else
            s.lineTo(pt);
    }
    s.closeSubpath();
    s.setFillRule(rule);
    return s;
}

QImage picture(double dpr, QPointF phase, const QColor& ground, const std::function<void(QPainter&)>& draw)
{
    QImage img(QSize(int(320 * dpr), int(220 * dpr)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(ground);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(phase);
    draw(p);
    return img;
}

// A 320 x 220 picture of ground, drawn on antialiased under a system clip
// (as a widget with children is painted).
QImage underClip(const QRegion& clip, const QColor& ground, const std::function<void(QPainter&)>& draw)
{
    QImage img(320, 220, QImage::Format_ARGB32_Premultiplied);
    img.fill(ground);
    img.paintEngine()->setSystemClip(clip);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    p.end();
    img.paintEngine()->setSystemClip(QRegion());
    return img;
}

// Pixels differing by more than `levels` in some channel.
int pixelsOffByMore(const QImage& a, const QImage& b, int levels)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            if (std::max({std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                          std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))}) > levels)
                ++n;
        }
    return n;
}
} // namespace

TEST(FillAtOnce, GivesThePaintersPicture)
{
    const QPainterPath line = chartLine(10, 180, 60, 5, 150);
    QPainterPath area = line;
    area.lineTo(310, 200);
    area.lineTo(10, 200);
    area.closeSubpath();
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(40.3, 30.6, 180, 120));
    QPainterPath arc;
    arc.arcMoveTo(QRectF(60, 20, 180, 180), 225);
    arc.arcTo(QRectF(60, 20, 180, 180), 225, -250);
    QLinearGradient fade(QPointF(0, 30), QPointF(0, 200));
    fade.setColorAt(0, QColor(0, 230, 255, 90));
    fade.setColorAt(1, QColor(0, 230, 255, 5));

    struct Case {
        const char* name;
        std::function<void(QPainter&)> direct, atOnce;
    };
    const QColor cyan(0, 230, 255), translucent(255, 120, 0, 150);
    const std::vector<Case> cases = {
        {"gradient area", [&](QPainter& p) { p.fillPath(area, fade); },
         [&](QPainter& p) { Effects::fillAtOnce(p, area, fade); }},
        {"translucent ellipse", [&](QPainter& p) { p.fillPath(ellipse, translucent); },
         [&](QPainter& p) { Effects::fillAtOnce(p, ellipse, translucent); }},
        {"winding star", [&](QPainter& p) { p.fillPath(star({160, 110}, 100, Qt::WindingFill), cyan); },
         [&](QPainter& p) { Effects::fillAtOnce(p, star({160, 110}, 100, Qt::WindingFill), cyan); }},
        {"odd-even star", [&](QPainter& p) { p.fillPath(star({160, 110}, 100, Qt::OddEvenFill), cyan); },
         [&](QPainter& p) { Effects::fillAtOnce(p, star({160, 110}, 100, Qt::OddEvenFill), cyan); }},
        {"chart line", [&](QPainter& p) { p.strokePath(line, QPen(cyan, 3.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)); },
         [&](QPainter& p) {
             Effects::strokeAtOnce(p, line, QPen(cyan, 3.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
         }},
        {"thin arc", [&](QPainter& p) { p.strokePath(arc, QPen(translucent, 1.5, Qt::SolidLine, Qt::FlatCap)); },
         [&](QPainter& p) { Effects::strokeAtOnce(p, arc, QPen(translucent, 1.5, Qt::SolidLine, Qt::FlatCap)); }},
    };
    for (const Case& c : cases)
        for (const double dpr : {1.0, 1.5, 2.0})
            for (const QPointF phase : {QPointF(0, 0), QPointF(0.3, 0.55)})
                for (const QColor& ground : {QColor(Qt::transparent), QColor(20, 24, 40)}) {
                    SCOPED_TRACE(testing::Message() << c.name << " dpr " << dpr << " phase " << phase.x()
                                                    << " ground " << ground.alpha());
                    const QImage want = picture(dpr, phase, ground, c.direct);
                    const QImage got = picture(dpr, phase, ground, c.atOnce);
                    EXPECT_NE(want, picture(dpr, phase, ground, [](QPainter&) {}));  // something is drawn
                    EXPECT_LE(maxChannelDiff(want, got), 2);
                    EXPECT_LE(pixelsOffByMore(want, got, 1), 4);
                }
}

TEST(FillAtOnce, KeepsToTheClipAndFallsBackWhereItCannot)
{
    const QPainterPath line = chartLine(10, 180, 60, 5, 150);
    const QPen pen(QColor(0, 230, 255), 3.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    const QColor ground(20, 24, 40);
    // A clip cuts the shape where the painter's fill would.
    auto clipped = [&](bool atOnce) {
        return picture(1.0, {}, ground, [&](QPainter& p) {
            p.setClipRect(QRectF(60.5, 40, 120, 90));
            atOnce ? Effects::strokeAtOnce(p, line, pen) : p.strokePath(line, pen);
        });
    };
    const QImage cut = clipped(true);
    EXPECT_LE(maxChannelDiff(clipped(false), cut), 2);
    EXPECT_EQ(cut.pixelColor(20, 100), ground);
    // Rotated, half opaque or in another mode: the painter draws it itself.
    for (const auto& setUp : std::vector<std::function<void(QPainter&)>>{
             [](QPainter& p) { p.rotate(7); }, [](QPainter& p) { p.setOpacity(0.5); },
             [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); },
             [](QPainter& p) { p.setRenderHint(QPainter::Antialiasing, false); }}) {
        const QImage want = picture(1.0, {}, ground, [&](QPainter& p) {
            setUp(p);
            p.strokePath(line, pen);
        });
        EXPECT_EQ(picture(1.0, {}, ground, [&](QPainter& p) {
                      setUp(p);
                      Effects::strokeAtOnce(p, line, pen);
                  }),
                  want);
    }
}

TEST(Coverage, CountsSharesOfPixelsAsTheRasterizerDoes)
{
    // A rectangle on half pixels: full inside, halves on the edges, a
    // quarter in the corners; the odd-even rule makes a ring of two squares.
    QPainterPath rect;
    rect.addRect(QRectF(1.5, 1.5, 3, 2));
    const Coverage c(rect, QTransform(), QRect(0, 0, 6, 5));
    EXPECT_EQ(c.at(0, 2), 0);
    EXPECT_EQ(c.at(1, 1), 64);
    EXPECT_EQ(c.at(2, 1), 128);
    EXPECT_EQ(c.at(1, 2), 128);
    EXPECT_EQ(c.at(2, 2), 255);
    EXPECT_EQ(c.at(4, 3), 64);
    EXPECT_TRUE(c.rowEmpty(0));
    EXPECT_FALSE(c.rowEmpty(1));
    QPainterPath ring;
    ring.addRect(QRectF(0, 0, 6, 6));
    ring.addRect(QRectF(2, 2, 2, 2));
    const Coverage r(ring, QTransform::fromTranslate(10, 10), QRect(10, 10, 6, 6));
    EXPECT_EQ(r.at(11, 11), 255);
    EXPECT_EQ(r.at(12, 12), 0);
    ring.setFillRule(Qt::WindingFill);
    EXPECT_EQ(Coverage(ring, QTransform::fromTranslate(10, 10), QRect(10, 10, 6, 6)).at(12, 12), 255);
    // Shapes reaching past the pixels asked for: only those are counted.
    const Coverage part(rect, QTransform(), QRect(2, 2, 2, 1));
    EXPECT_EQ(part.at(2, 2), 255);
    EXPECT_EQ(part.at(3, 2), 255);
}

namespace {
// How long draw takes on img while every thread of the global pool is busy
// for 800 ms: a fill the raster engine splits across the pool waits for it.
qint64 msWithThePoolBusy(QImage& img, const std::function<void(QPainter&)>& draw)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started, freed;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            freed.acquire();
        });
    started.acquire(threads);
    using namespace std::chrono_literals;
    std::thread watchdog([&] {
        std::this_thread::sleep_for(800ms);
        freed.release(threads);
    });
    QElapsedTimer t;
    t.start();
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
    }
    const qint64 ms = t.elapsed();
    watchdog.join();
    pool->waitForDone();
    return ms;
}
} // namespace

// A large antialiased fill, or a large rectangle filled with a gradient,
// from this thread waits until a thread of the pool is free; a fill at once
// does not.
TEST(FillAtOnce, DoesNotWaitForTheThreadPool)
{
    QPainterPath big;
    big.addEllipse(QRectF(5.5, 5.5, 600, 400));
    const QRectF plate(3, 4, 620, 410);
    QLinearGradient diagonal(plate.topLeft(), plate.bottomRight());
    diagonal.setColorAt(0, QColor(200, 220, 250));
    diagonal.setColorAt(1, QColor(240, 240, 245));
    QImage img(640, 440, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);

    EXPECT_LT(msWithThePoolBusy(img, [&](QPainter& p) { Effects::fillAtOnce(p, big, QColor(0, 230, 255, 200)); }), 500);
    EXPECT_LT(msWithThePoolBusy(img, [&](QPainter& p) { Effects::fillRectAtOnce(p, plate, diagonal); }), 500);
    // The premise: the painter's own fills did wait for the pool.
    EXPECT_GE(msWithThePoolBusy(img, [&](QPainter& p) { p.fillPath(big, QColor(255, 0, 0, 200)); }), 500);
    EXPECT_GE(msWithThePoolBusy(img, [&](QPainter& p) { p.fillRect(plate, diagonal); }), 500);
}

// Under a system clip of many rectangles (the parts of a widget's repaint
// under its rounded mask) a rectangle filled at once keeps to the clip and
// has the painter's pixels there.
TEST(FillAtOnce, RectanglesKeepToASystemClipOfManyParts)
{
    const QRectF plate(6, 5, 300, 200);
    QLinearGradient g(plate.topLeft(), plate.bottomRight());
    g.setColorAt(0, QColor(255, 120, 160));
    g.setColorAt(1, QColor(90, 200, 250));
    QPainterPath rounded;
    rounded.addRoundedRect(plate.adjusted(3, 3, -3, -3), 20, 20);
    const QRegion parts = (wholePixelsInside(rounded) - QRegion(40, 0, 30, 220) - QRegion(120, 0, 8, 220)) &
                          (QRegion(0, 0, 320, 60) + QRegion(0, 150, 320, 70));
    ASSERT_GT(parts.rectCount(), 20);
    const auto fill = [&](bool atOnce) {
        return underClip(parts, QColor(30, 30, 30), [&](QPainter& p) {
            if (atOnce)
                Effects::fillRectAtOnce(p, plate, g);
            else
                p.fillRect(plate, g);
        });
    };
    const QImage ours = fill(true), theirs = fill(false);
    EXPECT_EQ(pixelsOffByMore(ours, theirs, 1), 0);
    EXPECT_EQ(ours.pixelColor(50, 30), QColor(30, 30, 30));
}

// A thin rim drawn as a filled outline has the pen's pixels along straight
// edges, is antialiased as a fill is along slants and curves (within 48
// levels of the pen's pixels) and keeps to a clip of many parts.
TEST(StrokeThin, RimsHaveThePensPixelsUnderAClipOfManyParts)
{
    const QRegion parts = QRegion(0, 0, 320, 220) - QRegion(30, 20, 250, 170) + QRegion(100, 50, 40, 40) -
                          QRegion(0, 100, 320, 3) - QRegion(200, 0, 5, 220);
    ASSERT_GT(parts.rectCount(), 8);
    QPainterPath square, rounded, slanted;
    square.addRect(QRectF(10.5, 10.5, 290, 190));
    rounded.addRoundedRect(QRectF(20.5, 15.5, 270, 180), 14, 14);
    slanted.moveTo(40.5, 12.5);
    slanted.lineTo(290.5, 12.5);
    slanted.lineTo(290.5, 180.5);
    slanted.lineTo(270.5, 200.5);
    slanted.lineTo(12.5, 200.5);
    slanted.lineTo(12.5, 40.5);
    slanted.closeSubpath();
    const auto draw = [&](const QPainterPath& path, const QPen& pen, bool thin) {
        return underClip(parts, QColor(10, 20, 40), [&](QPainter& p) {
            if (thin)
                Effects::strokeThin(p, path, pen);
            else
                p.strokePath(path, pen);
        });
    };
    const QColor rim(0, 220, 255, 190);
    for (const double width : {1.0, 0.5}) {
        const QPen pen(rim, width);
        // The edges alike, the four corners joined as a fill joins them.
        EXPECT_LE(pixelsOffByMore(draw(square, pen, true), draw(square, pen, false), 1), 4) << width;
        for (const QPainterPath* path : {&square, &rounded, &slanted})
            EXPECT_EQ(pixelsOffByMore(draw(*path, pen, true), draw(*path, pen, false), 48), 0) << width;
    }
    const QImage drawn = draw(square, QPen(rim, 1.0), true);
    EXPECT_EQ(drawn.pixelColor(202, 10), QColor(10, 20, 40)) << "outside the clip";
    EXPECT_NE(drawn.pixelColor(10, 50), QColor(10, 20, 40)) << "on the rim";
}

// A rectangle filled at once has the pixels of the painter's fill, within a
// level for a slanted gradient: in every direction, opaque or not, at any
// pixel ratio, under a clip, reaching beyond the picture, and off whole
// pixels (where it is filled as the painter fills it).
TEST(FillAtOnce, RectanglesHaveThePaintersPixels)
{
    struct Case {
        const char* name;
        double dpr;
        QRectF rect;
        QPointF from, to;  // the gradient's ends, as shares of the rectangle
        QColor first, last;
        std::optional<QRectF> clip;
        int levels;
    };
    const QColor pink(255, 120, 160), sky(90, 200, 250), faint(20, 60, 200, 90);
    const Case cases[] = {
        {"corner to corner", 1, QRectF(10, 7, 290, 200), {0, 0}, {1, 1}, pink, sky, std::nullopt, 1},
        {"at twice the pixels", 2, QRectF(10, 7, 290, 200), {0, 0}, {1, 1}, pink, sky, std::nullopt, 1},
        {"rising", 1, QRectF(10, 7, 290, 200), {0, 1}, {1, 0}, sky, pink, std::nullopt, 1},
        {"steep", 1, QRectF(10, 7, 60, 200), {0.3, 0}, {0.5, 1}, pink, sky, std::nullopt, 1},
        {"translucent", 1, QRectF(10, 7, 290, 200), {0, 0}, {1, 1}, faint, sky, std::nullopt, 1},
        {"clipped", 2, QRectF(10, 7, 290, 200), {0, 0}, {1, 1}, pink, sky, QRectF(40.5, 33, 101, 131.5), 1},
        {"beyond the picture", 1, QRectF(-20, -10, 400, 300), {0, 0}, {1, 1}, pink, sky, std::nullopt, 1},
        {"off whole pixels", 1.5, QRectF(10.3, 7.25, 290.5, 200.7), {0, 0}, {1, 1}, pink, sky, std::nullopt, 0},
        {"upright", 1, QRectF(10, 7, 290, 200), {0, 0}, {0, 1}, pink, sky, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto at = [&](QPointF share) {
            return QPointF(c.rect.left() + share.x() * c.rect.width(), c.rect.top() + share.y() * c.rect.height());
        };
        QLinearGradient g(at(c.from), at(c.to));
        g.setColorAt(0, c.first);
        g.setColorAt(1, c.last);
        const auto fill = [&](bool atOnce) {
            return picture(c.dpr, {0, 0}, QColor(30, 30, 30), [&](QPainter& p) {
                if (c.clip)
                    p.setClipRect(*c.clip);
                if (atOnce)
                    Effects::fillRectAtOnce(p, c.rect, g);
                else
                    p.fillRect(c.rect, g);
            });
        };
        EXPECT_EQ(pixelsOffByMore(fill(true), fill(false), c.levels), 0) << c.name;
    }
}

// A glow is painted small and drawn back enlarged; the small shape of a
// large value text still has more spans than the engine fills alone.
TEST(FillAtOnce, GlowsOfLargeTextsDoNotWaitForTheThreadPool)
{
    QFont f;
    f.setPixelSize(60);
    f.setBold(true);
    QPainterPath text;
    text.addText(QPointF(10, 80), f, QStringLiteral("100% 8888 MB/s"));
    QImage img(640, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QImage blank = img;
    EXPECT_LT(msWithThePoolBusy(img, [&](QPainter& p) { Effects::fillGlow(p, text, QColor(64, 255, 107, 180), 3); }),
              500);
    EXPECT_NE(img, blank);
}
