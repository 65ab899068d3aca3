/*
 * Stateless arithmetic that gives charts round axis limits, evenly spaced marks and a time window,
 * plus the drawing settings of each style. niceMax() finds the peak and niceCeil() rounds it up to
 * a top, which ticks() divides using niceStep().
 */
#include "ChartAxis.h"

#include <algorithm>
#include <cmath>

double ChartAxis::niceCeil(double peak)
{
    // Written as a negated test so that NaN is caught as well as zero and negatives, none of which
    // has a usable logarithm.
    if (!(peak > 0) || !std::isfinite(peak))
        return 1.0;
    // m is the power of ten at or below the peak: 37 gives 10, and 5 × 10 is the first candidate
    // to reach it, so 50; 70 passes them all and gives 100.
    const double m = std::pow(10.0, std::floor(std::log10(peak)));
    for (double k : {1.0, 2.0, 2.5, 5.0})
        if (k * m >= peak)
            return k * m;
    return 10.0 * m;
}

double ChartAxis::niceMax(const std::vector<ChartPoint>& points)
{
    double peak = 0;
    bool any = false;
    for (const ChartPoint& p : points) {
        const double v = std::max(p.a, p.b);
        if (std::isfinite(v)) {
            peak = any ? std::max(peak, v) : v;
            any = true;
        }
    }
    return any ? niceCeil(peak) : 1.0;
}

namespace {
// The smallest step of 1, 2, 2.5, 5 or 10 × a power of ten that is at least raw.
double niceStep(double raw)
{
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    for (double k : {1.0, 2.0, 2.5, 5.0})
        if (k * m >= raw * (1 - 1e-9))
            return k * m;
    return 10.0 * m;
}
} // namespace

std::vector<double> ChartAxis::ticks(double top, int aim)
{
    if (!(top > 0) || !std::isfinite(top) || aim < 2)
        return {0.0};
    // The smallest nice step of at least top / aim: on the nice tops that
    // niceMax gives this yields `aim` marks from 0 (100 → 0, 50, 100).
    const double step = niceStep(top / double(aim));
    std::vector<double> out;
    // Multiplying instead of adding up keeps rounding errors from growing, and the tolerance below
    // keeps a mark that lands a hair above top.
    for (int i = 0; i <= 1000; ++i) {
        const double v = i * step;
        if (v > top * (1 + 1e-9))
            break;
        out.push_back(v);
    }
    return out;
}

std::vector<double> ChartAxis::ticks(double lo, double hi, int aim)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || aim < 1)
        return {};
    const double step = niceStep((hi - lo) / double(aim));
    // The first multiple of the step inside the range: -7 to 12 with aim 4 gives a raw step of
    // 4.75, so 5, and the marks -5, 0, 5, 10.
    const double first = std::ceil(lo / step - 1e-9) * step;
    std::vector<double> out;
    for (int i = 0; i <= 1000; ++i) {
        const double v = first + i * step;
        if (v > hi + step * 1e-9)
            break;
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

std::pair<double, double> ChartAxis::timeDomain(const std::vector<ChartPoint>& points)
{
    if (points.empty())
        return {0.0, 1.0};
    const double last = double(points.back().id);
    // With few points the window reaches back before the first one: a newest id of 4 gives -55 to
    // 4, so a new chart fills from the right.
    return {last - 59.0, last};
}

ChartStyleSettings chartStyleSettings(ChartStyle s)
{
    switch (s) {
    case ChartStyle::gradientArea: return {true, 0.4, 1.5, false, false, false, 0.78};
    case ChartStyle::line: return {false, 0, 2.2, false, false, false, 0.78};
    case ChartStyle::glow: return {true, 0.28, 1.5, true, true, false, 0.6};
    case ChartStyle::step: return {false, 0, 1.5, true, false, true, 0.78};
    case ChartStyle::spark: return {true, 0.4, 1.0, false, false, false, 0.78};
    }
    return {};
}
