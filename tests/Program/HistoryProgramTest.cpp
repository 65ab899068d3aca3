// The history window of the running program, watched from outside.
#include "ProgramRig.h"

#include <QDirIterator>

namespace {

using namespace programrig;

// On an X server of its own: the program's large windows stay off the
// screen other tests click on.
class HistoryProgram : public ProgramRig {
protected:
    void SetUp() override
    {
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb";
        ProgramRig::SetUp();
    }
    PrivateDisplay display_;
};

QStringList databasesUnder(const QString& root)
{
    QStringList out;
    QDirIterator it(root, {"history.sqlite*"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

TEST_F(HistoryProgram, TheSelfTestHookOpensExactlyOneHistoryWindow)
{
    settings(R"({"HistorySynthesize": true, "SelfTestHistory": "week:network"})");
    ASSERT_FALSE(startAndWaitForWindow().isEmpty());
    QStringList windows;
    EXPECT_TRUE(waitFor(
        [&] {
            windows = windowsTitled(app.processId(), "^Velmaris History$");
            return !windows.isEmpty();
        },
        10000))
        << "no history window";
    QThread::msleep(500); // a second window would be mapped by now
    EXPECT_EQ(windowsTitled(app.processId(), "^Velmaris History$").size(), 1);
    if (const auto g = windowGeometry(windows.value(0))) {
        EXPECT_GE(g->width(), 720);
        EXPECT_GE(g->height(), 520);
    }
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
}

TEST_F(HistoryProgram, ViewingWithRecordingOffCreatesNoDatabase)
{
    settings(R"({"recordHistory": false, "SelfTestHistory": "day:disk"})");
    ASSERT_FALSE(startAndWaitForWindow().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !windowsTitled(app.processId(), "^Velmaris History$").isEmpty(); }, 10000));
    QThread::msleep(1000); // the window and the tile have loaded by now
    EXPECT_EQ(databasesUnder(home.path()), QStringList{});
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(databasesUnder(home.path()), QStringList{}) << "quitting wrote a database";
}

} // namespace
