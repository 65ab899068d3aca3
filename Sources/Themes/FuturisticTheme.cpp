/*
 * Builds the drawings for a dark neon dashboard: the window ground, tile plates, titles and
 * readouts. The drawing methods mostly fill a DrawingParts with bleed, size and a paint lambda and
 * pass it to makeDrawing. Those lambdas capture copies of colours and text, never the theme or the
 * metric, so they don't depend on either staying alive. Glows and halos come from Effects and are
 * laid down before the shape they surround, since later painting covers earlier. The three static
 * colours feed both the palette and the window and arc colours.
 */
#include "FuturisticTheme.h"

#include "Effects.h"
#include "Gauges.h"
#include "Shapes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

namespace {
ThemePalette makePalette()
{
    const QColor c = FuturisticTheme::cyan(), m = FuturisticTheme::magenta(), v = FuturisticTheme::violet();
    return {c, c, m, {m, v, c}, {c, v, m, withOpacity(c, 0.25)}, withOpacity(c, 0.16), ThemeColor(srgb(0.8, 0.96, 1))};
}

// Takes its colour by value, so the shared static that cyan() or magenta() refers to keeps its
// alpha.
QColor clear(QColor c)
{
    c.setAlphaF(0);
    return c;
}

// Measuring and painting a title both go through this one font; if they used different ones, the
// text would no longer fit the size reported for it.
QFont titleFont() { return Typography::font({12, QFont::DemiBold, FontDesign::monospaced, false, 1.5}); }
QFont valueFont() { return Typography::font({22, QFont::Normal, FontDesign::monospaced}); }
} // namespace

FuturisticTheme::FuturisticTheme() : DashboardTheme(ThemeID::futuristic, makePalette()) {}

// A function-local static is built on the first call, so the palette can be made during
// construction without depending on initialisation order between source files.
const QColor& FuturisticTheme::cyan()
{
    static const QColor c = srgb(0, 0.9, 1);
    return c;
}
const QColor& FuturisticTheme::magenta()
{
    static const QColor c = srgb(1, 0.18, 0.85);
    return c;
}
const QColor& FuturisticTheme::violet()
{
    static const QColor c = srgb(0.6, 0.42, 1);
    return c;
}

SeriesColors FuturisticTheme::seriesColors(Panel) const { return {palette().seriesA, palette().seriesB}; }

DrawingPtr FuturisticTheme::windowBackground() const
{
    DrawingParts d;
    d.cacheKey = QStringLiteral("futuristic.window");
    // The tiles' plates are translucent; their insides paint the ground
    // under them, so the window keeps it only where it is repainted.
    d.keptWhereRepainted = true;
    // Order matters: the opaque fill comes first because it would hide anything under it, then the
    // grid, then two translucent glows. Each gradient reaches zero alpha at 900 from its centre
    // and stays there, so on a larger window the rest of the fill changes nothing.
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv& env) {
        p.fillRect(r, srgb(0.01, 0.02, 0.06));
        HUDGrid{cyan()}.paint(p, r, env);
        QRadialGradient top(QPointF(r.center().x(), r.top()), 900);
        top.setColorAt(0, withOpacity(cyan(), 0.13));
        top.setColorAt(1, clear(cyan()));
        p.fillRect(r, top);
        QRadialGradient corner(r.bottomRight(), 900);
        corner.setColorAt(0, withOpacity(magenta(), 0.08));
        corner.setColorAt(1, clear(magenta()));
        p.fillRect(r, corner);
    };
    return makeDrawing(std::move(d));
}

DrawingPtr FuturisticTheme::windowOverlay() const { return emptyDrawing(); }

