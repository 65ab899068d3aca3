#include "HistoryChart.h"

#include "Effects.h"
#include "Fraction.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

HistoryChart::HistoryChart(Spec spec, QWidget* parent) : QWidget(parent), spec_(std::move(spec))
{
    if (!spec_.yFormat)
        spec_.yFormat = [](double v) { return QString::number(v); };
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyHeight();
}

namespace {
bool sameValue(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }
// The picture depends on the points only through each one's distance from
// the newest (the time axis ends at it) and its values: points that moved on
// with those unchanged (a flat line, an idle link) draw the same pixels.
bool drawnAlike(const std::vector<ChartPoint>& x, const std::vector<ChartPoint>& y)
{
    if (x.size() != y.size())
        return false;
    if (x.empty())
        return true;
    const qint64 xLast = x.back().id, yLast = y.back().id;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (xLast - x[i].id != yLast - y[i].id || !sameValue(x[i].a, y[i].a) || !sameValue(x[i].b, y[i].b))
            return false;
    return true;
}
} // namespace

void HistoryChart::setPoints(std::vector<ChartPoint> points)
{
    const bool alike = drawnAlike(points, points_);
    points_ = std::move(points);
    if (!alike)
        update();  // redrawn at once, never animated
}

double HistoryChart::chartHeight() const { return spec_.height * ThemeEnv::of(this)->chartScale(); }

double HistoryChart::top() const
{
    if (spec_.maxY)
        return std::max(0.0, *spec_.maxY) > 0 ? *spec_.maxY : 1.0;
    return ChartAxis::niceMax(points_);
}

void HistoryChart::applyHeight() { setFixedHeight(int(std::lround(chartHeight()))); }

bool HistoryChart::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange)
        applyHeight();
    return QWidget::event(e);
}

void HistoryChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, rect(), spec_, points_, *ThemeEnv::of(this), ThemeEnv::drawEnv(this), &layer_);
}

void HistoryChart::hideEvent(QHideEvent* e)
{
    // A hidden chart (a closed window, another layout) keeps no pixels.
    layer_ = {};
    QWidget::hideEvent(e);
}

namespace {
// Whether the painter puts rect's corner on a whole device pixel with no
// scaling beyond the device pixel ratio: only then is a copy of pixels
// rendered at the origin the same as drawing in place.
bool onWholePixels(const QPainter& p, const QRectF& rect, double dpr)
{
    const QTransform t = p.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr)
        return false;
    const QPointF at = t.map(rect.topLeft());
    return at.x() == std::floor(at.x()) && at.y() == std::floor(at.y());
}
// Strokes a series' polyline as its separate segments: the raster engine
// draws a list of lines with flat or square caps by a rasterizer of its own,
// a few times cheaper than outlining the whole path with its joins. For an
// opaque line it looks the same: flat-capped segments meet edge to edge at
// a line's gentle turns (overlapping caps would blend the soft edges twice,
// a dotted look); a step's risers take square caps, which fill its right-
// angled corners as the miter did. A translucent colour would show each
// overlap, so such a line is outlined as a path; so is a line of at most one
// pixel, which the engine draws with its fast thin-line stroker.
void strokeSeries(QPainter& p, const QPainterPath& line, QPen pen, bool steps)
{
    const double deviceWidth = pen.widthF() * std::sqrt(std::abs(p.deviceTransform().determinant()));
    if (pen.color().alpha() < 255 || line.elementCount() < 2 || deviceWidth <= 1) {
        p.setPen(pen);
        p.drawPath(line);
        return;
    }
    thread_local std::vector<QLineF> runs, risers;
    runs.clear();
    risers.clear();
    for (int i = 1; i < line.elementCount(); ++i) {
        const QPointF a = line.elementAt(i - 1), b = line.elementAt(i);
        if (a == b)
            continue;
        (steps && a.x() == b.x() ? risers : runs).emplace_back(a, b);
    }
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.drawLines(runs.data(), int(runs.size()));
    if (!risers.empty()) {
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLines(risers.data(), int(risers.size()));
    }
}
} // namespace

