/*
 * Puts a DashboardView on a SystemMonitor whose readings, clock and queues the test controls. The
 * test writes into src->next, calls tick() so that the monitor samples and publishes, and then
 * inspects the widget from view(). The sampler queue and the main queue are one FakeScheduler, so
 * a single run in tick() serves both. Sources without a script report nothing, and ejecting is
 * stubbed out.
 */
#pragma once
#include "AppSettings.h"
#include "DashboardView.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "MonitorSources.h"
#include "PluginState.h"
#include "SystemMonitor.h"
#include "TestEnv.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

// Readings the test writes; the monitor's tick reads them.
struct ScriptedSources final : MonitorSources {
    LiveData next;
    StaticInfo info;
    StaticInfo loadStaticInfo() override { return info; }
    void watchVolumes(QObject*, std::function<void()>) override {}
    // Counts sampleCPU calls only, so a test can tell how many samples were taken.
    int ticks = 0;
    CPUSample sampleCPU() override
    {
        ++ticks;
        return {next.cpu, next.cores};
    }
    MemorySnapshot sampleMemory() override { return next.memory; }
    std::optional<GPUSnapshot> sampleGPU() override { return next.gpu; }
    NetworkSnapshot sampleNetwork() override { return next.network; }
    DiskSnapshot sampleDisk() override { return next.disk; }
    // The argument is ignored: the scripted snapshot comes back whole.
    ProcessSnapshot sampleProcesses(int) override { return next.processes; }
    ThermalState thermalState() override { return next.thermal; }
    void discoverPlugins() override {}
    std::optional<TempReading> sampleTemperatures() override { return std::nullopt; }
    TempPluginStatus pluginStatus() override { return TempPluginStatus::notInstalled(); }
    std::vector<VolumeInfo> externalVolumes() override { return {}; }
    std::optional<QString> friendlyModelName() override { return std::nullopt; }
    void killTemperatureHelper() override {}
    void publishPluginStatus(const TempPluginStatus&) override {}
};

// Finds no plan for any URL. The callbacks run before the call returns, with no failure and no
// blockers.
struct NoEjector final : EjectBackend {
    std::optional<EjectPlan> plan(const QUrl&) override { return std::nullopt; }
    void eject(const EjectPlan&, const QString&, std::function<void(std::optional<EjectFailure>)> done) override
    {
        done(std::nullopt);
    }
    void findBlockers(const QStringList&, double, std::function<void(std::vector<BlockerFinder::Blocker>)> done) override
    {
        done({});
    }
};

// A dashboard over a monitor on a fake scheduler: tick() publishes the
// reading in `src->next`.
struct DashboardRig {
    // prepare: fills the sources before the monitor reads the static facts.
    explicit DashboardRig(const std::function<void(ScriptedSources&)>& prepare = {})
    {
        // The raw pointer is taken before ownership moves into the config. From then on src is
        // only a way to reach the sources, not their owner.
        auto s = std::make_unique<ScriptedSources>();
        src = s.get();
        // Set ahead of prepare, so that a test can still override the host name.
        src->next.network.localHostName = "studio.local";
        if (prepare)
            prepare(*src);
        SystemMonitor::Config c;
        c.samplerQueue = &sched;
        c.mainQueue = &sched;
        c.clock = &clock;
        c.defaults = &defaults;
        c.sources = std::move(s);
        c.ejector = std::make_unique<NoEjector>();
        c.watchWindows = false;
        monitor = std::make_unique<SystemMonitor>(std::move(c));
        settings = std::make_unique<AppSettings>(defaults);
    }
    DashboardEnv env()
    {
        DashboardEnv e;
        e.settings = settings.get();
        e.monitor = monitor.get();
        e.plugins = &plugins;
        e.mainQueue = &sched;
        // The flag is read when the environment is built, so a test must set windows before its
        // first view() call. Otherwise both callbacks stay empty.
        if (windows) {
            // The program's other windows exist (the tiles' buttons to them show).
            e.canOpen = [](const QString&) { return true; };
            e.openWindow = [this](const QString& id) { opened << id; };
        }
        return e;
    }
    // Builds the dashboard on the first call and returns the same one afterwards; later changes to
    // windows don't reach it.
    DashboardView& view()
    {
        if (!dashboard) {
            dashboard = std::make_unique<DashboardView>(env());
            dashboard->resize(1500, 900);
            dashboard->show();
            QCoreApplication::processEvents(); // the tiles are made on the next turn
        }
        return *dashboard;
    }
    // Runs what the monitor queued, then lets Qt deliver posted events, so that the widgets have
    // caught up before the test looks at them.
    void tick()
    {
        monitor->start(1, false);
        sched.runPending();
        QCoreApplication::processEvents();
    }

    bool windows = false;
    QStringList opened;
    // Declaration order matters from here on: defaults needs the path of home, and sched needs
    // clock. Destruction runs backwards, so the dashboard goes before the settings and monitor it
    // points to, and those go before the clock, queue and defaults.
    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler sched{clock};
    Defaults defaults{home.path() + "/defaults.json"};
    PluginState plugins;
    ScriptedSources* src = nullptr;
    std::unique_ptr<SystemMonitor> monitor;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<DashboardView> dashboard;
};
