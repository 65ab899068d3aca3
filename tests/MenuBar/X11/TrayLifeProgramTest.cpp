// The built program (its test copy) on an X server of the test's own, with
// the trays a user may have: whether it lives on after its window closes,
// its icon through a change of panel, and its taskbar entries.
#include "PrivateBus.h"
#include "SniHost.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMargins>
#include <QThread>
#include <gtest/gtest.h>

// Last: Xlib's macros clash with Qt's names.
#include "ProgramRig.h"

namespace {

using namespace programrig;
using testenv::SniHost;

class TrayLife : public ProgramRig {
protected:
    void SetUp() override
    {
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb";
        ProgramRig::SetUp();
        if (QStandardPaths::findExecutable("trayer").isEmpty())
            GTEST_SKIP() << "needs trayer";
    }
    void stopApp()
    {
        if (app.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(5000));
    }
    PrivateDisplay display_;
};

// Closing the dashboard: the program lives on only with "keep running" on
// and an icon that a tray shows; otherwise it quits.
TEST_F(TrayLife, TheQuitRuleTable)
{
    struct Case {
        bool keep, icon, tray, staysWithIcon;
    };
    const Case cases[] = {
        {false, true, true, false},  {true, true, true, true},    {true, false, true, false},
        {true, true, false, false},  {true, false, false, false}, {false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keep " << c.keep << " icon " << c.icon << " tray " << c.tray);
        std::optional<DesktopProcess> tray;
        if (c.tray) {
            tray.emplace("trayer", trayerArguments());
            ASSERT_TRUE(tray->ok());
        }
        settings(QStringLiteral(R"({"keepRunningWhenClosed": %1, "showMenuBarIcon": %2})")
                     .arg(c.keep ? "true" : "false", c.icon ? "true" : "false")
                     .toUtf8());
        const QString window = startAndWaitForWindow();
        ASSERT_FALSE(window.isEmpty());
        if (c.tray && c.icon)
            ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no icon";
        else
            QThread::msleep(500);
        askToClose(window);
        if (c.staysWithIcon) {
            EXPECT_FALSE(app.waitForFinished(1500)) << "quit although a tray shows its icon";
            EXPECT_TRUE(dashboardWindows(app.processId()).isEmpty());
            EXPECT_TRUE(dockedIcon(app.processId()).has_value()) << "alive without an icon";
            stopApp();
        } else {
            const bool quit = app.waitForFinished(5000);
            EXPECT_TRUE(quit) << "lives on with no window and no icon";
            if (quit) {
                EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(app.exitCode(), 0);
            }
            stopApp();
        }
    }
}

// Living in the tray alone when the tray goes: the dashboard comes back
// (after a moment in which a new panel could take the icon).
TEST_F(TrayLife, ATrayThatGoesWhileTheProgramLivesInItBringsTheDashboardBack)
{
    auto tray = std::make_unique<DesktopProcess>("trayer", trayerArguments());
    ASSERT_TRUE(tray->ok());
    settings(R"({"keepRunningWhenClosed": true})");
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no icon";
    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 5000));
    tray.reset();
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 8000))
        << "alive with neither a window nor an icon";
    EXPECT_EQ(app.state(), QProcess::Running);
    stopApp();
}

// xfce4-panel's tray (a status-notifier watcher with its host) replaced by
// trayer (XEmbed only), then a watcher again: the icon is in each of them.
TEST_F(TrayLife, TheIconFollowsAChangeOfPanel)
{
    VELMARIS_REQUIRE(testenv::SniWatcher::available(), "needs status-notifier-watcher");
    testenv::PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok(), "dbus-daemon did not start");
    QDBusConnection hostBus = bus.connect("panel");
    auto watcher = std::make_unique<testenv::SniWatcher>(bus.address());
    ASSERT_TRUE(watcher->start(hostBus));
    auto host = std::make_unique<SniHost>(hostBus);
    ASSERT_TRUE(host->registerAsHost());

    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const QString window = startAndWaitForWindow({}, env);
    ASSERT_FALSE(window.isEmpty());
    const QString prefix = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(app.processId());
    const auto listed = [&] {
        for (const QString& e : host->items())
            if (SniHost::serviceOf(e).startsWith(prefix))
                return true;
        return false;
    };
    ASSERT_TRUE(SniHost::waitFor(listed, 10000)) << "not registered with the first panel's watcher";
    EXPECT_FALSE(dockedIcon(app.processId()).has_value());

    // The panel goes, trayer comes: the icon docks there.
    watcher->stop();
    host.reset();
    {
        DesktopProcess trayer("trayer", trayerArguments());
        ASSERT_TRUE(trayer.ok());
        EXPECT_TRUE(SniHost::waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000))
            << "the icon did not dock in trayer";
        EXPECT_EQ(app.state(), QProcess::Running);
    }
    // trayer goes, a watcher with a host comes: registered again, and no
    // XEmbed window is left behind.
    ASSERT_TRUE(watcher->start(hostBus));
    host = std::make_unique<SniHost>(hostBus);
    ASSERT_TRUE(host->registerAsHost());
    EXPECT_TRUE(SniHost::waitFor(listed, 10000)) << "not registered with the new watcher";
    EXPECT_TRUE(SniHost::waitFor([&] { return !dockedIcon(app.processId()).has_value(); }, 3000));
    stopApp();
}

