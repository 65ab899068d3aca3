#pragma once
#include "CPUSampler.h"
#include "DiskSampler.h"
#include "HSample.h"
#include "MemorySampler.h"
#include "NetworkSampler.h"
#include "WidgetCenter.h"
#include "WidgetSnapshot.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Defaults;
class Scheduler;

// What the writer reads of the machine. The writer owns one source with
// sampler instances of its own, so its rate baselines disturb nobody else's.
// Called only on the writer's queue.
class WidgetWriterSource {
public:
    virtual ~WidgetWriterSource() = default;
    // The processor load since the previous call (the first call primes).
    virtual CoreLoad cpu() = 0;
    virtual MemorySnapshot memory() = 0;
    // "/": name, total and available bytes, each absent when unreadable.
    virtual VolumeResourceValues rootVolume() = 0;
    virtual std::optional<QString> computerName() = 0;
    virtual std::optional<QString> primaryInterface() = 0;
    // Nothing when the listing cannot be read.
    virtual std::optional<InterfaceCounterMap> readCounters() = 0;
    virtual NetworkCounterSource counterSource(const std::optional<QString>& primary,
                                               const InterfaceCounterMap& counters) = 0;
};

// The machine's own readings, with samplers of the writer alone.
class SystemWidgetWriterSource final : public WidgetWriterSource {
public:
    explicit SystemWidgetWriterSource(FsRoot root = FsRoot::real());
    CoreLoad cpu() override;
    MemorySnapshot memory() override;
    VolumeResourceValues rootVolume() override;
    std::optional<QString> computerName() override;
    std::optional<QString> primaryInterface() override;
    std::optional<InterfaceCounterMap> readCounters() override;
    NetworkCounterSource counterSource(const std::optional<QString>& primary,
                                       const InterfaceCounterMap& counters) override;

private:
    FsRoot root_;
    CPUSampler cpu_;
    MemorySampler mem_;
};

// Everything the writer talks to, so that tests run it on a virtual clock.
struct WidgetWriterEnv {
    Scheduler* queue = nullptr;
    const Clock* clock = nullptr;
    Defaults* defaults = nullptr;
    std::unique_ptr<WidgetWriterSource> source;
    std::unique_ptr<WidgetCenter> center;
    // The last hour of history; the completion may run on any thread.
    std::function<void(std::function<void(std::vector<HSample>)>)> loadHourHistory;
    // The app-group container (made when missing); nothing when unavailable.
    std::function<std::optional<QString>()> container;
    // A line for the alert log.
    std::function<void(const QString&)> log;
};

// Keeps "snapshot.json" current for the desktop widgets: 5 s after start and
// then every minute it samples processor, memory, the root volume and the
// network with samplers of its own, adds the last hour of history reduced to
// 60 points per series, replaces the file atomically and asks the widget host
// to reload its timelines when the numbers changed enough or enough time
// passed. While the host reports no placed widget it writes nothing
// periodically. All state lives on its queue; intervals run on the monotonic
// clock, the record's time is wall time.
class WidgetSnapshotWriter final {
public:
    explicit WidgetSnapshotWriter(WidgetWriterEnv env);
    ~WidgetSnapshotWriter();
    WidgetSnapshotWriter(const WidgetSnapshotWriter&) = delete;
    WidgetSnapshotWriter& operator=(const WidgetSnapshotWriter&) = delete;

    // The program's writer: its own queue, the machine's samplers, the
    // session bus's widget host, the history recorder and the alert log.
    static WidgetSnapshotWriter& shared();

    // Main thread, once at launch; a second call makes no second timer.
    void start();
    // Any thread: a write and a timeline reload are owed now.
    void themeChanged();

    // Values reduced to at most n bucket means, in order.
    static std::vector<double> downsample(const std::vector<double>& values, std::size_t n);

    // Replaces <containerDir>/snapshot.json in one step; on failure the old
    // file stays and *error says why.
    static bool replaceFile(const QString& containerDir, const QByteArray& bytes, QString* error = nullptr);

    // What the writer has done so far; read on its queue (tests).
    struct Stats {
        int writes = 0;
        int reloads = 0;
        bool widgetsPlaced = true;
        bool forceReload = false;
        bool hasTimer = false;
        std::optional<WidgetSnapshot> lastReloaded;
    };
    Stats stats() const;

    static constexpr std::int64_t kFirstWriteMs = 5000;
    static constexpr std::int64_t kPeriodSeconds = 60;
    static constexpr std::int64_t kLeewayMs = 5000;
    static constexpr double kRecheckPlacedSeconds = 600;
    static constexpr double kRecheckNonePlacedSeconds = 55;
    static constexpr std::size_t kSeriesPoints = 60;

private:
    struct Impl;
    std::shared_ptr<Impl> d_;
};
