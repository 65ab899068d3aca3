/*
 * Splits a chart into a costly layer kept as an image and a hover cursor drawn afresh at each
 * paint. Model and hover signals only call update(); paintEvent then compares a string key of the
 * layer's inputs with the kept image's key, and on a mismatch has paintMarksAsync paint it in
 * bands and waits on a semaphore. Mouse moves pass through track and snap into the shared
 * HistoryHover, whose signal brings the connected charts back to paintEvent. The geometry and mark
 * functions are static and work from their arguments, so pool threads can paint without touching a
 * widget.
 */
#include "HistoryGraph.h"

#include "ChartAxis.h"
#include "Effects.h"

#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// Counts finished layers over all charts, one per chart however many bands it was painted in;
// paintEvent raises it together with the chart's own marksRenders_.
std::atomic<quint64> g_marksRenders{0};

constexpr double kLabelPx = 9;
constexpr double kReadoutPx = 10;

QFont labelFont(const DrawEnv& env) { return Typography::font({kLabelPx, QFont::Normal, env.fontDesign}); }

// The widest value label of a plot.
double valueLabelWidth(const HistoryChartSpec& spec, const HistoryPlot& plot, const QFont& f)
{
    // Measures the same strings that paintMarks later draws, in the same font, so the reserved
    // width fits them. With no marks the width is 0.
    const QFontMetricsF fm(f);
    double w = 0;
    for (double v : HistoryGraph::valueMarks(spec, plot.yDomain))
        w = std::max(w, fm.horizontalAdvance(axis(spec.unit, v)));
    return w;
}

const HistoryPlot& emptyPlot()
{
    // A static object, because callers get a reference; it stands in while the model has no plot
    // for a chart's title.
    static const HistoryPlot p;
    return p;
}

QColor seriesColor(const SeriesColors& c, bool second, ColorScheme s)
{
    return (second ? c.second : c.first).resolve(s);
}
} // namespace

// ---- HistoryHover -----------------------------------------------------------

void HistoryHover::setT(std::optional<std::int64_t> t)
{
    // snap maps many pointer positions to one time, so this test spares every connected chart a
    // repaint while the pointer stays near the same row.
    if (t_ == t)
        return;
    // Stored before the signal goes out: slots that read t() must already see the new time.
    t_ = t;
    Q_EMIT changed();
}

// ---- pure pieces ------------------------------------------------------------

HistoryGraph::Style HistoryGraph::style(ChartStyle s)
{
    switch (s) {
    case ChartStyle::gradientArea: return {1.5, true, 0.35, false, false, false};
    case ChartStyle::line: return {2.0, false, 0, false, false, false};
    case ChartStyle::glow: return {1.5, true, 0.25, true, false, true};
    case ChartStyle::step: return {1.5, false, 0, true, true, false};
    case ChartStyle::spark: return {1.1, false, 0, false, false, false};
    }
    // Reached only by a value outside the cases above: a plain line with no area, steps, dashes or
    // glow.
    return {1.5, false, 0, false, false, false};
}

QRectF HistoryGraph::plotRect(QSizeF size, double labelWidth)
{
    // Value labels on the trailing side, time labels under the plot; half a
    // label of room at the top for the highest value label.
    const QFontMetricsF fm(Typography::font({kLabelPx}));
    const double half = fm.height() / 2;
    // The 6 points are the gap between plot and value labels that paintMarks leaves as well. A
    // widget too small for its labels gives a width of 0, not a negative one, which paintEvent and
    // track test before they use the frame.
    const double w = std::max(0.0, size.width() - labelWidth - 6);
    // With a label height of 12, the plot starts at 6 and ends 15 above the widget's bottom,
    // leaving 3 points beyond the time labels' own height.
    const double h = std::max(0.0, size.height() - half - fm.height() - 3);
    return {0, half, w, h};
}

