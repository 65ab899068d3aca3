/*
 * Supplies the drawings of a dark instrument-panel look: window ground, tile plate, tile title and
 * metric readout. They are built from closures that hold copies of the strings and colours they
 * need, so painting does not reach back into the theme or the metric. A readout takes one of three
 * forms: a dial with the caption on its face, a dial with the caption beneath, or plain text when
 * the metric has no fraction. Where a drawing has both a size and a paint closure, they share
 * fonts and spacings and must change together.
 */
#include "CarDashboardTheme.h"

#include "AnalogDial.h"
#include "Effects.h"
#include "Shapes.h"
#include "Symbols.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

namespace {
QColor grey(double v) { return srgb(v, v, v); }
QColor signalRed() { return srgb(1, 0.25, 0.2); }

// Runs before the base class is constructed, so it relies on static functions and not on the theme
// object.
ThemePalette makePalette()
{
    const QColor o = CarDashboardTheme::orange(), i = CarDashboardTheme::ice(), a = CarDashboardTheme::amber();
    return {o, o, i, {signalRed(), a, i}, {o, a, signalRed(), grey(0.35)}, grey(0.3), ThemeColor(grey(0.92))};
}

QFont titleFont() { return Typography::font({12, QFont::ExtraBold, FontDesign::standard, false, 2.2}); }
QFont valueFont() { return Typography::font({24, QFont::Bold}); }
// For the plain-text readout; captions on or under a dial use the smaller
// AnalogDial::captionFont().
QFont captionFont() { return Typography::font({9, QFont::ExtraBold, FontDesign::standard, false, 1}); }
constexpr double kSymbolPx = 13, kTitleSpacing = 8, kTextSpacing = 8;
} // namespace

CarDashboardTheme::CarDashboardTheme() : DashboardTheme(ThemeID::carDashboard, makePalette()) {}

const QColor& CarDashboardTheme::orange()
{
    // Made on the first call, so the colour is ready whenever makePalette() asks for it.
    static const QColor c = srgb(1, 0.38, 0.1);
    return c;
}
const QColor& CarDashboardTheme::ice()
{
    static const QColor c = srgb(0.35, 0.78, 1);
    return c;
}
const QColor& CarDashboardTheme::amber()
{
    static const QColor c = srgb(1, 0.72, 0.15);
    return c;
}

SeriesColors CarDashboardTheme::seriesColors(Panel) const { return {palette().seriesA, palette().seriesB}; }

DrawingPtr CarDashboardTheme::windowBackground() const
{
    // Not kept: the tiles' opaque plates cover most of the window, so the
    // window paints only the ground between them, and that on the rare
    // repaints of the window as a whole.
    DrawingParts d;
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv&) {
        p.fillRect(r, grey(0.03));
        // The light ends in the ground's own grey, so no edge shows where it stops: 750 from the
        // middle of the top edge it is 0.095, from 1500 on 0.03.
        QRadialGradient light(QPointF(r.center().x(), r.top()), 1500);
        light.setColorAt(0, grey(0.16));
        light.setColorAt(1, grey(0.03));
        p.fillRect(r, light);
    };
    return makeDrawing(std::move(d));
}

DrawingPtr CarDashboardTheme::windowOverlay() const { return emptyDrawing(); }

namespace {
// Shared by the tile's paint and paintInside so that both give the same colours. These depend on
// the rectangle's top and bottom, so the two match only when given the same rectangle.
QLinearGradient plateGradient(const QRectF& r)
{
    QLinearGradient plate(r.topLeft(), r.bottomLeft());
    plate.setColorAt(0, grey(0.16));
    plate.setColorAt(1, grey(0.07));
    return plate;
}
} // namespace

