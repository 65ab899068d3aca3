/*
 * Logs window and activation requests in one list, in the order they come. The constructor sets
 * the global hooks; openWindow and the settings are set only by install().
 */
#pragma once
// The navigation object on a virtual main queue with the calls it makes
// recorded: "dashboardWindowOpened", "open <id>", "activate".
#include "AlertNav.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "SystemMonitor.h"

#include <QStringList>
#include <QTemporaryDir>

struct NavHarness {
    QTemporaryDir dir;
    VirtualClock clock;
    FakeScheduler main{clock};
    Defaults defaults{dir.filePath("d.json")};
    AppSettings settings{defaults};
    AlertNav nav{main};
    QStringList calls;

    NavHarness()
    {
        SystemMonitor::hooks().dashboardWindowOpened = [this] { calls << "dashboardWindowOpened"; };
        AlertNav::hooks().activateApplication = [this] { calls << "activate"; };
    }
    // The hooks are global and capture this, so they are emptied before the members they write to
    // go away.
    ~NavHarness()
    {
        AlertNav::hooks() = {};
        SystemMonitor::hooks().dashboardWindowOpened = nullptr;
    }
    void install()
    {
        nav.openWindow = [this](const QString& id) { calls << "open " + id; };
        nav.settings = &settings;
    }
};