std::vector<std::int64_t> HistoryGraph::timeMarks(HistoryRange r, std::int64_t start, std::int64_t end)
{
    std::vector<std::int64_t> out;
    if (end <= start)
        return out;
    const QDateTime first = QDateTime::fromSecsSinceEpoch(start, Qt::LocalTime);
    if (r == HistoryRange::hour) {
        // Whole ten minutes of local time.
        const std::int64_t offset = first.offsetFromUtc();
        // Rounds up to a multiple of 600 in local time, then goes back to UTC. If start + offset
        // is 1250, (1250 + 599) / 600 is 3 and the mark falls at 1800; an exact 1200 stays 1200.
        // The offset matters in zones that are not whole multiples of ten minutes from UTC.
        std::int64_t t = ((start + offset + 599) / 600) * 600 - offset;
        for (; t <= end; t += 600)
            out.push_back(t);
        return out;
    }
    // Local wall-clock hours 0, 4, … 20 (day) or local midnights (week),
    // which keeps them on the hour across a daylight-saving change.
    for (QDate d = first.date(); out.size() < 64; d = d.addDays(1)) {
        // A step of 24 lets the inner loop run once per day, for midnight alone.
        for (int h = 0; h < 24; h += (r == HistoryRange::day ? 4 : 24)) {
            const std::int64_t t = QDateTime(d, QTime(h, 0), Qt::LocalTime).toSecsSinceEpoch();
            if (t > end)
                return out;
            // The first day is walked from its midnight, so hours before start turn up here and
            // are dropped.
            if (t >= start)
                out.push_back(t);
        }
    }
    return out;
}

std::vector<double> HistoryGraph::valueMarks(const HistoryChartSpec& spec, std::pair<double, double> domain)
{
    if (spec.zeroBased && spec.maxY) {
        // A fixed maximum gives fixed quarters: 100 yields 0, 25, 50, 75 and 100. A maximum below
        // 1 is raised to 1, so the marks never collapse onto zero.
        const double top = std::max(1.0, *spec.maxY);
        return {0, top * 0.25, top * 0.5, top * 0.75, top};
    }
    if (spec.zeroBased)
        return ChartAxis::ticks(domain.second, 3);
    return ChartAxis::ticks(domain.first, domain.second, 3);
}

std::optional<std::size_t> HistoryGraph::nearestIndex(const std::vector<HSample>& rows, HistoryRange r, std::int64_t s)
{
    // Must come first: the search below uses rows.end() - 1, which does not exist for an empty
    // vector.
    if (rows.empty())
        return std::nullopt;
    // The first row at or after s, the last row when s is beyond them all.
    auto it = std::lower_bound(rows.begin(), rows.end() - 1, s,
                               [](const HSample& row, std::int64_t v) { return row.t < v; });
    // Always a valid index, since the search range leaves out the last row and its end is that
    // row.
    std::size_t i = std::size_t(it - rows.begin());
    auto dist = [&](std::size_t k) { return std::llabs(rows[k].t - s); };
    // The comparison is strict, so a tie goes to the later row. With rows at 100 and 110, 104
    // picks 100 (4 against 6) and 105 picks 110.
    if (i > 0 && dist(i - 1) < dist(i))
        --i;
    // A row exactly at the tolerance still counts; beyond it the moment is treated as a gap in the
    // data.
    if (dist(i) > hoverTolerance(r))
        return std::nullopt;
    return i;
}

std::int64_t HistoryGraph::snap(const std::vector<HSample>& rows, HistoryRange r, double unixSeconds)
{
    // Works in whole seconds, like the rows' own times; the fraction is cut off before the search.
    const auto s = std::int64_t(std::trunc(unixSeconds));
    if (const auto i = nearestIndex(rows, r, s))
        return rows[*i].t;
    // In a gap the time drops to a multiple of the range's step, so the cursor moves there in
    // steps too: with a step of 60, 125 becomes 120. readout then finds no row at exactly that
    // time, unless one happens to lie on it.
    const std::int64_t step = stepSeconds(r);
    return s / step * step;
}

HistoryGraph::Readout HistoryGraph::readout(const HistoryChartSpec& spec, const std::vector<HSample>& rows,
                                            HistoryRange r, std::int64_t t, const QLocale& locale)
{
    Readout out;
    out.time = hoverLabel(r, t, locale);
    const auto i = nearestIndex(rows, r, t);
    // Being near is not enough: the row must lie exactly at t, which snap ensures by returning the
    // row's own time. Otherwise lines stays unset, which paintCursor shows as kNoData.
    if (!i || rows[*i].t != t)
        return out;
    const HSample& row = rows[*i];
    std::vector<ReadoutLine> lines;
    for (const HistorySeriesSpec& s : spec.series) {
        const int c = index(s.col);
        // A row may hold fewer columns than the series asks for. A missing column becomes NAN and
        // so shows the same dash as a value that is not finite.
        const double v = c < int(row.v.size()) ? row.v[size_t(c)] : NAN;
        ReadoutLine line{s.second, s.label, std::isfinite(v) ? format(spec.unit, v) : QStringLiteral("\u2014"), {}};
        if (row.lo && row.hi && c < int(row.lo->size()) && c < int(row.hi->size())) {
            const double lo = (*row.lo)[size_t(c)], hi = (*row.hi)[size_t(c)];
            // The range is shown only when both ends are finite; otherwise minMax stays empty and
            // paintCursor leaves it out of both the measuring and the drawing.
            if (std::isfinite(lo) && std::isfinite(hi))
                line.minMax = u'(' + format(spec.unit, lo) + u'\u2013' + format(spec.unit, hi) + u')';
        }
        lines.push_back(std::move(line));
    }
    out.lines = std::move(lines);
    return out;
}

