/*
 * Writes logs into temporary folders and reads the files back. LogFile::write hands the line to a
 * queue and drain waits for it, so the tests drain before they look at a file. The folder comes
 * from a function passed to the log, which lets a test choose where it goes. The file tests cover
 * permissions, planted links, rotation, deletion and a write that is cut off. Lines from one
 * thread keep their order, and lines from several threads must stay whole.
 */
#include "LogWriter.h"
#include "FileSizeLimit.h"
#include "PlantedFiles.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {
// Also checks that the text ends with a line feed, so a half-written last line fails. That line
// feed is removed before the split to avoid an empty extra entry. A missing file gives no lines,
// while an empty one gives a single empty string.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString all = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(all.isEmpty() || all.endsWith(u'\n'));
    all.chop(1);
    return all.split(u'\n');
}
} // namespace

TEST(LogWriter, LineFormatAndEscapes)
{
    // 2025-01-31T09:05:07Z
    EXPECT_EQ(LogFile::formatLine("Ejecting “USB”", 1738314307000LL), QByteArray("2025-01-31T09:05:07Z Ejecting “USB”\n"));
    EXPECT_EQ(LogFile::formatLine("", 1738314307000LL), QByteArray("2025-01-31T09:05:07Z \n"));
    EXPECT_EQ(LogFile::formatLine("a\nb\rc", 1738314307000LL), QByteArray("2025-01-31T09:05:07Z a\\nb\\rc\n"));
    // A literal backslash-n in a name is not a line feed.
    EXPECT_EQ(LogFile::formatLine("C:\\new", 1738314307000LL), QByteArray("2025-01-31T09:05:07Z C:\\\\new\n"));
    // Both use time 0, so only the text can differ: the first becomes a, two backslashes and n,
    // the second a, one backslash and n. Escaping the backslash itself keeps the two apart.
    EXPECT_NE(LogFile::formatLine("a\\n", 0), LogFile::formatLine("a\n", 0));
}

TEST(LogWriter, FileIsPrivateInAPrivateFolder)
{
    // The mask drops the file-type bits. A path that cannot be read gives -1, which matches no
    // mode, so a missing file fails the comparison.
    const auto mode = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/Velmaris");
    LogFile log("private.log", ".privatelog", [folder] { return folder; });
    log.write("sleep (PID 42) holds “Backup”");
    log.drain();
    EXPECT_EQ(mode(folder + "/private.log"), 0600);
    EXPECT_EQ(mode(folder), 0700);

    // A log an older version left readable to everyone is narrowed.
    const QString older = dir.filePath("old");
    QDir().mkpath(older);
    ::chmod(QFile::encodeName(older).constData(), 0755);
    QFile f(older + "/old.log");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
    LogFile oldLog("old.log", ".oldlog", [older] { return older; });
    // Permissions are narrowed by using the log, so a line has to be written and drained before
    // the modes are read.
    oldLog.write("x");
    oldLog.drain();
    EXPECT_EQ(mode(older + "/old.log"), 0600);
    EXPECT_EQ(mode(older), 0700);
}

// A link planted as the log file is replaced, its target left as it was; a
// FIFO in its place never holds the log's queue.
TEST(LogWriter, APlantedLinkOrFifoIsReplacedNeverFollowed)
{
    QTemporaryDir dir;
    const planted::LinkTarget target(dir.filePath("elsewhere"));
    const QString folder = dir.filePath("state/Velmaris");
    // The folder is made first so that the link and the FIFO can be in place before either log is
    // opened.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(planted::link(target.path, folder + "/linked.log"));
    ASSERT_TRUE(planted::fifo(folder + "/fifo.log"));
    for (const char* name : {"linked.log", "fifo.log"}) {
        SCOPED_TRACE(name);
        LogFile log(name, QStringLiteral(".planted") + name, [folder] { return folder; });
        log.write("one");
        log.write("two");
        log.drain();
        const QString path = folder + u'/' + QLatin1String(name);
        EXPECT_TRUE(planted::isPrivateFile(path));
        // Two lines show that the second write appended to the replaced file and did not replace
        // it again.
        EXPECT_EQ(readLines(path).size(), 2);
    }
    EXPECT_TRUE(target.untouched());
}

