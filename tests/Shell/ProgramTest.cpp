// The built test copy under the test X server, driven by XTEST keys as a
// user's keyboard would drive it.
#include "TestCopyRun.h"

#include <gtest/gtest.h>

namespace {

using namespace testcopy;

class ProgramKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = Session::unavailable())
            GTEST_SKIP() << why->toStdString();
    }
    // Gives the window the keyboard focus and presses keys on it.
    void press(const QString& window, const QString& keys)
    {
        ASSERT_TRUE(xdotool({"windowfocus", window}).has_value());
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == window; }, 3000)) << "no focus on " << window.toStdString();
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys}).has_value());
    }
    QStringList helpWindows() { return windows(run.app.processId(), QStringLiteral("^Velmaris Help$")); }

    Session run;
};

TEST_F(ProgramKeys, HelpKeyOpensOneHelpWindowAndQuitEndsTheProgram)
{
    const QString dashboard = run.startAndWaitForDashboard();
    ASSERT_FALSE(dashboard.isEmpty()) << "no dashboard window";

    press(dashboard, "ctrl+shift+slash");
    ASSERT_TRUE(waitFor([&] { return helpWindows().size() == 1; }, 5000)) << "no help window";
    const QString help = helpWindows().value(0);
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window has no focus";
    const std::optional<QRect> frame = geometry(help);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), QSize(900, 640));

    // Again from the dashboard: the same window comes forward, no second one.
    press(dashboard, "ctrl+shift+slash");
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window did not come forward";
    EXPECT_EQ(helpWindows(), QStringList{help});

    press(help, "ctrl+q");
    ASSERT_TRUE(run.waitForExit(5000)) << "still running after Ctrl+Q";
    EXPECT_EQ(run.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.app.exitCode(), 0);
}

} // namespace
