// The built test copy under the test X server, driven by XTEST keys as a
// user's keyboard would drive it.
#include "ProgramRig.h"

namespace {

using namespace programrig;

class ProgramKeys : public ProgramRig {
protected:
    // Gives the window the keyboard focus and presses keys on it.
    void press(const QString& window, const QString& keys)
    {
        ASSERT_TRUE(xdotool({"windowfocus", window}).has_value());
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == window; }, 3000)) << "no focus on " << window.toStdString();
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys}).has_value());
    }
    QStringList helpWindows() { return windowsTitled(app.processId(), QStringLiteral("^Velmaris Help$")); }
};

TEST_F(ProgramKeys, HelpKeyOpensOneHelpWindowAndQuitEndsTheProgram)
{
    const QString dashboard = startAndWaitForWindow();
    ASSERT_FALSE(dashboard.isEmpty()) << "no dashboard window";

    press(dashboard, "ctrl+shift+slash");
    ASSERT_TRUE(waitFor([&] { return helpWindows().size() == 1; }, 5000)) << "no help window";
    const QString help = helpWindows().value(0);
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window has no focus";
    const std::optional<QRect> frame = windowGeometry(help);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), QSize(900, 640));

    // Again from the dashboard: the same window comes forward, no second one.
    press(dashboard, "ctrl+shift+slash");
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window did not come forward";
    EXPECT_EQ(helpWindows(), QStringList{help});

    press(help, "ctrl+q");
    ASSERT_TRUE(app.waitForFinished(5000)) << "still running after Ctrl+Q";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
