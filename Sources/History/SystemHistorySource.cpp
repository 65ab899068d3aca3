/*
 * Fills one Machine reading from processor, memory and disk samplers bound to a single root, and
 * forwards the network queries to NetworkSampler with that same root. counterSource() works on the
 * interface and counters its caller passes in.
 */
#include "SystemHistorySource.h"

SystemHistorySource::SystemHistorySource(FsRoot root, const Clock& clock)
    : root_(root), cpu_(root), mem_(root), disk_(root, clock)
{
}

HistorySampleSource::Machine SystemHistorySource::sampleMachine()
{
    Machine m;
    const CoreLoad total = cpu_.sample().total;
    m.cpuUser = total.user;
    m.cpuSystem = total.system;
    const MemorySnapshot mem = mem_.sample();
    m.memApp = mem.app;
    m.memWired = mem.wired;
    m.memCompressed = mem.compressed;
    // A missing percentage leaves the field as Machine initialises it, instead of passing for a
    // reading of 0.
    if (mem.availablePercent)
        m.availablePercent = double(*mem.availablePercent);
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
