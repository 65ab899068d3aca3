// Starts the built program (its test copy) under the test X server with a
// home of its own and watches it from outside, as a user's desktop would.
#include "TestCopyRun.h"
#include "TestEnv.h"

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace testcopy;

// The anchors match the whole title, so windows of the same process that merely contain the word
// aren't counted.
QStringList dashboardWindows(qint64 pid)
{
    return windows(pid, QStringLiteral("^Velmaris$"));
}

class ProgramWindowSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once, and GoogleTest then doesn't run the test body.
        if (const auto why = Session::unavailable())
            GTEST_SKIP() << why->toStdString();
    }
    Session run;
};

TEST_F(ProgramWindowSmoke, OpensTheDashboardHandsOverASecondLaunchAndQuitsOnSigterm)
{
    QProcess& app = run.app;
    const bool shown = !run.startAndWaitForDashboard().isEmpty();
    ASSERT_TRUE(shown) << "no mapped window titled Velmaris";
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 3000))
        << "not exactly one dashboard window";

    // A second launch gives way to the running program.
    QProcess second;
    // It must share the first program's home, where the hand-over socket lies; with another home
    // it would not meet the running program.
    second.setProcessEnvironment(environment(run.home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 3000))
        << "the second launch changed the number of dashboard windows";

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(run.waitForExit(5000)) << "still running 5 s after SIGTERM";
    // A process killed by the signal would be reported as CrashExit, so a normal exit with code 0
    // shows that the program handled SIGTERM and shut itself down.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The hand-over socket goes with the program.
    EXPECT_FALSE(QFile::exists(run.home.path() + "/run/org.velmaris.Velmaris.test.instance"));
}

TEST_F(ProgramWindowSmoke, ClosingTheLastWindowQuits)
{
    const QString window = run.startAndWaitForDashboard();
    ASSERT_FALSE(window.isEmpty());
    askToClose(window);
    ASSERT_TRUE(run.waitForExit(5000)) << "still running after its last window closed";
    EXPECT_EQ(run.app.exitCode(), 0);
}

TEST_F(ProgramWindowSmoke, KeptRunningAfterClosingASecondLaunchBringsTheDashboardBack)
{
    // Written before the start, so the setting is already in place when the program comes up.
    run.writeSettings(R"({"keepRunningWhenClosed": true})");
    const QString window = run.startAndWaitForDashboard();
    ASSERT_FALSE(window.isEmpty());
    askToClose(window);
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(run.app.processId()).isEmpty(); }, 5000));
    // Here running out of time is the pass: the program must outlast the full second without a
    // window.
    EXPECT_FALSE(run.waitForExit(1000)) << "quit although it should keep running";

    QProcess second;
    second.setProcessEnvironment(environment(run.home.path()));
    second.start(program(), {});
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitCode(), 0);
    // The windows are counted under the first program's process id, so going from none to one
    // shows that it reopened the dashboard itself and the second launch didn't open its own.
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(run.app.processId()).size() == 1; }, 5000))
        << "the dashboard did not come back";
    ::kill(pid_t(run.app.processId()), SIGTERM);
    EXPECT_TRUE(run.waitForExit(5000));
}

} // namespace
