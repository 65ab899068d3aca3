#include "Subprocess.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <sys/wait.h>

TEST(Subprocess, CollectsOutputAndExitStatus)
{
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
    const auto r = runProgram({testenv::helperProgram("term_ignores")}, 200, 200);
    EXPECT_LT(t.elapsed(), 3000);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.output, "ready\n");
    ASSERT_TRUE(WIFSIGNALED(r.exitStatus));
    EXPECT_EQ(WTERMSIG(r.exitStatus), SIGKILL);
}