DrawingPtr CarDashboardTheme::tileBackground(Panel) const
{
    DrawingParts d;
    // One key for all panels, because the plate ignores the panel. A plate that varied by panel
    // would need it in the key, as in tileTitle().
    d.cacheKey = QStringLiteral("car.tile");
    // The plate's gradients run from top to bottom: only the columns repeat.
    const double edge = kTileRadius * 1.28 + 3;  // where the continuous corners end
    // 26 × 1.28 + 3 = 36.28 is set aside at the left and right, so the corners stay out of the
    // repeated part.
    d.repeats = {std::pair{edge, edge}, std::nullopt};
    // Inside the groove the plate is its gradient alone.
    d.opaqueShape = [](const QRectF& r) {
        // 7.5 in from the edge, past the groove that starts at 5. The corner radius shrinks by the
        // same amount, to 18.5, so the corners follow the plate's outline.
        const double in = kGrooveInset + 2.5;
        return Shapes::continuousRoundedRect(r.adjusted(in, in, -in, -in), kTileRadius - in);
    };
    d.paintInside = [](QPainter& p, const QRectF& r, const DrawEnv&) { p.fillRect(r, plateGradient(r)); };
    d.paint = [](QPainter& p, const QRectF& r, const DrawEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::continuousRoundedRect(r, kTileRadius), plateGradient(r));
        // Bezel: bright at the top, dark in the middle, lighter at the bottom.
        QLinearGradient bezel(r.topLeft(), r.bottomLeft());
        bezel.setColorAt(0, grey(0.6));
        bezel.setColorAt(0.5, grey(0.12));
        bezel.setColorAt(1, grey(0.42));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QBrush(bezel), 1.5));
        p.drawPath(Shapes::continuousRoundedRect(Shapes::strokeInside(r, 1.5), kTileRadius - 0.75));
        // Groove: the plate's shape 5 points inside it.
        const QRectF inner = r.adjusted(kGrooveInset, kGrooveInset, -kGrooveInset, -kGrooveInset);
        // The radius is 26 − 5 − 0.5 = 20.5, less the groove's inset and half its pen; the bezel
        // above likewise gives up half of its 1.5.
        Effects::strokeThin(p, Shapes::continuousRoundedRect(Shapes::strokeInside(inner, 1), kTileRadius - kGrooveInset - 0.5),
                            QPen(withOpacity(Qt::black, 0.6), 1));
        p.restore();
    };
    return makeDrawing(std::move(d));
}

DrawingPtr CarDashboardTheme::tileTitle(Panel panel) const
{
    const QColor accent = palette().accent.resolve(ColorScheme::dark);
    // Upper-cased once here, so that size measures the very string that paint draws.
    const QString text = title(panel).toUpper();
    const QString sym = symbol(panel);
    DrawingParts d;
    d.cacheKey = QStringLiteral("car.title.") + rawValue(panel);
    d.size = [text](QSizeF, const DrawEnv&) {
        const QFontMetricsF fm(titleFont());
        const double s = Symbols::boxForFont(kSymbolPx);
        return QSizeF(s + kTitleSpacing + fm.horizontalAdvance(text), std::max(s, fm.height()));
    };
    d.paint = [accent, text, sym](QPainter& p, const QRectF& r, const DrawEnv&) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double s = Symbols::boxForFont(kSymbolPx);
        Symbols::paint(p, sym, QRectF(r.left(), r.center().y() - s / 2, s, s), accent);
        const QFont f = titleFont();
        const QFontMetricsF fm(f);
        p.setFont(f);
        p.setPen(grey(0.85));
        // drawText() takes the baseline: centring the line height gives the text's top, and one
        // ascent is added to that.
        p.drawText(QPointF(r.left() + s + kTitleSpacing, r.center().y() - fm.height() / 2 + fm.ascent()), text);
        p.restore();
    };
    return makeDrawing(std::move(d));
}

