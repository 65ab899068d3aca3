/*
 * Draws the parts the widgets are composed of, from the ring and the line chart to the header,
 * footer, bar and statistics row. Text takes its font from font() and is drawn by
 * Typography::drawFittedLine. Functions that change the painter's state do so between save() and
 * restore(), so the caller's pen and brush survive. The height functions measure with the same
 * fonts the drawing uses, and a layout calls them first to size the rectangles it passes in.
 */
#include "WidgetViews.h"

#include "DateStyle.h"
#include "Symbols.h"
#include "ThemeColor.h"
#include "Typography.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace WidgetViews {

QFont font(const WTheme& t, double px, QFont::Weight weight, double tracking)
{
    FontSpec s;
    s.px = px;
    s.weight = weight;
    s.design = t.mono ? FontDesign::monospaced : FontDesign::rounded;
    s.monoDigits = true;
    s.tracking = tracking;
    return Typography::font(s);
}

QString tr(const char* english) { return QCoreApplication::translate("VelmarisWidgets", english); }

void ring(QPainter& p, const QRectF& rect, double fraction, const QColor& color, const QColor& track, double width)
{
    // The largest centred circle that fits. The pen is centred on its edge, so the stroke reaches
    // width / 2 beyond the shorter side of rect.
    const double d = std::min(rect.width(), rect.height());
    if (d <= 0)
        return;
    const QRectF circle(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    QPen trackPen(track, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trackPen.setMiterLimit(10);
    p.setPen(trackPen);
    p.drawEllipse(circle);
    // std::min and std::max hand a NaN through by argument order; a NaN
    // fraction draws the whole ring.
    const double f = std::isnan(fraction) ? 1.0 : std::max(std::min(fraction, 1.0), 0.001);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath arc;
    // From the top, clockwise: Qt's angles grow counter-clockwise.
    arc.arcMoveTo(circle, 90);
    // A fraction of 0.25 sweeps -90 degrees and ends at three o'clock. The lower limit of 0.001
    // leaves a sweep of 0.36 degrees, which the round caps show as a dot.
    arc.arcTo(circle, 90, -360.0 * f);
    p.drawPath(arc);
    p.restore();
}

void spark(QPainter& p, const QRectF& rect, const std::vector<double>& values, const QColor& color,
           std::optional<double> maxValue, bool fill)
{
    const std::size_t n = values.size();
    if (n < 2)
        return;
    double top = maxValue ? *maxValue : *std::max_element(values.begin(), values.end());
    // Written as a negation so that a NaN maximum is replaced too. The floor keeps the division
    // below defined when the values are all zero, which then give a flat line along the bottom
    // edge.
    if (!(top >= 0.0001))
        top = 0.0001;
    const double w = rect.width(), h = rect.height();
    std::vector<QPointF> pts;
    pts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = w * double(i) / double(n - 1);
        // Qt's y grows downwards, hence 1 minus the share: a value of 25 with a top of 100 and a
        // height of 40 lies 30 below the upper edge. Values above the top are held at that edge.
        const double y = h * (1 - std::min(values[i], top) / top);
        pts.emplace_back(rect.left() + x, rect.top() + y);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The area comes first, so that the line is drawn over its edge.
    if (fill) {
        QPainterPath area(QPointF(rect.left(), rect.bottom()));
        for (const QPointF& q : pts)
            area.lineTo(q);
        area.lineTo(rect.right(), rect.bottom());
        area.closeSubpath();
        QLinearGradient g(rect.topLeft(), rect.bottomLeft());
        g.setColorAt(0, withOpacity(color, 0.35));
        g.setColorAt(1, withOpacity(color, 0.02));
        p.fillPath(area, g);
    }
    QPainterPath line(pts.front());
    for (std::size_t i = 1; i < n; ++i)
        line.lineTo(pts[i]);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.drawPath(line);
    p.restore();
}

namespace {
QFont titleFont(const WTheme& t) { return font(t, 9, QFont::Bold, 0.8); }
QFont footerFont(const WTheme& t) { return font(t, 8, QFont::Normal); }
QFont valueFont(const WTheme& t) { return font(t, 16, QFont::DemiBold); }
QFont detailFont(const WTheme& t) { return font(t, 9, QFont::Normal); }
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }
constexpr double kSymbolPx = 10;
} // namespace

// Symbol and title share one row, so the taller of the two sets its height.
double headerHeight(const WTheme& t) { return std::max(Symbols::boxForFont(kSymbolPx), lineHeight(titleFont(t))); }

void header(QPainter& p, const QRectF& row, const WTheme& t, const QString& title, const QString& symbol)
{
    const double box = Symbols::boxForFont(kSymbolPx);
    const QRectF icon(row.left(), row.center().y() - box / 2, box, box);
    Symbols::paint(p, symbol, icon, t.accent);
    const QRectF text(icon.right() + 4, row.top(), std::max(0.0, row.right() - icon.right() - 4), row.height());
    p.save();
    p.setPen(t.accent);
    Typography::drawFittedLine(p, text, title.toUpper(), titleFont(t), 1.0, Qt::AlignLeft);
    p.restore();
}

QString footerText(const SnapshotEntry& e)
{
    // The sample record's time is not that of a real reading, so no time is shown for it.
    if (!e.live)
        return tr("Open Velmaris to start");
    const QTime local = e.snap.atDate().toLocalTime().time();
    const QLocale locale = QLocale::system();
    return tr("Updated") + u' ' + locale.toString(local, DateStyle::shortTime(locale));
}

double footerHeight(const WTheme& t) { return lineHeight(footerFont(t)); }

void footer(QPainter& p, const QRectF& row, const WTheme& t, const SnapshotEntry& e, Qt::Alignment align)
{
    p.save();
    p.setPen(t.secondary);
    Typography::drawFittedLine(p, row, footerText(e), footerFont(t), 1.0, align);
    p.restore();
}

void bar(QPainter& p, const QRectF& rect, const WTheme& t, double fraction, const QColor& color)
{
    // NaN is caught first because std::clamp would hand it through. It counts as 0 here, whereas
    // ring() draws it as full.
    const double c = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const double r = rect.height() / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(t.secondary, 0.2));
    p.drawRoundedRect(rect, r, r);
    p.setBrush(color);
    // The fill is at least kBarMinFill wide, even at a fraction of 0.
    p.drawRoundedRect(QRectF(rect.left(), rect.top(), std::max(rect.width() * c, kBarMinFill), rect.height()), r, r);
    p.restore();
}