DrawingPtr FuturisticTheme::tileBackground(Panel) const
{
    const QColor accent = palette().accent.resolve(ColorScheme::dark);
    DrawingParts d;
    // For the radius of 9 this is ceil(13.5) = 14, the room the halo needs on each side of the
    // plate.
    const double reach = Effects::shadowReach(kTileShadowRadius);
    d.bleed = QMarginsF(reach, reach, reach, reach);
    d.cacheKey = QStringLiteral("futuristic.tile");
    // Beyond the cut corners and the halo's fall-off inside the plate every
    // column and row is the same.
    const double edge = kTileCut + 2 * reach;
    // With a cut of 16 and a reach of 14, edge is 16 + 28 = 44 on both axes. A larger cut or
    // shadow radius moves it along, so the repeating middle never includes a corner.
    d.repeats = {std::pair{edge, edge}, std::pair{edge, edge}};
    d.paint = [accent](QPainter& p, const QRectF& r, const DrawEnv&) {
        const ChamferShape shape{kTileCut, 0};
        const QPainterPath outline = shape.path(r);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The halo is the same plate blurred, one blur for tiles of every
        // size (only the cut corners differ), so repainting or resizing a
        // tile never blurs again.
        Effects::drawCachedFrameShadow(p, QStringLiteral("futuristic.tile"), r, kTileCut, kTileShadowRadius,
                                       withOpacity(accent, 0.35), {0, 0}, [](QPainter& sp, const QRectF& b) {
                                           // Only alpha casts the shadow, so black serves here;
                                           // the halo's colour is the accent passed above.
                                           sp.fillPath(ChamferShape{kTileCut, 0}.path(b), Qt::black);
                                       });
        p.fillPath(outline, srgb(0.02, 0.07, 0.13, 0.88));
        // Insetting by half the pen's width keeps the whole 1-point rim inside the plate: it
        // covers 0 to 1 from the edge instead of straddling it.
        Effects::strokeThin(p, shape.insetBy(0.5).path(r), QPen(withOpacity(accent, 0.75), 1.0));
        p.restore();
    };
    return makeDrawing(std::move(d));
}

QString FuturisticTheme::titleText(Panel panel) { return QStringLiteral("// ") + title(panel).toUpper(); }

DrawingPtr FuturisticTheme::tileTitle(Panel panel) const
{
    const QColor accent = palette().accent.resolve(ColorScheme::dark);
    const QString text = titleText(panel);
    DrawingParts d;
    d.cacheKey = QStringLiteral("futuristic.title.") + rawValue(panel);
    d.bleed = QMarginsF(5, 5, 5, 5);
    // The 3 for the bar and 8 for the gap must match the paint lambda, which starts the text at
    // bar.right() + 8. The minimum of 14 is the bar's height.
    d.size = [text](QSizeF, const DrawEnv&) {
        const QFontMetricsF fm(titleFont());
        return QSizeF(3 + 8 + fm.horizontalAdvance(text), std::max(14.0, fm.height()));
    };
    d.paint = [accent, text](QPainter& p, const QRectF& r, const DrawEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bar(r.left(), r.center().y() - 7, 3, 14);
        QPainterPath barPath;
        barPath.addRect(bar);
        Effects::fillGlow(p, barPath, accent, 4);
        p.fillRect(bar, accent);
        const QFont f = titleFont();
        const QFontMetricsF fm(f);
        // Text is placed by its baseline: half the line height up from the centre gives the line's
        // top, and the ascent leads down to the baseline.
        const QPointF origin(bar.right() + 8, r.center().y() - fm.height() / 2 + fm.ascent());
        const QPainterPath textPath = Typography::textPath(text, f, origin);
        Effects::fillGlow(p, textPath, withOpacity(accent, 0.8), 3);
        p.fillPath(textPath, accent);
        p.restore();
    };
    return makeDrawing(std::move(d));
}

QColor FuturisticTheme::arcColor(Panel panel)
{
    switch (panel) {
    case Panel::processor:
    case Panel::gpu: return cyan();
    case Panel::memory: return violet();
    default: return magenta();
    }
}

DrawingPtr FuturisticTheme::readout(const Metric& metric, Panel panel) const
{
    // A metric with a fraction becomes an arc gauge; one without is drawn below as plain glowing
    // text.
    if (metric.fraction)
        return NeonArc{*metric.fraction, metric.value, metric.caption, arcColor(panel), 112}.drawing();
    const QString value = metric.value;
    const QColor accent = palette().accent.resolve(ColorScheme::dark);
    DrawingParts d;
    d.bleed = QMarginsF(6, 6, 6, 6);
    d.size = [value](QSizeF, const DrawEnv&) {
        const QFontMetricsF fm(valueFont());
        return QSizeF(fm.horizontalAdvance(value), fm.height());
    };
    d.paint = [value, accent](QPainter& p, const QRectF& r, const DrawEnv& env) {
        const QFont f = valueFont();
        const QFontMetricsF fm(f);
        // The line is fitted to the width actually given, which may be less than the size reported
        // above. Vertical centring still uses the unfitted font's metrics.
        const auto line = Typography::fitLine(value, f, r.width(), 1.0);
        const QPainterPath path =
            Typography::textPath(line.text, line.font, {r.left(), r.center().y() - fm.height() / 2 + fm.ascent()});
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        Effects::fillGlow(p, path, accent, 4);
        p.fillPath(path, env.foreground);
        p.restore();
    };
    return makeDrawing(std::move(d));
}
