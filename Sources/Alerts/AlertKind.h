#pragma once
#include "Panel.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

class Defaults;

// The four alert kinds. The raw value (the case name) is the notification's
// thread identifier and "kind" entry, and, after "alert.", the switch key.
enum class AlertKind { lowDisk, highCPU, memoryPressure, driveRemoved };

namespace AlertKinds {
inline constexpr std::array<AlertKind, 4> allCases{AlertKind::lowDisk, AlertKind::highCPU, AlertKind::memoryPressure,
                                                   AlertKind::driveRemoved};
std::optional<AlertKind> fromRawValue(QStringView raw);
} // namespace AlertKinds

QString rawValue(AlertKind k);
// "alert." + raw value.
QString switchKey(AlertKind k);
// The switch when the key is absent: on for everything but highCPU.
bool defaultIsOn(AlertKind k);
// Read afresh on every call, so a change in the settings applies at once.
// A stored value counts through its Boolean conversion (a stored value
// without one reads as off).
bool isOn(AlertKind k, const Defaults& defaults);
bool isOn(AlertKind k);
// The dashboard panel a notification of the kind opens when it names none.
Panel defaultPanel(AlertKind k);

// Settings of the rules, read from the defaults store at every use.
namespace AlertConfig {
// "alert.lowDisk.startup"; absent: true.
bool lowDiskStartup(const Defaults& defaults);
// Test copy only: "AlertsTimeScale" when greater than 1; always 1 otherwise.
double timeScale(const Defaults& defaults);
// The normalised thresholds (a value not greater than 0 gives the default).
double lowDiskGB(const Defaults& defaults);   // 10
double cpuPercent(const Defaults& defaults);  // 90
double cpuMinutes(const Defaults& defaults);  // 5
} // namespace AlertConfig
