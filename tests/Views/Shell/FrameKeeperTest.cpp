/*
 * Checks how a window's frame is brought back onto a screen, and when the keeper writes frames to
 * the store. The first test calls the static keepOnScreen with plain rectangles; the others build
 * a KeeperRig, whose scheduler runs on a virtual clock, so a delayed save happens when a test
 * advances it. The usual path is attach, move the window, let events settle, advance the clock,
 * then compare the stored bytes with what saveGeometry gives. The stored "compactMode" value and
 * the layout passed to attach are set separately, because the keeper compares the two before it
 * records a move.
 */
#include "Defaults.h"
#include "FakeScheduler.h"
#include "TestEnv.h"
#include "WindowFrameKeeper.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(KeepOnScreen, FramesEndUpWhollyOnTheirScreen)
{
    // The expected frames follow from these numbers. A 340 wide frame pushed back inside the right
    // edge of a 1280 wide screen starts at 1280 - 340 = 940, and a 660 high one at the bottom at
    // 800 - 660 = 140. The size is cut to the screen first but never below the minimum, which is
    // why 900x600 may overhang an 800x500 screen. The frame at x -300, 400 wide, has 300 pixels on
    // the left screen and 100 on the other, so it moves to -400 on the left one.
    const QRect one(0, 0, 1280, 800);
    const QRect left(-1920, 0, 1920, 1080);
    const QSize full(900, 600), compact(250, 300);
    const struct {
        const char* name;
        QRect frame;
        QVector<QRect> screens;
        QSize minimum;
        QRect expect;
    } cases[] = {
        {"inside stays", {100, 50, 340, 660}, {one}, compact, {100, 50, 340, 660}},
        {"wholly off to the right", {2000, 100, 340, 660}, {one}, compact, {940, 100, 340, 660}},
        {"partly off (top-left kept would hide most of it)", {1000, 300, 1500, 980}, {one}, full, {0, 0, 1280, 800}},
        {"partly off at the bottom", {200, 500, 340, 660}, {one}, compact, {200, 140, 340, 660}},
        {"larger than the screen", {0, 0, 1350, 1500}, {one}, full, {0, 0, 1280, 800}},
        {"never below the minimum", {50, 50, 1000, 700}, {QRect(0, 0, 800, 500)}, full, {0, 0, 900, 600}},
        {"the screen holding most of it", {-300, 10, 400, 300}, {one, left}, compact, {-400, 10, 400, 300}},
        {"on no screen: the primary", {5000, 5000, 340, 660}, {left, one}, compact, {940, 140, 340, 660}},
        {"negative coordinates off the left", {-5000, -50, 340, 660}, {one}, compact, {0, 0, 340, 660}},
        {"screens gone: as it is", {5000, 5000, 340, 660}, {}, compact, {5000, 5000, 340, 660}},
    };
    for (const auto& c : cases) {
        // With two screens the primary is the second, so falling back to the first in the list
        // would fail the "on no screen" case. With no screens the index 0 points at nothing and
        // must not be used.
        const int primary = c.screens.size() > 1 ? 1 : 0;
        EXPECT_EQ(WindowFrameKeeper::keepOnScreen(c.frame, c.minimum, c.screens, primary), c.expect) << c.name;
    }
}