namespace {
// A dial whose caption is too long for its face: the caption goes under
// the dial, on up to two lines as wide as the tile gives (at least the
// dial's width), so it is read whole where there is room.
DrawingPtr captionUnderDial(const AnalogDial& dial)
{
    AnalogDial face = dial;
    // The caption is cleared on a copy, so the face leaves it out and it appears only underneath.
    face.caption.clear();
    const QString caption = dial.caption.toUpper();
    const ThemeColor accent = dial.accent;
    const double side = dial.size;
    auto width = [caption, side](double offer) {
        const double natural = std::ceil(QFontMetricsF(AnalogDial::captionFont()).horizontalAdvance(caption)) + 1;
        // With a side of 132 and a natural width of 170, an offer of 200 gives 170, 150 gives 150
        // and 90 gives 132. The inner max keeps the upper bound from falling below the lower one,
        // which std::clamp() requires.
        return std::clamp(natural, side, std::max(side, offer));
    };
    auto lines = [caption](double w) { return Typography::wrapElideEnd(caption, AnalogDial::captionFont(), w, 2); };
    constexpr double kGap = 2;
    DrawingParts d;
    d.bleed = face.bleed();
    d.size = [width, lines, side](QSizeF offer, const DrawEnv&) {
        const double w = width(offer.width());
        const QFontMetricsF cm(AnalogDial::captionFont());
        // The height follows from wrapping at the width just chosen: a caption on two lines takes
        // 132 + 2 plus two line heights.
        return QSizeF(w, side + kGap + cm.height() * double(lines(w).size()));
    };
    d.minimumWidth = [side](const DrawEnv&) { return side; };
    d.paint = [face, lines, accent, side](QPainter& p, const QRectF& r, const DrawEnv& env) {
        face.paint(p, QRectF(r.center().x() - side / 2, r.top(), side, side), env);
        const QFont f = AnalogDial::captionFont();
        const QFontMetricsF cm(f);
        p.save();
        p.setFont(f);
        p.setPen(accent.resolve(env.scheme));
        double y = r.top() + side + kGap;
        // Wrapped afresh at the width actually given; the lines are those counted in size when the
        // rectangle is as wide as size asked.
        for (const QString& line : lines(r.width())) {
            p.drawText(QRectF(r.left(), y, r.width(), cm.height()), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine,
                       line);
            y += cm.height();
        }
        p.restore();
    };
    return makeDrawing(std::move(d));
}
} // namespace

DrawingPtr CarDashboardTheme::readout(const Metric& metric, Panel) const
{
    if (metric.fraction) {
        // Initialised by position, so the order must follow AnalogDial's fields.
        const AnalogDial dial{*metric.fraction, metric.value, metric.caption, palette().accent, metric.scale, kDialSize};
        if (dial.captionFits())
            return dial.drawing();
        return captionUnderDial(dial);
    }
    const QString value = metric.value, caption = metric.caption.toUpper();
    const QColor accent = palette().accent.resolve(ColorScheme::dark);
    DrawingParts d;
    d.size = [value, caption](QSizeF, const DrawEnv&) {
        const QFontMetricsF vm(valueFont()), cm(captionFont());
        return QSizeF(std::max(vm.horizontalAdvance(value), cm.horizontalAdvance(caption)),
                      vm.height() + kTextSpacing + cm.height());
    };
    d.paint = [value, caption, accent](QPainter& p, const QRectF& r, const DrawEnv&) {
        const QFont vf = valueFont(), cf = captionFont();
        const QFontMetricsF vm(vf), cm(cf);
        // At least 1, so that fitLine() is not handed a zero or negative width.
        const double room = std::max(1.0, r.width());
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const Typography::FittedLine v = Typography::fitLine(value, vf, room, 1.0);
        p.setFont(v.font);
        p.setPen(Qt::white);
        p.drawText(QPointF(r.left(), r.top() + vm.ascent()), v.text);
        const Typography::FittedLine c = Typography::fitLine(caption, cf, room, 1.0);
        p.setFont(c.font);
        p.setPen(accent);
        // Placed by the metrics of the unfitted fonts, as size is, so the caption stays put
        // however the value was fitted.
        p.drawText(QPointF(r.left(), r.top() + vm.height() + kTextSpacing + cm.ascent()), c.text);
        p.restore();
    };
    return makeDrawing(std::move(d));
}
