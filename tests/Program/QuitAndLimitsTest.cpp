// The built test copy, offscreen and with no session bus, ended the ways a
// desktop ends a program: a hang-up or a quit signal, and a file-size limit
// (ulimit -f) over which its writes fail.
#include "HistoryRecorder.h"
#include "ProgramEnv.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <map>
#include <sys/resource.h>

namespace {

using programrig::program;

std::int64_t historyRows(const QString& db)
{
    sqlite3* h = nullptr;
    std::int64_t n = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM s5", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

class ProgramEnds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(program()))
            GTEST_SKIP() << "the program is not built";
        QDir().mkpath(home.path() + "/run");
        QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
    }
    // Starts the program, its files limited to limitBytes when given, and
    // lets it run until the recorder holds a sample it has not written yet
    // (the first tick only primes, the next comes a period later).
    void startAndRecord(rlim_t limitBytes = RLIM_INFINITY)
    {
        QProcessEnvironment env = programrig::childEnv(home.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        app.setProcessEnvironment(env);
        app.setChildProcessModifier([limitBytes] {
            struct rlimit r {};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = limitBytes;
            ::setrlimit(RLIMIT_FSIZE, &r);
        });
        app.start(program(), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        // The recorder starts soon after the program has claimed its
        // instance (its socket appears then), however long loading took.
        QElapsedTimer t;
        t.start();
        while (instanceSockets().isEmpty() && t.elapsed() < 20000 && !app.waitForFinished(100)) {
        }
        ASSERT_FALSE(instanceSockets().isEmpty()) << "no hand-over socket: " << app.readAllStandardError().toStdString();
        QThread::msleep(HistoryRecorder::kFirstTickMs + HistoryRecorder::kPeriodMs + 2000);
        ASSERT_FALSE(app.waitForFinished(10)) << "ended early: " << app.readAllStandardError().toStdString();
    }
    // Sends the signal; what the program said on standard error.
    QString endWith(int signo)
    {
        ::kill(pid_t(app.processId()), signo);
        EXPECT_TRUE(app.waitForFinished(10000)) << "still running";
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        EXPECT_EQ(app.exitCode(), 0);
        return QString::fromLocal8Bit(app.readAllStandardError());
    }
    QString historyDb() const { return home.path() + "/.local/share/Velmaris Test/History/history.sqlite"; }
    QStringList instanceSockets() const { return QDir(home.path() + "/run").entryList({"*.instance"}, QDir::System); }

    QTemporaryDir home;
    QProcess app;
};

// A hang-up (a closed terminal, the session's end) and a quit signal end the
// program as a stop request does: the buffered samples are written and the
// hand-over socket is gone.
class ProgramEndsOnSignal : public ProgramEnds, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEndsOnSignal, WritesItsHistoryAndReleasesTheInstance)
{
    startAndRecord();
    endWith(GetParam());
    EXPECT_GE(historyRows(historyDb()), 1) << "the session's samples were lost";
    EXPECT_EQ(instanceSockets(), QStringList{}) << "the hand-over socket was left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndsOnSignal, ::testing::Values(SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(info.param == SIGHUP ? "SIGHUP" : "SIGQUIT"); });

// Under a file-size limit smaller than its files, every writer fails with
// EFBIG instead of the program being killed, keeps the file it had and says
// so on standard error (its own log can't be written either).
TEST_F(ProgramEnds, OverTheFileSizeLimitEveryWriterKeepsItsFileAndSaysSo)
{
    // A first run leaves the settings, the history, the widgets' snapshot
    // and the alert log.
    startAndRecord();
    endWith(SIGTERM);
    const QString settings = home.path() + "/.config/Velmaris Test/Velmaris.json";
    const QString snapshot = home.path() + "/.local/share/org.velmaris.Velmaris.test.group/snapshot.json";
    const QString log = home.path() + "/.local/state/Velmaris Test/alerts.log";
    const std::int64_t rows = historyRows(historyDb());
    ASSERT_GE(rows, 1);

    // Settings the launch must add to (it records that it asked for
    // notifications), and a log already past the limit.
    constexpr rlim_t kLimit = 256;
    {
        QFile f(settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{\"theme\": \"retro\", \"note\": \"" + QByteArray(600, 'n') + "\"}\n");
    }
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("2026-01-01T00:00:00Z " + QByteArray(600, 'l') + "\n");
    }
    std::map<QString, QByteArray> before;
    for (const QString& p : {settings, snapshot, log, historyDb()}) {
        before[p] = readAll(p);
        ASSERT_GT(rlim_t(before[p].size()), kLimit) << p.toStdString();
    }
    const auto listing = [](const QString& file) {
        return QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden);
    };
    std::map<QString, QStringList> folders;
    for (const QString& p : {settings, snapshot, log})
        folders[p] = listing(p);

    startAndRecord(kLimit);
    const QString said = endWith(SIGTERM);
    for (const auto& [path, bytes] : before)
        EXPECT_TRUE(readAll(path) == bytes) << path.toStdString() << " changed";
    for (const auto& [path, names] : folders)
        EXPECT_EQ(listing(path), names) << "a temporary file left beside " << path.toStdString();
    EXPECT_EQ(historyRows(historyDb()), rows);
    for (const QString& text : {QStringLiteral("cannot save the settings file %1 (cannot write the file: file too large); the previous file is kept").arg(settings),
                                QStringLiteral("cannot write to the log %1 (file too large)").arg(log),
                                QStringLiteral("cannot write the widgets' snapshot"),
                                QStringLiteral("history samples could not be written")})
        EXPECT_TRUE(said.contains(text)) << "not said: " << text.toStdString() << "\nsaid:\n" << said.toStdString();
}

} // namespace
