/*
 * Draws a round gauge in three steps: the parts that stay put whatever the reading, then tick
 * labels, needle and hub, then the value and caption. geometry() turns a scale and a canvas size
 * into points and angles, and textLines() fits the two text lines around them; paint() and
 * captionFits() both work from these, so the check agrees with what is drawn. The unmoving parts
 * go through a kept layer keyed by what shapes them, unless cacheStaticParts is off.
 */
#include "AnalogDial.h"
#include "Effects.h"
#include "Fraction.h"
#include "Shapes.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <atomic>
#include <cmath>

QFont AnalogDial::captionFont() { return Typography::font({7.5, QFont::ExtraBold, FontDesign::standard, false, 1}); }

// Runs the same fitting as paint() and compares texts: a caption set in a smaller font still fits,
// one whose text came back changed does not. The upper-case form is compared because textLines()
// fits that form.
bool AnalogDial::captionFits() const
{
    const Geometry g = geometry(fraction, scale, size, size, size);
    return caption.isEmpty() || textLines(g, size, value, caption).caption.text == caption.toUpper();
}

// A linear map, not clamped: 0.8 gives 135 + 216 = 351°.
double AnalogDial::angle(double position) { return 135.0 + 270.0 * position; }

double AnalogDial::labelPx(const QString& label)
{
    const qsizetype n = label.size();
    if (n <= 2)
        return 9;
    if (n == 3)
        return 8.5;
    return 7.5;
}

// Radii are measured inwards from the face radius: a 132 × 132 canvas gives r = 63, major ticks
// from 44 to 55, minor ones from 49 to 55 and label centres at 34.
AnalogDial::Geometry AnalogDial::geometry(double fraction, const GaugeScale& scale, double size, double w, double h)
{
    Geometry g;
    g.centre = QPointF(w / 2, h / 2);
    const double r = std::min(w, h) / 2 - 3;
    g.radius = r;
    if (scale.redFrom)
        g.redStartDeg = angle(*scale.redFrom);
    const bool labels = size >= kLabelMinSize;
    const auto& ticks = scale.ticks;
    g.majors.reserve(ticks.size());
    for (size_t i = 0; i < ticks.size(); ++i) {
        const double a = angle(ticks[i].at);
        g.majors.emplace_back(Shapes::pointAt(g.centre, r - 19, a), Shapes::pointAt(g.centre, r - 8, a));
        // Four minor ticks split the gap to the next major into fifths, whatever its width:
        // between 0 and 0.25 they stand at 0.05, 0.1, 0.15 and 0.2. The last major has no gap
        // after it.
        if (i + 1 < ticks.size()) {
            const double d = ticks[i + 1].at - ticks[i].at;
            for (int k = 1; k <= 4; ++k) {
                const double b = angle(ticks[i].at + d * k / 5.0);
                g.minors.emplace_back(Shapes::pointAt(g.centre, r - 14, b), Shapes::pointAt(g.centre, r - 8, b));
            }
        }
        if (labels)
            g.labels.push_back({ticks[i].label, Shapes::pointAt(g.centre, r - 29, a), labelPx(ticks[i].label)});
    }
    // The needle's fraction passes through clampFraction(); tick positions and the red start are
    // used as given.
    const double n = angle(clampFraction(fraction));
    g.needle = QLineF(Shapes::pointAt(g.centre, -10, n), Shapes::pointAt(g.centre, r - 14, n));
    return g;
}

QMarginsF AnalogDial::bleed() const { return {}; }

namespace {
QFont valueFont() { return Typography::font({13, QFont::Bold, FontDesign::standard, true}); }

} // namespace

