#include "Pictures.h"
#include "ThemeEnv.h"
#include "Themes.h"

#include <QPaintEngine>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

QImage canvas(const QSizeF& size, double dpr)
{
    QImage img(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    return img;
}
// The same drawing without its repeats: kept whole, as every drawing was.
class Whole final : public Drawing {
public:
    explicit Whole(DrawingPtr d) : d_(std::move(d)) {}
    QMarginsF bleed() const override { return d_->bleed(); }
    QString cacheKey() const override { return d_->cacheKey(); }
    void paint(QPainter& p, const QRectF& r, const DrawEnv& e) const override { d_->paint(p, r, e); }

private:
    DrawingPtr d_;
};

// A device that only records the pixmap copies made on it, and whether each
// was 1:1 in device pixels.
class CopyRecorder final : public QPaintDevice {
public:
    CopyRecorder(QSize size, double dpr) : size_(size), dpr_(dpr), engine_(this) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    struct Copy {
        QRectF target;  // device pixels
        QRectF source;
    };
    std::vector<Copy> copies;
    int otherDrawing = 0;

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmDevicePixelRatio: return int(dpr_);
        case PdmDevicePixelRatioScaled: return int(dpr_ * devicePixelRatioFScale());
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        default: return QPaintDevice::metric(m);
        }
    }

private:
    class Engine final : public QPaintEngine {
    public:
        explicit Engine(CopyRecorder* r) : QPaintEngine(AllFeatures), r_(r) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& s) override
        {
            if (s.state() & DirtyTransform)
                transform_ = s.transform();
        }
        void drawPixmap(const QRectF& r, const QPixmap&, const QRectF& sr) override
        {
            r_->copies.push_back({transform_.mapRect(r), sr});
        }
        void drawPath(const QPainterPath&) override { ++r_->otherDrawing; }
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override { ++r_->otherDrawing; }
        Type type() const override { return User; }

    private:
        CopyRecorder* r_;
        QTransform transform_;
    };
    QSize size_;
    double dpr_;
    mutable Engine engine_;
};
} // namespace

// Tile plates are kept with their repeating middle left out; drawn back they
// must be the picture of the whole drawing kept, in every theme, scheme and
// scale, while keeping a fraction of the pixels.
TEST(DrawingCache, KeptPlatesDrawTheDrawingsOwnPicture)
{
    struct Case {
        QSizeF size;
        double dpr;
    };
    const Case cases[] = {{{420, 330}, 1}, {{613, 287}, 1}, {{1000, 520}, 1}, {{613, 287}, 1.5}, {{420, 331}, 2}};
    for (const ThemeID id : ThemeIDs::allCases) {
        const ThemePtr theme = Themes::make(id);
        for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
            const DrawingPtr plate = theme->tileBackground(Panel::memory);
            const QMarginsF b = plate->bleed();
            const DrawEnv env{scheme, theme->textColor(scheme), theme->fontDesign(), theme->secondaryTextColor(scheme),
                              theme->tertiaryTextColor(scheme)};
            for (const Case& c : cases) {
                SCOPED_TRACE(rawValue(id).toStdString() + " " + std::to_string(c.size.width()) + "x" +
                             std::to_string(c.size.height()) + " @" + std::to_string(c.dpr) +
                             (scheme == ColorScheme::dark ? " dark" : " light"));
                // Whole device pixels from the canvas's corner, as in a window.
                const QSizeF room = c.size + QSizeF(b.left() + b.right() + 4, b.top() + b.bottom() + 4);
                const QRectF rect(QPointF(b.left() + 2, b.top() + 2), c.size);
                QImage direct = canvas(room, c.dpr);
                {
                    QPainter p(&direct);
                    DrawingCache whole;
                    whole.paint(p, Whole(plate), rect, env, id);
                }
                QImage kept = canvas(room, c.dpr);
                DrawingCache cache;
                {
                    QPainter p(&kept);
                    cache.paint(p, *plate, rect, env, id);
                }
                EXPECT_LE(maxChannelDiff(direct, kept), 1);
                const qsizetype full = qsizetype(std::ceil((c.size.width() + b.left() + b.right()) * c.dpr)) *
                                       qsizetype(std::ceil((c.size.height() + b.top() + b.bottom()) * c.dpr)) * 4;
                const Repeats rep = plate->repeats();
                if (!rep.columns && !rep.rows) {
                    EXPECT_EQ(cache.keptBytes(), full);
                } else if (c.size.width() >= 600) {
                    EXPECT_LT(cache.keptBytes(), full / 3);
                }
                // Drawn again, the same pixels from what is kept.
                QImage again = canvas(room, c.dpr);
                {
                    QPainter p(&again);
                    cache.paint(p, *plate, rect, env, id);
                }
                EXPECT_EQ(again, kept);
                EXPECT_EQ(cache.renders(), 1u);
            }
        }
    }
}

