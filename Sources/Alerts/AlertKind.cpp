/*
 * Maps each alert kind to its text name, settings key, default switch state and dashboard panel,
 * and reads the alert settings. Switch keys are built from the raw names, so renaming one also
 * changes where its switch is stored. Flags are read through storedBool and thresholds through
 * positiveOr, which supply the defaults, and nothing read is kept between calls.
 */
#include "AlertKind.h"

#include "AppIdentity.h"
#include "Defaults.h"

#include <cmath>

namespace AlertKinds {
std::optional<AlertKind> fromRawValue(QStringView raw)
{
    // Searching through rawValue keeps one table for both directions. The match is exact, so
    // "lowdisk" finds nothing.
    for (AlertKind k : allCases)
        if (raw == rawValue(k))
            return k;
    return std::nullopt;
}
} // namespace AlertKinds

QString rawValue(AlertKind k)
{
    switch (k) {
    case AlertKind::lowDisk:
        return QStringLiteral("lowDisk");
    case AlertKind::highCPU:
        return QStringLiteral("highCPU");
    case AlertKind::memoryPressure:
        return QStringLiteral("memoryPressure");
    case AlertKind::driveRemoved:
        return QStringLiteral("driveRemoved");
    }
    return {};
}

QString switchKey(AlertKind k) { return QStringLiteral("alert.") + rawValue(k); }

bool defaultIsOn(AlertKind k) { return k != AlertKind::highCPU; }

static bool storedBool(const Defaults& d, const QString& key, bool absent)
{
    // The absent value serves a missing key only. A stored lowDisk entry without a Boolean form
    // gives false, although that kind defaults to on.
    if (!d.contains(key))
        return absent;
    return d.boolConverted(key).value_or(false);
}

bool isOn(AlertKind k, const Defaults& defaults) { return storedBool(defaults, switchKey(k), defaultIsOn(k)); }
bool isOn(AlertKind k) { return isOn(k, Defaults::standard()); }

Panel defaultPanel(AlertKind k)
{
    switch (k) {
    case AlertKind::lowDisk:
        return Panel::storage;
    case AlertKind::highCPU:
        return Panel::processor;
    case AlertKind::memoryPressure:
        return Panel::memory;
    case AlertKind::driveRemoved:
        return Panel::volumes;
    }
    return Panel::overview;
}

namespace AlertConfig {

bool lowDiskStartup(const Defaults& d) { return storedBool(d, QStringLiteral("alert.lowDisk.startup"), true); }

double timeScale(const Defaults& d)
{
    if (!AppIdentity::isTestCopy())
        return 1;
    // A missing number becomes 0 and so gives 1; 60 stays 60, while 0.5 and infinity give 1.
    const double v = d.number(QStringLiteral("AlertsTimeScale")).value_or(0);
    return std::isfinite(v) && v > 1 ? v : 1;
}

static double positiveOr(const Defaults& d, const char* key, double fallback)
{
    const double v = d.number(QLatin1String(key)).value_or(0);
    // NaN is not greater than 0 either.
    return v > 0 ? v : fallback;
}

double lowDiskGB(const Defaults& d) { return positiveOr(d, "alert.lowDiskGB", 10); }
double cpuPercent(const Defaults& d) { return positiveOr(d, "alert.cpuPercent", 90); }
double cpuMinutes(const Defaults& d) { return positiveOr(d, "alert.cpuMinutes", 5); }

} // namespace AlertConfig
