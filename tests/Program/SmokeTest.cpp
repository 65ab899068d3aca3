// Starts the built program (its test copy) under the test X server with a
// home of its own and watches it from outside, as a user's desktop would.
#include "ProgramRig.h"

namespace {

using namespace programrig;

TEST(ProgramSmoke, OpensTheDashboardHandsOverASecondLaunchAndQuitsOnSigterm)
{
    // An X server of its own: a dashboard window covers the whole screen and
    // would take the clicks of other tests running beside it.
    PrivateDisplay display;
    VELMARIS_REQUIRE(testenv::hasX11Display(), "needs an X server ($DISPLAY)");
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
    VELMARIS_REQUIRE(QFile::exists(program()), "the program is not built");
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);

    QProcess app;
    app.setProcessEnvironment(childEnv(home.path()));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program(), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    const bool shown = waitFor([&] { return !dashboardWindows(app.processId()).isEmpty(); }, 10000);
    if (!shown)
        app.kill();
    ASSERT_TRUE(shown) << "no mapped window titled Velmaris";
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 3000))
        << "not exactly one dashboard window";

    // A second launch gives way to the running program.
    QProcess second;
    second.setProcessEnvironment(childEnv(home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 3000))
        << "the second launch changed the number of dashboard windows";

    ::kill(pid_t(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(5000);
    if (!ended)
        app.kill();
    ASSERT_TRUE(ended) << "still running 5 s after SIGTERM";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The hand-over socket goes with the program.
    EXPECT_FALSE(QFile::exists(home.path() + "/run/org.velmaris.Velmaris.test.instance"));
}

class ProgramWindowSmoke : public ProgramRig {
protected:
    PrivateDisplay display_; // see above
    // A tray to live in once the window is closed.
    DesktopProcess tray_{"trayer", trayerArguments()};
};

TEST_F(ProgramWindowSmoke, ClosingTheLastWindowQuits)
{
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
    askToClose(window);
    ASSERT_TRUE(app.waitForFinished(5000)) << "still running after its last window closed";
    EXPECT_EQ(app.exitCode(), 0);
}

TEST_F(ProgramWindowSmoke, KeptRunningAfterClosingASecondLaunchBringsTheDashboardBack)
{
    settings(R"({"keepRunningWhenClosed": true})");
    VELMARIS_REQUIRE(tray_.ok(), "needs trayer");
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no tray icon";
    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 5000));
    EXPECT_FALSE(app.waitForFinished(1000)) << "quit although it should keep running";

    QProcess second;
    second.setProcessEnvironment(childEnv(home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 5000))
        << "the dashboard did not come back";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
}

// The sound server's devices come through the helper, which runs while the
// dashboard shows them and goes soon after it closes; the monitor itself maps
// neither the sound server's client library nor a network library, and the
// helper no Qt library.
TEST_F(ProgramWindowSmoke, TheSoundDeviceHelperRunsOnlyWhileTheDashboardIsOpen)
{
    settings(R"({"keepRunningWhenClosed": true})");
    VELMARIS_REQUIRE(tray_.ok(), "needs trayer");
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
    const QByteArray helper = "velmaris-audio-devices";
    EXPECT_TRUE(waitFor([&] { return testenv::childrenNamed(app.processId(), helper).size() == 1; }, 10000))
        << "no sound-device helper beside the open dashboard";
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    ASSERT_TRUE(text.contains("libQt6Widgets.so")) << "the program's libraries are listed";
    EXPECT_FALSE(text.contains("libpulse")) << "the sound server's client is in the monitor";
    EXPECT_FALSE(text.contains("libQt6Network")) << "a network library is in the monitor";
    const QList<int> helpers = testenv::childrenNamed(app.processId(), helper);
    if (!helpers.isEmpty()) {
        QFile helperMaps(QStringLiteral("/proc/%1/maps").arg(helpers[0]));
        ASSERT_TRUE(helperMaps.open(QIODevice::ReadOnly));
        const QByteArray helperText = helperMaps.readAll();
        EXPECT_TRUE(helperText.contains("libpulse")) << "the helper's libraries are listed";
        EXPECT_FALSE(helperText.contains("libQt6")) << "a Qt library is in the sound-device helper";
    }

    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no tray icon";
    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 5000));
    EXPECT_TRUE(waitFor([&] { return testenv::childrenNamed(app.processId(), helper).isEmpty(); }, 10000))
        << "the helper outlived the closed dashboard";

    QProcess second;
    second.setProcessEnvironment(childEnv(home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 5000));
    EXPECT_TRUE(waitFor([&] { return testenv::childrenNamed(app.processId(), helper).size() == 1; }, 10000))
        << "no helper beside the reopened dashboard";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
}

} // namespace