// Old School's plate is a shade of black between its frames: its repeating
// middle is one fill instead of a copy a block, and gives the same pixels
// over any ground.
TEST(DrawingCache, APlatesMiddleOfOneShadeIsOneFill)
{
    const ThemePtr theme = Themes::make(ThemeID::oldSchool);
    const DrawingPtr plate = theme->tileBackground(Panel::memory);
    const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
    const QMarginsF b = plate->bleed();
    for (const double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QRectF rect(QPointF(b.left() + 2, b.top() + 2), QSizeF(1000, 520));
        const QSizeF room = rect.size() + QSizeF(b.left() + b.right() + 4, b.top() + b.bottom() + 4);
        DrawingCache cache;
        CopyRecorder recorded((room * dpr).toSize(), dpr);
        {
            QPainter p(&recorded);
            cache.paint(p, *plate, rect, env, ThemeID::oldSchool);
        }
        EXPECT_EQ(recorded.otherDrawing, 1);
        // The frame's blocks alone: far fewer than blocks tiling the plate.
        const double blocks = room.width() * dpr / 64 * room.height() * dpr / 64;
        EXPECT_LT(double(recorded.copies.size()), blocks / 2);
        for (const QColor ground : {QColor(Qt::transparent), QColor(30, 90, 40), QColor(250, 250, 250)}) {
            auto paint = [&](DrawingCache& c, const Drawing& d) {
                QImage img = canvas(room, dpr);
                img.fill(ground);
                QPainter p(&img);
                p.setClipRect(QRectF(300, 100.5, 500, 300));
                c.paint(p, d, rect, env, ThemeID::oldSchool);
                return img;
            };
            DrawingCache whole;
            EXPECT_EQ(paint(cache, *plate), paint(whole, Whole(plate))) << ground.name().toStdString();
        }
    }
}

// Old School's overlay is shades of black: kept at one byte a pixel, it
// copies back exactly what a copy at four bytes a pixel gives, over any
// ground.
TEST(DrawingCache, ShadesOfBlackAreKeptAsAlphaAlone)
{
    const ThemePtr theme = Themes::make(ThemeID::oldSchool);
    const DrawingPtr overlay = theme->windowOverlay();
    const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
    const QRectF rect(0, 0, 1000, 620);
    QImage layer = canvas(rect.size(), 1);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        overlay->paint(p, rect, env);
    }
    QImage direct(rect.size().toSize(), QImage::Format_RGB32), kept = direct;
    direct.fill(QColor(40, 200, 90));
    kept.fill(QColor(40, 200, 90));
    {
        QPainter p(&direct);
        p.drawImage(0, 0, layer);
    }
    DrawingCache cache;
    {
        QPainter p(&kept);
        cache.paint(p, *overlay, rect, env, ThemeID::oldSchool);
    }
    EXPECT_EQ(maxChannelDiff(direct, kept), 0);
    EXPECT_LE(cache.keptBytes(), qsizetype(1000 + 3) * 620);
}

