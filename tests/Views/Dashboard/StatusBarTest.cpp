#include "DashboardView.h"
#include "Pictures.h"
#include "TileTexts.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

// The status line's own-use text changes with every reading; only a text
// of another width may lay the window out again.
TEST(StatusBar, OwnUseOfTheSameWidthLaysNothingOut)
{
    QWidget window;
    auto* bar = new StatusBar(&window);
    window.resize(900, 40);
    ProcessSnapshot snap;
    snap.selfCPU = 1.2;
    snap.selfMemory = 56ull << 20;
    bar->refresh(1, snap);
    window.show();
    QApplication::processEvents();
    QApplication::processEvents();

    EventCounter requests(QEvent::LayoutRequest, bar);
    const int before = bar->selfLabel()->width();
    snap.selfCPU = 3.4;
    snap.selfMemory = 57ull << 20;
    bar->refresh(1, snap);
    QApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(bar->selfLabel()->text(), TileTexts::selfUse(snap));
    EXPECT_EQ(bar->selfLabel()->width(), before);

    // A longer text makes room for itself.
    snap.selfCPU = 123.4;
    bar->refresh(1, snap);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(requests.count, 1);
    EXPECT_GT(bar->selfLabel()->width(), before);
    EXPECT_GE(bar->selfLabel()->width(), bar->selfLabel()->sizeHint().width());
}
