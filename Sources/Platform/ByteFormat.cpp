/*
 * Prints a byte count by scaling its magnitude in floating point to the largest fitting unit,
 * rounding to that unit's digits and putting the sign back in front.
 */
#include "ByteFormat.h"

#include "CFormat.h"

#include <cmath>
#include <cstdlib>

QString formatBytes(std::int64_t bytes, ByteStyle style)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const bool negative = bytes < 0;
    const double base = style == ByteStyle::File ? 1000.0 : 1024.0;
    const double mag = std::fabs(double(bytes));
    const QString sign = negative ? QStringLiteral("-") : QString();
    if (mag < base) {
        // Only magnitudes below base get here, so llabs never meets the most negative 64-bit
        // value.
        const auto n = std::llabs(bytes);
        return sign + QString::number(n) + (n == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    static const int digits[] = {0, 1, 2, 2, 2};
    int u = 0;
    double v = mag / base;
    while (u < 4 && v >= base) {
        v /= base;
        ++u;
    }
    // Rounding may reach the next unit (999.96 KB → "1 MB").
    for (;;) {
        const double scale = std::pow(10.0, digits[u]);
        const double rounded = std::nearbyint(v * scale) / scale;
        if (rounded >= base && u < 4) {
            // The unrounded value moves on: 999.96 KB becomes 0.99996 MB, which one decimal then
            // rounds to 1.0.
            v /= base;
            ++u;
            continue;
        }
        break;
    }
    QString num = cformat("%.*f", digits[u], v);
    // Without a point the zeros are significant: "100" must not shrink to "1".
    if (num.contains(u'.')) {
        while (num.endsWith(u'0'))
            num.chop(1);
        if (num.endsWith(u'.'))
            num.chop(1);
    }
    return sign + num + u' ' + QLatin1String(units[u]);
}