namespace {
std::atomic<quint64> gStaticRenders{0};

// What does not move with the reading, in the dial's own coordinates.
void paintDialStatic(QPainter& p, const AnalogDial::Geometry& g)
{
    const QPointF lc = g.centre;
    const double r = g.radius;
    p.setRenderHint(QPainter::Antialiasing);
    // Face
    QRadialGradient face(lc, r);
    face.setColorAt(0, srgb(0.17, 0.17, 0.17));
    face.setColorAt(1, srgb(0.04, 0.04, 0.04));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(lc, r, r);
    // Rim: light at the top, dark in the middle, lighter at the bottom.
    QLinearGradient rim(QPointF(lc.x(), lc.y() - r), QPointF(lc.x(), lc.y() + r));
    rim.setColorAt(0, srgb(0.8, 0.8, 0.8));
    rim.setColorAt(0.5, srgb(0.22, 0.22, 0.22));
    rim.setColorAt(1, srgb(0.6, 0.6, 0.6));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(rim), 3));
    // The 3-wide pen is centred on its path, so pulling the ellipse in by 1.5 puts the rim's outer
    // edge at r.
    p.drawEllipse(QRectF(lc.x() - r, lc.y() - r, 2 * r, 2 * r).adjusted(1.5, 1.5, -1.5, -1.5));
    // Red zone
    if (g.redStartDeg) {
        // A 5-wide stroke here covers r − 13.5 to r − 8.5. From 0.8 the arc starts at 351° and
        // sweeps 54°. It comes before the ticks so that they lie over it.
        const double rr = r - 11;
        p.setPen(QPen(srgb(0.95, 0.15, 0.10, 0.9), 5, Qt::SolidLine, Qt::FlatCap));
        p.drawPath(Shapes::arc(QRectF(lc.x() - rr, lc.y() - rr, 2 * rr, 2 * rr), *g.redStartDeg,
                               AnalogDial::angle(1) - *g.redStartDeg));
    }
    // Ticks, each major with the minor ones up to the next.
    const QPen majorPen(withOpacity(Qt::white, 0.9), 2, Qt::SolidLine, Qt::FlatCap);
    const QPen minorPen(withOpacity(Qt::white, 0.4), 1, Qt::SolidLine, Qt::FlatCap);
    size_t minor = 0;
    for (size_t i = 0; i < g.majors.size(); ++i) {
        p.setPen(majorPen);
        p.drawLine(g.majors[i]);
        p.setPen(minorPen);
        // geometry() appends the minor lines in groups of four, so one running index pairs each
        // group with its major.
        for (int k = 0; k < 4 && minor < g.minors.size() && i + 1 < g.majors.size(); ++k)
            p.drawLine(g.minors[minor++]);
    }
}
} // namespace

bool AnalogDial::cacheStaticParts = true;

quint64 AnalogDial::staticPartRenders() { return gStaticRenders.load(); }

