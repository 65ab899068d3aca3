/*
 * Drives the toolkit's model through its public fields and methods. Services passed to the
 * constructor replace the health scan and the target listing where a test needs control over them,
 * while speed runs, duplicate scans and trashing work on real scratch files. Jobs run on other
 * threads and their results reach the model through the test thread's event loop. A test therefore
 * either waits with waitFor, which keeps that loop turning, or drains the jobs and then processes
 * events itself when it needs an exact order.
 */
#include "AppIdentity.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "TestEnv.h"
#include "ToolkitModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

DupFile file(const char* path, std::int64_t size = 10)
{
    DupFile f;
    // The assignment copies the characters, so the path may come from a temporary string.
    f.nativePath = path;
    f.size = size;
    return f;
}

DupGroup group(const QString& id, std::vector<DupFile> files)
{
    // The list must not be empty. Braced initialisers are evaluated from left to right, so the
    // size is read before the files are moved away.
    return DupGroup{id, files.front().size, std::move(files)};
}

void waitFor(const std::function<bool()>& cond)
{
    // qWaitFor processes events between checks; a plain sleep would block the very results being
    // waited for.
    ASSERT_TRUE(QTest::qWaitFor(cond, 10000));
}

TEST(ToolkitModel, TabsAndSizesAndTheThrottle)
{
    EXPECT_EQ(ToolkitTabs::fromRaw("speed"), ToolkitTab::speed);
    // Names are matched with their case.
    EXPECT_FALSE(ToolkitTabs::fromRaw("Speed"));
    EXPECT_EQ(ToolkitModel::sizeChoices(), (std::vector<int>{256, 1024, 4096}));
    {
        testenv::ScopedTestCopy copy;
        EXPECT_EQ(ToolkitModel::sizeChoices(), (std::vector<int>{64, 256, 1024, 4096}));
    }
    // Times are in nanoseconds and count from the last report let through. The one at 60 ms
    // restarts the interval: 150 ms is only 90 ms later and is held back, while 170.000001 ms is
    // just over 110 ms later and passes.
    ProgressThrottle t;
    EXPECT_TRUE(t.pass(0, 0.1));
    EXPECT_FALSE(t.pass(50000000, 0.2)) << "0.05 s later";
    EXPECT_TRUE(t.pass(60000000, 1.0)) << "the end of a phase always passes";
    EXPECT_FALSE(t.pass(150000000, 0.3));
    EXPECT_TRUE(t.pass(170000001, 0.4));
}

TEST(ToolkitModel, SelectionHelpersAndTheTrashReport)
{
    ToolkitModel m;
    m.groups = {group("10:a", {file("/d/a1"), file("/d/a2")}), group("20:b", {file("/d/b1", 20), file("/d/b2", 20), file("/d/b3", 20)})};
    // The first file of a group stays unselected. That leaves a2 with 10 bytes and b2 and b3 with
    // 20 each, 50 in all.
    m.selectAllButOldest();
    EXPECT_EQ(m.selected, (QSet<QByteArray>{"/d/a2", "/d/b2", "/d/b3"}));
    EXPECT_EQ(m.selectedBytes(), 50);
    EXPECT_EQ(m.fullySelectedGroups(), 0);
    // Now both files of the first group are selected and no copy of it would remain, which is what
    // fullySelectedGroups counts.
    m.setSelected("/d/a1", true);
    EXPECT_EQ(m.fullySelectedGroups(), 1);

    DuplicateFinder::TrashOutcome o;
    o.moved = {file("/d/x")};
    EXPECT_EQ(ToolkitModel::trashReportText(o), "Moved 1 file to the Trash.");
    o.moved.push_back(file("/d/y"));
    for (int i = 0; i < 6; ++i)
        o.skipped.emplace_back(file(QByteArray("/d/s" + QByteArray::number(i)).constData()), "changed since the scan");
    // Six files are counted but only the first four are named, without their folder, and an
    // ellipsis stands for the rest.
    EXPECT_EQ(ToolkitModel::trashReportText(o),
              "Moved 2 files to the Trash. Skipped 6: s0 (changed since the scan), s1 (changed since the scan), s2 "
              "(changed since the scan), s3 (changed since the scan)…");
}

