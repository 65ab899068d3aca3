/*
 * Builds a SystemMonitor for tests of its own behaviour and takes it down again. The test scripts
 * src and ej, drives sched and clock, and reads the counters, log and warnings. The hooks are
 * process-wide and capture this rig, so only one rig may be alive at a time.
 */
#pragma once
#include "Defaults.h"
#include "FakeScheduler.h"
#include "FakeSources.h"
#include "RecordingPresenter.h"
#include "SystemMonitor.h"
#include "TestEnv.h"

#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

// A monitor over fake samplers and a fake ejector, both queues on one fake
// scheduler driven by a virtual clock (wall time starts on a whole ten
// seconds), and the shell's hooks and the dialogs recorded.
struct MonitorRig {
    explicit MonitorRig(bool watchWindows = false, int externalIPTimeoutMs = 10'000)
        : defaults(home.path() + "/defaults.json")
    {
        SystemMonitor::Config c;
        c.samplerQueue = &sched;
        c.mainQueue = &sched;
        c.clock = &clock;
        c.defaults = &defaults;
        c.sources = std::make_unique<FakeSources>(src);
        c.ejector = std::make_unique<FakeEjector>(ej);
        c.ejectLog = [this](const QString& line) { log << line; };
        c.externalIPTimeoutMs = externalIPTimeoutMs;
        c.addressHelper = QStringLiteral(VELMARIS_BINARY_DIR "/velmaris-address-lookup");
        c.watchWindows = watchWindows;
        auto& h = SystemMonitor::hooks();
        // Installed before the monitor is made, so that its construction already runs with the
        // rig's hooks in place.
        h.dashboardWindowOpened = [this] { ++opened; };
        h.dashboardWindowClosed = [this] { ++closed; };
        monitor = std::make_unique<SystemMonitor>(std::move(c));
    }
    ~MonitorRig()
    {
        // The monitor goes first, while the hooks still reach live counters. Then the hooks are
        // cleared, as they would otherwise point into a destroyed rig.
        monitor.reset();
        SystemMonitor::hooks() = {};
    }
    SystemMonitor& m() { return *monitor; }

    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler sched{clock};
    // Initialised from home.path() in the constructor, so it must stay declared after home.
    Defaults defaults;
    FakeSources::State src;
    FakeEjector::State ej;
    QStringList log;
    RecordingPresenter presenter;
    std::vector<AlertRequest>& warnings = presenter.shown;
    int opened = 0;
    int closed = 0;
    std::unique_ptr<SystemMonitor> monitor;
};

// Without a physical disk the volume has no eject plan. With "sdb" and no wholes the plan covers
// just {"sdb"}; a given list is used as it is.
inline VolumeInfo volume(const QString& name, const QString& mount, std::optional<QString> physical,
                         QStringList wholes = {})
{
    VolumeInfo v;
    v.name = name;
    v.url = QUrl::fromLocalFile(mount);
    if (physical) {
        if (wholes.isEmpty())
            wholes = {*physical};
        v.ejectPlan = EjectPlan{wholes, *physical};
    }
    return v;
}
