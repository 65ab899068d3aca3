#pragma once
#include "ThemeID.h"

#include <QString>
#include <QStringList>

#include <functional>

class Defaults;

// The calls the delegate makes into the other parts of the program. The
// program's entry connects those that exist; an unset hook is skipped.
struct AppDelegateHooks {
    // Before launch finishes: notification clicks reach the alert notifier.
    std::function<void()> installNotificationDelegate;
    // reconfigureSampling()
    std::function<void()> alertEngineReconfigure;
    std::function<bool()> anyAlertOn;
    std::function<void(const QString& reason)> requestNotificationPermission;
    std::function<void(bool)> historySetEnabled;
    std::function<void()> menuBarReconfigure;
    // After launch.
    std::function<void()> historySynthesize;
    std::function<void()> sweepSpeedTestLeftovers;
    std::function<void(ThemeID)> applyWindowIcon;
    std::function<void()> startWidgetWriter;
    // A link handed to the program (command line or a second launch).
    std::function<void(const QString& url)> openLink;
    // Termination, in this order.
    std::function<void()> stopPluginHelper;
    std::function<void()> cancelSpeedTest;
    std::function<void()> flushHistory;
    std::function<void()> drainLogs;
    // Whether a tray shows the program's icon now: life with no window is
    // allowed only then.
    std::function<bool()> trayShowsIcon;
};

// Starts the program's background work when launch finishes, routes links
// and tidies up at termination. Reads its keys straight from the defaults
// store, where a missing key means the default. Main thread only.
class AppDelegate {
public:
    explicit AppDelegate(Defaults& defaults, AppDelegateHooks hooks);

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Alert engine, the one-time notification permission request, history
    // recorder and tray numbers, from the stored settings.
    void reconfigureSampling();
    void open(const QStringList& urls);
    // Runs once; later calls do nothing.
    void applicationWillTerminate();
    // True unless "keepRunningWhenClosed" is on and a tray shows the icon:
    // the program never lives on with no window and no icon.
    bool shouldTerminateAfterLastWindowClosed() const;

    const AppDelegateHooks& hooks() const { return hooks_; }

    static inline const QString kPermissionAsked = QStringLiteral("alert.permissionAsked");

private:
    Defaults& d_;
    AppDelegateHooks hooks_;
    bool terminated_ = false;
};
