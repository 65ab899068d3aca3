#include "Gauges.h"

#include "CFormat.h"
#include "Effects.h"
#include "Fraction.h"
#include "Shapes.h"

#include <QConicalGradient>
#include <QFontMetricsF>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>

// ---- RingGauge --------------------------------------------------------------

QString RingGauge::centreText(double fraction, const std::optional<QString>& text)
{
    if (text)
        return *text;
    // Nearest whole number, halves away from zero (std::lround), after the
    // clamp so that NaN shows 0 and nothing non-finite meets the conversion.
    return QString::number(std::lround(clampFraction(fraction) * 100.0));
}

double RingGauge::sweepDegrees(double fraction) { return 360.0 * std::max(clampFraction(fraction), 0.002); }

QMarginsF RingGauge::bleed() const
{
    const double m = lineWidth / 2;  // the stroke is centred on the frame's circle
    return {m, m, m, m};
}

namespace {
std::atomic<quint64> gRingTrackRenders{0};
}

bool RingGauge::keepTrack = true;

quint64 RingGauge::trackRenders() { return gRingTrackRenders.load(); }

void RingGauge::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const double f = clampFraction(fraction);
    const QRectF box(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Track: the same ring on every tick, and a stroke wide enough for the
    // raster engine to split across its thread pool; kept as pixels.
    const QColor trackColor = namedColor(NamedColor::secondaryLabel).opacity(0.18).resolve(env.scheme);
    auto paintTrack = [&](QPainter& tp) {
        tp.setPen(QPen(trackColor, lineWidth, Qt::SolidLine, Qt::FlatCap));
        tp.setBrush(Qt::NoBrush);
        tp.drawEllipse(box);
    };
    if (keepTrack) {
        const double reach = lineWidth / 2 + 1; // half the pen and a pixel of antialiasing
        const QString key = QStringLiteral("ring.track|") + QString::number(trackColor.rgba64(), 16) +
                            QLatin1Char('|') + QString::number(lineWidth);
        if (Effects::drawKeptLayer(p, key, box.adjusted(-reach, -reach, reach, reach), paintTrack))
            ++gRingTrackRenders;
    } else {
        paintTrack(p);
    }
    // Arc from 12 o'clock clockwise, gradient running with it. Qt's conical
    // gradient runs counter-clockwise, so a stop at clockwise share s of the
    // arc sits at position 1 − s × (sweep / 360).
    const double sweep = std::max(360.0 * f, 1.0);
    QConicalGradient g(box.center(), 90.0);
    const int n = int(colors.size());
    for (int i = 0; i < n; ++i) {
        const double s = n == 1 ? 0.0 : double(i) / (n - 1);
        g.setColorAt(std::clamp(1.0 - s * sweep / 360.0, 0.0, 1.0), colors[size_t(i)].resolve(env.scheme));
    }
    QPen arcPen(QBrush(g), lineWidth, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arcPen);
    p.drawPath(Shapes::arc(box, -90.0, sweepDegrees(f)));
    // Text
    const QString t = centreText(fraction, text);
    QFont font = Typography::font({0.26 * size, QFont::Bold, env.fontDesign, true});
    p.setPen(env.foreground);
    Typography::drawFittedLine(p, box.adjusted(lineWidth, 0, -lineWidth, 0), t, font, 0.5, Qt::AlignHCenter);
    p.restore();
}

DrawingPtr RingGauge::drawing() const
{
    RingGauge g = *this;
    return makeDrawing({[g](QPainter& p, const QRectF& r, const DrawEnv& e) { g.paint(p, r, e); },
                        [g](QSizeF, const DrawEnv&) { return QSizeF(g.size, g.size); }, g.bleed(), {}, {}, {}});
}

// ---- MiniSpark --------------------------------------------------------------

std::vector<QPointF> MiniSpark::points(const std::vector<double>& values, std::optional<double> maxValue, double w,
                                       double h)
{
    std::vector<QPointF> pts;
    const size_t n = values.size();
    if (n < 2)
        return pts;
    double top = 0;
    if (maxValue) {
        top = finiteOr0(*maxValue);
    } else {
        for (double v : values)
            if (std::isfinite(v))
                top = std::max(top, v);
    }
    top = std::max(top, 0.0001);
    const double step = w / 59.0;
    pts.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const double x = w - double(n - 1 - i) * step;
        // Only the upper end is clamped; a value that is not finite lies at
        // the bottom rather than breaking the path.
        const double v = finiteOr0(values[i]);
        pts.emplace_back(x, h - std::min(v / top, 1.0) * h);
    }
    return pts;
}

