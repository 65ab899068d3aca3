/*
 * Supplies a green-on-black terminal look: palette, window layers, tile frames, titles and
 * readouts. Background, frame and title are each described by a cache key and a paint callback
 * that ignores its environment and uses fixed colours, so the keys need not mention the colour
 * scheme. The overlay and the readouts are handed to the types that draw scan lines and LED cells.
 */
#include "OldSchoolTheme.h"

#include "LEDReadout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>

namespace {
// Runs while the base class's constructor arguments are evaluated, before the theme object exists,
// so it can use only static functions such as phosphor() and amber().
ThemePalette makePalette()
{
    const QColor g = OldSchoolTheme::phosphor(), a = OldSchoolTheme::amber();
    return {g,
            g,
            a,
            {a, g, withOpacity(g, 0.55)},
            {g, a, withOpacity(g, 0.55), withOpacity(g, 0.2)},
            withOpacity(g, 0.18),
            ThemeColor(g)};
}

QFont titleFont() { return Typography::font({12, QFont::Bold, FontDesign::monospaced}); }
QFont ruleFont() { return Typography::font({12, QFont::Normal, FontDesign::monospaced}); }
// The gap between title and rule, counted in the title's size and again when it is painted; the
// two must agree.
constexpr double kTitleSpacing = 6;
} // namespace

OldSchoolTheme::OldSchoolTheme() : DashboardTheme(ThemeID::oldSchool, makePalette()) {}

const QColor& OldSchoolTheme::phosphor()
{
    static const QColor c = srgb(0.25, 1, 0.42);
    return c;
}
const QColor& OldSchoolTheme::amber()
{
    static const QColor c = srgb(1, 0.72, 0.12);
    return c;
}

// The spaces at both ends are part of the measured text, so the filled block behind the title
// extends past the letters.
QString OldSchoolTheme::titleText(Panel panel) { return QStringLiteral(" %1 ").arg(title(panel).toUpper()); }
QString OldSchoolTheme::ruleText() { return QString(6, QChar(0x2550)); }

SeriesColors OldSchoolTheme::seriesColors(Panel) const { return {palette().seriesA, palette().seriesB}; }

DrawingPtr OldSchoolTheme::windowBackground() const
{
    DrawingParts d;
    d.cacheKey = QStringLiteral("oldSchool.window");
    // Its faint glow steps through a few dozen shades: some 30 runs a row.
    d.keptAsRuns = true;
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv&) {
        p.fillRect(r, srgb(0.01, 0.035, 0.015));
        // The radius is fixed rather than taken from the window: opacity falls from 0.07 at the
        // centre to 0.035 at 600 points and nothing at 1200, so a small window shows only the
        // inner part.
        QRadialGradient glow(r.center(), 1200);
        glow.setColorAt(0, withOpacity(phosphor(), 0.07));
        glow.setColorAt(1, withOpacity(phosphor(), 0));
        p.fillRect(r, glow);
    };
    return makeDrawing(std::move(d));
}

DrawingPtr OldSchoolTheme::windowOverlay() const { return ScanlineOverlay::drawing(); }

DrawingPtr OldSchoolTheme::tileBackground(Panel) const
{
    DrawingParts d;
    d.cacheKey = QStringLiteral("oldSchool.tile");
    // Both frame lines end within 4 points of the edge, inside the 6 given here; further in, the
    // tile is one flat fill.
    d.repeats = {std::pair{6.0, 6.0}, std::pair{6.0, 6.0}};
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv&) {
        const QColor g = phosphor();
        p.save();
        p.fillRect(r, withOpacity(Qt::black, 0.55));
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(g, 0.85), 1));
        // A pen 1 wide is centred on its path, so the half-point inset makes this line cover 0 to
        // 1 and stay inside the tile. The inner one covers 3 to 4, leaving a gap of 2.
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
        p.setPen(QPen(withOpacity(g, 0.35), 1));
        p.drawRect(r.adjusted(3.5, 3.5, -3.5, -3.5));
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr OldSchoolTheme::tileTitle(Panel panel) const
{
    const QString text = titleText(panel);
    DrawingParts d;
    // The text differs by panel, so the key has to name the panel or tiles would share one title.
    d.cacheKey = QStringLiteral("oldSchool.title.") + rawValue(panel);
    // The offered size is ignored: the title takes the width of its text, gap and rule, and the
    // taller font's height.
    d.size = [text](QSizeF, const DrawEnv&) {
        const QFontMetricsF tm(titleFont()), rm(ruleFont());
        return QSizeF(tm.horizontalAdvance(text) + kTitleSpacing + rm.horizontalAdvance(ruleText()),
                      std::max(tm.height(), rm.height()));
    };
    d.paint = [text](QPainter& p, const QRectF& r, const DrawEnv&) {
        const QColor g = phosphor();
        const QFont tf = titleFont(), rf = ruleFont();
        const QFontMetricsF tm(tf), rm(rf);
        p.save();
        // Inverse video: the text's own frame filled with phosphor.
        const QRectF block(r.left(), r.center().y() - tm.height() / 2, tm.horizontalAdvance(text), tm.height());
        p.fillRect(block, g);
        p.setFont(tf);
        p.setPen(Qt::black);
        // Drawing at a point places the baseline there, hence the added ascent.
        p.drawText(QPointF(block.left(), block.top() + tm.ascent()), text);
        p.setFont(rf);
        p.setPen(withOpacity(g, 0.5));
        // Centred by its own metrics, as the regular font may differ in height from the bold one.
        p.drawText(QPointF(block.right() + kTitleSpacing, r.center().y() - rm.height() / 2 + rm.ascent()), ruleText());
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr OldSchoolTheme::readout(const Metric& metric, Panel) const
{
    // The temporary readout ends with this statement; the drawing lives on with the copy it took.
    // Amber is the colour of the warning cells.
    return LEDReadout{metric, palette().accent, amber()}.drawing();
}
