/*
 * Checks how lsof's tagged output becomes a list of blockers, how such a list is worded for a
 * message, and how a real search treats a live child process. The first two tests work on fixed
 * text and lists, so they need no lsof; the last one runs the real tool. Blocker lists are
 * compared whole, so their order counts as well as their content.
 */
#include "BlockerFinder.h"
#include "TestEnv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

using BlockerFinder::Blocker;

TEST(BlockerFinder, ParsesLsofFieldsSkippingSelfRepeatsAndUntaggedLines)
{
    // The list starts with an entry, so parsing has to append to it and drop the later p7 as a
    // repeat.
    std::vector<Blocker> found{{7, "old"}};
    const QByteArray out = "cbefore-any-pid\n"
                           "p312\ncFinder\nf5\n"
                           "p99\ncself\n"
                           "pxyz\ncignored\n"
                           "p920\ncTerminal\n\n"
                           "p7\ncold\n"
                           "p921\ncTerminal\n"
                           "p312\ncFinder\n"
                           "p5\nc\xff\xfe"
                           "bad\n";
    // 99 is the caller's own pid, so that record goes. The second 312 goes too, while 920 and 921
    // both stay: the pid decides, not the name.
    BlockerFinder::parseInto(out, 99, found);
    const std::vector<Blocker> want{{7, "old"},       {312, "Finder"}, {920, "Terminal"},
                                    {921, "Terminal"}, {5, QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd") + "bad"}};
    EXPECT_EQ(found, want);
}

TEST(BlockerFinder, PhraseNamesUpToTheLimitThenCountsTheRest)
{
    std::vector<Blocker> b;
    for (int i = 1; i <= 8; ++i)
        b.push_back({i, QStringLiteral("app%1").arg(i)});
    auto first = [&](int n) { return std::vector<Blocker>(b.begin(), b.begin() + n); };
    EXPECT_EQ(BlockerFinder::phrase({}, 6), "");
    EXPECT_EQ(BlockerFinder::phrase({{312, "Finder"}, {920, "Terminal"}}, 6), "Finder (PID 312), Terminal (PID 920)");
    EXPECT_EQ(BlockerFinder::phrase(first(6), 6), "app1 (PID 1), app2 (PID 2), app3 (PID 3), app4 (PID 4), "
                                                  "app5 (PID 5), app6 (PID 6)");
    EXPECT_TRUE(BlockerFinder::phrase(first(7), 6).endsWith("app6 (PID 6), 1 more"));
    EXPECT_TRUE(BlockerFinder::phrase(b, 6).endsWith("app6 (PID 6), 2 more"));
    // Feeding this name through chained QString::arg calls would replace its %1 and %2.
    EXPECT_EQ(BlockerFinder::phrase({{1, "%2 odd %1"}}, 6), "%2 odd %1 (PID 1)");
}

TEST(BlockerFinder, FindsAChildWorkingInsideAFolderOnceAndNeverItself)
{
    VELMARIS_REQUIRE(BlockerFinder::lsofPath().has_value(), "lsof is not installed");
    QTemporaryDir dir;
    QProcess child;
    child.setWorkingDirectory(dir.path());
    child.setProgram(QStringLiteral("/bin/sleep"));
    child.setArguments({QStringLiteral("30")});
    child.start();
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_EQ(::chdir(dir.path().toLocal8Bit().constData()), 0); // this process too: must not be listed
    const auto found = BlockerFinder::find({dir.path(), dir.path(), "-h"}, 4.0);
    ASSERT_EQ(::chdir("/"), 0);
    // Read before the kill, because QProcess reports 0 once the child has finished.
    const auto pid = qint32(child.processId());
    child.kill();
    child.waitForFinished();
    const std::vector<Blocker> want{{pid, QStringLiteral("sleep")}};
    EXPECT_EQ(found, want);
}
