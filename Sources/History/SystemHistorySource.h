/*
 * Declares the history source that reads the machine under a given root, by default the real one
 * with the system clock.
 */
#pragma once
#include "CPUSampler.h"
#include "DiskSampler.h"
#include "FsRoot.h"
#include "HistorySampleSource.h"
#include "MemorySampler.h"

// The machine's own readings for the history: sampler instances owned by the
// recorder alone.
class SystemHistorySource final : public HistorySampleSource {
public:
    explicit SystemHistorySource(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system());

    Machine sampleMachine() override;
    std::optional<QString> primaryInterface() override;
    std::optional<InterfaceCounterMap> readCounters() override;
    NetworkCounterSource counterSource(const std::optional<QString>& primary,
                                       const InterfaceCounterMap& counters) override;

private:
    // Kept for the network calls, which take the root each time; the samplers below receive theirs
    // at construction.
    FsRoot root_;
    CPUSampler cpu_;
    MemorySampler mem_;
    DiskSampler disk_;
};