// With the program in the tray and "Hide the taskbar icon" on, its other
// windows leave the taskbar and the pager, and come back with the dashboard.
TEST_F(TrayLife, OtherWindowsSkipTheTaskbarWhileTheProgramLivesInTheTray)
{
    DesktopProcess wm("openbox", {});
    VELMARIS_REQUIRE(wm.ok(), "needs openbox");
    DesktopProcess tray("trayer", trayerArguments());
    ASSERT_TRUE(tray.ok());
    settings(R"({"keepRunningWhenClosed": true, "hideDockWhenClosed": true})");
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no icon";
    // Settings, from the dashboard's own key.
    ASSERT_TRUE(waitFor([&] { return focusedWindow() == window; }, 5000) ||
                xdotool({"windowactivate", "--sync", window}).has_value());
    xdotool({"key", "--clearmodifiers", "ctrl+comma"});
    QStringList settingsWindows;
    ASSERT_TRUE(waitFor(
        [&] {
            settingsWindows = windowsTitled(app.processId(), "^Velmaris Settings$");
            return !settingsWindows.isEmpty();
        },
        5000))
        << "Ctrl+, opened no settings window";
    const unsigned long settingsId = settingsWindows.first().toULong();
    const auto skips = [&] {
        const QStringList s = netWmState(settingsId);
        return s.contains("_NET_WM_STATE_SKIP_TASKBAR") && s.contains("_NET_WM_STATE_SKIP_PAGER");
    };
    EXPECT_FALSE(skips());

    askToClose(window);
    EXPECT_TRUE(waitFor(skips, 5000)) << netWmState(settingsId).join(' ').toStdString();
    EXPECT_EQ(app.state(), QProcess::Running);

    // A second launch brings the dashboard back, and the entries with it.
    QProcess second;
    second.setProcessEnvironment(childEnv(home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 5000));
    EXPECT_TRUE(waitFor([&] { return !skips(); }, 5000)) << netWmState(settingsId).join(' ').toStdString();
    stopApp();
}

// With no session bus address the program starts no bus of its own, and
// the tray still works over XEmbed.
TEST_F(TrayLife, NoSessionBusAddressStartsNoBus)
{
    DesktopProcess tray("trayer", trayerArguments());
    ASSERT_TRUE(tray.ok());
    QProcessEnvironment env = childEnv(home.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program(), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return !dashboardWindows(app.processId()).isEmpty(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000));
    stopApp();
    // dbus-launch records the bus it starts for a display under the home.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/.dbus/session-bus")) << "a bus of its own was started";
}

} // namespace

namespace {

using namespace programrig;

// The window's frame extents (left, right, top, bottom) as the window
// manager set them.
std::optional<QMargins> frameExtents(const QString& windowId)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return std::nullopt;
    std::optional<QMargins> out;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, Window(windowId.toULong()), XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                           6 /* XA_CARDINAL */, &type, &format, &items, &after, &data) == Success &&
        data && items == 4) {
        const auto* v = reinterpret_cast<const unsigned long*>(data);
        out = QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
    }
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return out;
}

// The window's own area on the screen, decorations not included.
std::optional<QRect> clientRect(const QString& windowId)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return std::nullopt;
    std::optional<QRect> out;
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (XGetWindowAttributes(d, Window(windowId.toULong()), &a) &&
        XTranslateCoordinates(d, Window(windowId.toULong()), DefaultRootWindow(d), 0, 0, &x, &y, &child))
        out = QRect(x, y, a.width, a.height);
    XCloseDisplay(d);
    return out;
}

// A small screen with a window manager that decorates: the dashboard's
// whole frame, title bar included, lies on the screen, at first and when
// restored, in both layouts.
TEST(ProgramFrame, TheFrameWithItsDecorationsFitsASmallScreen)
{
    PrivateDisplay display(QStringLiteral("1024x600x24"));
    VELMARIS_REQUIRE(display.ok(), "needs Xvfb");
    VELMARIS_REQUIRE(QFile::exists(program()), "the program is not built");
    DesktopProcess wm("openbox", {});
    VELMARIS_REQUIRE(wm.ok(), "needs openbox");
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    const QRect screen(0, 0, 1024, 600);
    for (const char* compact : {"true", "true", "false", "false"}) {
        SCOPED_TRACE(compact);
        QDir().mkpath(home.path() + "/.config/Velmaris Test");
        {
            // The layout switch, keeping the frames saved so far.
            QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
            QJsonObject o;
            if (f.open(QIODevice::ReadOnly))
                o = QJsonDocument::fromJson(f.readAll()).object();
            f.close();
            o.insert("compactMode", QString(compact) == "true");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(o).toJson());
        }
        QProcess app;
        app.setProcessEnvironment(childEnv(home.path()));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program(), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        QString id;
        ASSERT_TRUE(waitFor(
            [&] {
                id = dashboardWindows(app.processId()).value(0);
                return !id.isEmpty() && frameExtents(id).has_value();
            },
            20000));
        // Settled: the same frame twice, a moment apart.
        std::optional<QRect> g, last;
        QMargins m;
        for (int still = 0; still < 3;) {
            QThread::msleep(150);
            g = clientRect(id);
            m = frameExtents(id).value_or(QMargins());
            still = g && g == last ? still + 1 : 0;
            last = g;
        }
        ASSERT_TRUE(g.has_value());
        const QRect frame = g->marginsAdded(m);
        EXPECT_GT(m.top(), 0) << "openbox put no title bar on the window";
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                            << frame.height();
        ::kill(pid_t(app.processId()), SIGTERM);
        EXPECT_TRUE(app.waitForFinished(5000));
    }
}

} // namespace