void HistoryChart::paint(QPainter& p, const QRectF& rect, const Spec& spec, const std::vector<ChartPoint>& points,
                         const DashboardTheme& theme, const DrawEnv& env, StaticLayer* layer)
{
    const ChartStyleSettings st = chartStyleSettings(theme.chartStyle());
    double top = spec.maxY ? *spec.maxY : ChartAxis::niceMax(points);
    if (!(top > 0) || !std::isfinite(top))
        top = 1.0;
    const auto marks = ChartAxis::ticks(top);
    const std::function<QString(double)> yFormat =
        spec.yFormat ? spec.yFormat : std::function<QString(double)>([](double v) { return QString::number(v); });
    QStringList labels;
    labels.reserve(qsizetype(marks.size()));
    for (double v : marks)
        labels << yFormat(v);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Value labels on the trailing side; the plot takes the rest.
    const QFont labelFont = Typography::font({9, QFont::Normal, env.fontDesign});
    const QFontMetricsF fm(labelFont);
    double labelW = 0;
    for (const QString& l : labels)
        labelW = std::max(labelW, Typography::advance(l, labelFont));
    const double halfLabel = fm.height() / 2;
    const QRectF plot(rect.left(), rect.top() + halfLabel, std::max(0.0, rect.width() - labelW - 4),
                      std::max(0.0, rect.height() - 2 * halfLabel));
    const auto [lo, hi] = ChartAxis::timeDomain(points);
    auto X = [&](double id) { return plot.left() + (id - lo) / (hi - lo) * plot.width(); };
    auto Y = [&](double v) { return plot.bottom() - (std::isfinite(v) ? v : 0.0) / top * plot.height(); };

    // Grid and labels
    const QColor gridColor = theme.palette().grid.resolve(env.scheme);
    const QColor labelColor = env.secondaryText();
    auto drawStatic = [&](QPainter& q) {
        QPen grid(gridColor, 0.5);
        if (st.dashedGrid) {
            grid.setStyle(Qt::CustomDashLine);
            grid.setDashPattern({2.0 / 0.5, 3.0 / 0.5});  // pen-width units
        }
        q.setFont(labelFont);
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const double y = Y(marks[i]);
            q.setPen(grid);
            q.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            q.setPen(labelColor);
            q.drawText(QRectF(plot.right() + 4, y - halfLabel, labelW, 2 * halfLabel),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, labels[qsizetype(i)]);
        }
    };
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(rect.width() * dpr)), int(std::ceil(rect.height() * dpr)));
    if (layer && !pixels.isEmpty() && onWholePixels(p, rect, dpr)) {
        // Everything the grid and labels depend on.
        const QString key = QString::number(pixels.width()) + QLatin1Char('x') + QString::number(pixels.height()) +
                            QLatin1Char('@') + QString::number(dpr) + QLatin1Char('|') +
                            QString::number(top, 'g', 17) + QLatin1Char('|') + labels.join(QChar(0x1f)) +
                            QLatin1Char('|') + QString::number(gridColor.rgba(), 16) + QLatin1Char('|') +
                            QString::number(labelColor.rgba(), 16) + QLatin1Char('|') + labelFont.key() +
                            (st.dashedGrid ? QLatin1String("|d") : QLatin1String("|s"));
        if (layer->key != key || layer->image.isNull()) {
            QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            {
                QPainter q(&img);
                q.setRenderHint(QPainter::Antialiasing);
                q.scale(dpr, dpr);
                q.translate(-rect.topLeft());
                drawStatic(q);
            }
            img.setDevicePixelRatio(dpr);
            layer->image = std::move(img);
            layer->key = key;
            ++layer->renders;
        }
        p.drawImage(rect.topLeft(), layer->image);
    } else {
        drawStatic(p);
    }

    const QColor aColor = spec.aColor.resolve(env.scheme), bColor = spec.bColor.resolve(env.scheme);
    // A series as a path through its points, in steps when the style says so
    // (each value held until the next point, the step at the interval's end).
    auto seriesPath = [&](auto value) {
        QPainterPath path;
        for (size_t i = 0; i < points.size(); ++i) {
            const QPointF pt(X(double(points[i].id)), value(i));
            if (i == 0)
                path.moveTo(pt);
            else if (st.steps) {
                path.lineTo(pt.x(), path.currentPosition().y());
                path.lineTo(pt);
            } else
                path.lineTo(pt);
        }
        return path;
    };
    auto closeDown = [&](QPainterPath path, auto base) {
        // Back along the base line, right to left. In steps the base holds
        // point i's value from point i to point i + 1, as the forward path
        // does: down (or up) at point i + 1 first, then across to point i.
        for (size_t i = points.size(); i-- > 0;) {
            const QPointF pt(X(double(points[i].id)), base(i));
            if (st.steps && i + 1 < points.size())
                path.lineTo(X(double(points[i + 1].id)), pt.y());
            path.lineTo(pt);
        }
        path.closeSubpath();
        return path;
    };

    p.setClipRect(rect);
    if (!points.empty()) {
        auto aY = [&](size_t i) { return Y(points[i].a); };
        auto bY = [&](size_t i) { return Y(points[i].b); };
        auto zero = [&](size_t) { return plot.bottom(); };
        if (spec.stacked) {
            auto abY = [&](size_t i) { return Y(finiteOr0(points[i].a) + finiteOr0(points[i].b)); };
            Effects::fillAtOnce(p, closeDown(seriesPath(aY), zero), withOpacity(aColor, st.seriesOpacity));
            Effects::fillAtOnce(p, closeDown(seriesPath(abY), aY), withOpacity(bColor, st.seriesOpacity));
        } else {
            const QPainterPath aLine = seriesPath(aY), bLine = seriesPath(bY);
            if (st.area) {
                QLinearGradient g(plot.topLeft(), plot.bottomLeft());
                g.setColorAt(0, withOpacity(aColor, st.areaTopOpacity));
                g.setColorAt(1, withOpacity(aColor, 0.02));
                Effects::fillAtOnce(p, closeDown(aLine, zero), g);
            }
            auto linePen = [&](QColor c) { return QPen(c, st.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin); };
            p.setBrush(Qt::NoBrush);
            if (st.glow) {
                // The chart's shadow in the first series' colour; drawn as a
                // glow of the lines so a tick blurs nothing. Both lines glow
                // in that colour, so they share one glow pass.
                QPainterPath both = aLine;
                both.addPath(bLine);
                Effects::strokeGlow(p, both, linePen(aColor), withOpacity(aColor, 0.7), 4);
            }
            strokeSeries(p, aLine, linePen(aColor), st.steps);
            strokeSeries(p, bLine, linePen(bColor), st.steps);
        }
    }
    p.restore();
}
