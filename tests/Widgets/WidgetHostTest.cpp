// The widget host's test copy on its own X server with openbox: its widget
// windows as the window manager sees them, their placement list, and the
// whole road with the main program's test copy: the writer's snapshot and
// reload, a tap revealing a panel, bad files, removing the last widget.
#include "HostRig.h"

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace hostrig;

class WidgetHostTest : public HostRig {};

TEST_F(WidgetHostTest, PlacedWidgetsAreDesktopUtilityWindowsBelowOthersOnEveryDesktop)
{
    placements({widget("a", "Velmaris.cpu", "small", 20, 20), widget("b", "Velmaris.memory", "small", 200, 20),
                widget("c", "Velmaris.overview", "large", 400, 20),
                widget("d", "Velmaris.future", "huge", 10, 10)});
    const QStringList windows = startHost(3);
    ASSERT_EQ(windows.size(), 3) << "one window per known widget";
    const bool wmHasSticky = run("xprop", {"-root", "_NET_SUPPORTED"}).contains("_NET_WM_STATE_STICKY");
    for (const QString& w : windows) {
        EXPECT_TRUE(xprop(w, "_NET_WM_WINDOW_TYPE").endsWith("_NET_WM_WINDOW_TYPE_UTILITY")) << w.toStdString();
        EXPECT_TRUE(xprop(w, "WM_TRANSIENT_FOR").contains("not found")) << w.toStdString();
        const QString state = xprop(w, "_NET_WM_STATE");
        for (const char* s : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            EXPECT_TRUE(state.contains(s)) << state.toStdString();
        // Openbox keeps "sticky" as the all-desktops number alone and drops
        // the state atom it does not support.
        if (wmHasSticky) {
            EXPECT_TRUE(state.contains("_NET_WM_STATE_STICKY")) << state.toStdString();
        }
        EXPECT_TRUE(xprop(w, "_NET_WM_DESKTOP").endsWith("4294967295"));
        EXPECT_TRUE(xprop(w, "WM_HINTS").contains("False")) << "takes no input focus";
    }
    EXPECT_TRUE(QFile::exists(autostartFile()));
    EXPECT_EQ(callHost("GetCurrentConfigurations").arguments().size(), 1);

    // A normal window over a widget stays above it, even when the widget is
    // raised.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window normal = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 300, 0, 0, 0xffffff);
    XStoreName(d, normal, "ordinary");
    XMapWindow(d, normal);
    XFlush(d);
    const QString cpu = windowNamed("CPU");
    ASSERT_TRUE(waitFor([&] { return run("xdotool", {"search", "--onlyvisible", "--name", "^ordinary$"}).size() > 0; },
                        5000));
    run("xdotool", {"windowraise", cpu});
    auto stacking = [] { return run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}); };
    QThread::msleep(300);
    const QString order = stacking();
    const QString normalHex = "0x" + QString::number(qulonglong(normal), 16);
    const QString cpuHex = "0x" + QString::number(cpu.toULongLong(), 16);
    ASSERT_TRUE(order.contains(normalHex) && order.contains(cpuHex)) << order.toStdString();
    EXPECT_LT(order.indexOf(cpuHex), order.indexOf(normalHex)) << "bottom to top: " << order.toStdString();

    // Another desktop: the widgets stay on screen, the ordinary window goes.
    run("xdotool", {"set_desktop", "1"});
    EXPECT_TRUE(waitFor([&] { return run("xprop", {"-root", "_NET_CURRENT_DESKTOP"}).endsWith("= 1\n"); }, 5000));
    QThread::msleep(300);
    for (const QString& w : windows)
        EXPECT_TRUE(viewable(w)) << w.toStdString();
    XDestroyWindow(d, normal);
    XCloseDisplay(d);

    // The unknown entry is kept when the list is written again.
    callHost("ShowGallery");
    stop(host);
    bool keptUnknown = false;
    for (const QJsonValue& v : storedPlacements())
        keptUnknown |= v.toObject().value("kind") == "Velmaris.future";
    EXPECT_TRUE(keptUnknown);
}

