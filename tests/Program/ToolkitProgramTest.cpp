// The built test copy under the test X server: the toolkit window from the
// test hooks, and the Drive Toolkit command bringing that same window back.
#include "ProgramRig.h"

namespace {

using namespace programrig;

class ToolkitProgram : public ProgramRig {
protected:
    void press(const QString& window, const QString& keys)
    {
        ASSERT_TRUE(xdotool({"windowfocus", window}).has_value());
        ASSERT_TRUE(waitFor([&] { return focusedWindow() == window; }, 3000)) << "no focus on " << window.toStdString();
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", keys}).has_value());
    }
    QStringList toolkitWindows() { return windowsTitled(app.processId(), QStringLiteral("^Velmaris Drive Toolkit$")); }
};

TEST_F(ToolkitProgram, TestHooksOpenTheToolkitAndTheCommandBringsTheSameWindowForward)
{
    QTemporaryDir folder(QStringLiteral(VELMARIS_BINARY_DIR "/program-dups-XXXXXX"));
    settings("{\"ToolkitTab\": \"duplicates\", \"ToolkitDupesFolder\": \"" + folder.path().toUtf8() + "\"}");
    const QString dashboard = startAndWaitForWindow();
    ASSERT_FALSE(dashboard.isEmpty()) << "no dashboard window";
    ASSERT_TRUE(waitFor([&] { return toolkitWindows().size() == 1; }, 10000)) << "the hooks opened no toolkit window";
    const QString toolkit = toolkitWindows().value(0);
    const auto frame = windowGeometry(toolkit);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(900, 700));

    press(dashboard, "ctrl+shift+d");
    EXPECT_TRUE(waitFor([&] { return focusedWindow() == toolkit; }, 3000)) << "the toolkit did not come forward";
    EXPECT_EQ(toolkitWindows(), QStringList{toolkit}) << "still one toolkit window";

    askToClose(toolkit);
    ASSERT_TRUE(waitFor([&] { return toolkitWindows().isEmpty(); }, 5000)) << "the toolkit window did not close";
    press(dashboard, "ctrl+shift+d");
    EXPECT_TRUE(waitFor([&] { return toolkitWindows().size() == 1; }, 5000)) << "Ctrl+Shift+D opened no toolkit window";
}

// The digest library is loaded by the first scan, not at start: a monitor
// that never scans does not keep its relocated data.
TEST_F(ToolkitProgram, TheDigestLibraryIsNotLoadedBeforeAScan)
{
    const QString dashboard = startAndWaitForWindow();
    ASSERT_FALSE(dashboard.isEmpty()) << "no dashboard window";
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray text = maps.readAll();
    ASSERT_TRUE(text.contains("libQt6Widgets.so")) << "the program's libraries are listed";
    EXPECT_FALSE(text.contains("libcrypto.so"));
}

} // namespace
