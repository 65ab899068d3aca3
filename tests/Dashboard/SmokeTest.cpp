// Starts the built program (its test copy) under the test X server with a
// home of its own and watches it from outside, as a user's desktop would.
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>
#include <sys/stat.h>

namespace {

QString program()
{
    return QStringLiteral(VELMARIS_BINARY_DIR "/Velmaris-testcopy");
}

QProcessEnvironment childEnv(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

// Window ids whose title is exactly the dashboard's, mapped on screen.
// xdotool walks every window on the server; when a window of another test
// program goes away during the walk it stops with an X error and lists
// nothing, so such a run is repeated.
QStringList dashboardWindows(qint64 pid)
{
    for (int attempt = 0;; ++attempt) {
        QProcess x;
        x.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^Velmaris$"});
        x.waitForFinished(3000);
        const QByteArray err = x.readAllStandardError();
        if (err.contains("X Error") && attempt < 5)
            continue;
        return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
}

// What a window manager's close button does: a WM_DELETE_WINDOW message.
void askToClose(const QString& windowId)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(windowId.toULong());
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QThread::msleep(100);
    }
    return cond();
}

TEST(ProgramSmoke, OpensTheDashboardHandsOverASecondLaunchAndQuitsOnSigterm)
{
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

class ProgramWindowSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testenv::hasX11Display())
            GTEST_SKIP() << "needs an X server ($DISPLAY)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "needs xdotool";
        if (!QFile::exists(program()))
            GTEST_SKIP() << "the program is not built";
        QDir().mkpath(home.path() + "/run");
        ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
    }
    void settings(const QByteArray& json)
    {
        QDir().mkpath(home.path() + "/.config/Velmaris Test");
        QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    QString startAndWaitForWindow()
    {
        app.setProcessEnvironment(childEnv(home.path()));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program(), {});
        EXPECT_TRUE(app.waitForStarted(5000));
        QString id;
        waitFor(
            [&] {
                const QStringList w = dashboardWindows(app.processId());
                id = w.value(0);
                return !id.isEmpty();
            },
            10000);
        return id;
    }

    QTemporaryDir home;
    QProcess app;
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
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty());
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

} // namespace