TEST(ToolkitModel, HealthRefreshRunsOnceAtATime)
{
    // Declared before the model, so they outlive it: the scan reads them by reference from another
    // thread.
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    ToolkitServices s;
    s.healthScan = [&] {
        ++calls;
        // Holds the scan open until the second refresh has been asked for, so that request is sure
        // to meet one still running.
        while (!release)
            QThread::msleep(1);
        DriveHealth d;
        d.bsdName = "sda";
        return std::vector<DriveHealth>{d};
    };
    ToolkitModel m(s);
    m.refreshHealth();
    EXPECT_TRUE(m.healthLoading);
    m.refreshHealth();
    release = true;
    waitFor([&] { return !m.healthLoading; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m.drives.size(), 1u);
    EXPECT_TRUE(m.healthCheckedAt);
}

// Threads named like the tools' queues (the kernel keeps 15 characters).
int toolThreads()
{
    const QByteArray prefix = (AppIdentity::bundleIdentifier() + QStringLiteral(".toolkit.")).toUtf8().left(15);
    int n = 0;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(t));
        // A thread may end between the listing and this read; its file then fails to open and it
        // isn't counted. The name is trimmed because the kernel ends it with a newline.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == prefix)
            ++n;
    }
    return n;
}

// A monitor that never uses a tool runs none of their threads.
TEST(ToolkitModel, EachToolStartsItsThreadWithItsFirstJob)
{
    // The background queue's thread (where the tools' log lines go) has the
    // same first 15 characters: started first, it is in `before`.
    DispatchQueue::background();
    const int before = toolThreads();
    ToolkitServices s;
    s.healthScan = [] { return std::vector<DriveHealth>{}; };
    auto m = std::make_unique<ToolkitModel>(s);
    // Building the model alone must start no tool thread; the first refresh then adds exactly one.
    EXPECT_EQ(toolThreads(), before);
    m->refreshHealth();
    waitFor([&] { return !m->healthLoading; });
    EXPECT_EQ(toolThreads(), before + 1);
    m.reset();
    // Its thread has finished; the kernel may list it a moment longer.
    waitFor([&] { return toolThreads() == before; });
}

TEST(ToolkitModel, TargetsKeepTheChoiceWhileListed)
{
    std::vector<SpeedTarget> list(2);
    list[0].url = QUrl::fromLocalFile("/");
    list[1].url = QUrl::fromLocalFile("/media/u/USB");
    ToolkitServices s;
    // Returns the list as it stands at the time of the call, so the test can take the drive away
    // later.
    s.listTargets = [&] { return list; };
    ToolkitModel m(s);
    m.refreshTargets();
    waitFor([&] { return !m.targets.empty(); });
    EXPECT_EQ(m.targetID, "/");
    m.setTargetID(QString("/media/u/USB"));
    m.refreshTargets();
    // Waiting for a non-empty list would succeed at once here, as the first refresh already filled
    // it. Draining finishes the job, and processing events then delivers its answer.
    m.drainForTests();
    QCoreApplication::processEvents();
    EXPECT_EQ(m.targetID, "/media/u/USB");
    // The drain above also means that no job is reading the list while it changes.
    list.pop_back();
    m.refreshTargets();
    m.drainForTests();
    QCoreApplication::processEvents();
    EXPECT_EQ(m.targetID, "/") << "gone: back to the first";
    EXPECT_EQ(m.target()->id(), "/");
}

TEST(ToolkitModel, SpeedRunPublishesTheResultNewestFirst)
{
    QTemporaryDir dir(QStringLiteral(VELMARIS_BINARY_DIR "/model-speed-XXXXXX"));
    testenv::TempHome home;
    SpeedTarget t;
    t.url = QUrl::fromLocalFile(dir.path());
    t.name = "Scratch";
    t.available = std::int64_t(1) << 40;
    ToolkitServices s;
    s.listTargets = [t] { return std::vector<SpeedTarget>{t}; };
    ToolkitModel m(s);
    m.refreshTargets();
    waitFor([&] { return m.target().has_value(); });
    // Eight is not among the offered sizes, but the model takes it and the test stays short: 8 <<
    // 20 is 8388608 bytes.
    m.sizeMB = 8;
    m.runSpeed();
    // Running and phase are set before runSpeed returns, so they can be checked without turning
    // the event loop.
    EXPECT_TRUE(m.speedRunning);
    EXPECT_EQ(m.speedPhase, "Starting");
    waitFor([&] { return !m.speedRunning; });
    ASSERT_EQ(m.speedResults.size(), 1u) << m.speedError.value_or("").toStdString();
    EXPECT_EQ(m.speedResults[0].bytes, 8 << 20);
    EXPECT_FALSE(m.speedError);
    EXPECT_EQ(m.speedFraction, 1.0);

    // The second run is cancelled straight after its start. It must leave the error text and add
    // nothing to the first run's result.
    m.runSpeed();
    m.tester.cancel();
    waitFor([&] { return !m.speedRunning; });
    EXPECT_EQ(m.speedError, "Cancelled. The temporary file was removed.");
    EXPECT_EQ(m.speedResults.size(), 1u);
}