void MiniSpark::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const auto pts = points(values, maxValue, rect.width(), rect.height());
    if (pts.empty())
        return;
    QPainterPath line;
    line.moveTo(rect.topLeft() + pts.front());
    for (size_t i = 1; i < pts.size(); ++i)
        line.lineTo(rect.topLeft() + pts[i]);
    QPainterPath fill = line;
    fill.lineTo(rect.bottomRight());
    fill.lineTo(rect.left() + pts.front().x(), rect.bottom());
    fill.closeSubpath();
    const QColor c = color.resolve(env.scheme);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(fill, withOpacity(c, 0.18));
    p.setPen(QPen(c, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    p.restore();
}

// ---- NeonArc ----------------------------------------------------------------

QPainterPath NeonArc::dashedArc(QPointF c, double r, double startDeg, double sweepDeg)
{
    constexpr double kWidth = 9, kOn = 2.5, kOff = 2;
    QPainterPath path;
    const double length = r * sweepDeg * M_PI / 180.0;
    const double ri = r - kWidth / 2, ro = r + kWidth / 2;
    for (double s = 0; s < length; s += kOn + kOff) {
        const double a0 = startDeg + s / r * 180.0 / M_PI;
        const double a1 = startDeg + std::min(s + kOn, length) / r * 180.0 / M_PI;
        path.moveTo(Shapes::pointAt(c, ri, a0));
        path.lineTo(Shapes::pointAt(c, ro, a0));
        path.lineTo(Shapes::pointAt(c, ro, a1));
        path.lineTo(Shapes::pointAt(c, ri, a1));
        path.closeSubpath();
    }
    return path;
}

NeonArc::Geometry NeonArc::geometry(double fraction)
{
    const double f = clampFraction(fraction);
    return {135.0, 360.0 * std::max(0.75 * f, 0.002), 360.0 * f - 90.0, 72.0};
}

QMarginsF NeonArc::bleed() const
{
    const double m = 4.5 + Effects::shadowReach(5);  // half the arc's width, then its glow
    return {m, m, m, m};
}

namespace {
// The parts of the arc that do not move with the reading: the dashed track
// and the inner ring. Nothing else drawn overlaps them, so they can be
// painted first and kept as pixels.
void paintNeonStatic(QPainter& p, const QRectF& box, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.fillPath(NeonArc::dashedArc(box.center(), box.width() / 2, 135.0, 270.0), withOpacity(c, 0.14));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withOpacity(c, 0.35), 0.8));
    p.drawEllipse(box.adjusted(15, 15, -15, -15));
}

std::atomic<quint64> gStaticRenders{0};

// Draws the static parts from kept pixels, so that a repaint of a changed
// reading starts no pooled work for them.
void drawNeonStatic(QPainter& p, const QRectF& box, const QColor& c)
{
    if (!NeonArc::cacheStaticParts) {
        paintNeonStatic(p, box, c);
        return;
    }
    constexpr double kReach = 6;  // half the dash width and a pixel of antialiasing
    const QString key = QStringLiteral("neon|") + QString::number(c.rgba64(), 16);
    if (Effects::drawKeptLayer(p, key, box.adjusted(-kReach, -kReach, kReach, kReach),
                               [&](QPainter& ip) { paintNeonStatic(ip, box, c); }))
        ++gStaticRenders;
}
} // namespace

bool NeonArc::cacheStaticParts = true;

quint64 NeonArc::staticPartRenders() { return gStaticRenders.load(); }