// Old School's ground (a faint radial glow on near black) and overlay (scan
// lines and a vignette) are rows of long runs of equal pixels: kept as those
// runs, they take a small part of the pixels' bytes and draw back the pixels
// the whole kept picture gives, wherever exposed and however the painter
// stands.
TEST(DrawingCache, GroundAndOverlayKeptAsRunsDrawTheirOwnPixels)
{
    const ThemePtr theme = Themes::make(ThemeID::oldSchool);
    for (const auto& [name, drawing] : {std::pair{"ground", theme->windowBackground()},
                                        std::pair{"overlay", theme->windowOverlay()}}) {
        const Whole whole(drawing);
        for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light})
            for (const double dpr : {1.0, 2.0})
                for (const QSizeF size : {QSizeF(1000, 620), QSizeF(999, 621)}) {
                    SCOPED_TRACE(testing::Message() << name << " dpr " << dpr << " " << size.width() << "x"
                                                    << size.height());
                    const DrawEnv env{scheme, theme->textColor(scheme), theme->fontDesign(), {}, {}};
                    const QRectF rect(QPointF(0, 0), size);
                    struct Stance {
                        const char* name;
                        std::function<void(QPainter&)> setUp;
                    };
                    const std::vector<Stance> stances = {
                        {"whole", [](QPainter&) {}},
                        {"clipped", [](QPainter& p) { p.setClipRect(QRectF(130, 70.5, 640, 300)); }},
                        {"moved", [](QPainter& p) { p.translate(3, 5); }},
                        {"on half pixels", [](QPainter& p) { p.translate(0.5, 0.25); }},
                    };
                    DrawingCache runs, full;
                    for (const Stance& s : stances) {
                        SCOPED_TRACE(s.name);
                        auto paint = [&](DrawingCache& cache, const Drawing& d) {
                            QImage img = canvas(size + QSizeF(8, 8), dpr);
                            img.fill(QColor(200, 40, 0));
                            QPainter p(&img);
                            s.setUp(p);
                            cache.paint(p, d, rect, env, ThemeID::oldSchool);
                            return img;
                        };
                        EXPECT_EQ(paint(runs, *drawing), paint(full, whole));
                    }
                    EXPECT_EQ(runs.renders(), 1u);
                    EXPECT_LT(runs.keptBytes(), full.keptBytes() / 10);
                }
    }
}

namespace {
// Rows of runs of every length from 1 to 40, each row starting its first
// run at another column, in colours or shades of black; one row of a single
// colour and one that changes at its last pixel alone.
class RunsOfEveryLength final : public Drawing {
public:
    explicit RunsOfEveryLength(bool shades) : shades_(shades) {}
    QMarginsF bleed() const override { return {}; }
    QString cacheKey() const override { return shades_ ? QStringLiteral("runs-a") : QStringLiteral("runs-c"); }
    bool alphaOnly() const override { return shades_; }
    bool keptAsRuns() const override { return true; }
    void paint(QPainter& p, const QRectF& r, const DrawEnv&) const override
    {
        const int w = int(r.width()), h = int(r.height());
        auto colour = [this](int i) {
            return shades_ ? QColor(0, 0, 0, 40 + (i * 53) % 200) : QColor::fromRgb(QRgb(0xff000000u | (i * 2654435761u >> 8)));
        };
        for (int y = 0; y < h; ++y) {
            if (y == 3) {
                p.fillRect(QRect(int(r.x()), int(r.y()) + y, w, 1), colour(7));
                continue;
            }
            if (y == 4) {
                p.fillRect(QRect(int(r.x()), int(r.y()) + y, w - 1, 1), colour(7));
                p.fillRect(QRect(int(r.x()) + w - 1, int(r.y()) + y, 1, 1), colour(8));
                continue;
            }
            int x = -(y % 17);
            for (int i = 0; x < w; ++i) {
                const int len = 1 + (i + y) % 40;
                p.fillRect(QRect(int(r.x()) + std::max(x, 0), int(r.y()) + y, std::min(x + len, w) - std::max(x, 0), 1),
                           colour(i + y));
                x += len;
            }
        }
    }

private:
    bool shades_;
};
} // namespace

