#pragma once
#include "SnapshotProvider.h"
#include "WTheme.h"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// The small pieces the widget layouts are drawn from. Each is a painter into
// a given rectangle (one point = one pixel) and keeps no state.
namespace WidgetViews {

// A text font of the widgets: pixel size, weight, the palette's design
// (monospaced or rounded) and digits of one width.
QFont font(const WTheme& t, double px, QFont::Weight weight, double tracking = 0);
// "Updated" or "Open Velmaris to start": localisable keys.
QString tr(const char* english);

// A ring gauge: the track as a whole circle, then the arc from the top,
// clockwise, over max(min(fraction, 1), 0.001) of it with round ends; a
// fraction that is not a number draws the whole ring. The circle is the
// largest that fits rect, centred; half the line width lies outside it.
void ring(QPainter& p, const QRectF& rect, double fraction, const QColor& color, const QColor& track, double width);

// A line chart of values filling rect; nothing for fewer than two values.
// The top is maxValue when given, else the largest value, at least 0.0001;
// values above it lie on the upper edge. With fill the area under the line
// is drawn first in a vertical gradient of color (0.35 to 0.02 opacity).
void spark(QPainter& p, const QRectF& rect, const std::vector<double>& values, const QColor& color,
           std::optional<double> maxValue, bool fill);

// The upper-case title with its symbol, in the accent colour; drawn at the
// leading edge of row, centred vertically. Returns the height it needs.
double headerHeight(const WTheme& t);
void header(QPainter& p, const QRectF& row, const WTheme& t, const QString& title, const QString& symbol);

// "Updated <time>" for a live entry (the snapshot's own time, local, the
// system's short time format), "Open Velmaris to start" otherwise.
QString footerText(const SnapshotEntry& e);
double footerHeight(const WTheme& t);
// One line in row with the given horizontal alignment.
void footer(QPainter& p, const QRectF& row, const WTheme& t, const SnapshotEntry& e, Qt::Alignment align);

// One figure of the overview: header, value, an optional bar, detail.
struct StatRow {
    QString title;
    QString symbol;
    QString value;
    QString detail;
    std::optional<double> fraction; // the bar's filled share; none: no bar
    QColor color;                   // the bar's filled part
};
double statRowHeight(const WTheme& t, bool withBar);
void statRow(QPainter& p, const QRectF& rect, const WTheme& t, const StatRow& row);
// The bar alone: a capsule track over the width and a filled capsule at
// least 3 wide (a fraction that is not a number counts as 0).
void bar(QPainter& p, const QRectF& rect, const WTheme& t, double fraction, const QColor& color);

inline constexpr double kBarHeight = 4;
inline constexpr double kBarMinFill = 3;

} // namespace WidgetViews
