#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

// Shared entry of every test program: an offscreen application object unless
// the caller chose a platform (xcb under Xvfb for window tests).
int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