void AnalogDial::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const QRectF box(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    const Geometry g = geometry(fraction, scale, size, box.width(), box.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    const QPointF lc = g.centre;
    // Face, rim, red zone and ticks do not move with the reading: they are
    // kept as pixels. The labels are text and stay drawn as text.
    const auto paintStatic = [&](QPainter& sp) { paintDialStatic(sp, g); };
    if (cacheStaticParts) {
        // The key must name whatever alters the pixels paintDialStatic() draws. Ticks at 0, 0.5
        // and 1 with red from 0.8 give dial|132|132|0.8|0|0.5|1; the dash for a missing red start
        // keeps a tick position from being read in its place.
        QString key = QStringLiteral("dial|") + QString::number(size) + QLatin1Char('|') +
                      QString::number(box.width()) + QLatin1Char('|') +
                      (scale.redFrom ? QString::number(*scale.redFrom) : QStringLiteral("-"));
        for (const GaugeScale::Tick& t : scale.ticks)
            key += QLatin1Char('|') + QString::number(t.at);
        if (Effects::drawKeptLayer(p, key, QRectF(QPointF(0, 0), box.size()).adjusted(-2, -2, 2, 2), paintStatic))
            ++gStaticRenders;
    } else {
        paintStatic(p);
    }
    const QColor labelColor = withOpacity(Qt::white, 0.75);
    for (const Label& l : g.labels) {
        p.setFont(Typography::font({l.px, QFont::DemiBold}));
        p.setPen(labelColor);
        // labelInk() repeats this font and centring, and textLines() keeps the value clear of the
        // result, so they must change together.
        p.drawText(QRectF(l.centre.x() - 20, l.centre.y() - 10, 40, 20), Qt::AlignCenter, l.text);
    }
    // Needle and hub
    p.setPen(QPen(accent.resolve(env.scheme), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(g.needle);
    QLinearGradient hub(lc - QPointF(7, 7), lc + QPointF(7, 7));
    hub.setColorAt(0, srgb(0.6, 0.6, 0.6));
    hub.setColorAt(1, srgb(0.15, 0.15, 0.15));
    p.setPen(Qt::NoPen);
    p.setBrush(hub);
    p.drawEllipse(lc, 7, 7);
    p.restore();
    const TextLines t = textLines(g, size, value, caption);
    p.save();
    p.setPen(Qt::white);
    p.setFont(t.value.font);
    // The translation has been undone by now, so the origins are shifted by the box's corner.
    p.drawText(t.value.origin + box.topLeft(), t.value.text);
    p.setPen(accent.resolve(env.scheme));
    p.setFont(t.caption.font);
    p.drawText(t.caption.origin + box.topLeft(), t.caption.text);
    p.restore();
}

QRectF AnalogDial::labelInk(const Label& l)
{
    // Drawn centred in a box around its centre, as paint() does.
    const QFontMetricsF fm(Typography::font({l.px, QFont::DemiBold}));
    const double baseline = l.centre.y() - fm.height() / 2 + fm.ascent();
    return fm.tightBoundingRect(l.text).translated(l.centre.x() - fm.horizontalAdvance(l.text) / 2, baseline);
}

AnalogDial::TextLines AnalogDial::textLines(const Geometry& g, double size, const QString& value,
                                            const QString& caption)
{
    const QPointF c = g.centre;
    const double r = g.radius;
    // A block centred 0.3 × size below the centre, the value no wider than
    // the room between the end ticks' inner ends, the caption no wider than
    // the face where it stands (both at most 0.56 × size); moved down as far
    // as the value's ink would otherwise touch a tick label.
    const double tickInner = (r - 19) * std::cos(M_PI / 4);
    // The end ticks stand 45° below the horizontal. At size 132 their inner ends are about 31.1 to
    // each side, which leaves 58.2 for the value, less than 0.56 × 132 = 73.9.
    const double valueW = std::min(0.56 * size, 2 * (tickInner - 2));
    // Chord of a circle 2 inside the face: with r = 63 and y 40 below the centre, about 92. The 0
    // at or past the circle's edge keeps the root's argument from going negative.
    auto faceWidth = [&](double y) {
        const double dy = std::max(0.0, y - c.y());
        return dy >= r - 2 ? 0.0 : 2 * std::sqrt((r - 2) * (r - 2) - dy * dy);
    };
    auto line = [&](const QString& text, const QFont& f, double top, double limit) {
        // Measured at the line's bottom, where text below the centre has the least room.
        const double room = std::min(limit, faceWidth(top + QFontMetricsF(f).height()));
        const auto fitted = Typography::fitLine(text, f, room, 0.6);
        const QFontMetricsF fm(fitted.font);
        const double w = std::min(room, fm.horizontalAdvance(fitted.text));
        const double baseline = top + fm.ascent();
        const QRectF ink = fm.tightBoundingRect(fitted.text).translated(c.x() - w / 2, baseline);
        return TextLine{fitted.text, fitted.font, ink.intersected(QRectF(c.x() - w / 2, top, w, fm.height())),
                        QPointF(c.x() - w / 2, baseline), fm.height()};
    };
    const QFontMetricsF vm(valueFont()), km(captionFont());
    double top = c.y() + 0.3 * size - (vm.height() + km.height()) / 2;
    // Moving down narrows the face and can change the fitted font, so the overlap is measured a
    // second time. Labels beside the value are ignored; one whose ink ends at 100 over value ink
    // starting at 98 pushes by 3, leaving a gap of 1.
    for (int pass = 0; pass < 2; ++pass) {
        const TextLine v = line(value, valueFont(), top, valueW);
        double push = 0;
        for (const Label& l : g.labels) {
            const QRectF ink = labelInk(l);
            if (ink.right() > v.box.left() && ink.left() < v.box.right())
                push = std::max(push, ink.bottom() + 1 - v.box.top());
        }
        if (push <= 0)
            break;
        top += push;
    }
    TextLines out;
    out.value = line(value, valueFont(), top, valueW);
    out.caption = line(caption.toUpper(), captionFont(), top + out.value.lineHeight, 0.56 * size);
    return out;
}

DrawingPtr AnalogDial::drawing() const
{
    // The closures hold a copy, since the dial may be a local that ends before the drawing is
    // painted.
    AnalogDial d = *this;
    return makeDrawing({[d](QPainter& p, const QRectF& r, const DrawEnv& e) { d.paint(p, r, e); },
                        [d](QSizeF, const DrawEnv&) { return QSizeF(d.size, d.size); }, d.bleed(), {}, {}, {}});
}
