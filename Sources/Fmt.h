#pragma once
#include <QDateTime>
#include <QString>

// The shared number formats: fixed printf patterns in the C locale (a point
// as decimal separator, no grouping), decimal byte units. A value that is
// not finite reads as 0. Pure functions, callable from any thread.
namespace Fmt {
// "999 B/s", "1.5 KB/s", "2.3 MB/s", "2.50 GB/s"; negative reads as 0.
QString rate(double bytesPerSecond);
// "999", "1.5K", "12K", "2.5M": no unit, at most a few characters.
QString compactRate(double bytesPerSecond);
// The value (already a percentage) to `digits` places and "%"; not clamped.
QString percent(double value, int digits);
// "3d 4h 5m", "1h 0m", "59m" for the whole seconds from since to now; an
// interval that is negative or not computable reads as 0.
QString uptime(const QDateTime& since, const QDateTime& now);
// A temperature given in degrees Celsius as "47 °C", or converted as
// "117 °F"; no decimals. A value that no sensor can read (not finite, below
// absolute zero, above kMaxCelsius) reads as "—".
QString temp(double celsius, bool inCelsius);
constexpr double kMaxCelsius = 10000;
bool physicalCelsius(double celsius);
} // namespace Fmt
