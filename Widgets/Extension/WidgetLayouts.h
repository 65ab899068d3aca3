#pragma once
#include "SnapshotProvider.h"
#include "WTheme.h"
#include "WidgetTimeline.h"
#include "WidgetViews.h"

#include <QRectF>

#include <array>

class QPainter;

// The content of the three widgets. Each paints the whole widget: the
// palette's background over rect, then its content inside the margin.
namespace WidgetLayouts {

inline constexpr double kMargin = 16;

// The small gauge's figures: the fraction (not limited), the percentage and
// the detail line.
struct Gauge {
    double fraction = 0;
    QString value;
    QString detail;
};
Gauge gauge(const WidgetSnapshot& s, bool isCPU);

// The four figures of the overview: CPU, Memory, Disk, Network.
std::array<WidgetViews::StatRow, 4> overviewCells(const WidgetSnapshot& s, const WTheme& t);

// The large overview's history section.
struct History {
    enum Kind { charts, collecting, off } kind = off;
    QString message;    // for collecting and off
    QString cpuCaption; // "23% avg"
    QString memCaption; // "55%"
    double netTop = 1;  // the one scale of both network lines
};
History history(const WidgetSnapshot& s);

// Where the large overview's three charts go within the room between its
// "Last hour" header and its bottom row: each chart's title on a line of
// its own above its plot, the plots sharing what is left of the room (at
// least kChartHeight each).
struct LargeChart {
    QRectF title;
    QRectF plot;
};
inline constexpr double kChartHeight = 30;
inline constexpr double kChartGap = 8;
std::array<LargeChart, 3> largeCharts(const QRectF& room, const WTheme& t);
// The room itself for a widget of rect: under the header, above the bottom row.
QRectF largeChartRoom(const QRectF& rect, const WTheme& t);

void paintGaugeSmall(QPainter& p, const QRectF& rect, const SnapshotEntry& e, bool isCPU, ColorScheme scheme);
void paintMedium(QPainter& p, const QRectF& rect, const SnapshotEntry& e, ColorScheme scheme);
void paintLarge(QPainter& p, const QRectF& rect, const SnapshotEntry& e, ColorScheme scheme);
// The overview: the large layout in the large family, the medium one in
// every other.
void paintOverview(QPainter& p, const QRectF& rect, const SnapshotEntry& e, WidgetFamily family, ColorScheme scheme);

} // namespace WidgetLayouts