TEST_F(WidgetHostTest, ADraggedWidgetIsBackThereAfterARestartAndACorruptListIsMovedAside)
{
    placements({widget("a", "Velmaris.cpu", "small", 40, 40)});
    QStringList windows = startHost(1);
    ASSERT_EQ(windows.size(), 1);
    const QPoint before = position(windows[0]);
    drag(before + QPoint(80, 80), QPoint(300, 200));
    ASSERT_TRUE(waitFor([&] { return position(windows[0]) != before; }, 5000)) << "the drag did not move the widget";
    const QPoint moved = position(windows[0]);
    // Written once the move has come to rest.
    ASSERT_TRUE(waitFor([&] { return storedPlacements().at(0).toObject().value("x").toInt() != 40; }, 5000));
    stop(host);

    windows = startHost(1);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_TRUE(waitFor([&] { return (position(windows[0]) - moved).manhattanLength() <= 2; }, 3000))
        << "moved to " << moved.x() << "," << moved.y() << "; back at " << position(windows[0]).x() << ","
        << position(windows[0]).y();
    // A second launch shows the running host's gallery and leaves.
    QProcess second;
    second.setProcessEnvironment(env());
    second.start(hostProgram(), {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return !hostWindows("^Velmaris Widgets$").isEmpty(); }, 5000)) << "no gallery";
    EXPECT_EQ(hostWindows().size(), 1) << "no second set of widgets";
    stop(host);

    // A corrupt list: moved aside, the host starts empty (showing its
    // gallery) and runs on.
    writeFile(".config/Velmaris Test/WidgetHost.json", "{\"widgets\": [ {\"id\": ");
    startHost(0);
    ASSERT_TRUE(waitFor([&] { return !hostWindows("^Velmaris Widgets$").isEmpty(); }, 10000)) << "no gallery";
    EXPECT_TRUE(hostWindows().isEmpty());
    EXPECT_FALSE(QFile::exists(listFile()));
    EXPECT_TRUE(QFile::exists(listFile() + ".bad"));
    EXPECT_FALSE(QFile::exists(autostartFile()));
    EXPECT_EQ(host.state(), QProcess::Running);
}