// The order of the fields matters: the scheduler refers to the clock, and the keeper to the
// defaults and the scheduler. The window comes after the keeper, so it is destroyed while the
// keeper and its store still exist.
struct KeeperRig {
    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler sched{clock};
    Defaults defaults{home.path() + "/defaults.json"};
    WindowFrameKeeper keeper{defaults, sched, nullptr};
    QWidget window;
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    KeeperRig()
    {
        window.setMinimumSize(250, 300);
        window.resize(600, 500);
        window.move(screen.topLeft() + QPoint(20, 30));
    }
    void setStoredMode(bool compact) { defaults.setBool("compactMode", compact); }
    void settle()
    {
        // A second pass picks up events that handling the first batch may have left behind; move
        // and resize events have to reach the keeper before a test looks at its writes.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QByteArray stored(bool compact) const
    {
        // A key that is absent gives an empty array, so isEmpty() tells whether a layout has a
        // stored frame.
        return QByteArray::fromBase64(defaults.string(WindowFrameKeeper::frameName(compact)).value_or("").toLatin1());
    }
};

TEST(WindowFrameKeeper, FirstFullShowingKeepsItsSizeAndSavesIt)
{
    KeeperRig rig;
    rig.keeper.attach(&rig.window, false);
    EXPECT_EQ(rig.keeper.mode(), false);
    EXPECT_EQ(rig.window.size(), QSize(600, 500));
    // The clock has not been advanced, so this write comes from attach itself and not from the
    // delayed save.
    EXPECT_EQ(rig.keeper.writes(), 1);
    EXPECT_FALSE(rig.stored(false).isEmpty());
    EXPECT_FALSE(rig.defaults.contains("Velmaris.compact"));
    rig.keeper.attach(&rig.window, false); // same window and layout: nothing
    EXPECT_EQ(rig.keeper.writes(), 1);
}

TEST(WindowFrameKeeper, MovesAreSavedOnceAfterTheLastAndOnlyUnderTheStoredLayout)
{
    KeeperRig rig;
    rig.window.show();
    rig.settle();
    rig.keeper.attach(&rig.window, false);
    const int before = rig.keeper.writes();
    // Fifty moves 5 ms apart cover 250 ms of virtual time. No write may come in between: the save
    // waits for the moves to stop.
    for (int i = 0; i < 50; ++i) {
        rig.window.move(rig.screen.topLeft() + QPoint(20 + i, 30));
        rig.settle();
        rig.sched.advance(5);
    }
    EXPECT_EQ(rig.keeper.writes(), before);
    rig.sched.advance(WindowFrameKeeper::kSaveDelayMs);
    EXPECT_EQ(rig.keeper.writes(), before + 1);
    EXPECT_EQ(rig.stored(false), rig.window.saveGeometry()); // the frame after the last move

    // The store names the other layout: moves belong to neither.
    rig.setStoredMode(true);
    rig.window.move(rig.screen.topLeft() + QPoint(5, 5));
    rig.settle();
    rig.sched.advance(1000);
    EXPECT_EQ(rig.keeper.writes(), before + 1);
}

// The clock stands still throughout this test, so the writes it sees come from attach and from
// hiding the window, not from the delay running out.
TEST(WindowFrameKeeper, SwitchingWritesThePendingMoveFirstAndEachLayoutGetsItsOwnFrame)
{
    KeeperRig rig;
    rig.window.show();
    rig.settle();
    rig.keeper.attach(&rig.window, false);
    rig.window.move(rig.screen.topLeft() + QPoint(40, 50));
    rig.settle();
    const QRect full = rig.window.geometry();
    const QPoint fullCorner = rig.window.frameGeometry().topLeft();
    const QByteArray fullSaved = rig.window.saveGeometry();

    // The switch comes before the save was due: the move is kept under full.
    rig.setStoredMode(true);
    // The store already names compact here, yet the pending move must go under full, the layout
    // the keeper was still attached with. Writing it after the compact size is applied would lose
    // the full frame.
    rig.keeper.attach(&rig.window, true);
    rig.settle();
    // The compact default is cut to the screen and then held at the window's minimum: with 600
    // pixels of screen height, 340x660 becomes 340x600.
    EXPECT_EQ(rig.window.size(), QSize(340, 660).boundedTo(rig.screen.size()).expandedTo({250, 300}));
    EXPECT_EQ(rig.window.frameGeometry().topLeft(), fullCorner);
    EXPECT_EQ(rig.stored(false), fullSaved);
    EXPECT_FALSE(rig.stored(true).isEmpty()); // the compact default is saved at once

    rig.window.move(rig.screen.topLeft() + QPoint(7, 9));
    rig.settle();
    const QByteArray compactSaved = rig.window.saveGeometry();
    rig.setStoredMode(false);
    rig.keeper.attach(&rig.window, false);
    rig.settle();
    EXPECT_EQ(rig.window.geometry(), full); // exactly as it was
    EXPECT_EQ(rig.stored(true), compactSaved);

    // Closing writes what is pending.
    rig.window.move(rig.screen.topLeft() + QPoint(11, 12));
    rig.settle();
    const int writes = rig.keeper.writes();
    const QByteArray last = rig.window.saveGeometry();
    rig.window.hide();
    EXPECT_EQ(rig.keeper.writes(), writes + 1);
    EXPECT_EQ(rig.stored(false), last);
}

// layoutWillChange writes what is pending and then stops recording until the next attach. The
// stored mode cannot guard this stretch, since it still names the old layout.
TEST(WindowFrameKeeper, TheStretchOfANewMinimumBeforeTheSwitchIsNotSaved)
{
    KeeperRig rig;
    rig.setStoredMode(true);
    rig.window.show();
    rig.settle();
    rig.keeper.attach(&rig.window, true);
    rig.window.move(rig.screen.topLeft() + QPoint(30, 40));
    rig.settle();
    const QByteArray compact = rig.window.saveGeometry();
    const int writes = rig.keeper.writes();
    // The switch back: the pending move is written at once; the full
    // layout's minimum then stretches the window while the store still
    // names compact.
    rig.keeper.layoutWillChange();
    EXPECT_EQ(rig.keeper.writes(), writes + 1);
    // The compact window is at most 340 wide, so a minimum of 500 forces a resize the user never
    // made.
    rig.window.setMinimumSize(500, 450);
    rig.settle();
    rig.sched.advance(1000);
    EXPECT_EQ(rig.keeper.writes(), writes + 1);
    EXPECT_EQ(rig.stored(true), compact);
    rig.setStoredMode(false);
    rig.keeper.attach(&rig.window, false);
    rig.window.move(rig.screen.topLeft() + QPoint(31, 40)); // recorded again after the switch
    rig.settle();
    rig.sched.advance(WindowFrameKeeper::kSaveDelayMs);
    EXPECT_EQ(rig.stored(false), rig.window.saveGeometry());
}

TEST(WindowFrameKeeper, AMalformedStoredFrameCountsAsNoneAndOtherKeysStay)
{
    // Each value gets its own rig, so a frame repaired in one round cannot help the next.
    for (const char* bad : {"not base64 !!", "AAAA", ""}) {
        KeeperRig rig;
        rig.defaults.setString("Velmaris.compact", bad);
        rig.defaults.setString("theme", "oldSchool");
        rig.setStoredMode(true);
        rig.keeper.attach(&rig.window, true);
        SCOPED_TRACE(bad);
        EXPECT_EQ(rig.window.size(), QSize(340, 660).boundedTo(rig.screen.size()));
        // restoreGeometry returns false for data it cannot read, so its success on a fresh widget
        // shows that the bad value was replaced by a well-formed frame.
        QWidget probe;
        EXPECT_TRUE(probe.restoreGeometry(rig.stored(true)));
        EXPECT_EQ(rig.defaults.string("theme"), QString("oldSchool"));
    }
}

} // namespace