// Kept as runs, pictures of runs of any length and position draw back the
// pixels they were painted with (the scan compares several pixels at once).
TEST(DrawingCache, RunsOfAnyLengthAndPlaceDrawBackTheirPixels)
{
    const ThemePtr theme = Themes::make(ThemeID::oldSchool);
    const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
    for (const bool shades : {false, true})
        for (const QSizeF size : {QSizeF(997, 64), QSizeF(1024, 40), QSizeF(61, 30)}) {
            SCOPED_TRACE(testing::Message() << (shades ? "shades " : "colours ") << size.width());
            const DrawingPtr drawing = std::make_shared<RunsOfEveryLength>(shades);
            const Whole whole(drawing);
            auto paint = [&](DrawingCache& cache, const Drawing& d) {
                QImage img = canvas(size, 1);
                img.fill(QColor(200, 40, 0));
                QPainter p(&img);
                cache.paint(p, d, QRectF(QPointF(0, 0), size), env, ThemeID::oldSchool);
                return img;
            };
            DrawingCache runs, full;
            EXPECT_EQ(paint(runs, *drawing), paint(full, whole));
            EXPECT_EQ(runs.renders(), 1u);
        }
}

// A drawing prepared on a pool thread is what the paint draws, painted once;
// one prepared for another size is left aside and the paint draws its own.
TEST(DrawingCache, APreparedDrawingIsThePaintsOwn)
{
    for (const ThemeID id : {ThemeID::color, ThemeID::futuristic}) {
        SCOPED_TRACE(rawValue(id).toStdString());
        const ThemePtr theme = Themes::make(id);
        const DrawEnv env{ColorScheme::light, theme->textColor(ColorScheme::light), theme->fontDesign(),
                          theme->secondaryTextColor(ColorScheme::light), theme->tertiaryTextColor(ColorScheme::light)};
        const DrawingPtr plate = theme->tileBackground(Panel::network);
        const QRectF rect(30, 30, 640, 300);
        auto paint = [&](DrawingCache& cache, const QRectF& r) {
            QImage img = canvas({700, 360}, 1);
            QPainter p(&img);
            cache.paint(p, *plate, r, env, id);
            return img;
        };
        DrawingCache plain;
        const QImage expected = paint(plain, rect);

        DrawingCache prepared;
        prepared.prepare(plate, rect, env, id, 1);
        EXPECT_EQ(paint(prepared, rect), expected);
        EXPECT_EQ(prepared.renders(), 1u);
        EXPECT_EQ(paint(prepared, rect), expected);
        EXPECT_EQ(prepared.renders(), 1u);

        DrawingCache stale;
        stale.prepare(plate, rect.adjusted(0, 0, -40, -20), env, id, 1);
        EXPECT_EQ(paint(stale, rect), expected);
        EXPECT_EQ(stale.renders(), 1u);
    }
}

