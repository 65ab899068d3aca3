#pragma once
#include "FsRoot.h"

#include <QString>

#include <cstdint>
#include <optional>

struct GPUSnapshot {
    QString name;
    std::optional<int> coreCount;
    double deviceUtilization = 0;
    std::optional<double> rendererUtilization;
    std::optional<double> tilerUtilization;
    std::optional<std::uint64_t> inUseMemory;
    std::optional<std::uint64_t> allocatedMemory;
};

// Utilisation and memory of the first DRM card whose driver publishes load
// figures in sysfs (amdgpu's busy percentage and memory counters, or the
// devfreq load of a SoC graphics core). No such card: no snapshot. Not
// thread-safe: one owner, one queue.
class GPUSampler final {
public:
    explicit GPUSampler(FsRoot root = FsRoot::real());

    std::optional<GPUSnapshot> sample();

    static inline const QString kFallbackName = QStringLiteral("Integrated GPU");

private:
    FsRoot root_;
    std::optional<QString> cachedName_;
    // No Linux driver publishes a graphics core count in sysfs, so this stays
    // absent; the field keeps the snapshot's shape for the readers.
    std::optional<int> cachedCores_;
};
