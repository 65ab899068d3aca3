#include "ThermalState.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

ThermalState stateForTrip(std::string_view type)
{
    if (type == "critical")
        return ThermalState::critical;
    if (type == "hot")
        return ThermalState::serious;
    if (type == "passive")
        return ThermalState::fair;
    return ThermalState::nominal; // "active" trips only start fans
}

ThermalState zoneState(const FsRoot& root, const std::string& zone)
{
    const auto temp = root.readInt(zone + "/temp");
    if (!temp)
        return ThermalState::nominal;
    ThermalState worst = ThermalState::nominal;
    // Trip points are numbered densely from 0.
    for (int i = 0;; ++i) {
        const std::string base = zone + "/trip_point_" + std::to_string(i);
        const auto type = root.readLine(base + "_type");
        if (!type)
            break;
        const ThermalState s = stateForTrip(*type);
        if (s == ThermalState::nominal)
            continue;
        const auto trip = root.readInt(base + "_temp");
        if (trip && *trip > 0 && *temp >= *trip)
            worst = std::max(worst, s);
    }
    return worst;
}

} // namespace

ThermalState Thermal::read(const FsRoot& root)
{
    const std::string dir = "/sys/class/thermal";
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(root.path(dir).c_str()), ::closedir);
    if (!d)
        return ThermalState::nominal;
    ThermalState worst = ThermalState::nominal;
    while (dirent* e = ::readdir(d.get())) {
        const std::string_view name = e->d_name;
        if (!name.starts_with("thermal_zone"))
            continue;
        worst = std::max(worst, zoneState(root, dir + "/" + std::string(name)));
        if (worst == ThermalState::critical)
            break;
    }
    return worst;
}
