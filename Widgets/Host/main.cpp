// The widget host: loads the widget plug-in shipped with it, shows the
// placed widgets on the desktop and serves the main program's requests on
// the session bus. A second launch asks the running host to show its
// gallery and leaves.
#include "AppIdentity.h"
#include "Appearance.h"
#include "HostIdle.h"
#include "Paths.h"
#include "PlacementList.h"
#include "ProcessMemory.h"
#include "ProgramOptions.h"
#include "StartupNotification.h"
#include "UnixSignals.h"
#include "WidgetBundleInterface.h"
#include "WidgetCenter.h"
#include "WidgetHost.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>

namespace {

// The main program next to the host: the release program, or the test copy
// for the test copy's host.
QString mainProgram()
{
    return QCoreApplication::applicationDirPath() +
           (AppIdentity::isTestCopy() ? QStringLiteral("/Velmaris-testcopy") : QStringLiteral("/Velmaris"));
}

// Start-up (the plug-in, the first timelines, the first paints) is over by
// then.
constexpr int kSettleMs = 10'000;
// After a widget was given a new entry: its repaint, and those of the others
// given one in the same refresh, are done by then.
constexpr int kAfterRepaintMs = 2'000;
// At the latest, whatever else (the gallery, a move) touched.
constexpr int kGiveBackMs = 60'000;

void say(const QString& line) { std::fprintf(stderr, "VelmarisWidgetHost: %s\n", qPrintable(line)); }

} // namespace

int main(int argc, char** argv)
{
    ProcessMemory::startWithLeanAllocators(argv);
    // --help, --version and a mistyped option end here, before a display or
    // a running host is touched.
    ProgramOptions::Program program;
    program.name = QStringLiteral("VelmarisWidgetHost");
    program.version = QStringLiteral(VELMARIS_VERSION);
    program.summary = QStringLiteral("Shows Velmaris's widgets on the desktop. Started when it runs already,\n"
                                     "it brings the running host's gallery forward.");
    const ProgramOptions options = ProgramOptions::parse(program, argc, argv);
    if (options.outcome == ProgramOptions::Outcome::exitNow)
        return options.printAndStatus();
    const QByteArray launchId = StartupNotification::launchId();
    // Before any thread starts. The host allocates on its main thread alone
    // (the bus and X event threads only pass messages on): one arena.
    ProcessMemory::limitArenas(1);

    // Desktop widgets are X11 windows: xcb unless the caller chose otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    // Saving the widget list over the file-size limit fails with EFBIG and
    // keeps the old list, instead of killing the host.
    UnixSignals::ignoreFileSizeLimit();
    QApplication app(argc, argv);
    // The raster engine splits strokes and large fills across Qt's global
    // pool, a thread for each processor; the host paints a few small
    // pictures a minute, and each pool thread would leave its stack pages
    // behind when it ends. One pool thread does.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QApplication::setApplicationName(QStringLiteral("VelmarisWidgetHost"));
    QApplication::setApplicationVersion(QStringLiteral(VELMARIS_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("org.velmaris.VelmarisWidgets"));
    QApplication::setQuitOnLastWindowClosed(false);

    registerWidgetConfigurationType();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = WidgetHostBus::serviceName();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(service)) {
        QDBusMessage m = QDBusMessage::createMethodCall(service, QLatin1String(WidgetHostBus::kPath),
                                                        QLatin1String(WidgetHostBus::kInterface),
                                                        QStringLiteral("ShowGallery"));
        m.setAutoStartService(false);
        bus.call(m, QDBus::Block, WidgetHostBus::kTimeoutMs);
        // The running host's gallery shows; no window of this launch does.
        StartupNotification::finish(launchId);
        return 0;
    }

    const QString path = Paths::shippedFile(QStringLiteral("VelmarisWidgets.so"));
    QPluginLoader loader(path);
    const QString iid = loader.metaData().value(QStringLiteral("IID")).toString();
    if (iid != QLatin1String(VelmarisWidgetBundle_iid)) {
        say(iid.isEmpty() ? QStringLiteral("no widget plug-in at %1 (%2)").arg(path, loader.errorString())
                          : QStringLiteral("the widget plug-in at %1 speaks %2; this host speaks %3")
                                .arg(path, iid, QLatin1String(VelmarisWidgetBundle_iid)));
        StartupNotification::finish(launchId);
        return 1;
    }
    auto* bundle = qobject_cast<WidgetBundleInterface*>(loader.instance());
    if (!bundle) {
        say(QStringLiteral("cannot load the widget plug-in at %1: %2").arg(path, loader.errorString()));
        StartupNotification::finish(launchId);
        return 1;
    }
    const std::vector<WidgetKindInfo> kinds = bundle->widgets(Paths::appGroupContainer());

    Appearance::shared().apply(std::nullopt); // follow the desktop's colour scheme
    PlacementList list(PlacementList::standardFile(), PlacementList::standardAutostartFile(),
                       QCoreApplication::applicationFilePath(), [&kinds](const QString& kind, const QString& family) {
                           const auto f = widgetFamilyFromRaw(family);
                           for (const WidgetKindInfo& k : kinds)
                               if (k.kind == kind && f && std::count(k.families.begin(), k.families.end(), *f))
                                   return true;
                           return false;
                       });
    WidgetHost host(kinds, list, mainProgram());
    WidgetHostService serviceObject(host);
    if (!bus.isConnected() || !bus.registerObject(QLatin1String(WidgetHostBus::kPath), &serviceObject,
                                                  QDBusConnection::ExportAllSlots) ||
        !bus.registerService(service))
        say(QStringLiteral("cannot offer %1 on the session bus; the program cannot reach its widgets").arg(service));

    if (!list.load())
        say(QStringLiteral("the widget list %1 could not be read; it was moved aside").arg(list.standardFile()));
    host.start();
    // Started on its own without widgets (not at login): offer them.
    if (list.placements().empty())
        host.showGallery();
    // The host spends its life waiting for the next entry of a timeline:
    // once start-up is done, shortly after the widgets repainted with new
    // entries, and at least once a minute, it gives back its font engines,
    // its free heap and the code pages that start-up, the gallery or a
    // repaint touched. What a repaint needs comes back on first use.
    QTimer giveBack;
    giveBack.setSingleShot(true);
    giveBack.setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(&giveBack, &QTimer::timeout, [&giveBack] {
        HostIdle::giveBack();
        giveBack.start(kGiveBackMs);
    });
    bool settled = false;
    QTimer::singleShot(kSettleMs, &giveBack, [&giveBack, &settled] {
        settled = true;
        giveBack.start(0);
    });
    QObject::connect(&host, &WidgetHost::entryShown, &giveBack, [&giveBack, &settled] {
        if (settled)
            giveBack.start(kAfterRepaintMs);
    });
    return app.exec();
}
