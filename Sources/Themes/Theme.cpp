#include "Theme.h"

#include "Contrast.h"
#include "Effects.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

namespace {
class PartsDrawing final : public Drawing {
public:
    explicit PartsDrawing(DrawingParts p) : p_(std::move(p)) {}
    QSizeF size(QSizeF offer, const DrawEnv& env) const override { return p_.size ? p_.size(offer, env) : offer; }
    QMarginsF bleed() const override { return p_.bleed; }
    QString cacheKey() const override { return p_.cacheKey; }
    Repeats repeats() const override { return p_.repeats; }
    bool alphaOnly() const override { return p_.alphaOnly; }
    bool keptAsRuns() const override { return p_.keptAsRuns; }
    bool keptWhereRepainted() const override { return p_.keptWhereRepainted; }
    std::optional<double> minimumWidth(const DrawEnv& env) const override
    {
        if (!p_.minimumWidth)
            return std::nullopt;
        return p_.minimumWidth(env);
    }
    void paint(QPainter& p, const QRectF& r, const DrawEnv& env) const override
    {
        if (p_.paint)
            p_.paint(p, r, env);
    }
    QPainterPath opaqueShape(const QRectF& r) const override { return p_.opaqueShape ? p_.opaqueShape(r) : QPainterPath(); }
    bool paintsInside() const override { return bool(p_.paintInside); }
    void paintInside(QPainter& p, const QRectF& r, const DrawEnv& env) const override
    {
        if (p_.paintInside)
            p_.paintInside(p, r, env);
        else
            paint(p, r, env);
    }

private:
    DrawingParts p_;
};

class EmptyDrawing final : public Drawing {
public:
    QSizeF size(QSizeF, const DrawEnv&) const override { return {0, 0}; }
    bool isEmpty() const override { return true; }
    QString cacheKey() const override { return QStringLiteral("empty"); }
    void paint(QPainter&, const QRectF&, const DrawEnv&) const override {}
};

constexpr auto kDark = ColorScheme::dark;
const ThemeScalars kScalars[] = {
    // id, forcedScheme, fontDesign, minW, minH, padding, spacing, chartStyle, chartScale, miniGraphs
    {ThemeID::color, std::nullopt, FontDesign::rounded, 420, 330, 16, 14, ChartStyle::gradientArea, 1, false},
    {ThemeID::carDashboard, kDark, FontDesign::standard, 420, 340, 16, 14, ChartStyle::line, 1, false},
    {ThemeID::futuristic, kDark, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::glow, 1, false},
    {ThemeID::oldSchool, kDark, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::step, 1, false},
    {ThemeID::techHeavy, std::nullopt, FontDesign::monospaced, 330, 250, 10, 8, ChartStyle::spark, 0.62, true},
};
} // namespace

QRegion wholePixelsInside(const QPainterPath& convex)
{
    // Curves flatten to chords, which lie inside a convex shape.
    const QPolygonF poly = convex.toFillPolygon();
    const qsizetype n = poly.size();
    if (n < 3)
        return {};
    // Where the line at height y runs inside: one span, as the shape is convex.
    const auto span = [&](double y) {
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF a = poly[i], b = poly[(i + 1) % n];
            if ((a.y() < y && b.y() < y) || (a.y() > y && b.y() > y))
                continue;
            if (a.y() == b.y()) {
                lo = std::min({lo, a.x(), b.x()});
                hi = std::max({hi, a.x(), b.x()});
            } else {
                const double x = a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
        }
        return std::pair{lo, hi};
    };
    const QRectF box = poly.boundingRect();
    std::vector<QRect> rows;
    auto above = span(std::ceil(box.top()));
    for (int y = int(std::ceil(box.top())); y + 1 <= box.bottom(); ++y) {
        const auto below = span(y + 1);
        // A pixel is inside when its row's top and bottom edges both cover it.
        const int first = int(std::ceil(std::max(above.first, below.first)));
        const int last = int(std::floor(std::min(above.second, below.second))) - 1;
        above = below;
        if (last < first)
            continue;
        QRect r(first, y, last - first + 1, 1);
        // Rows of the same run make one band.
        if (!rows.empty() && rows.back().left() == r.left() && rows.back().right() == r.right() &&
            rows.back().bottom() + 1 == y)
            rows.back().setBottom(y);
        else
            rows.push_back(r);
    }
    QRegion out;
    out.setRects(rows.data(), int(rows.size()));
    return out;
}

DrawingPtr makeDrawing(DrawingParts parts) { return std::make_shared<PartsDrawing>(std::move(parts)); }

DrawingPtr emptyDrawing()
{
    static const DrawingPtr e = std::make_shared<EmptyDrawing>();
    return e;
}

