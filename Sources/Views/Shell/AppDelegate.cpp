/*
 * Turns launch, link and termination events into calls on the supplied hooks, with the defaults
 * store deciding which optional ones run. Launch goes through reconfigureSampling(), which can be
 * run again by itself. State kept here is just the termination flag; the permission flag lives in
 * the store.
 */
#include "AppDelegate.h"

#include "AppSettings.h"
#include "Defaults.h"

namespace {
template <typename F, typename... A>
void call(const F& f, A&&... a)
{
    if (f)
        f(std::forward<A>(a)...);
}
} // namespace

AppDelegate::AppDelegate(Defaults& defaults, AppDelegateHooks hooks) : d_(defaults), hooks_(std::move(hooks)) {}

void AppDelegate::applicationWillFinishLaunching()
{
    call(hooks_.installNotificationDelegate);
}

void AppDelegate::applicationDidFinishLaunching()
{
    reconfigureSampling();
    if (d_.boolConverted(QStringLiteral("HistorySynthesize")).value_or(false))
        call(hooks_.historySynthesize);
    call(hooks_.sweepSpeedTestLeftovers);
    call(hooks_.applyWindowIcon, ThemeIDs::fromStored(d_.string(QStringLiteral("theme"))));
    call(hooks_.startWidgetWriter);
}

void AppDelegate::reconfigureSampling()
{
    call(hooks_.alertEngineReconfigure);
    // Needs a result, so it bypasses call(); an unset hook counts as no alert on.
    const bool anyOn = hooks_.anyAlertOn && hooks_.anyAlertOn();
    // With no alert on, the single request is not used up.
    if (anyOn && !d_.boolConverted(kPermissionAsked).value_or(false)) {
        // Asked at most once per user, whatever the answer.
        d_.setBool(kPermissionAsked, true);
        call(hooks_.requestNotificationPermission, QStringLiteral("alerts enabled"));
    }
    call(hooks_.historySetEnabled, AppSettings::storedRecordHistory(d_));
    call(hooks_.menuBarReconfigure);
}

void AppDelegate::open(const QStringList& urls)
{
    for (const QString& u : urls)
        call(hooks_.openLink, u);
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_)
        return;
    // Set before the hooks, so a hook that leads back here returns at once.
    terminated_ = true;
    call(hooks_.stopPluginHelper);
    call(hooks_.cancelSpeedTest);
    call(hooks_.flushHistory);
    call(hooks_.drainLogs);
}

bool AppDelegate::shouldTerminateAfterLastWindowClosed() const
{
    const bool keep = d_.boolConverted(QStringLiteral("keepRunningWhenClosed")).value_or(false);
    // An unset tray hook counts as no icon, so the program quits even with keep on.
    return !(keep && hooks_.trayShowsIcon && hooks_.trayShowsIcon());
}
