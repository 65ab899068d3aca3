#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

// Shared entry of every test program: an offscreen application object unless
// the caller chose a platform (xcb under Xvfb for window tests).
int main(int argc, char** argv)
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    // Without an X server an xcb application cannot start: such tests run
    // offscreen and skip.
    if (!platform || (std::string_view(platform) == "xcb" && (!display || !*display)))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
