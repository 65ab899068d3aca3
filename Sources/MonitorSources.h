#pragma once
#include "BlockerFinder.h"
#include "DiskEjector.h"
#include "LiveData.h"
#include "StaticInfo.h"
#include "VolumeService.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the live monitor reads from the machine. The program's set owns the
// monitor's own sampler instances (no other component shares them); tests
// hand the monitor a fake.
class MonitorSources {
public:
    virtual ~MonitorSources() = default;

    // --- main thread, at construction
    virtual StaticInfo loadStaticInfo() = 0;
    // Calls onChange on the main thread whenever a volume is mounted,
    // unmounted or renamed. context bounds the registration's lifetime.
    virtual void watchVolumes(QObject* context, std::function<void()> onChange) = 0;

    // --- sampler queue, in the order a tick calls them
    virtual CPUSample sampleCPU() = 0;
    virtual MemorySnapshot sampleMemory() = 0;
    virtual std::optional<GPUSnapshot> sampleGPU() = 0;
    virtual NetworkSnapshot sampleNetwork() = 0;
    virtual DiskSnapshot sampleDisk() = 0;
    virtual ProcessSnapshot sampleProcesses(int top) = 0;
    virtual ThermalState thermalState() = 0;
    virtual void discoverPlugins() = 0;
    virtual std::optional<TempReading> sampleTemperatures() = 0;
    virtual TempPluginStatus pluginStatus() = 0;

    // --- sampler queue, outside the tick
    virtual std::vector<VolumeInfo> externalVolumes() = 0;
    virtual std::optional<QString> friendlyModelName() = 0;
    // Gives back what the process census keeps between ticks; the next tick
    // starts it afresh.
    virtual void forgetProcesses() {}

    // --- main thread
    // Kills the temperature helper the plugin host started, if it still runs.
    virtual void killTemperatureHelper() = 0;
    // Tells the temperature views the plugin's status (they publish changes only).
    virtual void publishPluginStatus(const TempPluginStatus& status) = 0;

    // The program's set over the real samplers and services.
    static std::unique_ptr<MonitorSources> system();
};

// The drive operations of the eject flows. Completions run on the main thread.
class EjectBackend {
public:
    virtual ~EjectBackend() = default;
    virtual std::optional<EjectPlan> plan(const QUrl& volumeUrl) = 0;
    virtual void eject(const EjectPlan& plan, const QString& displayName,
                       std::function<void(std::optional<EjectFailure>)> completion) = 0;
    // Looks up the processes that keep the mounts busy off the main thread
    // (it may take seconds) and hands them back on the main thread.
    virtual void findBlockers(const QStringList& mountPoints, double timeoutSeconds,
                              std::function<void(std::vector<BlockerFinder::Blocker>)> completion) = 0;

    // The program's backend: the shared disk ejector and lsof.
    static std::unique_ptr<EjectBackend> system();
};
