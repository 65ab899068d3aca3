#pragma once
#include "DiskSampler.h"
#include "NetworkSampler.h"

#include <QString>

#include <cstdint>
#include <optional>

// What one history tick reads of the machine. The recorder owns one source
// with sampler instances of its own, so its rate baselines are independent of
// the live view's. Called only from the history queue.
class HistorySampleSource {
public:
    struct Machine {
        // Total processor load, user and system shares in percent.
        double cpuUser = 0;
        double cpuSystem = 0;
        // Memory in bytes and the available percentage (absent when unknown).
        std::uint64_t memApp = 0;
        std::uint64_t memWired = 0;
        std::uint64_t memCompressed = 0;
        std::optional<double> availablePercent;
        DiskSnapshot disk;
    };

    virtual ~HistorySampleSource() = default;

    // Samples processor, memory and disk, in that order.
    virtual Machine sampleMachine() = 0;
    // The interface of the default route.
    virtual std::optional<QString> primaryInterface() = 0;
    // Every interface's byte totals; nothing when the listing cannot be read.
    virtual std::optional<InterfaceCounterMap> readCounters() = 0;
    // The primary interface's totals, else the sum over physical interfaces.
    virtual NetworkCounterSource counterSource(const std::optional<QString>& primary,
                                               const InterfaceCounterMap& counters) = 0;
};
