// The program under valgrind's memory checker through one user's session:
// the dashboard opens, an alert is posted, the dashboard is closed (the
// program keeps running), the alert is clicked, the dashboard comes back,
// and the program quits. Any use of freed memory on the way, or in the exit
// handlers, fails the run.
#include "NotificationServer.h"
#include "ProgramRig.h"

namespace {

using namespace programrig;

// On an X server of its own: with a tray, reopening the dashboard from the
// tray-only state rebuilds the window before the click's opener runs, which
// hides a stale opener.
class ProgramMemory : public ProgramRig {
protected:
    void SetUp() override
    {
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb";
        ProgramRig::SetUp();
    }
    PrivateDisplay display_;
    // The tray the program lives in once its window is closed.
    DesktopProcess tray_{"trayer", trayerArguments()};
};

TEST_F(ProgramMemory, AlertClickAfterTheDashboardClosedAndQuitTouchNoFreedMemory)
{
    const QString valgrind = QStandardPaths::findExecutable("valgrind");
    VELMARIS_REQUIRE(!valgrind.isEmpty(), "needs valgrind (scripts/setup installs it)");
    VELMARIS_REQUIRE(QStandardPaths::findExecutable("dunstctl").size(), "needs dunst");
    PrivateNotificationServer server;
    VELMARIS_REQUIRE(server.ok(), "the private notification server did not start");

    // Only the processor alert, on a simulated full load, on a time scale
    // that makes the first evaluation alert.
    settings(R"({"keepRunningWhenClosed": true, "AlertsTimeScale": 60, "alert.highCPU": true,
                 "alert.lowDisk": false, "alert.memoryPressure": false, "alert.driveRemoved": false})");
    writeFile(".local/share/Velmaris Test/alerts-sim.json", R"({"cpu": 97.5})");

    const QString log = home.path() + "/valgrind.log";
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", server.bus.address());
    // Uninitialised-value tracking is off: optimised code gives false
    // reports there, and it halves the run time.
    const QString suppressions = QString::fromStdString(testenv::fixture("valgrind/qt-process.supp"));
    const QString window = startAndWaitForWindow({valgrind, "-q", "--error-exitcode=99", "--undef-value-errors=no",
                                                  "--leak-check=no", "--freelist-vol=400000000",
                                                  "--suppressions=" + suppressions, "--log-file=" + log},
                                                 env, 60000);
    ASSERT_FALSE(window.isEmpty()) << "no dashboard window under valgrind";
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 30000)) << "no tray icon";

    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 20000));
    ASSERT_EQ(app.state(), QProcess::Running) << "quit although it should keep running";

    // The click: the notification's default action, once the alert log
    // says it is posted.
    const auto posted = [&] {
        QFile f(home.path() + "/.local/state/Velmaris Test/alerts.log");
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(" highCPU posted ");
    };
    ASSERT_TRUE(waitFor(posted, 30000)) << "no alert was posted";
    ASSERT_TRUE(server.ctl({"action", "0"}));
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 30000))
        << "the click did not bring the dashboard back";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(30000)) << "still running 30 s after SIGTERM";
    QFile report(log);
    const QString text = report.open(QIODevice::ReadOnly) ? QString::fromUtf8(report.readAll()) : QString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << text.toStdString();
}

} // namespace
