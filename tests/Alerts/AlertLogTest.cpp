/*
 * Checks where the alert log lives on disk, when it is rotated, and that a test copy gets a folder
 * of its own. Each test sets up a temporary home first and then resets the location, because
 * AlertLog::log() is shared by the whole process. Lines are read back after drain(), which waits
 * for the pending writes.
 */
#include "AlertLog.h"
#include "LogWriter.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
void fill(const QString& path, qint64 bytes, char c)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The newline counts towards the size, so the file holds exactly the given number of bytes.
    f.write(QByteArray(bytes - 1, c) + '\n');
}
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(AlertLog, RotatesOnlyPastTheLimit)
{
    testenv::TempHome home;
    AlertLog::log().resetLocationForTests();
    const QString path = AlertLog::url();
    EXPECT_EQ(path, home.path() + "/.local/state/Velmaris/alerts.log");

    // The first line creates the file, and no rotated copy.
    AlertLog::write("first");
    AlertLog::log().drain();
    EXPECT_TRUE(readAll(path).endsWith(" first\n"));
    EXPECT_FALSE(QFile::exists(path + ".1"));

    // Exactly 512000 bytes: appended to.
    fill(path, AlertLog::kRotateBytes, 'a');
    AlertLog::write("at the limit");
    AlertLog::log().drain();
    EXPECT_FALSE(QFile::exists(path + ".1"));
    EXPECT_TRUE(readAll(path).endsWith(" at the limit\n"));

    // One byte more: moved over the older copy, and the line starts afresh.
    fill(path + ".1", 10, 'o');
    fill(path, AlertLog::kRotateBytes + 1, 'b');
    AlertLog::write("past the limit");
    AlertLog::write("next");
    AlertLog::log().drain();
    // The 10 byte copy is gone: the 512001 bytes that were in the log took its place.
    EXPECT_EQ(readAll(path + ".1").size(), AlertLog::kRotateBytes + 1);
    EXPECT_TRUE(readAll(path + ".1").startsWith("bbb"));
    // Two lines that each end in a newline split into three parts, the last one empty.
    const QList<QByteArray> lines = readAll(path).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" past the limit"));
    EXPECT_TRUE(lines[1].endsWith(" next"));
}

TEST(AlertLog, TestCopyWritesToItsOwnFolderOnly)
{
    testenv::TempHome home;
    testenv::ScopedTestCopy copy;
    AlertLog::log().resetLocationForTests();
    EjectLog::log().resetLocationForTests();
    EXPECT_EQ(AlertLog::url(), home.path() + "/.local/state/Velmaris Test/alerts.log");
    // The eject log stays in the ordinary folder even in a test copy.
    EXPECT_EQ(EjectLog::log().filePath(), home.path() + "/.local/state/Velmaris/eject.log");
    AlertLog::log().resetLocationForTests();
    EjectLog::log().resetLocationForTests();
}
