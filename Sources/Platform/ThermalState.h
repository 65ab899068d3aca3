#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "KeptFile.h"

#include <optional>
#include <string>
#include <vector>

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

// Thermal::read, again and again: the zones and their trip points are listed
// every kRelistNs (and at the next call after a zone's temperature stopped
// reading); in between each zone's temperature alone is read, from a file
// kept open. A zone added shows within kRelistNs; a trip point changed at
// run time counts from the next listing. One owner, one queue.
class ThermalZones {
public:
    explicit ThermalZones(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system());
    ThermalState read();
    static constexpr std::int64_t kRelistNs = 3'000'000'000LL;

private:
    struct Trip {
        ThermalState state;
        long long temp;
    };
    struct Zone {
        std::string name;
        KeptFile temp;
        std::vector<Trip> trips; // those that count: above 0, not "active"
    };
    void list();

    FsRoot root_;
    const Clock& clock_;
    std::vector<Zone> zones_;
    std::optional<std::int64_t> listedAt_;
    bool relist_ = false;
    std::string text_;
};
