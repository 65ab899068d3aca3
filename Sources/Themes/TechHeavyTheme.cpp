/*
 * Builds the drawings and colours of one dashboard theme: a plain window fill, hairline-framed
 * plates, monospaced titles followed by a bracketed code, and text-and-bar readouts. The
 * background and title methods fill a DrawingParts with lambdas and hand it to makeDrawing, so
 * measuring and painting happen later, with the DrawEnv of that moment. Colours stay unresolved
 * until then and follow env.scheme. The readout goes to TechReadout, coloured with the panel's
 * first series colour.
 */
#include "TechHeavyTheme.h"

#include "Effects.h"
#include "Shapes.h"
#include "TechReadout.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {
ThemeColor sys(SystemColor c) { return systemColor(c); }

// The values are matched to ThemePalette by position, so their order has to follow that type's.
ThemePalette makePalette()
{
    using S = SystemColor;
    return {sys(S::green),
            sys(S::green),
            sys(S::orange),
            {sys(S::red), sys(S::orange), sys(S::green)},
            {sys(S::cyan), sys(S::orange), sys(S::pink), sys(S::grey).opacity(0.4)},
            sys(S::grey).opacity(0.22),
            std::nullopt};
}

QFont titleFont() { return Typography::font({10.5, QFont::Bold, FontDesign::monospaced, false, 0.8}); }
QFont codeFont() { return Typography::font({9.5, QFont::Normal, FontDesign::monospaced}); }
constexpr double kTitleSpacing = 6;
} // namespace

TechHeavyTheme::TechHeavyTheme() : DashboardTheme(ThemeID::techHeavy, makePalette()) {}

// A raw value shorter than four characters is used whole, as left() does not pad.
QString TechHeavyTheme::panelCode(Panel panel) { return rawValue(panel).left(4).toUpper(); }
QString TechHeavyTheme::codeText(Panel panel) { return QStringLiteral("[%1]").arg(panelCode(panel)); }

SeriesColors TechHeavyTheme::seriesColors(Panel panel) const
{
    using S = SystemColor;
    switch (panel) {
    case Panel::memory: return {sys(S::cyan), sys(S::pink)};
    case Panel::network: return {sys(S::cyan), sys(S::orange)};
    case Panel::storage: return {sys(S::mint), sys(S::purple)};
    default: return {sys(S::green), sys(S::orange)};
    }
}

DrawingPtr TechHeavyTheme::windowBackground() const
{
    // One fill, cheaper to paint than to copy: not kept.
    DrawingParts d;
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv& env) {
        p.fillRect(r, namedColor(NamedColor::underPageBackground).resolve(env.scheme));
    };
    return makeDrawing(std::move(d));
}

// Being empty, the overlay makes computeLevels in Theme.cpp demand its text contrast on every
// sample instead of sparing the darkest 3 percent.
DrawingPtr TechHeavyTheme::windowOverlay() const { return emptyDrawing(); }

DrawingPtr TechHeavyTheme::tileBackground(Panel) const
{
    DrawingParts d;
    // The key names no panel because the plate is the same for each of them.
    d.cacheKey = QStringLiteral("techHeavy.tile");
    // Continuous corners leave the edges 1.28 radii from the corner.
    const double edge = kTileRadius * 1.28 + 3;
    // With a radius of 5 the edge is 5 * 1.28 + 3 = 9.4, beyond the 6.4 that the corner curve
    // takes. The factor has to match Shapes::continuousCornerReach.
    d.repeats = {std::pair{edge, edge}, std::pair{edge, edge}};
    // Inside the hairline rim the plate is one fill.
    d.opaqueShape = [](const QRectF& r) {
        return Shapes::continuousRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), kTileRadius - 1.5);
    };
    // This has to use the same colour as the plate in paint, or the inside would differ from the
    // strip along the rim.
    d.paintInside = [](QPainter& p, const QRectF& r, const DrawEnv& env) {
        p.fillRect(r, namedColor(NamedColor::controlBackground).resolve(env.scheme));
    };
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv& env) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::continuousRoundedRect(r, kTileRadius),
                   namedColor(NamedColor::controlBackground).resolve(env.scheme));
        // The path lies half the pen width (0.25) inside the tile, so the 0.5 stroke does not
        // spill over its edge; the radius shrinks by the same 0.25 to stay parallel.
        Effects::strokeThin(p, Shapes::continuousRoundedRect(Shapes::strokeInside(r, 0.5), kTileRadius - 0.25),
                            QPen(sys(SystemColor::grey).opacity(0.35).resolve(env.scheme), 0.5));
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr TechHeavyTheme::tileTitle(Panel panel) const
{
    const QString text = title(panel).toUpper();
    const QString code = codeText(panel);
    DrawingParts d;
    d.cacheKey = QStringLiteral("techHeavy.title.") + rawValue(panel);
    // The offer is ignored: a title 80 wide and a code 36 wide give 80 + 6 + 36 = 122. Fonts and
    // spacing have to match those in paint, or the code would run out of its box.
    d.size = [text, code](QSizeF, const DrawEnv&) {
        const QFontMetricsF tm(titleFont()), cm(codeFont());
        return QSizeF(tm.horizontalAdvance(text) + kTitleSpacing + cm.horizontalAdvance(code),
                      std::max(tm.height(), cm.height()));
    };
    d.paint = [text, code](QPainter& p, const QRectF& r, const DrawEnv& env) {
        const QFont tf = titleFont(), cf = codeFont();
        const QFontMetricsF tm(tf), cm(cf);
        p.save();
        p.setFont(tf);
        p.setPen(env.foreground);
        // drawText takes a baseline, so the text's top is found first and the ascent added: centre
        // 10, height 14 and ascent 11 give 10 - 7 + 11 = 14.
        p.drawText(QPointF(r.left(), r.center().y() - tm.height() / 2 + tm.ascent()), text);
        p.setFont(cf);
        p.setPen(env.tertiaryText());
        p.drawText(QPointF(r.left() + tm.horizontalAdvance(text) + kTitleSpacing,
                           r.center().y() - cm.height() / 2 + cm.ascent()),
                   code);
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr TechHeavyTheme::readout(const Metric& metric, Panel panel) const
{
    return TechReadout{metric, seriesColors(panel).first}.drawing();
}
