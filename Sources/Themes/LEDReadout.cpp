/*
 * Paints a terminal-style reading as a downward stack of value, optional cell row and caption, and
 * separately a window overlay of scan lines and vignette. The readout's size and paint code each
 * work out that stack from the same fonts and spacing constants, so a layout change has to be made
 * in both. The drawing functions wrap the painting in callbacks, the readout's holding its own
 * copy of the data.
 */
#include "LEDReadout.h"

#include "Effects.h"
#include "Fraction.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace {
QFont valueFont() { return Typography::font({28, QFont::Bold, FontDesign::monospaced}); }
QFont captionFont() { return Typography::font({10, QFont::Normal, FontDesign::monospaced}); }
// Used both for the painted glow and for the margin in bleed(), so the margin follows when the
// glow changes.
constexpr double kGlow = 3;
} // namespace

int LEDReadout::litCount(double fraction)
{
    // Clamped to the row before the conversion, so NaN and ±∞ never reach it.
    return int(std::lround(clampFinite(fraction * kCells, 0.0, double(kCells))));
}

// lit is a count, so the cell at index lit is the first dark one. With lit = 17, cells 0 to 15 are
// lit, 16 warns and 17 to 19 are off.
LEDReadout::Cell LEDReadout::cell(int index, int lit)
{
    if (index >= lit)
        return Cell::off;
    return index >= kWarnFrom ? Cell::warn : Cell::lit;
}

QString LEDReadout::captionText(const QString& caption) { return QStringLiteral("> ") + caption.toUpper(); }

QSizeF LEDReadout::size() const
{
    const QFontMetricsF vm(valueFont()), cm(captionFont());
    double w = std::max(vm.horizontalAdvance(metric.value), cm.horizontalAdvance(captionText(metric.caption)));
    double h = vm.height() + kSpacing + cm.height();
    if (metric.fraction) {
        // The row is 20 × 6 + 19 × 2 = 158 wide and does not shrink, so it sets a floor for the
        // width.
        w = std::max(w, kRowWidth);
        h += kCellH + kSpacing;
    }
    // Rounded up, never down, so that the value fits at its full font size when given this width.
    return {std::ceil(w), std::ceil(h)};
}

QMarginsF LEDReadout::bleed() const
{
    const double m = Effects::shadowReach(kGlow);
    return {m, m, m, m};
}

void LEDReadout::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const QColor c = color.resolve(env.scheme);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Value with its glow, shrinking to 0.6 of its size before it is cut.
    const auto v = Typography::fitLine(metric.value, valueFont(), rect.width(), 0.6);
    // The full-size metrics fix the line's height and the fitted ones centre the text in it, so a
    // shrunken value does not move the row and caption below.
    const QFontMetricsF vm(valueFont());
    const QFontMetricsF fvm(v.font);
    const QPainterPath valuePath =
        Typography::textPath(v.text, v.font, {rect.left(), rect.top() + (vm.height() - fvm.height()) / 2 + fvm.ascent()});
    Effects::fillGlow(p, valuePath, withOpacity(c, 0.7), kGlow);
    p.setPen(Qt::NoPen);
    p.fillPath(valuePath, c);
    double y = rect.top() + vm.height() + kSpacing;
    if (metric.fraction) {
        const int lit = litCount(*metric.fraction);
        const QColor w = warn.resolve(env.scheme), off = withOpacity(c, 0.12);
        for (int i = 0; i < kCells; ++i) {
            const Cell k = cell(i, lit);
            const QRectF r(rect.left() + i * (kCellW + kCellGap), y, kCellW, kCellH);
            p.fillRect(r, k == Cell::off ? off : k == Cell::warn ? w : c);
        }
        y += kCellH + kSpacing;
    }
    const QFont cf = captionFont();
    const QFontMetricsF cm(cf);
    p.setPen(withOpacity(c, 0.7));
    Typography::drawFittedLine(p, QRectF(rect.left(), y, std::max(rect.width(), 1.0), cm.height()),
                               captionText(metric.caption), cf, 1.0, Qt::AlignLeft);
    p.restore();
}

DrawingPtr LEDReadout::drawing() const
{
    // The callbacks capture this copy, so the drawing stays usable after the readout itself is
    // gone.
    LEDReadout d = *this;
    return makeDrawing({[d](QPainter& p, const QRectF& r, const DrawEnv& e) { d.paint(p, r, e); },
                        [d](QSizeF, const DrawEnv&) { return d.size(); }, d.bleed(), {}, {}, {}});
}

int ScanlineOverlay::lineCount(double h)
{
    // Written as a negation so that NaN is turned away along with zero and negative heights,
    // before the conversion to int.
    if (!(h > 0))
        return 0;
    // A height of 7 gives 3 lines, at 0, 3 and 6; a height of 6 gives 2, as a third would start on
    // the bottom edge.
    return int(std::ceil(h / kStep));
}

void ScanlineOverlay::paint(QPainter& p, const QRectF& rect)
{
    p.save();
    // Lines
    QPainterPath lines;
    const int n = lineCount(rect.height());
    for (int i = 0; i < n; ++i)
        lines.addRect(QRectF(rect.left(), rect.top() + i * kStep, rect.width(), 1));
    // Without antialiasing a line at a fractional position stays crisp instead of smearing over
    // two pixel rows.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillPath(lines, QColor(0, 0, 0, int(std::lround(0.28 * 255))));
    // Vignette: clear inside 300 points from the centre, darkening to black
    // at 0.45 by 1400 points.
    QRadialGradient v(rect.center(), 1400);
    v.setColorAt(0, QColor(0, 0, 0, 0));
    // Repeating the clear colour here keeps the gradient flat up to 300 points; from there the
    // opacity climbs evenly, reaching 0.225 at 850.
    v.setColorAt(300.0 / 1400.0, QColor(0, 0, 0, 0));
    v.setColorAt(1, withOpacity(Qt::black, 0.45));
    p.fillRect(rect, v);
    p.restore();
}

DrawingPtr ScanlineOverlay::drawing()
{
    DrawingParts d;
    // The overlay is painted once per size into a cached layer, which also
    // flattens lines and vignette into one picture.
    d.cacheKey = QStringLiteral("scanlines");
    // Lines and vignette are both pure black and differ only in opacity; a tint added to paint()
    // would make this untrue.
    d.alphaOnly = true;
    // Lines and a slow vignette: some 90 runs a row.
    d.keptAsRuns = true;
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv&) { paint(p, r); };
    return makeDrawing(std::move(d));
}