// Adds up the same heights and gaps of 3 that statRow() steps through. The two must change
// together, or the rows of a grid overlap or drift apart.
double statRowHeight(const WTheme& t, bool withBar)
{
    double h = headerHeight(t) + 3 + lineHeight(valueFont(t)) + 3 + lineHeight(detailFont(t));
    if (withBar)
        h += kBarHeight + 3;
    return h;
}

void statRow(QPainter& p, const QRectF& rect, const WTheme& t, const StatRow& row)
{
    double y = rect.top();
    const double hh = headerHeight(t);
    header(p, QRectF(rect.left(), y, rect.width(), hh), t, row.title, row.symbol);
    y += hh + 3;
    p.save();
    p.setPen(t.text);
    const double vh = lineHeight(valueFont(t));
    Typography::drawFittedLine(p, QRectF(rect.left(), y, rect.width(), vh), row.value, valueFont(t), 0.7, Qt::AlignLeft);
    y += vh + 3;
    // Without a fraction the detail line moves up into the bar's place; in a rect sized with a
    // bar, the space below it stays empty.
    if (row.fraction) {
        bar(p, QRectF(rect.left(), y, rect.width(), kBarHeight), t, *row.fraction, row.color);
        y += kBarHeight + 3;
    }
    p.setPen(t.secondary);
    Typography::drawFittedLine(p, QRectF(rect.left(), y, rect.width(), lineHeight(detailFont(t))), row.detail,
                               detailFont(t), 0.7, Qt::AlignLeft);
    p.restore();
}

} // namespace WidgetViews
