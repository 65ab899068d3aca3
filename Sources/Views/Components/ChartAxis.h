#pragma once
#include "Theme.h"

#include <QtGlobal>

#include <vector>

// One entry of a short history as the live chart plots it: the tick's
// sequence number and the two series' values.
struct ChartPoint {
    qint64 id = 0;
    double a = 0;
    double b = 0;
};

namespace ChartAxis {
// The automatic top of a value axis: the peak of max(a, b) rounded up to
// 1, 2, 2.5, 5 or 10 × a power of ten; 1 for no points or a peak ≤ 0.
double niceMax(const std::vector<ChartPoint>& points);
double niceCeil(double peak);
// Value-axis marks from 0 to top at a step of 1, 2, 2.5 or 5 × a power of
// ten chosen so that about `aim` marks (0 included) cover the axis. Live and
// history charts share this rule.
std::vector<double> ticks(double top, int aim = 3);
// The same for an axis from lo to hi that need not start at 0: the marks
// are the multiples of the nice step that lie within the range.
std::vector<double> ticks(double lo, double hi, int aim);
// The time window of a live chart: 60 ticks ending at the newest point;
// 0 to 1 when there are none.
std::pair<double, double> timeDomain(const std::vector<ChartPoint>& points);
} // namespace ChartAxis

// How a chart style draws.
struct ChartStyleSettings {
    bool area;              // area under the first series
    double areaTopOpacity;  // opacity at the top of that area
    double lineWidth;
    bool dashedGrid;        // 2 on, 3 off
    bool glow;              // first series colour at 0.7, radius 4
    bool steps;             // each value held until the next point
    double seriesOpacity;   // colours of the stacked areas
};
ChartStyleSettings chartStyleSettings(ChartStyle s);
