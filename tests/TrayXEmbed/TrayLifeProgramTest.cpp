// The built program (its test copy) on an X server of the test's own, with
// the trays a user may have: whether it lives on after its window closes,
// its icon through a change of panel, and its taskbar entries.
#include "PrivateBus.h"
#include "SniHost.h"
#include "TestEnv.h"

#include <QCoreApplication>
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
