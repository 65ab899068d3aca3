/*
 * Lays out and paints the gauge widget and the medium and large overview. Each layout first
 * derives the palette from the entry's theme and fills the background, then places its rows inside
 * the margin with the drawing functions of WidgetViews. The figures come from gauge(),
 * overviewCells() and history(), which compute and paint nothing. Positions are worked out apart
 * from the painting, by functions such as gridHeight() and historyTop(), so a change to a painted
 * gap has to be made in those functions as well.
 */
#include "WidgetLayouts.h"

#include "ByteFormat.h"
#include "ThemeColor.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace WidgetViews;

namespace WidgetLayouts {

namespace {

// A total below 1 gives 0, which avoids a division by zero. The sample record, 9.8 of 16 billion
// bytes, gives 0.6125.
double memShare(const WidgetSnapshot& s) { return s.memTotal < 1 ? 0.0 : double(s.memUsed) / double(s.memTotal); }
double lineHeight(const QFont& f) { return std::ceil(QFontMetricsF(f).height()); }

QString pressureNote(std::int64_t pressure)
{
    // The higher level is tested first, since 4 and above would pass the second test too; 2 and 3
    // give the warning and lower values add nothing.
    if (pressure >= 4)
        return QStringLiteral(" · RED");
    if (pressure >= 2)
        return QStringLiteral(" · warn");
    return {};
}

QRectF content(const QRectF& rect) { return rect.adjusted(kMargin, kMargin, -kMargin, -kMargin); }

// The computer name at the leading edge and the footer at the trailing edge
// of one row at the bottom of c.
void bottomRow(QPainter& p, const QRectF& c, const WTheme& t, const SnapshotEntry& e)
{
    const double h = footerHeight(t);
    const QRectF row(c.left(), c.bottom() - h, c.width(), h);
    const QString footerText = WidgetViews::footerText(e);
    const QFont f = font(t, 8, QFont::Normal);
    // Measured in the same 8 px font that footer() draws with, so the two must change together.
    // The footer takes its width first, up to the whole row; the computer name gets what is left
    // after a gap of 6.
    const double fw = std::min(row.width(), QFontMetricsF(f).horizontalAdvance(footerText) + 1);
    footer(p, QRectF(row.right() - fw, row.top(), fw, h), t, e, Qt::AlignRight);
    p.save();
    p.setPen(t.secondary);
    Typography::drawFittedLine(p, QRectF(row.left(), row.top(), std::max(0.0, row.width() - fw - 6), h),
                               e.snap.computerName, f, 1.0, Qt::AlignLeft);
    p.restore();
}

// Two rows and the gap of 10 between them. grid() places its cells with the same numbers, and
// historyTop() relies on them to start below the grid.
double gridHeight(const WTheme& t) { return 2 * statRowHeight(t, true) + 10; }

// The grid of four figures from the top of c; returns its height.
double grid(QPainter& p, const QRectF& c, const WidgetSnapshot& s, const WTheme& t)
{
    const auto cells = overviewCells(s, t);
    const double cw = (c.width() - 14) / 2;
    // The height includes a bar even for the network cell, which has none, so that the rows line
    // up across both columns.
    const double rowH = statRowHeight(t, true);
    for (int i = 0; i < 4; ++i) {
        const double x = c.left() + (i % 2) * (cw + 14);
        const double y = c.top() + (i / 2) * (rowH + 10);
        statRow(p, QRectF(x, y, cw, rowH), t, cells[std::size_t(i)]);
    }
    return gridHeight(t);
}

// A chart's title at the leading edge of its title line and its caption
// at the trailing edge.
void chartTitle(QPainter& p, const QRectF& r, const WTheme& t, const QString& title, const QString& caption)
{
    p.save();
    p.setPen(t.secondary);
    const QFont bold = font(t, 8, QFont::Bold), regular = font(t, 8, QFont::Normal);
    // The caption takes at most half of the line, so a long one still leaves room for the title;
    // an empty one takes no width and is not drawn.
    const double captionW =
        caption.isEmpty() ? 0.0 : std::min(r.width() / 2, QFontMetricsF(regular).horizontalAdvance(caption) + 1);
    Typography::drawFittedLine(p, QRectF(r.left(), r.top(), std::max(0.0, r.width() - captionW - 6), r.height()),
                               title, bold, 1.0, Qt::AlignLeft);
    if (captionW > 0)
        Typography::drawFittedLine(p, QRectF(r.right() - captionW, r.top(), captionW, r.height()), caption, regular,
                                   1.0, Qt::AlignRight);
    p.restore();
}

// The top of the large overview's "Last hour" header within c: under the
// grid, 8 above and 8 below a divider of 1.
double historyTop(const QRectF& c, const WTheme& t) { return c.top() + gridHeight(t) + 8 + 1 + 8; }

} // namespace

Gauge gauge(const WidgetSnapshot& s, bool isCPU)
{
    Gauge g;
    // Left unlimited: pct() limits the text and ring() the arc, each on its own.
    g.fraction = isCPU ? s.cpu / 100 : memShare(s);
    g.value = WF::pct(g.fraction * 100);
    g.detail = isCPU ? WF::pct(s.cpuUser) + QStringLiteral(" user") : formatMemoryBytes(s.memUsed);
    return g;
}

std::array<StatRow, 4> overviewCells(const WidgetSnapshot& s, const WTheme& t)
{
    const double mem = memShare(s);
    // Resolved for the palette, not for the host's scheme: the futuristic palette is dark even
    // when the host shows a light one.
    const QColor red = systemColor(SystemColor::red).resolve(t.dark ? ColorScheme::dark : ColorScheme::light);
    // The disk's value is the free space, but its bar shows the used share: with 235 of 494
    // billion bytes free it fills to about 0.524. The network has no fraction, so statRow() draws
    // no bar for it.
    return {{
        {QStringLiteral("CPU"), QStringLiteral("cpu"), WF::pct(s.cpu),
         WF::pct(s.cpuUser) + QStringLiteral(" user · ") + WF::pct(s.cpuSystem) + QStringLiteral(" sys"),
         s.cpu / 100, t.a},
        {QStringLiteral("Memory"), QStringLiteral("memorychip"), WF::pct(mem * 100),
         formatMemoryBytes(s.memUsed) + QStringLiteral(" of ") + formatMemoryBytes(s.memTotal) + pressureNote(s.pressure),
         mem, s.pressure >= 4 ? red : t.b},
        {QStringLiteral("Disk"), QStringLiteral("internaldrive"), formatFileBytes(s.diskFree) + QStringLiteral(" free"),
         s.diskName, s.diskTotal < 1 ? 0.0 : 1 - double(s.diskFree) / double(s.diskTotal), t.accent},
        {QStringLiteral("Network"), QStringLiteral("network"), QStringLiteral("↓ ") + WF::rate(s.netDown),
         QStringLiteral("↑ ") + WF::rate(s.netUp), std::nullopt, t.a},
    }};
}

History history(const WidgetSnapshot& s)
{
    History h;
    // Tested before the sample count, so a record that still carries samples shows the message and
    // no charts while history is off.
    if (!s.historyOn) {
        h.kind = History::off;
        h.message = tr("History is off (Velmaris Settings → History).");
        return h;
    }
    // A line needs two points. Only the CPU series is tested, so the memory and network series may
    // still be empty below.
    if (s.cpuHour.size() < 2) {
        h.kind = History::collecting;
        h.message = tr("History is still collecting.");
        return h;
    }
    h.kind = History::charts;
    const double mean = std::accumulate(s.cpuHour.begin(), s.cpuHour.end(), 0.0) / double(s.cpuHour.size());
    h.cpuCaption = WF::pct(mean) + QStringLiteral(" avg");
    h.memCaption = WF::pct(s.memHour.empty() ? 0.0 : s.memHour.back());
    // An empty series counts as 1, because max_element would return the end iterator, which must
    // not be dereferenced.
    auto top = [](const std::vector<double>& v) { return v.empty() ? 1.0 : *std::max_element(v.begin(), v.end()); };
    h.netTop = std::max(top(s.netDownHour), top(s.netUpHour));
    return h;
}

void paintGaugeSmall(QPainter& p, const QRectF& rect, const SnapshotEntry& e, bool isCPU, ColorScheme scheme)
{
    const WTheme t = WTheme::of(e.snap.theme, scheme);
    t.paintBackground(p, rect);
    const QRectF c = content(rect);
    const Gauge g = gauge(e.snap, isCPU);
    const double hh = headerHeight(t), fh = footerHeight(t);
    header(p, QRectF(c.left(), c.top(), c.width(), hh), t, isCPU ? QStringLiteral("CPU") : QStringLiteral("Memory"),
           isCPU ? QStringLiteral("cpu") : QStringLiteral("memorychip"));
    const QRectF ringArea(c.left() + 6, c.top() + hh + 6, c.width() - 12, c.height() - hh - fh - 12);
    ring(p, ringArea, g.fraction, isCPU ? t.a : t.b, withOpacity(t.secondary, 0.2), 9);
    const QFont valueFont = font(t, 22, QFont::DemiBold), detailFont = font(t, 9, QFont::Normal);
    const double vh = lineHeight(valueFont), dh = lineHeight(detailFont);
    // The ring's stroke of 9 is centred on its circle, so it covers 4.5 inside on either side;
    // taking off two strokes leaves another 4.5 between it and the text.
    const double inner = std::max(0.0, std::min(ringArea.width(), ringArea.height()) - 2 * 9);
    const double top = ringArea.center().y() - (vh + dh) / 2;
    p.save();
    p.setPen(t.text);
    Typography::drawFittedLine(p, QRectF(ringArea.center().x() - inner / 2, top, inner, vh), g.value, valueFont, 0.7,
                               Qt::AlignHCenter);
    p.setPen(t.secondary);
    Typography::drawFittedLine(p, QRectF(ringArea.center().x() - inner / 2, top + vh, inner, dh), g.detail, detailFont,
                               0.7, Qt::AlignHCenter);
    p.restore();
    footer(p, QRectF(c.left(), c.bottom() - fh, c.width(), fh), t, e, Qt::AlignHCenter);
}

void paintMedium(QPainter& p, const QRectF& rect, const SnapshotEntry& e, ColorScheme scheme)
{
    const WTheme t = WTheme::of(e.snap.theme, scheme);
    t.paintBackground(p, rect);
    const QRectF c = content(rect);
    grid(p, c, e.snap, t);
    bottomRow(p, c, t, e);
}

QRectF largeChartRoom(const QRectF& rect, const WTheme& t)
{
    const QRectF c = content(rect);
    // Uses the same header and footer heights that paintLarge() paints with, so the charts stay
    // clear of both; a widget too low for them gets a room of height 0.
    const double top = historyTop(c, t) + headerHeight(t) + 8;
    const double bottom = c.bottom() - footerHeight(t) - kChartGap;
    return QRectF(c.left(), top, c.width(), std::max(0.0, bottom - top));
}

std::array<LargeChart, 3> largeCharts(const QRectF& room, const WTheme& t)
{
    const double titleH = lineHeight(font(t, 8, QFont::Bold));
    constexpr double kTitleGap = 2;
    // Titles and gaps come off the room first, and the plots share the rest. With a room of 196
    // and titles of 10, that is (196 - 36 - 16) / 3 = 48 each. In a room of 100 the share would be
    // 16, so kChartHeight wins and the charts reach beyond the room.
    const double plotH = std::max(kChartHeight, (room.height() - 3 * (titleH + kTitleGap) - 2 * kChartGap) / 3);
    std::array<LargeChart, 3> out;
    double y = room.top();
    for (LargeChart& chart : out) {
        chart.title = QRectF(room.left(), y, room.width(), titleH);
        chart.plot = QRectF(room.left(), y + titleH + kTitleGap, room.width(), plotH);
        y = chart.plot.bottom() + kChartGap;
    }
    return out;
}

void paintLarge(QPainter& p, const QRectF& rect, const SnapshotEntry& e, ColorScheme scheme)
{
    const WidgetSnapshot& s = e.snap;
    const WTheme t = WTheme::of(s.theme, scheme);
    t.paintBackground(p, rect);
    const QRectF c = content(rect);
    const double divider = c.top() + grid(p, c, s, t) + 8;
    p.save();
    p.setPen(QPen(withOpacity(t.secondary, 0.3), 1));
    // Half a unit down, the pen of width 1 covers exactly the strip from divider to divider + 1,
    // the 1 that historyTop() sets aside.
    p.drawLine(QPointF(c.left(), divider + 0.5), QPointF(c.right(), divider + 0.5));
    p.restore();
    const double y = historyTop(c, t);
    const double hh = headerHeight(t);
    header(p, QRectF(c.left(), y, c.width(), hh), t, QStringLiteral("Last hour"), QStringLiteral("chart.xyaxis.line"));

    const History h = history(s);
    const QRectF room = largeChartRoom(rect, t);
    if (h.kind == History::charts) {
        const auto charts = largeCharts(room, t);
        chartTitle(p, charts[0].title, t, QStringLiteral("CPU"), h.cpuCaption);
        spark(p, charts[0].plot, s.cpuHour, t.a, 100, true);
        chartTitle(p, charts[1].title, t, QStringLiteral("MEMORY"), h.memCaption);
        spark(p, charts[1].plot, s.memHour, t.b, 100, true);
        chartTitle(p, charts[2].title, t, tr("NETWORK ↓↑"), QString());
        // Both directions share one plot and one scale, so their heights can be compared. Upload
        // is drawn second and without a fill, so neither area hides a line.
        spark(p, charts[2].plot, s.netDownHour, t.a, h.netTop, true);
        spark(p, charts[2].plot, s.netUpHour, t.b, h.netTop, false);
    } else {
        p.save();
        p.setPen(t.secondary);
        const QFont f = font(t, 10, QFont::Normal);
        Typography::drawFittedLine(p, QRectF(c.left(), room.top(), c.width(), lineHeight(f)), h.message, f, 1.0,
                                   Qt::AlignLeft);
        p.restore();
    }
    bottomRow(p, c, t, e);
}

void paintOverview(QPainter& p, const QRectF& rect, const SnapshotEntry& e, WidgetFamily family, ColorScheme scheme)
{
    if (family == WidgetFamily::systemLarge)
        paintLarge(p, rect, e, scheme);
    else
        paintMedium(p, rect, e, scheme);
}

} // namespace WidgetLayouts
