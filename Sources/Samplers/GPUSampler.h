#pragma once
#include "Clock.h"
#include "DrmClients.h"
#include "FsRoot.h"
#include "Nvml.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct GPUSnapshot {
    QString name;
    std::optional<int> coreCount;
    double deviceUtilization = 0;
    std::optional<double> rendererUtilization;
    std::optional<double> tilerUtilization;
    std::optional<std::uint64_t> inUseMemory;
    std::optional<std::uint64_t> allocatedMemory;
};

// Utilisation and memory of the first DRM card that publishes figures we can
// read, from the card's own sources in this order: amdgpu's busy percentage
// and memory counters in sysfs (or the devfreq load of a SoC graphics core);
// NVIDIA's management library (loaded at run time, matched to the card by
// PCI address); the DRM client statistics (fdinfo) of the processes this user
// can read, summed per device (Intel i915 and xe, and other drivers that
// publish them). No card with any of them: no snapshot. Not thread-safe: one
// owner, one queue.
class GPUSampler final {
public:
    // nvmlLibrary: the management library to load; empty for none.
    explicit GPUSampler(FsRoot root = FsRoot::real(), std::string nvmlLibrary = Nvml::kLibrary,
                        const Clock& clock = Clock::system());
    ~GPUSampler();

    std::optional<GPUSnapshot> sample();

    static inline const QString kFallbackName = QStringLiteral("Integrated GPU");
    static constexpr std::int64_t kRelistNs = 3'000'000'000LL;

private:
    // The first found card's name: the driver's own, else product_name,
    // else the PCI ID database, else the device-tree name.
    void nameOnce(const std::string& device, const std::optional<QString>& driverName);

    FsRoot root_;
    const Clock& clock_;
    std::string nvmlLibrary_;
    bool nvmlTried_ = false;
    // The card directories, listed every kRelistNs (cards come and go
    // seldom: an external graphics box shows within that time).
    std::vector<std::string> cards_;
    std::optional<std::int64_t> cardsAt_;
    std::unique_ptr<Nvml> nvml_;
    DrmClients clients_;
    std::optional<QString> cachedName_;
    // No Linux driver publishes a graphics core count in sysfs, so this stays
    // absent; the field keeps the snapshot's shape for the readers.
    std::optional<int> cachedCores_;
};
