#pragma once
#include <cmath>

// The one clamp for fractions and percentages: NaN becomes the lower bound,
// ±∞ the nearest bound, so nothing non-finite reaches an integer conversion.
inline double clampFinite(double v, double lo = 0.0, double hi = 1.0)
{
    if (std::isnan(v))
        return lo;
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}
inline double clampFraction(double v) { return clampFinite(v, 0.0, 1.0); }
// A finite value or 0.
inline double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }
