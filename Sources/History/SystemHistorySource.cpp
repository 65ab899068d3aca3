#include "SystemHistorySource.h"

#include <cmath>

SystemHistorySource::SystemHistorySource(FsRoot root, const Clock& clock) : root_(root), disk_(root, clock) {}

HistorySampleSource::Machine SystemHistorySource::sampleMachine()
{
    Machine m;
    m.cpuUser = std::nan("");
    m.cpuSystem = std::nan("");
    m.disk = disk_.sample();
    return m;
}

std::optional<QString> SystemHistorySource::primaryInterface() { return NetworkSampler::primaryInterface(root_); }

std::optional<InterfaceCounterMap> SystemHistorySource::readCounters()
{
    return NetworkSampler::readCounterListing(root_);
}

NetworkCounterSource SystemHistorySource::counterSource(const std::optional<QString>& primary,
                                                        const InterfaceCounterMap& counters)
{
    return NetworkSampler::counterSource(primary, counters, root_);
}
