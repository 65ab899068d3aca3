// The program's entry: one application object, one settings object, the
// live monitor, the delegate's launch and termination steps, the windows by
// identifier and the hand-over from a second launch.
#include "AboutPanel.h"
#include "AlertEngine.h"
#include "AppCommands.h"
#include "AlertKind.h"
#include "AlertNav.h"
#include "AlertNotifier.h"
#include "AlertsSettingsSection.h"
#include "AppDelegate.h"
#include "AppIdentity.h"
#include "AppSettings.h"
#include "CompactDashboardView.h"
#include "Appearance.h"
#include "Defaults.h"
#include "DriveToolkitView.h"
#include "DispatchQueue.h"
#include "HelpView.h"
#include "HistoryRecorder.h"
#include "HistoryWindowView.h"
#include "IdleMemory.h"
#include "LogWriter.h"
#include "MenuBarNumbers.h"
#include "MenuBarNumbersSettings.h"
#include "MenuBarView.h"
#include "PluginState.h"
#include "QuitFlow.h"

#include "ProcessControlRows.h"
#include "ProcessMemory.h"
#include "ProgramOptions.h"
#include "RootView.h"
#include "SettingsView.h"
#include "SingleInstance.h"
#include "SpeedTester.h"
#include "StartupNotification.h"
#include "SystemMonitor.h"
#include "Theme.h"
#include "ThemeArt.h"
#include "ToolkitModel.h"
#include "TrayItem.h"
#include "UnixSignals.h"
#include "WidgetLink.h"
#include "WidgetSnapshotWriter.h"
#include "WindowLifecycle.h"
#include "WindowRouter.h"
#include "WindowTheme.h"
#include "X11Windows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox> // before the dialogs header, which needs it complete
#include "AlertDialogs.h"
#include "WindowId.h"

#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

ProgramOptions::Program programDescription()
{
    ProgramOptions::Program p;
    p.name = QString::fromLatin1(AppIdentity::kAppName);
    p.version = QStringLiteral(VELMARIS_VERSION);
    p.summary = QStringLiteral("A system monitor: processor, memory, disks, network and more.");
    p.argumentsUsage = QStringLiteral("[LINK]...");
    p.epilogue = QStringLiteral("A link such as velmaris://open?panel=memory opens the dashboard at that panel.\n"
                                "When Velmaris is running already, the links are handed to it and it comes forward.");
    return p;
}

void connectSettingsHooks()
{
    AppSettingsHooks& h = AppSettings::hooks();
    h.historySetEnabled = [](bool on) { HistoryRecorder::shared().setEnabled(on); };
    h.applyDockIcon = [](ThemeID id) { ThemeArt::applyDockIcon(id); };
    h.forcedScheme = [](ThemeID id) { return themeScalars(id).forcedScheme; };
    h.setAppearance = [](std::optional<ColorScheme> s) { Appearance::shared().apply(s); };
    h.widgetThemeChanged = [] { WidgetSnapshotWriter::shared().themeChanged(); };
    // "showMenuBarIcon" decides whether the tray item is exported at all.
    h.menuBarReconfigure = [] {
        TrayItem::shared().reconfigure();
        MenuBarNumbers::shared().reconfigure();
    };
}

void connectMonitorHooks()
{
    SystemMonitorHooks& h = SystemMonitor::hooks();
    h.dashboardWindowOpened = [] { WindowLifecycle::dashboardWindowOpened(); };
    h.dashboardWindowClosed = [] { WindowLifecycle::dashboardWindowClosed(); };
}

AppDelegateHooks delegateHooks()
{
    AppDelegateHooks h;
    // The notifier is made before launch finishes so that clicks reach it.
    h.installNotificationDelegate = [] { AlertNotifier::shared(); };
    h.alertEngineReconfigure = [] { AlertEngine::shared().reconfigure(); };
    h.anyAlertOn = [] {
        for (AlertKind k : AlertKinds::allCases)
            if (isOn(k))
                return true;
        return false;
    };
    h.requestNotificationPermission = [](const QString& reason) { AlertNotifier::shared().requestPermission(reason); };
    h.applyWindowIcon = [](ThemeID id) { ThemeArt::applyDockIcon(id); };
    h.historySetEnabled = [](bool on) { HistoryRecorder::shared().setEnabled(on); };
    h.historySynthesize = [] { HistoryRecorder::shared().synthesizeTestData(); };
    h.menuBarReconfigure = [] { MenuBarNumbers::shared().reconfigure(); };
    h.startWidgetWriter = [] { WidgetSnapshotWriter::shared().start(); };
    h.openLink = [](const QString& url) { WidgetLink::handle(url); };
    // The monitor's stop also ends the temperature helper it started.
    h.stopPluginHelper = [] { SystemMonitor::shared().stop(); };
    h.flushHistory = [] { HistoryRecorder::shared().flushNow(); };
    h.drainLogs = [] { LogFile::drainAll(); };
    h.trayShowsIcon = [] { return TrayItem::shared().iconShown(); };
    h.sweepSpeedTestLeftovers = [] { SpeedTester::sweepLeftovers(); };
    // A running test stops at its next chunk; its file goes now.
    h.cancelSpeedTest = [] {
        if (ToolkitModel* m = ToolkitModel::sharedIfCreated()) {
            m->tester.cancel();
            m->tester.removeActiveFile();
        }
    };
    return h;
}

