/*
 * Runs the speed tester against real folders and checks its preflight rules, target listing, timed
 * runs, cancellation and clean-up of leftovers. Most runs use a made-up target that claims 1 TiB
 * free, so the space rule does not depend on the disk. A run is then judged by the variant it
 * returns, the test files left in the folder and the text of the log. The fixture supplies a
 * temporary home and resets the log's location before and after a test.
 */
#include "LogWriter.h"
#include "SpeedTester.h"
#include "TestEnv.h"
#include "ToolkitLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Kind = SpeedTestError::Kind;

SpeedTarget folderTarget(const QString& path, std::int64_t available = std::int64_t(1) << 40)
{
    SpeedTarget t;
    t.url = QUrl::fromLocalFile(path);
    t.name = QStringLiteral("Test");
    t.available = available;
    return t;
}

QStringList testFiles(const QString& dir)
{
    // Hidden is needed because the names begin with a dot; without it the list would be empty even
    // while a test file exists.
    return QDir(dir).entryList({".Velmaris-SpeedTest-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

QString readLog()
{
    // Drained first, so that lines still waiting to be written are in the file when it is read. A
    // log that can't be opened reads as an empty string.
    ToolkitLog::log().drain();
    QFile f(ToolkitLog::url());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class SpeedTesterTest : public ::testing::Test {
protected:
    // The home member is built before SetUp and destroyed after TearDown, so both resets happen
    // while it exists.
    void SetUp() override { ToolkitLog::log().resetLocationForTests(); }
    void TearDown() override
    {
        ToolkitLog::log().drain();
        ToolkitLog::log().resetLocationForTests();
    }
    testenv::TempHome home;
};

TEST_F(SpeedTesterTest, PreflightChecksReadOnlyRightsAndSpaceWithItsMargin)
{
    QTemporaryDir dir;
    // Zero bytes free and read-only at once: two checks could fail, and the kind returned shows
    // which comes first.
    SpeedTarget t = folderTarget(dir.path(), 0);
    t.isReadOnly = true;
    EXPECT_EQ(SpeedTester::preflight(t, 1 << 20)->kind, Kind::readOnly) << "read-only wins over free space";
    t.isReadOnly = false;
    const std::int64_t mib1024 = std::int64_t(1024) << 20;
    // 1024 MiB is 1073741824 bytes. A quarter of that is 268435456, less than the flat 500000000,
    // so the flat margin applies and 1573741824 bytes are needed.
    t.available = mib1024 + 500000000;
    EXPECT_FALSE(SpeedTester::preflight(t, mib1024)) << "exactly enough passes";
    t.available -= 1;
    const auto e = SpeedTester::preflight(t, mib1024);
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, SpeedTestError::notEnoughSpace(mib1024 + 500000000, t.available));
    // Needed and available differ by one byte, so both round to 1.57 GB in the text; the
    // comparison above checks the exact numbers.
    EXPECT_EQ(e->localizedDescription(), "Not enough free space: the test needs 1.57 GB free (test file plus a safety "
                                         "margin), the volume has 1.57 GB.");
    const std::int64_t mib4096 = std::int64_t(4096) << 20;
    // At 4096 MiB the quarter, 1073741824 bytes, exceeds the flat 500000000, so it becomes the
    // margin and 5368709120 bytes are needed.
    t.available = mib4096 / 4 * 5;
    EXPECT_FALSE(SpeedTester::preflight(t, mib4096)) << "4 GiB needs five quarters of its size";
    t.available -= 1;
    EXPECT_TRUE(SpeedTester::preflight(t, mib4096));

    // Plenty of space and a one-byte test leave the missing folder as the reason to refuse.
    t.url = QUrl::fromLocalFile(dir.path() + "/missing");
    t.available = std::int64_t(1) << 40;
    EXPECT_EQ(SpeedTester::preflight(t, 1)->kind, Kind::notWritable);
    EXPECT_EQ(SpeedTester::sizeLabel(256), "256 MB");
    EXPECT_EQ(SpeedTester::sizeLabel(4096), "4 GB");
    // Whole gigabytes of 1024 MB, rounded down: 1536 / 1024 gives 1.
    EXPECT_EQ(SpeedTester::sizeLabel(1536), "1 GB");
}

TEST_F(SpeedTesterTest, StartupTestsGoToTheFirstWritableFolderOnTheRootFileSystem)
{
    SpeedTarget t = folderTarget("/");
    t.isStartup = true;
    const auto folder = SpeedTester::testFolder(t);
    ASSERT_TRUE(folder);
    // The folder chosen for the startup volume may be anywhere, so equal device numbers are what
    // prove that the test measures the root file system.
    struct stat a {}, b {};
    ASSERT_EQ(::stat("/", &a), 0);
    ASSERT_EQ(::stat(QFile::encodeName(*folder).constData(), &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);
    EXPECT_EQ(SpeedTester::testFolder(folderTarget("/mnt/x")), "/mnt/x");
}

TEST_F(SpeedTesterTest, TheStartupVolumeIsListedFirstAndSystemMountsNever)
{
    const auto targets = SpeedTester::targets();
    ASSERT_FALSE(targets.empty());
    EXPECT_TRUE(targets.front().isStartup);
    EXPECT_EQ(targets.front().url.path(), "/");
    EXPECT_FALSE(targets.front().isReadOnly);
    EXPECT_FALSE(targets.front().name.isEmpty());
    for (const SpeedTarget& t : targets) {
        EXPECT_FALSE(t.url.path().startsWith("/boot") || t.url.path().startsWith("/run/netns")) << t.url.path().toStdString();
        // Holds both ways: the root is marked as startup, and no other mount is.
        EXPECT_EQ(t.isStartup, t.url.path() == "/");
    }
}

TEST_F(SpeedTesterTest, RunWritesReadsAndRemovesItsFileWithAnUnalignedTail)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/speed-XXXXXX"));
    SpeedTester tester;
    std::vector<std::pair<QString, double>> seen;
    // The 1000 bytes past the chunk are not a multiple of a 512-byte sector, so the last piece has
    // an unaligned length.
    const std::int64_t bytes = SpeedTester::kChunk + 1000;
    auto out = tester.run(folderTarget(dir.path()), bytes, [&](const QString& p, double f) {
        // Checked at the first report, while the run still needs its file; the check after the run
        // shows that the file has gone.
        if (seen.empty()) {
            EXPECT_EQ(testFiles(dir.path()).size(), 1);
        }
        seen.emplace_back(p, f);
    });
    // The streamed text is evaluated only when the assertion fails, so std::get never asks a
    // successful result for its error.
    ASSERT_TRUE(std::holds_alternative<SpeedResult>(out)) << std::get<SpeedTestError>(out).localizedDescription().toStdString();
    const SpeedResult& r = std::get<SpeedResult>(out);
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_GT(r.writeBytesPerSec, 0);
    EXPECT_GT(r.readBytesPerSec, 0);
    // One full chunk and one tail make two reports in each phase, so the second and the fourth
    // must stand at 1.0.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], std::make_pair(QStringLiteral("Writing"), 1.0));
    EXPECT_EQ(seen[3], std::make_pair(QStringLiteral("Reading"), 1.0));
    EXPECT_TRUE(testFiles(dir.path()).isEmpty());
    EXPECT_FALSE(tester.activeFile());
    const QString log = readLog();
    EXPECT_TRUE(log.contains(" speed test start: Test 8 MiB → " + dir.path() + "/.Velmaris-SpeedTest-")) << log.toStdString();
    EXPECT_TRUE(log.contains(" speed test done: Test write ")) << log.toStdString();
    // 36 characters are the length of a UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_TRUE(log.contains(QRegularExpression("speed test file removed: \\.Velmaris-SpeedTest-[0-9A-F-]{36}\\.tmp ok")));
}

TEST_F(SpeedTesterTest, ASweepByAnotherProgramLeavesTheRunningTestsFile)
{
    // Another copy of the program starting now sweeps the same folders: the
    // file this run is writing and then reading is not a leftover.
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/speed-XXXXXX"));
    SpeedTester tester;
    int sweeps = 0;
    auto out = tester.run(folderTarget(dir.path()), 2 * SpeedTester::kChunk, [&](const QString&, double) {
        // Called from inside the progress report, when the test file is sure to exist, and without
        // going through the tester object that owns it.
        SpeedTester::sweepFolders({dir.path()});
        ++sweeps;
        EXPECT_EQ(testFiles(dir.path()).size(), 1);
    });
    ASSERT_TRUE(std::holds_alternative<SpeedResult>(out)) << std::get<SpeedTestError>(out).localizedDescription().toStdString();
    // Two chunks, written and then read, report at least four times, so the sweep has met both
    // phases.
    EXPECT_GE(sweeps, 4);
    EXPECT_FALSE(readLog().contains("removed leftover speed-test file"));
    EXPECT_TRUE(testFiles(dir.path()).isEmpty());
}

TEST_F(SpeedTesterTest, CancelDuringTheWriteRemovesTheFileAndSaysSo)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/speed-XXXXXX"));
    SpeedTester tester;
    // Cancels at the first report; four chunks leave work still to do at that point.
    auto out = tester.run(folderTarget(dir.path()), 4 * SpeedTester::kChunk,
                          [&](const QString&, double) { tester.cancel(); });
    ASSERT_TRUE(std::holds_alternative<SpeedTestError>(out));
    EXPECT_EQ(std::get<SpeedTestError>(out).localizedDescription(), "Cancelled. The temporary file was removed.");
    EXPECT_TRUE(testFiles(dir.path()).isEmpty());
    EXPECT_TRUE(readLog().contains(" ok\n"));

    // Cancelled before the start: nothing is created or logged.
    const QString before = readLog();
    // The cancel from the run above still holds for this tester, so a second run ends before it
    // makes a file. The empty callback is allowed.
    auto early = tester.run(folderTarget(dir.path()), 4096, {});
    EXPECT_EQ(std::get<SpeedTestError>(early).kind, Kind::cancelled);
    EXPECT_EQ(readLog(), before);
}

TEST_F(SpeedTesterTest, MissingOrClosedFoldersAreNotWritable)
{
    SpeedTester tester;
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/speed-XXXXXX"));
    auto out = tester.run(folderTarget(dir.path() + "/gone"), 4096, {});
    EXPECT_EQ(std::get<SpeedTestError>(out).kind, Kind::notWritable);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
    // Mode 0500 forbids making files in the folder, but root passes over permission bits, so this
    // half needs an ordinary user.
    if (!testenv::isRoot()) {
        out = tester.run(folderTarget(dir.path()), 4096, {});
        EXPECT_EQ(std::get<SpeedTestError>(out).kind, Kind::notWritable);
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
}

TEST_F(SpeedTesterTest, TerminationRacingTheStartLeavesNoFileBehind)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/speed-XXXXXX"));
    SpeedTester tester;
    std::atomic<bool> done{false};
    // The termination step, over and over, while small tests start.
    std::thread quitter([&] {
        while (!done) {
            tester.removeActiveFile();
            std::this_thread::yield();
        }
    });
    // The outcome of a run is ignored, since the removal may strike before, during or after it.
    // What counts is that no file outlives the loop.
    for (int i = 0; i < 200; ++i)
        tester.run(folderTarget(dir.path()), 4096, {});
    // Set before the join, or the thread would loop for ever.
    done = true;
    quitter.join();
    EXPECT_TRUE(testFiles(dir.path()).isEmpty());
}

TEST_F(SpeedTesterTest, SweepRemovesOnlyTheUsersOwnMatchingRegularFiles)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/sweep-XXXXXX"));
    auto touch = [&](const QString& name) {
        QFile f(dir.path() + "/" + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    touch(".Velmaris-SpeedTest-A.tmp");
    touch(".Velmaris-SpeedTest-B");
    touch("Velmaris-SpeedTest-C.tmp");
    touch("keep.tmp");
    QDir(dir.path()).mkdir(".Velmaris-SpeedTest-dir.tmp");
    // The link's own name matches the pattern, yet neither the link nor the file it points to may
    // be removed.
    QFile::link(dir.path() + "/keep.tmp", dir.path() + "/.Velmaris-SpeedTest-link.tmp");
    // Giving a file to another user needs root, so the ownership rule is tested only then.
    if (testenv::isRoot()) {
        touch(".Velmaris-SpeedTest-other.tmp");
        ASSERT_EQ(::chown(QFile::encodeName(dir.path() + "/.Velmaris-SpeedTest-other.tmp").constData(), 65534, 65534), 0);
    }
    // The missing folder comes first to show that the sweep goes on to the next one.
    SpeedTester::sweepFolders({dir.path() + "/missing", dir.path()});
    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    // Each survivor breaks one rule or more: B has no .tmp ending, C no leading dot, keep.tmp no
    // matching prefix, and the folder and the link are not regular files.
    QStringList expected{".Velmaris-SpeedTest-B", ".Velmaris-SpeedTest-dir.tmp", ".Velmaris-SpeedTest-link.tmp",
                         "Velmaris-SpeedTest-C.tmp", "keep.tmp"};
    if (testenv::isRoot())
        expected << ".Velmaris-SpeedTest-other.tmp";
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(readLog().contains("removed leftover speed-test file " + dir.path() + "/.Velmaris-SpeedTest-A.tmp"));
}

} // namespace