// Qt's raster engine hands scaled copies of any size to its thread pool, so
// a kept plate is drawn back from plain 1:1 copies of its pixels, and only
// those that reach the exposed part.
TEST(DrawingCache, KeptPlatesAreDrawnBackByPlainCopiesOfTheExposedPart)
{
    const ThemePtr theme = Themes::make(ThemeID::futuristic);
    const DrawingPtr plate = theme->tileBackground(Panel::memory);
    const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
    const QMarginsF b = plate->bleed();
    for (const double dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QRectF rect(QPointF(b.left(), b.top()), QSizeF(1000, 520));
        const QSize device((rect.width() + b.left() + b.right()) * dpr, (rect.height() + b.top() + b.bottom()) * dpr);
        DrawingCache cache;
        CopyRecorder all(device, dpr);
        {
            QPainter p(&all);
            cache.paint(p, *plate, rect, env, ThemeID::futuristic);
        }
        EXPECT_EQ(all.otherDrawing, 0);
        ASSERT_GT(all.copies.size(), 9u);
        double covered = 0;
        for (const auto& c : all.copies) {
            EXPECT_EQ(c.target.size(), c.source.size()) << "a scaled copy";
            EXPECT_EQ(c.target.topLeft(), c.target.topLeft().toPoint()) << "off the pixel grid";
            covered += c.target.width() * c.target.height();
        }
        // The copies tile the whole picture once.
        EXPECT_DOUBLE_EQ(covered, double(device.width()) * device.height());

        // A clip around a gauge inside the plate: a few copies.
        CopyRecorder part(device, dpr);
        {
            QPainter p(&part);
            p.setClipRect(QRectF(rect.center(), QSizeF(120, 80)));
            cache.paint(p, *plate, rect, env, ThemeID::futuristic);
        }
        // 64-pixel blocks under 120 x 80 points: at most five by four.
        EXPECT_GE(part.copies.size(), 1u);
        EXPECT_LE(part.copies.size(), 20u);
        EXPECT_LT(part.copies.size(), all.copies.size() / 4);
        EXPECT_EQ(cache.renders(), 1u);
    }
}

// A repaint of several separate parts clips to several rectangles; the kept
// pixels are then copied one rectangle at a time. Every pixel inside the
// parts must be the one a whole repaint gives, and nothing outside them
// changes (no rectangle's copy spills into another's, nothing is drawn twice).
TEST(DrawingCache, ASplitRepaintDrawsEachPartOnce)
{
    const ThemePtr theme = Themes::make(ThemeID::futuristic);
    const DrawEnv env{ColorScheme::dark, theme->textColor(ColorScheme::dark), theme->fontDesign(), {}, {}};
    const DrawingPtr drawings[] = {theme->tileBackground(Panel::memory), theme->windowBackground()};
    for (const DrawingPtr& d : drawings) {
        const QMarginsF b = d->bleed();
        for (const double dpr : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(dpr);
            const QRectF rect(QPointF(b.left() + 2, b.top() + 2), QSizeF(700, 420));
            const QSizeF room = rect.size() + QSizeF(b.left() + b.right() + 4, b.top() + b.bottom() + 4);
            const QColor under(30, 60, 90);
            const auto paint = [&](const QRegion& parts) {
                QImage img(QSize(int(std::ceil(room.width() * dpr)), int(std::ceil(room.height() * dpr))),
                           QImage::Format_ARGB32_Premultiplied);
                img.setDevicePixelRatio(dpr);
                img.fill(under);
                img.paintEngine()->setSystemClip(parts);
                {
                    QPainter p(&img);
                    DrawingCache cache;
                    cache.paint(p, *d, rect, env, ThemeID::futuristic);
                }
                img.paintEngine()->setSystemClip(QRegion());
                return img;
            };
            const QImage whole = paint(QRegion());
            // Two gauges and a value, in device pixels; two of them touch.
            const QRegion parts = QRegion(40, 30, 150, 120) + QRegion(190, 60, 90, 200) + QRegion(500, 300, 160, 90);
            ASSERT_EQ(parts.rectCount(), 4);
            const QImage split = paint(parts);
            int wrong = 0;
            for (int y = 0; y < split.height(); ++y)
                for (int x = 0; x < split.width(); ++x) {
                    const QRgb want = parts.contains(QPoint(x, y)) ? whole.pixel(x, y) : under.rgba();
                    wrong += split.pixel(x, y) != want;
                }
            EXPECT_EQ(wrong, 0);
        }
    }
}