const ThemeScalars& themeScalars(ThemeID id) { return kScalars[static_cast<int>(id)]; }

namespace {
// The mean colour of rect in img.
QColor meanColor(const QImage& img, const QRect& rect)
{
    double r = 0, g = 0, b = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
        }
    const double n = double(rect.width()) * rect.height();
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n));
}

QImage backdrop(const DashboardTheme& t, const DrawEnv& env, QSize size)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(env.scheme == ColorScheme::dark ? Qt::black : Qt::white);
    QPainter p(&img);
    if (const DrawingPtr bg = t.windowBackground(); bg && !bg->isEmpty())
        bg->paint(p, QRectF(QPointF(0, 0), QSizeF(size)), env);
    return img;
}

// The window background drawn small and averaged: the washes, grids and
// glows of a backdrop come down to the one colour a plain window and its
// control surfaces can be made from.
QColor averageBackdrop(const DashboardTheme& t, const DrawEnv& env)
{
    const QImage img = backdrop(t, env, QSize(24, 24));
    return meanColor(img, img.rect());
}

struct TextLevels {
    QColor label, secondary, tertiary;
};

// The pixels a theme's texts are drawn on: its window background, and the
// inside of each panel's tile below the title, as the overlay shows them.
std::vector<Contrast::Backing> backings(const DashboardTheme& t, ColorScheme s, const TextLevels& base)
{
    constexpr int kW = 360, kH = 240;
    const DrawEnv env{s, base.label, t.fontDesign(), base.secondary, base.tertiary};
    auto image = [](QColor fill) {
        QImage img(kW, kH, QImage::Format_ARGB32_Premultiplied);
        img.fill(fill);
        return img;
    };
    QImage black = image(Qt::black), white = image(Qt::white);
    // The overlay as it lies on the corner of a large (1920 by 1200) window,
    // where a vignette darkens the most.
    if (const DrawingPtr o = t.windowOverlay(); o && !o->isEmpty())
        for (QImage* img : {&black, &white}) {
            QPainter p(img);
            p.setRenderHint(QPainter::Antialiasing);
            o->paint(p, QRectF(0, 0, 1920, 1200), env);
        }
    const QImage window = backdrop(t, env, QSize(kW, kH));
    std::vector<Contrast::Backing> out;
    constexpr int kBlock = 4;
    auto add = [&](const QImage& img, const QRect& area, int stride) {
        for (int y = area.top(); y + kBlock <= area.bottom(); y += stride)
            for (int x = area.left(); x + kBlock <= area.right(); x += stride)
                out.push_back(Contrast::blockBacking(img, black, white, QRect(x, y, kBlock, kBlock)));
    };
    add(window, window.rect(), 8);
    // The plain windows (settings, the toolkit) are filled with the average
    // of the backdrop, with no overlay: as many samples of it as of a tile.
    const Contrast::Backing plain{averageBackdrop(t, env)};
    const std::size_t perTile = out.size();
    out.insert(out.end(), perTile, plain);
    constexpr double kInset = 16, kTitle = 40;
    const QRectF frame(kInset, kInset, kW - 2 * kInset, kH - 2 * kInset);
    const double pad = t.tilePadding();
    const QRect inner = frame.adjusted(pad, kTitle, -pad, -pad).toRect();
    // A tile of the sample's size, and the top left of a large one (a
    // gradient that runs corner to corner is deepest there, and a larger
    // tile holds more text near that corner).
    const QRectF large(kInset, kInset, 3 * kW, 3 * kH);
    const QRect largeInner = large.adjusted(pad, kTitle, 0, 0).toRect() & QRect(0, 0, kW - kBlock, kH - kBlock);
    for (Panel panel : Panels::allCases) {
        const DrawingPtr tile = t.tileBackground(panel);
        for (const auto& [f, area] : {std::pair{frame, inner}, std::pair{large, largeInner}}) {
            QImage img = window.copy();
            if (tile && !tile->isEmpty()) {
                QPainter p(&img);
                p.setRenderHint(QPainter::Antialiasing);
                tile->paint(p, f, env);
            }
            add(img, area, 8);
        }
    }
    return out;
}