// Whether any of the program's windows is on screen (the tray icon's own
// window and pop-ups do not count).
bool anyWindowShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && !(w->windowFlags() & Qt::BypassWindowManagerHint) &&
            (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    ProcessMemory::startWithLeanAllocators(argv);
    // Before any thread starts.
    ProcessMemory::limitArenas();
    // --help, --version and a mistyped option end here, before a display or
    // a running copy is touched.
    const ProgramOptions options = ProgramOptions::parse(programDescription(), argc, argv);
    if (options.outcome == ProgramOptions::Outcome::exitNow)
        return options.printAndStatus();
    const QByteArray launchId = StartupNotification::launchId();

    // A write over the file-size limit (ulimit -f) fails with EFBIG, which
    // every writer handles by keeping its old file, instead of killing the
    // program with no flush.
    UnixSignals::ignoreFileSizeLimit();
    // Without a session bus address, libdbus would start a bus of its own
    // (dbus-launch) that outlives the program: the standard per-user bus
    // is used where it exists, else none.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray bus = runtime + "/bus";
        if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(bus)).isReadable())
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus);
        else
            // libdbus treats an empty address as none and starts a bus; an
            // address of no known transport just fails.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    // Read before the platform plug-in takes it out of the environment.
    SingleInstance::launchToken();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(AppIdentity::kAppName));
    QApplication::setApplicationVersion(QStringLiteral(VELMARIS_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.velmaris.Velmaris"));

    // A second launch hands its links to the running program and leaves.
    SingleInstance instance(SingleInstance::defaultSocketPath());
    const QStringList& links = options.arguments;
    switch (instance.claim(links)) {
    case SingleInstance::Role::handedOver:
        // No window of this launch shows: its launch feedback ends here.
        StartupNotification::finish(launchId);
        return 0;
    case SingleInstance::Role::refused:
        StartupNotification::finish(launchId);
        std::fprintf(stderr, "%s\n", SingleInstance::refusedText().toLocal8Bit().constData());
        return 1;
    case SingleInstance::Role::primary:
    case SingleInstance::Role::failed:
        break;
    }
    // A hang-up (a closed terminal, the session's end) and Ctrl+\\ end the
    // program as a stop request does: the quit steps run, the history is
    // written, the helpers stop, the lock and the socket go. One that comes
    // during the rest of start-up is acted on once the event loop runs.
    UnixSignals unixSignals({SIGTERM, SIGINT, SIGHUP, SIGQUIT}, [](int) { QCoreApplication::quit(); });

    // The order of start-up: the monitor exists before anything else is
    // built; the delegate's first step runs before the settings object and
    // the windows are made, its second once they can be.
    Defaults& defaults = Defaults::standard();
    connectSettingsHooks();
    connectMonitorHooks();
    SystemMonitor& monitor = SystemMonitor::shared();
    AlertDialogs::install();

    WindowLifecycle::Hooks& wl = WindowLifecycle::hooks();
    wl.trayAvailable = [] { return TrayItem::shared().iconShown(); };
    wl.activate = [] { WindowRouter::shared().open(WindowId::kMain); };
    wl.currentIconTheme = [] { return ThemeArt::current(); };
    wl.applyIcon = [](ThemeID id) { ThemeArt::applyDockIcon(id); };
    AlertNav::hooks().activateApplication = [] {
        if (QWidget* w = WindowRouter::shared().window(WindowId::kMain))
            bringForward(w);
    };

    AppDelegate delegate(defaults, delegateHooks());
    delegate.applicationWillFinishLaunching();

    AppSettings& settings = AppSettings::shared();
    // The windows are built in the stored theme's colour scheme.
    settings.applyAppearance();
    // Settings, help and the toolkit wear the dashboard's theme.
    WindowTheme::shared().setThemeID(settings.themeID());
    QObject::connect(&settings, &AppSettings::themeIDChanged, &WindowTheme::shared(),
                     [&settings] { WindowTheme::shared().setThemeID(settings.themeID()); });

    WindowRouter& router = WindowRouter::shared();
    // The dashboard's compact layout, when the program has one; the popover
    // offers the switch only then.
    std::function<QWidget*(QWidget*)> makeCompact;
    // The menu commands; every window the router opens gets their keys.
    AppCommands commands(settings, router);
    router.registerWindow(WindowId::kHelp, [] { return new HelpView; });
    router.registerWindow(WindowId::kSettings, [&] {
        SettingsEnv env;
        env.settings = &settings;
        env.plugins = &PluginState::shared();
        env.mainQueue = &DispatchQueue::main();
        env.openWindow = [&router](const QString& id) { router.open(id); };
        env.historyDiskUsage = [](std::function<void(std::int64_t)> done) {
            HistoryRecorder::shared().diskUsage(std::move(done));
        };
        env.clearHistory = [](std::function<void()> done) {
            HistoryRecorder::shared().clear([done = std::move(done)] {
                if (done)
                    done();
                DispatchQueue::main().async([] { HistoryNav::shared().announceCleared(); });
            });
        };
        env.makeTrayNumbers = [&defaults](QWidget* parent) { return new MenuBarNumbersSettings(defaults, {}, parent); };
        env.makeAlerts = [](QWidget* parent) { return new AlertsSettingsSection(parent); };
        env.trayShowsIcon = [] { return TrayItem::shared().iconShown(); };
        env.watchTray = [](QObject* context, std::function<void()> changed) {
            QObject::connect(&TrayItem::shared(), &TrayItem::iconShownChanged, context, std::move(changed));
        };
        return new SettingsView(std::move(env));
    });
    auto historyLoad = [](HistoryRange r, std::function<void(std::vector<HSample>)> done) {
        HistoryRecorder::shared().load(r, std::move(done));
    };
    auto historyStatus = [] { return HistoryRecorder::shared().status(); };
    router.registerWindow(WindowId::kHistory, [&] {
        HistoryViewEnv env;
        env.settings = &settings;
        env.load = historyLoad;
        env.status = historyStatus;
        env.mainQueue = &DispatchQueue::main();
        env.openWindow = [&router](const QString& id) { router.open(id); };
        return new HistoryWindowView(std::move(env));
    });
    // The drive toolkit, registered before the dashboard is built so that
    // its storage tiles offer the "Drive Toolkit…" button.
    router.registerWindow(WindowId::kToolkit, [] {
        auto* w = new DriveToolkitView(ToolkitModel::shared());
        w->resize(900, 700);
        return w;
    });
    commands.add(AppCommands::Menu::window, QStringLiteral("&Drive Toolkit…"),
                 {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)}, [&router] { router.open(WindowId::kToolkit); });
    // What the dashboard and its compact layout work with.
    auto dashboardEnv = [&] {
        DashboardEnv env;
        env.settings = &settings;
        env.monitor = &monitor;
        env.plugins = &PluginState::shared();
        env.mainQueue = &DispatchQueue::main();
        env.processControl = &ProcessControlRows::shared();
        env.openWindow = [&router](const QString& id) { router.open(id); };
        env.canOpen = [&router](const QString& id) { return router.knows(id); };
        env.defaults = &defaults;
        env.historyLoad = historyLoad;
        env.historyStatus = historyStatus;
        env.openSettings = [&router] { router.open(WindowId::kSettings); };
        return env;
    };
    makeCompact = [dashboardEnv](QWidget* parent) { return new CompactDashboardView(dashboardEnv(), parent); };
    router.registerWindow(WindowId::kMain, [&] {
        DashboardEnv env = dashboardEnv();
        RootViewHooks hooks;
        hooks.makeCompact = makeCompact;
        hooks.commands = &commands;
        hooks.focusHistory = [](const std::optional<QString>& range, const QString& metric) {
            HistoryNav::shared().focus(range, metric);
        };
        hooks.monitorSelfTest = [&monitor] { monitor.ejects().runSelfTestIfRequested(); };
        hooks.toolkitTestHooks = [] { return ToolkitModel::shared().applyTestHooks(); };
        hooks.processSelfTest = [] { QuitFlow::runSelfTestIfRequested(); };
        hooks.installNavigation = [](std::function<void(const QString&)> open, AppSettings* s) {
            AlertNav::shared().openWindow = std::move(open);
            AlertNav::shared().settings = s;
        };
        hooks.watchReveals = [](QObject* context, std::function<void(std::optional<Panel>)> reveal) {
            QObject::connect(&AlertNav::shared(), &AlertNav::tokenChanged, context,
                             [reveal] { reveal(AlertNav::shared().target()); });
        };
        return new RootView(std::move(env), router, defaults, std::move(hooks));
    });

    // An open dashboard keeps no more than its ticks use; a closed one leaves
    // nothing of itself resident.
    QObject::connect(&router, &WindowRouter::windowOpened, &app, [&router](const QString& id, QWidget* w) {
        if (id != WindowId::kMain)
            return;
        IdleMemory::dashboardOpened(w);
        QObject::connect(w, &QObject::destroyed, &router, [&router] {
            IdleMemory::Hooks h;
            h.dashboardOpen = [&router] { return router.window(WindowId::kMain) != nullptr; };
            h.trayOnly = [] { return WindowLifecycle::policy() == WindowLifecycle::Policy::accessory; };
            IdleMemory::dashboardClosed(std::move(h));
        });
    });

    // The tray icon and its popover. A host that goes away while the
    // program lives in the tray alone brings the dashboard back, so the
    // program never runs with neither a window nor an icon.
    MenuBarNumbers& numbers = MenuBarNumbers::shared();
    TrayItem& tray = TrayItem::shared();
    numbers.setHostPresent([&tray] { return tray.iconShown(); });
    QPointer<MenuBarView> popover;
    auto popoverView = [&]() -> MenuBarView* {
        if (!popover) {
            MenuBarEnv env;
            env.settings = &settings;
            env.monitor = &monitor;
            env.router = &router;
            env.compactAvailable = [&makeCompact] { return bool(makeCompact); };
            popover = new MenuBarView(std::move(env));
            popover->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        return popover;
    };
    tray.setActivate([popoverView](std::optional<QRect> anchor) { popoverView()->popup(anchor); });
    tray.setMenu([popoverView] { return popoverView()->menuEntries(); });
    // An icon that no tray shows any more, while no window is open, brings
    // the dashboard back; a panel being replaced gets a moment to take the
    // icon in first.
    QTimer lostIcon;
    lostIcon.setSingleShot(true);
    lostIcon.setInterval(2000);
    QObject::connect(&lostIcon, &QTimer::timeout, &app, [&tray, &router] {
        if (tray.iconShown())
            return;
        WindowLifecycle::trayHostChanged(false);
        if (!anyWindowShown())
            router.open(WindowId::kMain);
    });
    QObject::connect(&tray, &TrayItem::iconShownChanged, &app, [&numbers, &lostIcon](bool shown) {
        numbers.reconfigure();
        if (shown)
            lostIcon.stop();
        else
            lostIcon.start();
    });
    // While the program lives in the tray with "Hide the taskbar icon" on,
    // its other windows leave the taskbar and the pager; they come back
    // with the dashboard.
    auto applyTaskbar = [](QWidget* w, const QString& id) {
        if (id == WindowId::kMain || !w->windowHandle())
            return;
        X11Windows::setSkipTaskbar(w->windowHandle(), WindowLifecycle::policy() == WindowLifecycle::Policy::accessory);
    };
    wl.policyChanged = [&router, applyTaskbar](WindowLifecycle::Policy) {
        for (const QString& id : router.openIdentifiers())
            if (QWidget* w = router.window(id))
                applyTaskbar(w, id);
        if (QDialog* about = AboutPanel::current())
            applyTaskbar(about, QStringLiteral("about"));
    };
    QObject::connect(&router, &WindowRouter::windowOpened, &app,
                     [applyTaskbar](const QString& id, QWidget* w) { applyTaskbar(w, id); });
    tray.reconfigure();

    // Closing the last window quits unless the user keeps the program
    // running; the choice is read when that happens.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&delegate] {
        if (delegate.shouldTerminateAfterLastWindowClosed())
            QCoreApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&delegate] { delegate.applicationWillTerminate(); });

    // A second launch with links hands them to the delegate, which decides
    // what to show; one without brings the dashboard forward.
    QObject::connect(&instance, &SingleInstance::activated, &app, [&](const QStringList& urls) {
        if (urls.isEmpty())
            router.open(WindowId::kMain);
        else
            delegate.open(urls);
    });
    // The launch's token lets the window manager raise the window that the
    // hand-over brought forward despite focus-stealing prevention.
    QObject::connect(&instance, &SingleInstance::tokenReceived, &app, [&router](const QByteArray& token) {
        QWidget* w = router.window(WindowId::kMain);
        for (QWidget* t : QApplication::topLevelWidgets())
            if ((!w || !w->isVisible()) && t->isVisible() && t->windowType() == Qt::Window &&
                !(t->windowFlags() & Qt::BypassWindowManagerHint))
                w = t;
        if (!w || !w->isVisible() || !w->windowHandle())
            return;
        if (X11Windows::available())
            X11Windows::setStartupId(w->windowHandle(), token);
        else
            qputenv("XDG_ACTIVATION_TOKEN", token);
        w->windowHandle()->requestActivate();
    });

    delegate.applicationDidFinishLaunching();
    router.open(WindowId::kMain);
    delegate.open(links);
    return app.exec();
}
