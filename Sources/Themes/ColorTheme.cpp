#include "ColorTheme.h"

#include "Contrast.h"
#include "Effects.h"
#include "Gauges.h"
#include "Shapes.h"
#include "Symbols.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

namespace {
ThemeColor sys(SystemColor c) { return systemColor(c); }

ThemePalette makePalette()
{
    using S = SystemColor;
    return {sys(S::blue),
            sys(S::blue),
            sys(S::pink),
            {sys(S::pink), sys(S::orange), sys(S::teal)},
            {sys(S::blue), sys(S::orange), sys(S::pink), sys(S::grey).opacity(0.45)},
            sys(S::grey).opacity(0.25),
            std::nullopt};
}

QFont titleFont() { return Typography::font({15, QFont::Bold, FontDesign::rounded}); }
QFont valueFont() { return Typography::font({28, QFont::ExtraBold, FontDesign::rounded, true}); }
QFont captionFont() { return Typography::font({11, QFont::Medium, FontDesign::rounded}); }
constexpr double kSymbolPx = 12, kTitleSpacing = 9, kReadoutSpacing = 12;

// A tile's ground: the window colour under a tint of the tile's hue, from
// 24 % at the top-left corner to 5 % at the bottom-right. Mixed beforehand
// into one opaque gradient, which the raster engine fills as plain copies
// where two layers (the second translucent) would be blended.
QLinearGradient tintedGround(const QRectF& r, const QColor& hue, ColorScheme scheme)
{
    const QColor ground = namedColor(NamedColor::windowBackground).resolve(scheme);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, Contrast::over(withOpacity(hue, 0.24), ground));
    g.setColorAt(1, Contrast::over(withOpacity(hue, 0.05), ground));
    return g;
}
} // namespace

QGradientStops standardGradient(const QColor& c)
{
    QColor top = c;
    top.setRgbF(float(c.redF() + (1 - c.redF()) * 0.18), float(c.greenF() + (1 - c.greenF()) * 0.18),
                float(c.blueF() + (1 - c.blueF()) * 0.18), c.alphaF());
    return {{0.0, top}, {1.0, c}};
}

ColorTheme::ColorTheme() : DashboardTheme(ThemeID::color, makePalette()) {}

SeriesColors ColorTheme::seriesColors(Panel panel) const
{
    using S = SystemColor;
    switch (panel) {
    case Panel::processor: return {sys(S::blue), sys(S::pink)};
    case Panel::memory: return {sys(S::purple), sys(S::pink)};
    case Panel::gpu: return {sys(S::green), sys(S::mint)};
    case Panel::network: return {sys(S::teal), sys(S::orange)};
    case Panel::storage: return {sys(S::orange), sys(S::purple)};
    default: return {palette().seriesA, palette().seriesB};
    }
}

DrawingPtr ColorTheme::windowBackground() const
{
    // Not kept: the tiles' opaque plates cover most of the window, so the
    // window paints only the ground between them, and that on the rare
    // repaints of the window as a whole.
    DrawingParts d;
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv& env) {
        p.fillRect(r, namedColor(NamedColor::windowBackground).resolve(env.scheme));
        QLinearGradient wash(r.topLeft(), r.bottomRight());
        const ThemeColor stops[] = {sys(SystemColor::pink).opacity(0.12), sys(SystemColor::purple).opacity(0.08),
                                    sys(SystemColor::blue).opacity(0.12), sys(SystemColor::teal).opacity(0.12)};
        for (int i = 0; i < 4; ++i)
            wash.setColorAt(i / 3.0, stops[i].resolve(env.scheme));
        p.fillRect(r, wash);
    };
    return makeDrawing(std::move(d));
}

DrawingPtr ColorTheme::windowOverlay() const { return emptyDrawing(); }