QRectF HistoryGraph::readoutRect(QSizeF box, double x, const QRectF& plot, const QRectF& bounds)
{
    const bool rightHalf = x > plot.center().x();
    double left = rightHalf ? x - 6 - box.width() : x + 6;
    double top = plot.top() + 2;
    // A widget clips what crosses its edge: keep the box whole.
    left = std::min(left, bounds.right() - box.width());
    // The left edge is corrected after the right one, so a box wider than the bounds loses its
    // right end and keeps the start of its text. With bounds 0 to 200, a box 120 wide and the
    // cursor at 80 in the left half, left goes from 86 to 80.
    left = std::max(left, bounds.left());
    top = std::min(top, bounds.bottom() - box.height());
    top = std::max(top, bounds.top());
    return {QPointF(left, top), box};
}

// ---- marks ------------------------------------------------------------------

void HistoryGraph::paintMarks(QPainter& p, const QRectF& rect, const HistoryChartSpec& spec, const HistoryPlot& plot,
                              HistoryRange range, std::int64_t nowMs, Panel panel, const DashboardTheme& theme,
                              const DrawEnv& env, const QString& shadowKey, double labelReserve)
{
    const Style st = style(theme.chartStyle());
    const SeriesColors colors = theme.seriesColors(panel);
    const QFont font = labelFont(env);
    const QFontMetricsF fm(font);
    // Takes the wider of the reserve and the chart's own labels, just as plotFrame does. The two
    // must agree, or the cursor would not line up with the marks beneath it.
    const QRectF plotArea =
        plotRect(rect.size(), std::max(labelReserve, ::valueLabelWidth(spec, plot, font))).translated(rect.topLeft());
    // The window ends at nowMs and not at the last row. paintCursor and track repeat this mapping
    // between time and x, so a change to one has to be made in all three.
    const double end = double(nowMs) / 1000.0, start = end - double(spanSeconds(range));
    const auto [yLo, yHi] = plot.yDomain;
    auto X = [&](double t) { return plotArea.left() + (t - start) / std::max(1.0, end - start) * plotArea.width(); };
    auto Y = [&](double v) {
        // A domain of no height would divide by zero; its values are put on the plot's bottom edge
        // instead.
        const double span = yHi - yLo;
        return plotArea.bottom() - (span > 0 ? (v - yLo) / span : 0.0) * plotArea.height();
    };

    // Draws in the coordinates of rect on whichever painter it is given, so the same code serves
    // the direct path and the image that casts the glow.
    auto layer = [&](QPainter& q) {
        q.save();
        q.setRenderHint(QPainter::Antialiasing);
        QPen grid(theme.palette().grid.resolve(env.scheme), 0.5);
        if (st.dashedGrid) {
            grid.setStyle(Qt::CustomDashLine);
            // Dash lengths count in pen widths, so at a width of 0.5 the values 4 and 6 come out
            // as 2 points on and 3 off.
            grid.setDashPattern({2.0 / 0.5, 3.0 / 0.5}); // in pen widths
        }
        const QColor labelColor = namedColor(NamedColor::secondaryLabel).resolve(env.scheme);
        q.setFont(font);
        // The grid is stroked in one pass once every line is known: a
        // vertical line alone is tall enough for the raster engine to hand
        // it to its thread pool, one wake-up per line.
        QVector<QLineF> gridLines;
        // Time marks: a grid line and the label centred under it, kept
        // within the chart.
        for (std::int64_t t : timeMarks(range, std::int64_t(std::ceil(start)), std::int64_t(std::floor(end)))) {
            const double x = X(double(t));
            gridLines << QLineF(QPointF(x, plotArea.top()), QPointF(x, plotArea.bottom()));
            const QString text = axisLabel(range, t);
            const double w = fm.horizontalAdvance(text);
            // std::clamp needs its upper bound to be no less than the lower one. The inner max
            // guarantees that when the plot is narrower than the label.
            const double left = std::clamp(x - w / 2, rect.left(), std::max(rect.left(), plotArea.right() - w));
            q.setPen(labelColor);
            q.drawText(QRectF(left, plotArea.bottom() + 2, w + 1, fm.height()), Qt::AlignLeft | Qt::TextSingleLine,
                       text);
        }
        q.setPen(labelColor);
        for (double v : valueMarks(spec, plot.yDomain)) {
            const double y = Y(v);
            gridLines << QLineF(QPointF(plotArea.left(), y), QPointF(plotArea.right(), y));
            q.drawText(QRectF(plotArea.right() + 6, y - fm.height() / 2, rect.right() - plotArea.right() - 6,
                              fm.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, axis(spec.unit, v));
        }
        q.setPen(grid);
        q.drawLines(gridLines);

        // Set only after grid and labels are drawn, because the labels lie outside the plot. The
        // extra point on each side leaves room for strokes that run along the edge.
        q.setClipRect(plotArea.adjusted(-1, -1, 1, 1));
        // With several series the areas would cover one another, so those charts keep only lines
        // and bands.
        const bool fills = st.area && spec.series.size() == 1;
        // Runs of points with one key, in order.
        const auto& pts = plot.points;
        std::size_t i = 0;
        while (i < pts.size()) {
            // A change of key ends the run, and no line joins two runs. This is how both separate
            // series and breaks within one series stay apart.
            std::size_t j = i;
            while (j < pts.size() && pts[j].key == pts[i].key)
                ++j;
            const QColor c = seriesColor(colors, pts[i].second, env.scheme);
            // Week bands in place of the area: one rectangle per point from
            // t to tEnd and from lo to hi. Rectangles that touch are filled
            // as one outline (along the maxima, back along the minima), which
            // looks the same and costs one pass instead of one per point.
            const QColor bandColor = withOpacity(c, 0.17);
            for (std::size_t k = i; k < j;) {
                if (!(pts[k].lo && pts[k].hi)) {
                    ++k;
                    continue;
                }
                std::size_t e = k + 1;
                // Neighbours merge only if one starts exactly where the previous ends. Spans 0–10,
                // 10–20 and 25–35 give one outline for the first two and another for the third.
                while (e < j && pts[e].lo && pts[e].hi && pts[e].t == pts[e - 1].tEnd)
                    ++e;
                QPolygonF outline;
                // Each point adds two corners along the top and two along the bottom.
                outline.reserve(int(4 * (e - k)));
                for (std::size_t m = k; m < e; ++m) {
                    // max here and min below make the outline correct whichever of the two values
                    // is larger.
                    const double hi = Y(std::max(*pts[m].hi, *pts[m].lo));
                    outline << QPointF(X(double(pts[m].t)), hi) << QPointF(X(double(pts[m].tEnd)), hi);
                }
                // Counts down from e - 1 to k. The index is unsigned, so the test comes before the
                // decrement takes effect; a plain m >= k would never fail for k = 0.
                for (std::size_t m = e; m-- > k;) {
                    const double lo = Y(std::min(*pts[m].hi, *pts[m].lo));
                    outline << QPointF(X(double(pts[m].tEnd)), lo) << QPointF(X(double(pts[m].t)), lo);
                }
                QPainterPath band;
                band.addPolygon(outline);
                band.closeSubpath();
                Effects::fillAtOnce(q, band, bandColor);
                k = e;
            }
            // Builds the line through points from up to, but not including, to. Both the area and
            // the stroke use it, so the fill's upper edge follows the line, steps included.
            auto path = [&](std::size_t from, std::size_t to) {
                QPainterPath line;
                for (std::size_t k = from; k < to; ++k) {
                    const QPointF pt(X(double(pts[k].t)), Y(pts[k].v));
                    if (k == from)
                        line.moveTo(pt);
                    else if (st.steps) {
                        // Holds the previous value until the new time and then jumps: from (0, 5)
                        // to (10, 8) the line passes through (10, 5).
                        line.lineTo(pt.x(), line.currentPosition().y());
                        line.lineTo(pt);
                    } else
                        line.lineTo(pt);
                }
                return line;
            };
            if (fills) {
                // Area under each run of points that carry no band.
                std::size_t a = i;
                while (a < j) {
                    // Points with a band already have their fill, so they are skipped here; each
                    // stretch between them gets an area of its own.
                    while (a < j && pts[a].lo && pts[a].hi)
                        ++a;
                    std::size_t b = a;
                    while (b < j && !(pts[b].lo && pts[b].hi))
                        ++b;
                    if (b > a) {
                        QPainterPath area = path(a, b);
                        // Closes the shape down to the domain's lower end, which Y puts on the
                        // plot's bottom, and not down to the value zero.
                        area.lineTo(X(double(pts[b - 1].t)), Y(yLo));
                        area.lineTo(X(double(pts[a].t)), Y(yLo));
                        area.closeSubpath();
                        // The gradient spans the whole plot and not the shape, so equal heights
                        // get equal opacity in every stretch.
                        QLinearGradient g(plotArea.topLeft(), plotArea.bottomLeft());
                        g.setColorAt(0, withOpacity(c, st.areaTopOpacity));
                        g.setColorAt(1, withOpacity(c, 0.02));
                        Effects::fillAtOnce(q, area, g);
                    }
                    a = b;
                }
            }
            QPen pen(c, st.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            q.setPen(pen);
            q.setBrush(Qt::NoBrush);
            // Stroked in short overlapping pieces: the raster engine's cost
            // for one long jagged outline grows far faster than its length.
            // Each piece repeats the previous piece's last segment, so every
            // join is still drawn.
            constexpr std::size_t kPiece = 8;
            // Pieces start at 0, 8, 16 and so on and hold up to 10 points: 0–9, then 8–17, sharing
            // the segment from 8 to 9. A run of a single point draws no line, since a piece needs
            // at least two.
            for (std::size_t a = i; a + 1 < j; a += kPiece)
                q.drawPath(path(a, std::min(j, a + kPiece + 2)));
            i = j;
        }
        q.restore();
    };

    // The glow needs a key for its cached shadow; a caller that passes none gets the layer without
    // a shadow.
    if (!(st.glow && !shadowKey.isEmpty())) {
        layer(p);
        return;
    }
    // The glow is the whole layer's shadow: the layer is painted once into
    // an image that casts the shadow and is then drawn over it.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    QImage image((rect.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn anywhere. The translation
        // puts the top left of rect at the image's origin.
        QPainter ip(&image);
        ip.translate(-rect.topLeft());
        layer(ip);
    }
    auto draw = [&](QPainter& q) { q.drawImage(rect.topLeft(), image); };
    // The shadow goes down first and the layer is drawn over it. Both use the same draw function,
    // so they cannot drift apart.
    Effects::drawCachedShadow(p, QStringLiteral("history|") + shadowKey, rect, 3,
                              withOpacity(colors.first.resolve(env.scheme), 0.6), QPointF(), draw);
    draw(p);
}

// ---- HistoryGraph -----------------------------------------------------------

quint64 HistoryGraph::totalMarksRenders() { return g_marksRenders.load(); }

HistoryGraph::HistoryGraph(HistoryChartSpec spec, Panel panel, const HistoryModel* model, HistoryHover* hover,
                           double height, QWidget* parent)
    : QWidget(parent), spec_(std::move(spec)), panel_(panel), model_(model), hover_(hover), height_(height)
{
    // Without tracking, Qt sends move events only while a button is pressed, and hovering would do
    // nothing.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyHeight();
    // Both signals just ask for a repaint. Whether the marks need painting again is decided by the
    // key in paintEvent, so a hover change costs only the cursor.
    connect(hover_, &HistoryHover::changed, this, qOverload<>(&QWidget::update));
    connect(model_, &HistoryModel::changed, this, qOverload<>(&QWidget::update));
}

void HistoryGraph::applyHeight() { setFixedHeight(int(std::lround(height_))); }

bool HistoryGraph::event(QEvent* e)
{
    // marksKey() never returns an empty string, so an empty stored key forces new marks at the
    // next paint, even if no part of the key has changed.
    if (e->type() == QEvent::ParentChange || e->type() == QEvent::PaletteChange)
        marksKey_.clear();
    return QWidget::event(e);
}

double HistoryGraph::valueLabelWidth() const
{
    const HistoryPlot* plot = model_->plot(spec_.title);
    return ::valueLabelWidth(spec_, plot ? *plot : emptyPlot(), labelFont(ThemeEnv::drawEnv(this)));
}

void HistoryGraph::setLabelReserve(double width)
{
    if (labelReserve_ == width)
        return;
    // The reserve is part of the marks key, so the repaint asked for here also renews the marks
    // with their new plot width.
    labelReserve_ = width;
    update();
}

QRectF HistoryGraph::plotFrame() const { return plotRect(size(), std::max(labelReserve_, valueLabelWidth())); }

QString HistoryGraph::marksKey() const
{
    // Whatever the marks depend on must be in this key: an input left out would leave an old image
    // on screen after it changed. The same string identifies a pending job and the cached glow.
    // The fallback range only fills the slot, as marksDue and paintEvent check for a range first.
    const DrawEnv env = ThemeEnv::drawEnv(this);
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9x%10|%11|%12")
        .arg(model_->version())
        .arg(spec_.title)
        .arg(int(model_->range().value_or(HistoryRange::hour)))
        .arg(height_)
        .arg(int(panel_))
        .arg(rawValue(ThemeEnv::of(this)->id()))
        .arg(int(env.scheme))
        .arg(model_->loadedAtMs())
        .arg(width())
        .arg(height())
        .arg(devicePixelRatioF())
        .arg(labelReserve_);
}

// One painting in progress, shared between the chart and its band tasks. Each task holds a
// reference, so the image outlives a chart that is destroyed or starts a newer job.
struct HistoryGraph::PendingMarks {
    QString key;
    QImage image;
    int parts = 1;
    // Receives one release per band; paintEvent acquires as many as parts says before it takes the
    // image.
    QSemaphore done;
};

bool HistoryGraph::marksDue() const
{
    const HistoryPlot* plot = model_->plot(spec_.title);
    if (!plot || !model_->range())
        return false;
    // A job already running for the current key counts as not due, so calling startMarks twice
    // does not paint the same marks twice. A job with an older key does not count.
    const QString key = marksKey();
    return (key != marksKey_ || marks_.isNull()) && !(pending_ && pending_->key == key);
}

std::shared_ptr<HistoryGraph::PendingMarks> HistoryGraph::paintMarksAsync()
{
    // Needs a plot and a range, since both are dereferenced below; marksDue and paintEvent check
    // them beforehand. It reads widget state, so it belongs on the GUI thread.
    auto job = std::make_shared<PendingMarks>();
    job->key = marksKey();
    const qreal dpr = devicePixelRatioF();
    job->image = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    job->image.setDevicePixelRatio(dpr);
    job->image.fill(Qt::transparent);
    const ThemePtr& theme = ThemeEnv::of(this);
    // The rows are painted in up to four bands of whole device rows at
    // once, each into an image of its own rows only: moved by whole device
    // rows, every pixel comes out as in one painting. (A clip instead would
    // not: the raster engine strokes a clipped path a little differently.)
    // Not the glow, whose blur spans the whole layer, nor dashed grid lines,
    // whose dashes would start again at each band's edge, nor at a
    // fractional pixel ratio, where a band's offset is not whole in points.
    const int rows = job->image.height();
    const Style st = style(theme->chartStyle());
    // At least 48 rows per band, and at most four bands: 40 rows give 1, 145 give 3, 400 give 4.
    job->parts = st.glow || st.dashedGrid || dpr != std::floor(dpr) ? 1 : std::clamp(rows / 48, 1, 4);
    // Everything the painting reads, copied: the threads touch no widget,
    // and the model may replace its plots before they are done.
    struct Inputs {
        HistoryPlot plot;
        HistoryChartSpec spec;
        HistoryRange range;
        std::int64_t nowMs;
        Panel panel;
        ThemePtr theme;
        DrawEnv env;
        QSizeF size;
        double reserve;
    };
    auto in = std::make_shared<const Inputs>(Inputs{*model_->plot(spec_.title), spec_, *model_->range(),
                                                    model_->loadedAtMs(), panel_, theme, ThemeEnv::drawEnv(this),
                                                    QSizeF(size()), labelReserve_});
    // bits() can detach the image's data, so the address is taken once, before any task starts,
    // and all bands write into that one buffer.
    uchar* bits = job->image.bits();
    const qsizetype stride = job->image.bytesPerLine();
    const int width = job->image.width();
    for (int part = 0; part < job->parts; ++part) {
        // Multiplying before dividing leaves neither gap nor overlap: 145 rows in 3 parts give
        // 0–48, 48–96 and 96–145, each end being the next start.
        const int top = rows * part / job->parts, bottom = rows * (part + 1) / job->parts;
        // Captures copies of the two shared pointers and no this, so a task can run on after the
        // chart is gone.
        auto paint = [job, in, bits, stride, width, top, bottom, dpr] {
            // Wraps the band's rows without copying them. The stride is the full image's, so each
            // line lands in its own place.
            QImage band(bits + top * stride, width, bottom - top, stride, QImage::Format_ARGB32_Premultiplied);
            band.setDevicePixelRatio(dpr);
            {
                QPainter mp(&band);
                // The painter works in points, so the offset in device rows is divided by the
                // pixel ratio. Each band paints the whole chart, and what falls outside its rows
                // is cut off.
                mp.translate(0, -top / dpr);
                paintMarks(mp, QRectF(QPointF(), in->size), in->spec, in->plot, in->range, in->nowMs, in->panel,
                           *in->theme, in->env, job->key, in->reserve);
            }
            // Must follow the end of the painter's scope, since the waiting chart may take the
            // image as soon as the last release arrives.
            job->done.release();
        };
        // On a thread of the global pool the raster engine does not split
        // its fills across the pool again: a chart costs no wake-ups. With
        // no thread free the band is painted here.
        if (!QThreadPool::globalInstance()->tryStart(paint))
            paint();
    }
    return job;
}

void HistoryGraph::startMarks(const QList<HistoryGraph*>& graphs)
{
    // Hidden or fully covered charts are passed over and paint their marks when they are first
    // shown. Replacing pending_ drops only the chart's reference to an older job, whose tasks run
    // to their end unheeded.
    for (HistoryGraph* g : graphs)
        if (g->isVisible() && !g->visibleRegion().isEmpty() && g->marksDue())
            g->pending_ = g->paintMarksAsync();
}

void HistoryGraph::paintEvent(QPaintEvent*)
{
    const HistoryPlot* plot = model_->plot(spec_.title);
    if (!plot || !model_->range())
        return;
    const QString key = marksKey();
    if (key != marksKey_ || marks_.isNull()) {
        // The charts in view with this one start together.
        startMarks(window()->findChildren<HistoryGraph*>());
        // startMarks skips a chart that is not on screen, yet such a chart can still be painted,
        // for example when grabbed into a pixmap. It then starts its own job here.
        if (!(pending_ && pending_->key == key))
            pending_ = paintMarksAsync();
        // Blocks until every band has been released. Bands painted on this thread have released
        // already, so they cannot make it wait forever.
        pending_->done.acquire(pending_->parts);
        marks_ = std::move(pending_->image);
        // Stores the key computed at the top of this paint, the one the job was matched against,
        // so the next paint with the same inputs just copies the image.
        marksKey_ = key;
        pending_.reset();
        ++marksRenders_;
        ++g_marksRenders;
    }
    QPainter p(this);
    p.drawImage(0, 0, marks_);
    const QRectF frame = plotFrame();
    if (hover_->t() && frame.width() > 0)
        paintCursor(p, frame, *hover_->t());
}

void HistoryGraph::paintCursor(QPainter& p, const QRectF& frame, std::int64_t t)
{
    const HistoryRange range = *model_->range();
    const ThemePtr& theme = ThemeEnv::of(this);
    const DrawEnv env = ThemeEnv::drawEnv(this);
    const double end = double(model_->loadedAtMs()) / 1000.0, start = end - double(spanSeconds(range));
    // Same mapping as X in paintMarks: in a plot 360 wide showing an hour, a time 900 seconds
    // after start lies 90 points from the left edge.
    const double x = frame.left() + frame.width() * (double(t) - start) / std::max(1.0, end - start);
    const QColor accent = theme->palette().accent.resolve(env.scheme);

    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen cursor(withOpacity(accent, 0.7), 1);
    cursor.setStyle(Qt::CustomDashLine);
    cursor.setDashPattern({3, 3});
    p.setPen(cursor);
    p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));

    // The read-out box.
    const Readout r = readout(spec_, model_->samples(), range, t);
    const QFont base = Typography::font({kReadoutPx, QFont::Normal, env.fontDesign});
    const QFont bold = Typography::font({kReadoutPx, QFont::DemiBold, env.fontDesign});
    const QFont digits = Typography::font({kReadoutPx, QFont::Normal, env.fontDesign, true});
    const QFontMetricsF fb(base), fbold(bold), fd(digits);
    const double lineH = std::max(fb.height(), fd.height());
    double w = fbold.horizontalAdvance(r.time), h = fbold.height();
    if (r.lines) {
        for (const ReadoutLine& l : *r.lines) {
            // Dot 6, gap 4, label, gap 4, value. The drawing loop below advances by the same
            // amounts, so a changed gap must be changed in both places or the text will not fit
            // the box.
            double lw = 6 + 4 + fb.horizontalAdvance(l.label) + 4 + fd.horizontalAdvance(l.value);
            if (!l.minMax.isEmpty())
                lw += 4 + fd.horizontalAdvance(l.minMax);
            w = std::max(w, lw);
            h += 2 + lineH;
        }
    } else {
        w = std::max(w, fb.horizontalAdvance(kNoData));
        h += 2 + fb.height();
    }
    // Adds 7 points of padding on the left and right and 5 at the top and bottom, matching the
    // offsets where the text starts below.
    const QSizeF box(std::ceil(w) + 14, std::ceil(h) + 10);
    const QRectF br = readoutRect(box, x, frame, QRectF(rect()));
    QPainterPath shape;
    // Insetting by half a point keeps the border, one point wide and centred on the path, within
    // the box.
    shape.addRoundedRect(br.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(shape, withOpacity(namedColor(NamedColor::windowBackground).resolve(env.scheme), 0.95));
    p.setPen(QPen(withOpacity(accent, 0.45), 1));
    p.drawPath(shape);

    const QColor primary = env.foreground.isValid() ? env.foreground : namedColor(NamedColor::label).resolve(env.scheme);
    const QColor secondary = namedColor(NamedColor::secondaryLabel).resolve(env.scheme);
    double y = br.top() + 5;
    const double left = br.left() + 7;
    p.setFont(bold);
    p.setPen(primary);
    p.drawText(QRectF(left, y, br.width(), fbold.height()), Qt::AlignLeft | Qt::TextSingleLine, r.time);
    y += fbold.height() + 2;
    if (!r.lines) {
        p.setFont(base);
        p.setPen(secondary);
        p.drawText(QRectF(left, y, br.width(), fb.height()), Qt::AlignLeft | Qt::TextSingleLine, kNoData);
    } else {
        const SeriesColors colors = theme->seriesColors(panel_);
        for (const ReadoutLine& l : *r.lines) {
            double cx = left;
            p.setPen(Qt::NoPen);
            p.setBrush(seriesColor(colors, l.second, env.scheme));
            p.drawEllipse(QRectF(cx, y + (lineH - 6) / 2, 6, 6));
            cx += 10;
            p.setFont(base);
            p.setPen(secondary);
            p.drawText(QRectF(cx, y, br.right() - cx, lineH), Qt::AlignLeft | Qt::AlignVCenter, l.label);
            cx += fb.horizontalAdvance(l.label) + 4;
            p.setFont(digits);
            p.setPen(primary);
            p.drawText(QRectF(cx, y, br.right() - cx, lineH), Qt::AlignLeft | Qt::AlignVCenter, l.value);
            cx += fd.horizontalAdvance(l.value) + 4;
            if (!l.minMax.isEmpty()) {
                p.setPen(secondary);
                p.drawText(QRectF(cx, y, br.right() - cx, lineH), Qt::AlignLeft | Qt::AlignVCenter, l.minMax);
            }
            y += lineH + 2;
        }
    }
    p.restore();
}

