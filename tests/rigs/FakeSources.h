/*
 * Answers a SystemMonitor's sampling and eject calls from scripts, with no real device involved.
 * Each fake keeps its script and records in a State that the test owns and the fake merely refers
 * to. The test can therefore change answers and read counts after the fake itself has been handed
 * to the monitor, but the State must outlive the fake. Eject and blocker callbacks run before the
 * call returns.
 */
#pragma once
#include "MonitorSources.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <map>

// Sampler set and eject backend whose answers the test sets, and which
// record what the monitor asked of them.
struct FakeSources final : MonitorSources {
    struct State {
        std::vector<CoreLoad> cores{{10, 5}, {20, 10}};
        MemorySnapshot memory;
        std::vector<VolumeInfo> volumes;
        std::optional<QString> modelName;
        int ticks = 0; // sampleCPU calls
        int discovers = 0;
        int volumeScans = 0;
        int helperKills = 0;
        int processCensuses = 0;
        int processForgets = 0;
        std::vector<TempPluginStatus> published;
        // Empty until watchVolumes is called. A test edits volumes and then calls this to play a
        // drive coming or going. The context object isn't kept, so call it only while the monitor
        // exists.
        std::function<void()> volumesChanged;
    };
    explicit FakeSources(State& s) : s(s) {}
    State& s;

    StaticInfo loadStaticInfo() override { return StaticInfo{}; }
    void watchVolumes(QObject*, std::function<void()> onChange) override { s.volumesChanged = std::move(onChange); }
    CPUSample sampleCPU() override
    {
        ++s.ticks;
        // The total is fixed at the mean of the default cores: (10 + 20) / 2 = 15 and (5 + 10) / 2
        // = 7.5. Changing s.cores doesn't change it.
        return {CoreLoad{15, 7.5}, s.cores};
    }
    MemorySnapshot sampleMemory() override { return s.memory; }
    std::optional<GPUSnapshot> sampleGPU() override { return std::nullopt; }
    NetworkSnapshot sampleNetwork() override { return LiveData::emptyNetwork(); }
    DiskSnapshot sampleDisk() override { return LiveData::emptyDisk(); }
    ProcessSnapshot sampleProcesses(int) override
    {
        // Only the call is recorded; the snapshot is empty every time.
        ++s.processCensuses;
        return {};
    }
    void forgetProcesses() override { ++s.processForgets; }
    ThermalState thermalState() override { return ThermalState::fair; }
    void discoverPlugins() override { ++s.discovers; }
    std::optional<TempReading> sampleTemperatures() override { return std::nullopt; }
    TempPluginStatus pluginStatus() override { return TempPluginStatus::notInstalled(); }
    std::vector<VolumeInfo> externalVolumes() override
    {
        // Counted per call, so a test can tell a fresh scan from a reused list.
        ++s.volumeScans;
        return s.volumes;
    }
    std::optional<QString> friendlyModelName() override { return s.modelName; }
    void killTemperatureHelper() override { ++s.helperKills; }
    void publishPluginStatus(const TempPluginStatus& st) override { s.published.push_back(st); }
};

struct FakeEjector final : EjectBackend {
    struct State {
        // The key is the bare path, as in "/media/usb", not the file URL.
        std::map<QString, EjectPlan> plans; // by mount path, for plan()
        // Failure per physical disk; missing: success.
        std::map<QString, EjectFailure> failures;
        std::vector<BlockerFinder::Blocker> blockers;
        QStringList ejected;        // physical disks, in call order
        QStringList blockerQueries; // mount paths asked about
        int planCalls = 0;
    };
    explicit FakeEjector(State& s) : s(s) {}
    State& s;

    std::optional<EjectPlan> plan(const QUrl& url) override
    {
        // Counted before the lookup, so requests that find no plan count as well.
        ++s.planCalls;
        auto it = s.plans.find(url.path());
        if (it == s.plans.end())
            return std::nullopt;
        return it->second;
    }
    void eject(const EjectPlan& plan, const QString&, std::function<void(std::optional<EjectFailure>)> done) override
    {
        // Recorded before done runs, so the callback already sees this disk in the list.
        s.ejected << plan.physical;
        auto it = s.failures.find(plan.physical);
        // The explicit optional gives both branches of the conditional a common type.
        done(it == s.failures.end() ? std::nullopt : std::optional<EjectFailure>(it->second));
    }
    void findBlockers(const QStringList& mounts, double,
                      std::function<void(std::vector<BlockerFinder::Blocker>)> done) override
    {
        // Appends path by path: a query for one mount and then one for two leave a flat list of
        // three, without a mark between the queries.
        s.blockerQueries << mounts;
        done(s.blockers);
    }
};