TextLevels computeLevels(const DashboardTheme& t, ColorScheme s, const ThemePalette& palette)
{
    const TextLevels base{
        (palette.text ? *palette.text : namedColor(NamedColor::label)).resolve(s),
        palette.text ? palette.text->opacity(DashboardTheme::kSecondaryOpacity).resolve(s)
                     : namedColor(NamedColor::secondaryLabel).resolve(s),
        palette.text ? palette.text->opacity(DashboardTheme::kTertiaryOpacity).resolve(s)
                     : namedColor(NamedColor::tertiaryLabel).resolve(s)};
    // The samples are drawn at sizes of their own, once: their shadows
    // would sit in the cache for the program's life.
    const std::vector<Contrast::Backing> b = [&] {
        const Effects::UnkeptShadows unkept;
        return backings(t, s, base);
    }();
    // A little above the least ratio, so text stays readable where a tile
    // is larger or its backdrop brighter than the samples.
    constexpr double kMargin = 0.5;
    // The wanted ratio on every sample (under an overlay, all but its few
    // darkest: the corner of a vignette, a scan line); where no lightness of
    // the hue gets there, the least ratio.
    const DrawingPtr overlay = t.windowOverlay();
    const double spare = overlay && !overlay->isEmpty() ? 0.03 : 0.0;
    auto reach = [&b, spare](const QColor& ink, double wanted, double least) {
        const QColor c = Contrast::readable(ink, b, wanted, spare);
        return Contrast::worstRatio(c, b, spare) >= wanted ? c : Contrast::readable(ink, b, least);
    };
    const QColor secondary = reach(base.secondary, Contrast::kBody + kMargin, Contrast::kBody);
    const QColor tertiary = reach(base.tertiary, Contrast::kTertiary + kMargin, Contrast::kTertiary);
    // Primary text stays a clear step above the secondary level.
    constexpr double kStep = 1.4;
    const double primary = std::max(Contrast::kBody + kMargin, kStep * Contrast::worstRatio(secondary, b));
    QColor label = Contrast::readable(base.label, b, primary);
    if (Contrast::worstRatio(label, b) < primary)
        label = Contrast::readable(base.label, b, 21); // as far as the hue goes
    return {label, secondary, tertiary};
}

// Worked out once per theme and scheme (the themes never change) and kept
// for the program's life.
const TextLevels& levels(const DashboardTheme& t, ColorScheme s, const ThemePalette& palette)
{
    constexpr std::size_t kThemes = ThemeIDs::allCases.size();
    static std::array<std::atomic<const TextLevels*>, kThemes * 2> kept{};
    static std::mutex lock;
    const std::size_t k = std::size_t(t.id()) * 2 + (s == ColorScheme::dark ? 1 : 0);
    if (const TextLevels* l = kept[k].load(std::memory_order_acquire))
        return *l;
    std::lock_guard guard(lock);
    if (const TextLevels* l = kept[k].load(std::memory_order_acquire))
        return *l;
    const auto* l = new TextLevels(computeLevels(t, s, palette));
    kept[k].store(l, std::memory_order_release);
    return *l;
}
} // namespace

QColor DashboardTheme::windowColor(ColorScheme s) const
{
    return averageBackdrop(*this, {s, textColor(s), fontDesign(), secondaryTextColor(s), tertiaryTextColor(s)});
}

QColor DashboardTheme::topEdgeColor(ColorScheme s) const
{
    // The backdrop at a typical window size, its top rows averaged.
    const QImage img =
        backdrop(*this, {s, textColor(s), fontDesign(), secondaryTextColor(s), tertiaryTextColor(s)}, QSize(480, 320));
    return meanColor(img, QRect(0, 0, img.width(), 6));
}

QColor DashboardTheme::textColor(ColorScheme s) const { return levels(*this, s, palette_).label; }

QColor DashboardTheme::secondaryTextColor(ColorScheme s) const { return levels(*this, s, palette_).secondary; }

QColor DashboardTheme::tertiaryTextColor(ColorScheme s) const { return levels(*this, s, palette_).tertiary; }

QColor DrawEnv::secondaryText() const
{
    return secondary.isValid() ? secondary : namedColor(NamedColor::secondaryLabel).resolve(scheme);
}

QColor DrawEnv::tertiaryText() const
{
    return tertiary.isValid() ? tertiary : namedColor(NamedColor::tertiaryLabel).resolve(scheme);
}

ThemeColor hue(Panel p)
{
    switch (p) {
    case Panel::overview: return systemColor(SystemColor::blue);
    case Panel::processor: return systemColor(SystemColor::pink);
    case Panel::memory: return systemColor(SystemColor::purple);
    case Panel::gpu: return systemColor(SystemColor::green);
    case Panel::network: return systemColor(SystemColor::teal);
    case Panel::storage: return systemColor(SystemColor::orange);
    case Panel::volumes: return systemColor(SystemColor::indigo);
    case Panel::driveFormats: return systemColor(SystemColor::teal);
    case Panel::displays: return systemColor(SystemColor::cyan);
    case Panel::audio: return systemColor(SystemColor::red);
    case Panel::temperatures: return systemColor(SystemColor::orange);
    case Panel::history: return systemColor(SystemColor::mint);
    }
    return {};
}
