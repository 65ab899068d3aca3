#pragma once
#include "CPUSampler.h"
#include "DiskSampler.h"
#include "GPUSampler.h"
#include "MemorySampler.h"
#include "NetworkSampler.h"
#include "ProcessSampler.h"
#include "TempReading.h"
#include "ThermalState.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

// One point of a short history: the tick that produced it and two values.
struct HistoryPoint {
    std::int64_t id = 0;
    double a = 0;
    double b = 0;
    bool operator==(const HistoryPoint&) const = default;
};
size_t qHash(const HistoryPoint& p, size_t seed = 0);

// The message kept for a volume whose eject failed.
struct VolumeError {
    QString message;
    std::optional<QString> details;
    bool operator==(const VolumeError&) const = default;
};

// One complete reading of the machine with the short histories the tiles
// draw as sparklines. A plain value: it crosses from the sampler queue to
// the main thread only as a copy.
struct LiveData {
    static constexpr std::size_t kHistoryLength = 60;

    QDateTime now = QDateTime::currentDateTimeUtc();
    CoreLoad cpu;
    std::vector<CoreLoad> cores;
    MemorySnapshot memory;
    std::optional<GPUSnapshot> gpu;
    NetworkSnapshot network = emptyNetwork();
    DiskSnapshot disk = emptyDisk();
    ProcessSnapshot processes;
    ThermalState thermal = ThermalState::nominal;
    std::optional<TempReading> temps;
    std::vector<HistoryPoint> cpuHistory;
    std::vector<HistoryPoint> memoryHistory;
    std::vector<HistoryPoint> gpuHistory;
    std::vector<HistoryPoint> netHistory;
    std::vector<HistoryPoint> diskHistory;
    std::vector<std::vector<double>> coreHistory;

    // Appends this reading's values to the five point series (all with the
    // id seq) and to the per-processor histories, each trimmed to 60.
    void appendHistories(std::int64_t seq);

    static NetworkSnapshot emptyNetwork();
    static DiskSnapshot emptyDisk();
};

// Appends the point (seq, a, b) and drops the oldest points beyond 60.
void push(std::vector<HistoryPoint>& series, std::int64_t seq, double a, double b);
