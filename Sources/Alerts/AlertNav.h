#pragma once
#include "Panel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class AppSettings;
class Scheduler;

// Calls into the application shell that navigation needs besides the
// taskbar policy (SystemMonitorHooks::dashboardWindowOpened, shared with the
// live model). The shell connects them at start-up; until then each does
// nothing.
struct AlertNavHooks {
    // Bring the program to the front.
    std::function<void()> activateApplication;
};

// Carries a request to show one dashboard panel (a notification click, a
// widget link) to the dashboard: full layout, panel visible, the window in
// front, then `target` and, 0.35 s later, a bump of `token` that the
// dashboard watches to scroll to and ring the tile. Main thread only.
class AlertNav : public QObject {
    Q_OBJECT
public:
    // mainQueue runs the delayed token step.
    explicit AlertNav(Scheduler& mainQueue, QObject* parent = nullptr);
    static AlertNav& shared();
    static AlertNavHooks& hooks();

    // The delay between setting the target and bumping the token.
    static constexpr int kTokenDelayMs = 350;

    std::optional<Panel> target() const { return target_; }
    int token() const { return token_; }

    // Installed by the dashboard's root view and the tray popover when they
    // are shown; the latest installation wins. openWindow opens (or brings
    // forward) the window with the given identifier; it is called long after
    // the installer's window may have closed, so it captures the window
    // router, never a window.
    std::function<void(const QString&)> openWindow;
    QPointer<AppSettings> settings;

    void reveal(Panel panel);
    // For a notification without a panel: the taskbar policy, the dashboard
    // window ("main") and activation, without touching the settings.
    void showDashboard();

Q_SIGNALS:
    void targetChanged();
    void tokenChanged();

private:
    Scheduler& main_;
    std::optional<Panel> target_;
    int token_ = 0;
};
