// The built test copy under the test X server, driven by XTEST keys as a
// user's keyboard would drive it.
#include "ProgramRig.h"

namespace {

using namespace programrig;

// Each run gets an X server of its own: the windows it opens cover the
// screen and would take clicks meant for other tests' windows.
class ProgramKeys : public ProgramRig {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from this function, so without a display the rig's own set-up is not
        // reached.
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb for a display of its own";
        ProgramRig::SetUp();
    }
    PrivateDisplay display_;

    // Gives the window the keyboard focus and presses keys on it.
    void press(const QString& window, const QString& keys)
    {
        // A failed ASSERT in this helper returns from the helper only: the failure is recorded,
        // but the calling test goes on with its next line.
        ASSERT_TRUE(xdotool({"windowfocus", window}).has_value());
        // The focus moves asynchronously and the keys below name no window, so without this wait
        // they could land in whichever window had the focus before.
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
    // The list is read anew here; value(0) gives an empty string instead of reading out of range
    // should the window have gone since the wait.
    const QString help = helpWindows().value(0);
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window has no focus";
    const std::optional<QRect> frame = windowGeometry(help);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), QSize(900, 640));

    // Again from the dashboard: the same window comes forward, no second one.
    press(dashboard, "ctrl+shift+slash");
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == help; }, 3000)) << "the help window did not come forward";
    // Comparing window ids, not counts, also catches a help window that was closed and replaced by
    // a new one.
    EXPECT_EQ(helpWindows(), QStringList{help});

    // Sent to the help window, not the dashboard: the quit shortcut has to work from there too.
    press(help, "ctrl+q");
    ASSERT_TRUE(app.waitForFinished(5000)) << "still running after Ctrl+Q";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// True only when no pixel of r lies outside. On a screen 1280 wide, a frame 340 wide fits at x =
// 940, where its last column is 1279, and no longer at 941.
bool whollyOn(const QRect& r, const QRect& screen)
{
    return screen.contains(r);
}

// The layout key switches between the full and the compact layout. Only the compact frame is moved
// here, so the full one must return unchanged, both within the run and after a restart.
TEST_F(ProgramKeys, EachLayoutReopensWithItsOwnFrame)
{
    const QRect screen(0, 0, 1280, 800); // the test X server's
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty()) << "no dashboard window";
    ASSERT_TRUE(waitFor([&] { return windowGeometry(window).has_value(); }, 3000));
    const QRect full = *windowGeometry(window);
    EXPECT_TRUE(whollyOn(full, screen)) << "full frame off the screen";

    press(window, "ctrl+shift+m");
    // While the geometry can't be read, value_or gives an empty rectangle, whose size never equals
    // 340 x 660, so the wait simply goes on.
    ASSERT_TRUE(waitFor([&] { return windowGeometry(window).value_or(QRect()).size() == QSize(340, 660); }, 5000))
        << "no compact frame";
    EXPECT_EQ(windowGeometry(window)->topLeft(), full.topLeft());

    // Moved, the last time off the screen's right edge.
    for (const QPoint to : {QPoint(300, 120), QPoint(2000, 120)}) {
        ASSERT_TRUE(xdotool({"windowmove", window, QString::number(to.x()), QString::number(to.y())}).has_value());
        // Each move is confirmed before the next step; otherwise the layout key could be pressed
        // while the compact frame still has its earlier position.
        ASSERT_TRUE(waitFor([&] { return windowGeometry(window).value_or(QRect()).topLeft() == to; }, 3000));
    }

    press(window, "ctrl+shift+m");
    EXPECT_TRUE(waitFor([&] { return windowGeometry(window) == full; }, 5000)) << "the full frame did not come back";

    ::kill(pid_t(app.processId()), SIGTERM);
    // The same process object is started again below, which needs the first run to have ended.
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitCode(), 0);

    const QString again = startAndWaitForWindow();
    ASSERT_FALSE(again.isEmpty()) << "no dashboard window after the restart";
    EXPECT_TRUE(waitFor([&] { return windowGeometry(again) == full; }, 3000)) << "the full frame was not kept";
    press(again, "ctrl+shift+m");
    ASSERT_TRUE(waitFor([&] { return windowGeometry(again).value_or(QRect()).size() == QSize(340, 660); }, 5000))
        << "compact frame after the restart: " << windowGeometry(again).value_or(QRect()).width() << "x"
        << windowGeometry(again).value_or(QRect()).height();
    const QRect compact = *windowGeometry(again);
    // The compact frame was left at (2000, 120). The height on the screen is kept, while x has to
    // come back to 940 or less for a width of 340 to fit.
    EXPECT_EQ(compact.y(), 120);
    EXPECT_TRUE(whollyOn(compact, screen)) << "compact frame not wholly visible: " << compact.x() << "," << compact.y();
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
}

TEST_F(ProgramKeys, SettingsKeyOpensOneSettingsWindow)
{
    const QString dashboard = startAndWaitForWindow();
    ASSERT_FALSE(dashboard.isEmpty()) << "no dashboard window";
    auto settingsWindows = [&] { return windowsTitled(app.processId(), QStringLiteral("^Velmaris Settings$")); };
    press(dashboard, "ctrl+comma");
    ASSERT_TRUE(waitFor([&] { return settingsWindows().size() == 1; }, 5000)) << "no settings window";
    const QString settings = settingsWindows().value(0);
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == settings; }, 3000));
    const std::optional<QRect> frame = windowGeometry(settings);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->width(), 560);
    EXPECT_LE(frame->height(), 800); // no taller than the screen

    press(dashboard, "ctrl+comma");
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == settings; }, 3000)) << "the settings window did not come forward";
    EXPECT_EQ(settingsWindows(), QStringList{settings});
    // Esc closes it.
    press(settings, "Escape");
    // Only the settings window goes; the program runs on and is ended by the signal below.
    EXPECT_TRUE(waitFor([&] { return settingsWindows().isEmpty(); }, 3000));
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(5000));
}

} // namespace
