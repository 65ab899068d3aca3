/*
 * Builds the tick positions and labels of gauges, with 0 at the start and 1 at the end. The two
 * fixed scales are built once on first use and shared by reference, while linear() returns a new
 * scale for each call.
 */
#include "GaugeScale.h"

#include "CFormat.h"
#include "Fraction.h"

#include <cmath>

namespace {
QString wholeText(double v) { return cformat("%.0f", v); }
} // namespace

const GaugeScale& GaugeScale::percent()
{
    static const GaugeScale s = [] {
        GaugeScale g;
        for (int v = 0; v <= 100; v += 20)
            g.ticks.push_back({v / 100.0, QString::number(v)});
        g.redFrom = 0.8;
        return g;
    }();
    return s;
}

double GaugeScale::networkRatePosition(double r)
{
    if (!(r > 0))  // negative and NaN
        r = 0;
    // Adding 1 puts a rate of 0 at log10(1) = 0, and the divisor puts 1e9 at exactly 1. A rate of
    // 1e6 gives log10(1001) / log10(1000001), about 0.5.
    return clampFraction(std::log10(r / 1000.0 + 1.0) / std::log10(1000001.0));
}

const GaugeScale& GaugeScale::networkRate()
{
    static const GaugeScale s = [] {
        GaugeScale g;
        const struct {
            double rate;
            const char* label;
        } rows[] = {{0, "0"},         {1e4, "10K"},  {1e5, "100K"}, {1e6, "1M"},
                    {1e7, "10M"},     {1e8, "100M"}, {1e9, "1G"}};
        // Ticks use the same mapping as readings, so a mark and a rate of equal value coincide.
        for (const auto& r : rows)
            g.ticks.push_back({networkRatePosition(r.rate), QString::fromLatin1(r.label)});
        return g;
    }();
    return s;
}

GaugeScale GaugeScale::linear(double max, double step, std::optional<double> redFrom)
{
    GaugeScale g;
    // Set before the checks, so even a scale without ticks keeps its red zone.
    g.redFrom = redFrom;
    if (!(std::isfinite(max) && std::isfinite(step) && max > 0 && step > 0))
        return g;
    // Rounding absorbs floating-point error: 0.3 / 0.1 falls just below 3 but still gives 3 steps,
    // hence 4 ticks.
    const double n = std::round(max / step);  // halves away from zero
    if (n > 10000)  // no gauge has room for more; keeps a tiny step bounded
        return g;
    for (int i = 0; i <= int(n); ++i) {
        const double v = i * step;
        const QString label = std::floor(v) == v ? wholeText(v) : cformat("%.1f", v);
        g.ticks.push_back({v / max, label});
    }
    return g;
}
