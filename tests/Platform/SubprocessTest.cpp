/*
 * Starts real child processes through runProgram, PipedProcess and launchDetached and compares
 * what comes back: captured output, the raw wait status, the timeout flag and the descriptor limit
 * seen by the child. The wait status has to be asked for its kind first, exited or signalled,
 * before an exit code or signal number can be read from it.
 */
#include "Subprocess.h"
#include "PipedProcess.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

TEST(Subprocess, CollectsOutputAndExitStatus)
{
    // The script writes to both streams, so the exact match on "one\n" also shows that standard
    // error is not mixed into the output.
    const auto r = runProgram({"/bin/sh", "-c", "echo one; echo two >&2; exit 3"}, 5000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output, "one\n");
    ASSERT_TRUE(WIFEXITED(r.exitStatus));
    EXPECT_EQ(WEXITSTATUS(r.exitStatus), 3);
    EXPECT_FALSE(runProgram({"/nonexistent/tool"}, 1000).started);
}

TEST(Subprocess, AProgramIgnoringSigtermIsKilledAfterTheGraceAndItsOutputKept)
{
    QElapsedTimer t;
    t.start();
    // The two 200 ms waits make about 400 ms, so the 3000 ms bound leaves room for a slow machine.
    const auto r = runProgram({testenv::helperProgram("term_ignores")}, 200, 200);
    EXPECT_LT(t.elapsed(), 3000);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.output, "ready\n");
    ASSERT_TRUE(WIFSIGNALED(r.exitStatus));
    EXPECT_EQ(WTERMSIG(r.exitStatus), SIGKILL);
}

// The monitor raises its own descriptor limit for the process sampler; no
// program it starts inherits the raised soft limit.
TEST(Subprocess, ChildrenGetTheOriginalDescriptorLimit)
{
    const QByteArray want = testenv::raiseDescriptorLimitAsTheMonitorDoes();
    VELMARIS_REQUIRE(!want.isEmpty(), "the soft limit could not be raised here");
    const char* script = "ulimit -Sn";

    const auto r = runProgram({"/bin/sh", "-c", script}, 5000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.output.trimmed(), want) << "runProgram";

    auto started = PipedProcess::start("/bin/sh", {"-c", script});
    ASSERT_TRUE(std::holds_alternative<PipedProcess::Started>(started));
    auto& s = std::get<PipedProcess::Started>(started);
    QByteArray out;
    char buf[64];
    ssize_t n;
    while ((n = ::read(s.stdoutRead.get(), buf, sizeof buf)) > 0)
        out.append(buf, n);
    EXPECT_EQ(out.trimmed(), want) << "PipedProcess";

    QTemporaryDir dir;
    const QString file = dir.filePath("limit");
    ASSERT_TRUE(launchDetached({"/bin/sh", "-c", QStringLiteral("ulimit -Sn > '%1'").arg(file)}));
    QElapsedTimer t;
    t.start();
    QByteArray detached;
    // The shell creates the file before ulimit writes to it, so the closing newline, not the
    // file's existence, marks a whole answer.
    while (t.elapsed() < 5000) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && (detached = f.readAll()).endsWith('\n'))
            break;
        QThread::msleep(20);
    }
    EXPECT_EQ(detached.trimmed(), want) << "launchDetached";
}