void NeonArc::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const QColor c = color.resolve(env.scheme);
    const QRectF box(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
    const Geometry g = geometry(fraction);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // The dashed arcs are filled as one path of small quads, one per dash:
    // the same picture as a dashed pen of width 9 (2.5 on, 2 off, from the
    // arc's start) at a fraction of the cost of Qt's dasher.
    const double r = size / 2;
    // 1. Track and inner ring
    drawNeonStatic(p, box, c);
    p.setPen(Qt::NoPen);
    // 2. Value arc with its glow
    const QPainterPath valueArc = dashedArc(box.center(), r, g.valueStartDeg, g.valueSweepDeg);
    Effects::fillGlow(p, valueArc, c, 5.0);
    p.fillPath(valueArc, c);
    p.setBrush(Qt::NoBrush);
    // 3. Marker
    Effects::strokeAtOnce(p, Shapes::arc(box.adjusted(19, 19, -19, -19), g.markerStartDeg, g.markerSweepDeg),
                          QPen(withOpacity(c, 0.7), 1.5, Qt::SolidLine, Qt::FlatCap));
    // 4. Value and caption, centred as one block, 0.62 × size wide
    const double textW = 0.62 * size;
    const auto valueLine = Typography::fitLine(value, Typography::font({14, QFont::DemiBold, FontDesign::monospaced}),
                                               textW, 0.55);
    // The caption takes a second line inside the ring before it is cut.
    const QFont capFont = Typography::font({7.5, QFont::Normal, FontDesign::monospaced});
    const QStringList capLines = Typography::wrapElideEnd(caption.toUpper(), capFont, textW, 2);
    const QFontMetricsF vm(valueLine.font), cm(capFont);
    const double blockH = vm.height() + 1 + cm.height() * double(std::max<qsizetype>(1, capLines.size()));
    const double top = box.center().y() - blockH / 2;
    const double vx = box.center().x() - vm.horizontalAdvance(valueLine.text) / 2;
    // The value with its glow, kept as a picture: a reading shows the same
    // few values again and again.
    const auto paintValue = [&](QPainter& vp) {
        const QPainterPath valuePath = Typography::textPath(valueLine.text, valueLine.font, {vx, top + vm.ascent()});
        vp.setRenderHint(QPainter::Antialiasing);
        Effects::fillGlow(vp, valuePath, c, 4.0);
        vp.setPen(Qt::NoPen);
        vp.fillPath(valuePath, Qt::white);
    };
    constexpr double kValueReach = 16;  // the glow's reach (10) and ink beyond the advance and line
    const QRectF valueArea(vx - kValueReach, top - kValueReach, vm.horizontalAdvance(valueLine.text) + 2 * kValueReach,
                           vm.height() + 2 * kValueReach);
    if (cacheStaticParts)
        Effects::drawKeptReading(p,
                                 QStringLiteral("neonValue|") + valueLine.text + QLatin1Char('|') +
                                     valueLine.font.key() + QLatin1Char('|') + QString::number(c.rgba64(), 16),
                                 valueArea, paintValue);
    else
        paintValue(p);
    p.setPen(Qt::NoPen);
    p.setPen(c);
    p.setFont(capFont);
    double y = top + vm.height() + 1;
    for (const QString& line : capLines) {
        p.drawText(QRectF(box.center().x() - textW / 2, y, textW, cm.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += cm.height();
    }
    p.restore();
}

DrawingPtr NeonArc::drawing() const
{
    NeonArc a = *this;
    return makeDrawing({[a](QPainter& p, const QRectF& r, const DrawEnv& e) { a.paint(p, r, e); },
                        [a](QSizeF, const DrawEnv&) { return QSizeF(a.size, a.size); }, a.bleed(), {}, {}, {}});
}

// ---- HUDGrid ----------------------------------------------------------------

HUDGrid::Lines HUDGrid::lines(double w, double h)
{
    Lines l;
    for (double x = 0; x < w; x += 40)
        l.xs.push_back(x);
    for (double y = 0; y < h; y += 40)
        l.ys.push_back(y);
    return l;
}

void HUDGrid::paint(QPainter& p, const QRectF& rect, const DrawEnv& env) const
{
    const Lines l = lines(rect.width(), rect.height());
    // Only the lines, and the stretches of them, that reach what the painter
    // can change: stroking a window's every line under the clip of a small
    // repaint costs as much as painting all of them. A stretch runs on a few
    // pixels past that area, so each pixel in it is the one the whole line
    // gives.
    QRectF reach = rect;
    const QTransform toDevice = p.deviceTransform();
    if (p.isActive() && toDevice.type() <= QTransform::TxScale) {
        const QTransform toLogical = toDevice.inverted();
        // Device pixels: the image painted into (behind a widget's painter
        // too), and the part of it the paint may change.
        QRectF device(-1e9, -1e9, 2e9, 2e9);
        if (const QPaintEngine* e = p.paintEngine()) {
            if (const QPaintDevice* d = e->paintDevice(); d && d->devType() == QInternal::Image)
                device = QRectF(QRect(QPoint(0, 0), static_cast<const QImage*>(d)->size()));
            if (!e->systemClip().isEmpty())
                device &= QRectF(e->systemClip().boundingRect());
        }
        QRectF area = toLogical.mapRect(device);
        if (p.hasClipping())
            area &= p.clipBoundingRect();
        reach &= area.adjusted(-4, -4, 4, 4);
    }
    QPainterPath path;
    if (!reach.isEmpty()) {
        for (double x : l.xs) {
            if (rect.left() + x < reach.left() || rect.left() + x > reach.right())
                continue;
            path.moveTo(rect.left() + x, std::max(rect.top(), reach.top()));
            path.lineTo(rect.left() + x, std::min(rect.bottom(), reach.bottom()));
        }
        for (double y : l.ys) {
            if (rect.top() + y < reach.top() || rect.top() + y > reach.bottom())
                continue;
            path.moveTo(std::max(rect.left(), reach.left()), rect.top() + y);
            path.lineTo(std::min(rect.right(), reach.right()), rect.top() + y);
        }
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.opacity(0.07).resolve(env.scheme), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}
