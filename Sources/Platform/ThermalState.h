#pragma once
#include "FsRoot.h"

// How hard the machine is running against its thermal limits, coarsest
// first. Linux has no single system-wide figure: the state is derived from
// the thermal zones' trip points in /sys/class/thermal.
enum class ThermalState { nominal, fair, serious, critical };

namespace Thermal {
// The highest state any zone has reached: a zone at or above one of its
// "critical" trip temperatures is critical, at or above a "hot" trip serious,
// at or above a "passive" trip (the kernel starts throttling) fair. Zones
// without a readable temperature, and trips at or below 0 (firmware that
// leaves them unset), count for nothing. No zones: nominal.
ThermalState read(const FsRoot& root = FsRoot::real());
} // namespace Thermal