TEST(LogWriter, CreatesFolderAppendsInOrderAndRecreatesDeletedFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/Velmaris");
    LogFile log("test.log", ".testlog", [folder] { return folder; });
    log.write("first");
    log.drain();
    const QString path = folder + "/test.log";
    ASSERT_EQ(readLines(path).size(), 1);
    EXPECT_TRUE(readLines(path)[0].endsWith(" first"));

    std::thread other([&] { log.write("from other thread"); });
    // Joined before "last" is written; otherwise the order of the two lines would be open.
    other.join();
    log.write("last");
    log.drain();
    auto lines = readLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(" from other thread"));
    EXPECT_TRUE(lines[2].endsWith(" last"));
    const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ");
    for (const auto& l : lines)
        EXPECT_TRUE(stamp.match(l).hasMatch()) << l.toStdString();

    // Only the file goes and its folder stays, so the next line starts a new file. A removed
    // folder is treated differently, as a later test shows.
    QFile::remove(path);
    log.write("again");
    log.drain();
    ASSERT_EQ(readLines(path).size(), 1);
}

TEST(LogWriter, ManyThreadsNeverInterleave)
{
    QTemporaryDir dir;
    LogFile log("many.log", ".manylog", [&] { return dir.path(); });
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            // The 200 equal characters at the end make a line cut or mixed by another thread show
            // up: it would lose its full tail, or change the total of 8 × 50 = 400 lines.
            for (int i = 0; i < 50; ++i)
                log.write(QString("thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, u'x')));
        });
    for (auto& t : ts)
        t.join();
    log.drain();
    const auto lines = readLines(dir.filePath("many.log"));
    ASSERT_EQ(lines.size(), 400);
    for (const auto& l : lines)
        EXPECT_TRUE(l.endsWith(QString(200, u'x')));
}

TEST(LogWriter, RotatesPastTheLimitKeepingOneOlderCopy)
{
    QTemporaryDir dir;
    LogFile log("rot.log", ".rotlog", [&] { return dir.path(); }, 100);
    for (int i = 0; i < 10; ++i)
        log.write(QString("line %1 ").arg(i) + QString(20, u'y'));
    log.drain();
    EXPECT_TRUE(QFile::exists(dir.filePath("rot.log.1")));
    EXPECT_LE(QFileInfo(dir.filePath("rot.log")).size(), 100 + 60);
}

TEST(LogWriter, EjectLogLivesInTheStateFolder)
{
    testenv::TempHome home;
    // Has to follow the change of home, so that the shared log works out its path from the
    // temporary one.
    EjectLog::log().resetLocationForTests();
    EjectLog::write("hello");
    EjectLog::log().drain();
    const QString path = home.path() + "/.local/state/Velmaris/eject.log";
    EXPECT_EQ(EjectLog::log().filePath(), path);
    ASSERT_EQ(readLines(path).size(), 1);
}

TEST(LogWriter, FolderRemovedWhileRunningIsNotCreatedAgain)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("logs");
    LogFile log("gone.log", ".gonelog", [folder] { return folder; });
    log.write("one");
    log.drain();
    ASSERT_TRUE(QFile::exists(folder + "/gone.log"));
    QDir(folder).removeRecursively();
    // The first write created this folder, so creation is allowed once only; a line that comes
    // after the removal is dropped.
    log.write("lost");
    log.drain();
    EXPECT_FALSE(QDir(folder).exists());
}

// A line cut off part way (here by the file-size limit) is taken back, so
// the log keeps the whole lines it had; the failure is said once, and the
// next line that fits is written whole.
TEST(LogWriter, ALineThatDoesNotFitIsTakenBackAndSaidOnce)
{
    QTemporaryDir dir;
    LogFile log("limit.log", ".limitlog", [&] { return dir.path(); });
    log.write("kept");
    log.drain();
    const QString path = dir.filePath("limit.log");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    testenv::CapturedMessages messages;
    {
        // Ten bytes of the next line still fit, not even its whole time stamp, so the write begins
        // and is then cut off.
        FileSizeLimit limit(rlim_t(before.size() + 10));
        log.write("cut off " + QString(100, u'x'));
        // A second failure of the same kind, so the single warning counted below proves that it is
        // not repeated.
        log.write("cut off too " + QString(100, u'y'));
        // Drained inside the scope: the lines are written from the queue, and could otherwise be
        // written after the limit is lifted.
        log.drain();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before);
        f.close();
    }
    const QStringList warned = messages.containing("cannot write to the log");
    ASSERT_EQ(warned.size(), 1) << messages.lines().join('\n').toStdString();
    EXPECT_TRUE(warned[0].contains(path + " (file too large)")) << warned[0].toStdString();

    log.write("after");
    log.drain();
    const QStringList lines = readLines(path);
    // Only "kept" and "after" remain, so no fragment of the cut lines sits between them.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(" after"));
}