class ModelDupes : public ::testing::Test {
protected:
    QString add(const QString& rel, const QByteArray& content, qint64 mtime)
    {
        const QString p = dir.path() + "/" + rel;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        // Access time first, then modification time. They are set after the file is closed,
        // because writing would change them again, and they decide which copy counts as the
        // oldest.
        timespec ts[2] = {{mtime, 0}, {mtime, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), ts, 0);
        return p;
    }
    testenv::TempHome home;
    QTemporaryDir dir{QStringLiteral(VELMARIS_BINARY_DIR "/model-dups-XXXXXX")};
};

TEST_F(ModelDupes, ScanTrashAndPrune)
{
    // A pair and a group of three, with rising times, so a and c are the oldest.
    add("a", QByteArray(2000, 'a'), 1);
    add("b", QByteArray(2000, 'a'), 2);
    add("c", QByteArray(3000, 'c'), 1);
    add("d", QByteArray(3000, 'c'), 2);
    add("e", QByteArray(3000, 'c'), 3);
    ToolkitModel m;
    // A refused folder is not kept, so the scan that follows has none to work on.
    m.setFolder("/");
    EXPECT_EQ(m.folderError, "Pick a folder, not the whole startup disk.");
    m.scan();
    EXPECT_FALSE(m.scanning) << "no folder, no scan";
    m.setFolder(dir.path());
    ASSERT_FALSE(m.folderError);
    m.scan();
    waitFor([&] { return !m.scanning; });
    EXPECT_TRUE(m.scanned);
    ASSERT_EQ(m.groups.size(), 2u);
    EXPECT_EQ(m.dupProgress.phase, "Done");
    m.selectAllButOldest();
    // Selecting all but the oldest takes b, d and e. With e released, b and d go to the Trash,
    // which leaves a alone and c with e.
    m.setSelected(QFile::encodeName(dir.path() + "/e"), false);
    m.trashSelected();
    waitFor([&] { return !m.trashing; });
    EXPECT_EQ(m.trashReport, "Moved 2 files to the Trash.");
    // The pair lost a copy and is gone; the three keep two.
    ASSERT_EQ(m.groups.size(), 1u);
    EXPECT_EQ(m.groups[0].files.size(), 2u);
    EXPECT_TRUE(m.selected.isEmpty());
}

TEST_F(ModelDupes, StoppedAndSupersededScansShowNothingOld)
{
    // Forty files of 300000 bytes with two contents, twenty of each, so a scan that ran to its end
    // would have groups to show.
    for (int i = 0; i < 40; ++i)
        add("f" + QString::number(i), QByteArray(300000, char('a' + i % 2)), i);
    ToolkitModel m;
    m.setFolder(dir.path());
    m.scan();
    m.finder.cancel();
    waitFor([&] { return !m.scanning; });
    EXPECT_FALSE(m.scanned) << "a stopped scan proves nothing";
    EXPECT_TRUE(m.groups.empty());

    // Stop pressed after the walk ended but before its result arrived.
    m.scan();
    // Draining finishes the job without turning the event loop, so its answer is still undelivered
    // when the cancel comes.
    m.drainForTests();
    m.finder.cancel();
    waitFor([&] { return !m.scanning; });
    EXPECT_FALSE(m.scanned) << "a scan stopped before its answer arrived shows none";

    m.scan();
    QTemporaryDir other(QStringLiteral(VELMARIS_BINARY_DIR "/model-other-XXXXXX"));
    // Changing the folder replaces the running scan. Its answer may still be delivered by the
    // events processed below and has to be dropped then.
    m.setFolder(other.path());
    m.drainForTests();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m.groups.empty()) << "the old folder's results never land";
    EXPECT_FALSE(m.scanned);
    EXPECT_FALSE(m.scanning);
}

TEST(ToolkitModel, TestHooksOnlyInTheTestCopy)
{
    testenv::TempHome home;
    // Makes the standard defaults start afresh under the temporary home; the reset at the end
    // keeps these values from the tests that follow.
    Defaults::resetStandardForTests();
    Defaults::standard().setString("ToolkitTab", "duplicates");
    Defaults::standard().setString("ToolkitDupesFolder", "/");
    {
        ToolkitModel m;
        // The same settings are stored for both halves, so being the test copy is the one
        // difference between them.
        EXPECT_FALSE(m.applyTestHooks());
        EXPECT_EQ(m.tab, ToolkitTab::health);
        EXPECT_FALSE(m.folderError);
    }
    {
        testenv::ScopedTestCopy copy;
        ToolkitModel m;
        EXPECT_TRUE(m.applyTestHooks());
        EXPECT_EQ(m.tab, ToolkitTab::duplicates);
        // The folder from the settings meets the same refusal as one set by setFolder.
        EXPECT_EQ(m.folderError, "Pick a folder, not the whole startup disk.");
        // An unknown tab name makes the call return false even in the test copy.
        Defaults::standard().setString("ToolkitTab", "nothing");
        EXPECT_FALSE(m.applyTestHooks());
    }
    Defaults::resetStandardForTests();
}

} // namespace
