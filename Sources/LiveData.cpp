#include "LiveData.h"

#include <QHashFunctions>
#include <algorithm>

size_t qHash(const HistoryPoint& p, size_t seed)
{
    return qHashMulti(seed, p.id, p.a, p.b);
}

NetworkSnapshot LiveData::emptyNetwork()
{
    NetworkSnapshot n;
    n.localHostName = QStringLiteral("—");
    return n;
}

DiskSnapshot LiveData::emptyDisk()
{
    DiskSnapshot d;
    d.volumeName = DiskSampler::kFallbackVolumeName;
    return d;
}

void push(std::vector<HistoryPoint>& series, std::int64_t seq, double a, double b)
{
    series.push_back(HistoryPoint{seq, a, b});
    if (series.size() > LiveData::kHistoryLength)
        series.erase(series.begin(), series.end() - LiveData::kHistoryLength);
}

void LiveData::appendHistories(std::int64_t seq)
{
    push(cpuHistory, seq, cpu.user, cpu.system);

    // Sums stay unsigned 64-bit and convert once, so the percentages are
    // exact up to double precision; a total of 0 is taken as 1.
    const double total = double(memory.total == 0 ? 1 : memory.total);
    push(memoryHistory, seq, double(memory.used()) / total * 100, double(memory.compressed) / total * 100);

    if (gpu)
        push(gpuHistory, seq, gpu->deviceUtilization, gpu->rendererUtilization.value_or(0));
    else
        push(gpuHistory, seq, 0, 0);
    push(netHistory, seq, network.downBytesPerSec, network.upBytesPerSec);
    push(diskHistory, seq, disk.readBytesPerSec, disk.writeBytesPerSec);

    // A changed processor count (first tick, or a sampler that gave no
    // per-processor loads) starts the per-processor histories afresh.
    if (coreHistory.size() != cores.size())
        coreHistory.assign(cores.size(), {});
    for (std::size_t i = 0; i < cores.size(); ++i) {
        auto& h = coreHistory[i];
        h.push_back(std::min(cores[i].user + cores[i].system, 100.0));
        if (h.size() > kHistoryLength)
            h.erase(h.begin());
    }
}
