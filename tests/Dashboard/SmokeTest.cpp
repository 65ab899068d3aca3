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
QStringList dashboardWindows(qint64 pid)
{
    QProcess x;
    x.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^Velmaris$"});
    x.waitForFinished(3000);
    return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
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
    EXPECT_EQ(dashboardWindows(app.processId()).size(), 1);

    // A second launch gives way to the running program.
    QProcess second;
    second.setProcessEnvironment(childEnv(home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_EQ(dashboardWindows(app.processId()).size(), 1);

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

} // namespace
