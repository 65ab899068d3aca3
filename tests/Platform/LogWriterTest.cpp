#include "LogWriter.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>

namespace {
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
    log.write("lost");
    log.drain();
    EXPECT_FALSE(QDir(folder).exists());
}
