/*
 * Starts a recorder as a separate process in a temporary home, waits until it has printed enough
 * samples, and sends it SIGTERM or SIGINT. The child must then end by itself with code 0, print
 * "flushed" and leave its rows in the SQLite file. The rows are counted only after the process has
 * ended, so they are what really reached the file.
 */
#include "TestEnv.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>

namespace {

// Returns -1 when the file or table cannot be read, which keeps that apart from an empty table's
// 0. Opening read-only also avoids creating a missing file.
std::int64_t rowCount(const QString& db)
{
    sqlite3* h = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM s5", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

// A running test copy that is told to stop with a real signal (logout,
// service stop, Ctrl+C) writes the samples it still buffers.
class HistoryQuitTest : public ::testing::TestWithParam<int> {};

TEST_P(HistoryQuitTest, ASignalledTestCopyLeavesItsSamplesInTheDatabase)
{
    const QString program = QString::fromStdString(testenv::helperProgram("history_recorder_child"));
    VELMARIS_REQUIRE(QFile::exists(program), "history_recorder_child was not built");
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables point into the temporary folder, so the child's database lands under the path
    // checked at the end.
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(program, {});
    ASSERT_TRUE(child.waitForStarted(5000));

    // The first tick only primes; wait for three recorded ones.
    int samples = 0;
    // Four lines mean three stored rows. Five seconds without output, or an early exit, ends the
    // loop and fails the assertion below.
    while (samples < 4 && child.waitForReadyRead(5000))
        while (child.canReadLine())
            samples += child.readLine().trimmed() == "sample";
    ASSERT_GE(samples, 4);

    ::kill(pid_t(child.processId()), GetParam());
    ASSERT_TRUE(child.waitForFinished(5000));
    // A process killed by the signal's default action would report CrashExit here.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(child.readAll().contains("flushed"));
    const QString db = home.path() + "/data/Velmaris Test/History/history.sqlite";
    EXPECT_GE(rowCount(db), 3);
}

INSTANTIATE_TEST_SUITE_P(Signals, HistoryQuitTest, ::testing::Values(SIGTERM, SIGINT));

} // namespace