// Over the file-size limit (ulimit -f) the host's saves fail instead of
// ending it: a dragged widget leaves the list as it was, with no temporary
// file beside it, and the host runs on.
TEST_F(WidgetHostTest, OverTheFileSizeLimitADragLeavesTheListAsItWasAndTheHostRunsOn)
{
    // Entries of kinds this host can't show stay in the list; they make it
    // larger than the limit.
    QJsonArray list{widget("a", "Velmaris.cpu", "small", 40, 40)};
    for (int i = 0; i < 16; ++i)
        list.append(widget("kept" + QString::number(i), "Another.kind", "small", i, i));
    placements(list);
    auto stored = [&] {
        QFile f(listFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = stored();
    constexpr rlim_t kLimit = 1024;
    ASSERT_GT(rlim_t(before.size()), kLimit);
    host.setChildProcessModifier([] {
        struct rlimit r {};
        ::getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = kLimit;
        ::setrlimit(RLIMIT_FSIZE, &r);
    });
    const QStringList windows = startHost(1);
    ASSERT_EQ(windows.size(), 1);
    const QPoint at = position(windows[0]);
    drag(at + QPoint(80, 80), QPoint(300, 200));
    ASSERT_TRUE(waitFor([&] { return position(windows[0]) != at; }, 5000)) << "the drag did not move the widget";
    QThread::msleep(1000); // the move has come to rest and been saved by now

    EXPECT_FALSE(host.waitForFinished(200)) << "the host ended";
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(QDir(QFileInfo(listFile()).path()).entryList({".WidgetHost.json*"}, QDir::Files | QDir::Hidden), QStringList{})
        << "a temporary file was left";
}

TEST_F(WidgetHostTest, WithTheProgramSnapshotReloadTapBadFilesAndTheLastWidgetRemoved)
{
    placements({widget("cpu", "Velmaris.cpu", "small", 40, 40)});
    const QStringList windows = startHost(1);
    ASSERT_EQ(windows.size(), 1);
    const QString cpu = windows[0];
    QImage placeholder;
    ASSERT_TRUE(waitFor(
        [&] {
            placeholder = grab(cpu);
            return !placeholder.isNull() && placeholder.pixel(1, 1) != placeholder.pixel(85, 150);
        },
        5000));

    // The main program's test copy: its writer's first record 5 s after
    // start, then every 10 s; the reload shows it.
    settings(R"({"WidgetWriteEvery": 10, "compactMode": true, "hiddenPanels": ["processor"],
                 "keepRunningWhenClosed": true})");
    // A tray for it to live in once its dashboard is closed.
    DesktopProcess tray("trayer", trayerArguments());
    ASSERT_TRUE(tray.ok()) << "needs trayer";
    app.setProcessEnvironment(env());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program(), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // Its dashboard would cover the widget: closed, the program runs on.
    QString dashboard;
    ASSERT_TRUE(waitFor(
        [&] {
            dashboard = dashboardWindows(app.processId()).value(0);
            return !dashboard.isEmpty();
        },
        10000));
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no tray icon";
    askToClose(dashboard);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 10000));
    auto logHas = [&](const QByteArray& line) {
        QFile f(alertLog());
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(line);
    };
    ASSERT_TRUE(waitFor([&] { return logHas("widgets: reload #1 after 1 writes"); }, 20000)) << "no reload logged";
    EXPECT_TRUE(QFile::exists(container() + "/snapshot.json"));
    EXPECT_TRUE(waitFor([&] { return grab(cpu) != placeholder; }, 5000)) << "the reload did not change the widget";

    // A click on the CPU widget reveals the processor tile (in a new
    // dashboard window).
    const QPoint at = position(cpu);
    run("xdotool", {"mousemove", QString::number(at.x() + 85), QString::number(at.y() + 85)});
    run("xdotool", {"click", "1"});
    auto stored = [&] {
        QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    };
    EXPECT_TRUE(waitFor(
        [&] {
            const QJsonObject s = stored();
            return s.value("compactMode") == QJsonValue(false) && s.value("hiddenPanels").toArray().isEmpty();
        },
        10000))
        << QJsonDocument(stored()).toJson().toStdString();
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 10000));
    askToClose(dashboardWindows(app.processId()).value(0));
    waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 10000);

    // Without the program, bad files in the snapshot's place: the
    // placeholder again, and the host runs on.
    stop(app);
    const QString snap = container() + "/snapshot.json";
    QFile f(snap);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    f.close();
    writeFile(".local/share/org.velmaris.Velmaris.test.group/snapshot.json", good.left(good.size() / 2));
    callHost("ReloadAllTimelines");
    EXPECT_TRUE(waitFor([&] { return grab(cpu) == placeholder; }, 5000)) << "a truncated file did not show the placeholder";
    QFile::remove(snap);
    ASSERT_EQ(::mkfifo(QFile::encodeName(snap).constData(), 0600), 0);
    callHost("ReloadAllTimelines");
    QThread::msleep(500);
    EXPECT_EQ(host.state(), QProcess::Running);
    EXPECT_EQ(callHost("GetCurrentConfigurations").type(), QDBusMessage::ReplyMessage) << "the host stopped answering";
    EXPECT_EQ(grab(cpu), placeholder);
    QFile::remove(snap);

    // Removing the last widget (its menu's second item): the list empties,
    // the autostart entry goes, and the program learns that none is placed.
    run("xdotool", {"mousemove", QString::number(at.x() + 85), QString::number(at.y() + 85)});
    run("xdotool", {"click", "3"});
    QThread::msleep(300);
    run("xdotool", {"key", "Down", "Down", "Return"});
    ASSERT_TRUE(waitFor([&] { return hostWindows().isEmpty(); }, 5000)) << "the widget was not removed";
    // The window goes first; the list and the autostart entry follow.
    EXPECT_TRUE(waitFor([&] { return storedPlacements().isEmpty(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(autostartFile()); }, 5000));
    app.start(program(), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return logHas("widgets: placed = false"); }, 20000));
    stop(app);
}

} // namespace
