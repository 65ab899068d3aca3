#pragma once
#include "LiveData.h"
#include "Panel.h"

#include <QColor>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>
#include <vector>

class QPainter;
struct DrawEnv;

// What the compact layout's five cards show, worked out from one reading.
struct CompactCard {
    Panel panel = Panel::processor;
    QString title;
    QString value;
    QString detail;
    double fraction = 0;              // the gauge fill, clamped when drawn
    std::vector<double> a;            // the main series
    std::optional<std::vector<double>> b; // a second series drawn behind it
    std::optional<double> maxValue;   // the sparkline's top; none: automatic
};

namespace Compact {
// CPU, Memory, GPU, Network and Disk, in that order.
std::array<CompactCard, 5> cards(const LiveData& live);
// A rate on a logarithmic scale: log10(r/1000 + 1) / log10(10^6 + 1),
// negative and NaN rates as 0, clamped to 0…1.
double logRateFraction(double bytesPerSecond);
// The sparklines' common top: maxValue, else the largest value of either
// series (1 for an empty or absent one).
double sparkTop(const CompactCard& card);

// The cards' columns: as many of at least kMinColumn as fit the viewport
// with the spacing between them and spacing + 2 of padding each side; at
// least one, which takes the width there is.
inline constexpr double kMinColumn = 230;
int columns(double viewportWidth, double spacing);
double columnWidth(double viewportWidth, double spacing);

// The Old School LED column: how many of its 8 bars a fraction lights
// (bar i, counted from the bottom, is lit when 8 f > i).
int litBars(double fraction);
// Eight bars of 12 × 3.5, 1.5 apart, centred in rect, lit in accent and
// dark in accent at 12 %.
void paintLEDColumn(QPainter& p, const QRectF& rect, double fraction, const QColor& accent);
inline constexpr QSizeF kLEDColumnSize{12, 8 * 3.5 + 7 * 1.5};

// The Futuristic neon arc, 270° opening at the bottom: where the value arc
// ends as a fraction of the full circle (never below a sliver of 0.002).
double neonValueEnd(double fraction);
// The track and the glowing value arc, dashed, in a square rect.
void paintNeonArc(QPainter& p, const QRectF& rect, double fraction, const QColor& color);
} // namespace Compact
