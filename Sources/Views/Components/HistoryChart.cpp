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

void HistoryChart::setPoints(std::vector<ChartPoint> points)
{
    points_ = std::move(points);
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
    paint(p, rect(), spec_, points_, *ThemeEnv::of(this), ThemeEnv::drawEnv(this));
}

void HistoryChart::paint(QPainter& p, const QRectF& rect, const Spec& spec, const std::vector<ChartPoint>& points,
                         const DashboardTheme& theme, const DrawEnv& env)
{
    const ChartStyleSettings st = chartStyleSettings(theme.chartStyle());
    double top = spec.maxY ? *spec.maxY : ChartAxis::niceMax(points);
    if (!(top > 0) || !std::isfinite(top))
        top = 1.0;
    const auto marks = ChartAxis::ticks(top);
    const std::function<QString(double)> yFormat =
        spec.yFormat ? spec.yFormat : std::function<QString(double)>([](double v) { return QString::number(v); });

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Value labels on the trailing side; the plot takes the rest.
    const QFont labelFont = Typography::font({9, QFont::Normal, env.fontDesign});
    const QFontMetricsF fm(labelFont);
    double labelW = 0;
    for (double v : marks)
        labelW = std::max(labelW, fm.horizontalAdvance(yFormat(v)));
    const double halfLabel = fm.height() / 2;
    const QRectF plot(rect.left(), rect.top() + halfLabel, std::max(0.0, rect.width() - labelW - 4),
                      std::max(0.0, rect.height() - 2 * halfLabel));
    const auto [lo, hi] = ChartAxis::timeDomain(points);
    auto X = [&](double id) { return plot.left() + (id - lo) / (hi - lo) * plot.width(); };
    auto Y = [&](double v) { return plot.bottom() - (std::isfinite(v) ? v : 0.0) / top * plot.height(); };

    // Grid and labels
    QPen grid(theme.palette().grid.resolve(env.scheme), 0.5);
    if (st.dashedGrid) {
        grid.setStyle(Qt::CustomDashLine);
        grid.setDashPattern({2.0 / 0.5, 3.0 / 0.5});  // pen-width units
    }
    p.setFont(labelFont);
    for (double v : marks) {
        const double y = Y(v);
        p.setPen(grid);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(env.secondaryText());
        p.drawText(QRectF(plot.right() + 4, y - halfLabel, labelW, 2 * halfLabel),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, yFormat(v));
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
                // glow of the lines so a tick blurs nothing.
                Effects::strokeGlow(p, aLine, linePen(aColor), withOpacity(aColor, 0.7), 4);
                Effects::strokeGlow(p, bLine, linePen(bColor), withOpacity(aColor, 0.7), 4);
            }
            p.setPen(linePen(aColor));
            p.drawPath(aLine);
            p.setPen(linePen(bColor));
            p.drawPath(bLine);
        }
    }
    p.restore();
}
