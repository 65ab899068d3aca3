/*
 * Turns the kernel's thermal zones into one ThermalState. list() walks /sys/class/thermal and
 * keeps, for each zone, its temperature file and the trip points that count; read() compares fresh
 * temperatures with those kept trips and returns the worst match. The two share zones_, while
 * listedAt_ and relist_ decide when read() lists again.
 */
#include "ThermalState.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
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

// Skips leading blanks and ignores what follows the digits, so "45000 x" gives 45000; empty,
// non-numeric or out-of-range text gives nothing.
std::optional<long long> parseInt(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    long long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr == s.data())
        return std::nullopt;
    return v;
}

} // namespace

ThermalState Thermal::read(const FsRoot& root)
{
    // A new ThermalZones has no listedAt_, so its first read lists the zones whatever time the
    // clock gives.
    VirtualClock once;
    return ThermalZones(root, once).read();
}

ThermalZones::ThermalZones(FsRoot root, const Clock& clock) : root_(std::move(root)), clock_(clock) {}

void ThermalZones::list()
{
    const std::string dir = "/sys/class/thermal";
    std::vector<Zone> zones;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(root_.path(dir).c_str()), ::closedir);
    while (dirent* e = d ? ::readdir(d.get()) : nullptr) {
        const std::string_view name = e->d_name;
        if (!name.starts_with("thermal_zone"))
            continue;
        const std::string zone = dir + "/" + std::string(name);
        auto kept = std::find_if(zones_.begin(), zones_.end(), [&](const Zone& z) { return z.name == name; });
        // A known zone's KeptFile moves over from the old listing, whose entries are discarded
        // when zones_ is replaced below.
        Zone z{std::string(name), kept != zones_.end() ? std::move(kept->temp) : KeptFile(root_.path(zone + "/temp")), {}};
        // Trip points are numbered densely from 0.
        for (int i = 0;; ++i) {
            const std::string base = zone + "/trip_point_" + std::to_string(i);
            const auto type = root_.readLine(base + "_type");
            if (!type)
                break;
            const ThermalState s = stateForTrip(*type);
            if (s == ThermalState::nominal)
                continue;
            const auto trip = root_.readInt(base + "_temp");
            if (trip && *trip > 0)
                z.trips.push_back(Trip{s, *trip});
        }
        zones.push_back(std::move(z));
    }
    zones_ = std::move(zones);
}

ThermalState ThermalZones::read()
{
    const std::int64_t now = clock_.monotonicNs();
    // Listed at 10 s, a call at 12.9 s uses the kept trips and one at 13 s lists again.
    if (!listedAt_ || relist_ || now - *listedAt_ >= kRelistNs) {
        list();
        listedAt_ = now;
        relist_ = false;
    }
    ThermalState worst = ThermalState::nominal;
    for (Zone& z : zones_) {
        if (z.trips.empty())
            continue; // its temperature reaches nothing
        const std::optional<long long> temp = z.temp.read(text_, 64) ? parseInt(text_) : std::nullopt;
        if (!temp) {
            relist_ = true; // gone, or not readable: listed afresh next time
            continue;
        }
        // With trips at 80000 (passive) and 95000 (hot), a reading of 96000 meets both and
        // std::max gives serious; this relies on the enum running from mild to severe.
        for (const Trip& t : z.trips)
            if (*temp >= t.temp)
                worst = std::max(worst, t.state);
        if (worst == ThermalState::critical)
            break;
    }
    return worst;
}