void HistoryGraph::track(QPointF pos)
{
    const QRectF frame = plotFrame();
    const double dx = pos.x() - frame.left();
    // Over the value labels, or with no width to divide by, the shared time is cleared, which
    // removes the cursor from every chart on this hover. The negated comparison also rejects a
    // width that is not a number.
    if (!model_->range() || !(frame.width() > 0) || dx < 0 || dx > frame.width()) {
        hover_->setT(std::nullopt);
        return;
    }
    const HistoryRange range = *model_->range();
    const double end = double(model_->loadedAtMs()) / 1000.0, start = end - double(spanSeconds(range));
    // The inverse of the cursor's x: 75 points into a plot 300 wide showing an hour gives start +
    // 900 seconds.
    const double date = start + std::max(1.0, end - start) * dx / frame.width();
    // Only sets the shared time; the cursor appears when the hover's signal has this chart and the
    // others repaint.
    hover_->setT(snap(model_->samples(), range, date));
}

void HistoryGraph::mouseMoveEvent(QMouseEvent* e)
{
    track(e->position());
    QWidget::mouseMoveEvent(e);
}

void HistoryGraph::leaveEvent(QEvent* e)
{
    // No move event arrives once the pointer has left, so the cursor would otherwise stay at its
    // last place.
    hover_->setT(std::nullopt);
    QWidget::leaveEvent(e);
}
