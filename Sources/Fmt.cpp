#include "Fmt.h"

#include "CFormat.h"

#include <algorithm>
#include <cmath>

namespace {
// Negative, NaN and ±∞ all read as 0: "inf B/s" is not a rate.
double nonNegativeFinite(double v) { return std::isfinite(v) && v > 0 ? v : 0.0; }
} // namespace

QString Fmt::rate(double bytesPerSecond)
{
    const double v = nonNegativeFinite(bytesPerSecond);
    // The unit is chosen before rounding, so 999.6 B/s reads "1000 B/s".
    if (v < 1e3)
        return cformat("%.0f B/s", v);
    if (v < 1e6)
        return cformat("%.1f KB/s", v / 1e3);
    if (v < 1e9)
        return cformat("%.1f MB/s", v / 1e6);
    return cformat("%.2f GB/s", v / 1e9);
}

QString Fmt::compactRate(double bytesPerSecond)
{
    const double v = nonNegativeFinite(bytesPerSecond);
    if (v < 1e3)
        return cformat("%.0f", v);
    double s;
    const char* suffix;
    if (v < 1e6) {
        s = v / 1e3;
        suffix = "K";
    } else if (v < 1e9) {
        s = v / 1e6;
        suffix = "M";
    } else {
        s = v / 1e9;
        suffix = "G";
    }
    return s < 10 ? cformat("%.1f%s", s, suffix) : cformat("%.0f%s", s, suffix);
}

QString Fmt::percent(double value, int digits)
{
    // printf's precision is at least 0; more than 17 places carry no
    // information in a double.
    const int d = std::clamp(digits, 0, 17);
    return cformat("%.*f%%", d, std::isfinite(value) ? value : 0.0);
}

QString Fmt::uptime(const QDateTime& since, const QDateTime& now)
{
    long long t = 0;
    if (since.isValid() && now.isValid())
        t = std::max<long long>(0, since.msecsTo(now) / 1000); // truncated toward zero
    const long long days = t / 86400, hours = (t % 86400) / 3600, minutes = (t % 3600) / 60;
    if (t >= 86400)
        return cformat("%lldd %lldh %lldm", days, hours, minutes);
    if (t >= 3600)
        return cformat("%lldh %lldm", hours, minutes);
    return cformat("%lldm", minutes);
}

bool Fmt::physicalCelsius(double celsius)
{
    // Nothing is colder than absolute zero; no sensor of a computer reads
    // anywhere near the upper bound. Beyond either, the value is a fault.
    return std::isfinite(celsius) && celsius >= -273.15 && celsius <= kMaxCelsius;
}

QString Fmt::temp(double celsius, bool inCelsius)
{
    if (!physicalCelsius(celsius))
        return QStringLiteral("\u2014");
    if (inCelsius)
        return cformat("%.0f °C", celsius);
    return cformat("%.0f °F", celsius * 9 / 5 + 32);
}
