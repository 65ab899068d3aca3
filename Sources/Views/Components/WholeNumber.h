#pragma once
#include <QString>

#include <cmath>
#include <cstdint>

// A reading as a whole number of digits: rounded halves away from zero, or
// cut towards zero. Values from outside may be anything; one that is not
// finite or does not fit a 64-bit integer reads as "—" rather than reaching
// an undefined conversion.
inline QString wholeNumberText(double v, bool truncate = false)
{
    const double r = truncate ? std::trunc(v) : std::round(v);
    if (!std::isfinite(r) || std::fabs(r) >= 9.2e18)
        return QStringLiteral("—");
    return QString::number(static_cast<std::int64_t>(r));
}