DrawingPtr ColorTheme::tileBackground(Panel panel) const
{
    const ThemeColor h = hue(panel);
    DrawingParts d;
    const double reach = Effects::shadowReach(kTileShadowRadius);
    d.bleed = QMarginsF(reach, reach - 3, reach, reach + 3);
    d.cacheKey = QStringLiteral("color.tile.") + rawValue(panel);
    // Inside its rim the plate is its tinted ground alone, one opaque
    // gradient: filling a rectangle with it costs no more than blending a
    // copy of kept pixels, and nothing need be kept.
    d.opaqueShape = [](const QRectF& r) {
        return Shapes::continuousRoundedRect(r.adjusted(3, 3, -3, -3), kTileRadius - 3);
    };
    d.paintInside = [h](QPainter& p, const QRectF& r, const DrawEnv& env) {
        Effects::fillRectAtOnce(p, r, tintedGround(r, h.resolve(env.scheme), env.scheme));
    };
    d.paint = [h](QPainter& p, const QRectF& r, const DrawEnv& env) {
        const QColor c = h.resolve(env.scheme);
        const QPainterPath shape = Shapes::continuousRoundedRect(r, kTileRadius);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // One blur for tiles of every size: only the corners differ.
        Effects::drawCachedFrameShadow(p, QStringLiteral("color.tile"), r, Shapes::continuousCornerReach(kTileRadius),
                                       kTileShadowRadius, withOpacity(c, 0.18), {0, 3},
                                       [](QPainter& sp, const QRectF& b) {
                                           sp.fillPath(Shapes::continuousRoundedRect(b, kTileRadius), Qt::black);
                                       });
        p.fillPath(shape, tintedGround(r, c, env.scheme));
        // The rim: the band one point wide inside the outline, filled (a
        // stroke of the curved outline costs several times as much).
        QPainterPath rim = shape;
        rim.addPath(Shapes::continuousRoundedRect(r.adjusted(1, 1, -1, -1), kTileRadius - 1));
        p.fillPath(rim, withOpacity(c, 0.4));
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr ColorTheme::tileTitle(Panel panel) const
{
    const ThemeColor h = hue(panel);
    const QString text = title(panel);
    const QString sym = symbol(panel);
    DrawingParts d;
    d.cacheKey = QStringLiteral("color.title.") + rawValue(panel);
    d.size = [text](QSizeF, const DrawEnv&) {
        const QFontMetricsF fm(titleFont());
        return QSizeF(kBadge + kTitleSpacing + fm.horizontalAdvance(text), std::max(kBadge, fm.height()));
    };
    d.paint = [h, text, sym](QPainter& p, const QRectF& r, const DrawEnv& env) {
        const QColor c = h.resolve(env.scheme);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF badge(r.left(), r.center().y() - kBadge / 2, kBadge, kBadge);
        QLinearGradient g(badge.topLeft(), badge.bottomLeft());
        g.setStops(standardGradient(c));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(badge);
        const double s = Symbols::boxForFont(kSymbolPx);
        Symbols::paint(p, sym, QRectF(badge.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), Qt::white);
        const QFont f = titleFont();
        const QFontMetricsF fm(f);
        p.setFont(f);
        p.setPen(env.foreground);
        p.drawText(QPointF(badge.right() + kTitleSpacing, r.center().y() - fm.height() / 2 + fm.ascent()), text);
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr ColorTheme::readout(const Metric& metric, Panel panel) const
{
    const SeriesColors pair = seriesColors(panel);
    std::optional<RingGauge> ring;
    if (metric.fraction)
        ring = RingGauge{*metric.fraction, {pair.first, pair.second, pair.first}, 10, kRing, metric.ringText};
    const QString value = metric.value, caption = metric.caption;
    const ThemeColor c1 = pair.first;
    auto textSize = [value, caption] {
        const QFont vf = valueFont(), cf = captionFont();
        return QSizeF(std::max(Typography::advance(value, vf), Typography::advance(caption, cf)),
                      QFontMetricsF(vf).height() + QFontMetricsF(cf).height());
    };
    DrawingParts d;
    if (ring)
        d.bleed = ring->bleed();
    d.size = [ring, textSize](QSizeF, const DrawEnv&) {
        const QSizeF t = textSize();
        if (!ring)
            return t;
        return QSizeF(kRing + kReadoutSpacing + t.width(), std::max(kRing, t.height()));
    };
    d.paint = [ring, value, caption, c1, textSize](QPainter& p, const QRectF& r, const DrawEnv& env) {
        double x = r.left();
        if (ring) {
            ring->paint(p, QRectF(x, r.center().y() - kRing / 2, kRing, kRing), env);
            x += kRing + kReadoutSpacing;
        }
        const QSizeF t = textSize();
        const QFont vf = valueFont(), cf = captionFont();
        const QFontMetricsF vm(vf), cm(cf);
        const double top = r.center().y() - t.height() / 2;
        const double room = std::max(1.0, r.right() - x);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const Typography::FittedLine shown = Typography::fitLine(value, vf, room, 1.0);
        // The value's outline filled with a gradient: its coverage is kept
        // per text, since outlining glyphs costs more than the rest of the
        // readout and a reading often shows a text it showed a tick ago.
        const QColor base = c1.resolve(env.scheme);
        const double margin = std::ceil(vm.height() / 4);
        const QRectF area(x - margin, top - margin, Typography::advance(shown.text, shown.font) + 2 * margin,
                          vm.height() + 2 * margin);
        const QString key = QStringLiteral("color.value|") + shown.text + QLatin1Char('|') + shown.font.key();
        QLinearGradient g(QPointF(x, top), QPointF(x, top + vm.height()));
        g.setStops(standardGradient(base));
        Effects::drawKeptCoverage(p, key, area, g, [&] {
            return Typography::textPath(shown.text, shown.font, {x, top + vm.ascent()});
        });
        const Typography::FittedLine cap = Typography::fitLine(caption, cf, room, 1.0);
        p.setFont(cap.font);
        p.setPen(env.secondaryText());
        p.drawText(QPointF(x, top + vm.height() + cm.ascent()), cap.text);
        p.restore();
    };
    return makeDrawing(std::move(d));
}
