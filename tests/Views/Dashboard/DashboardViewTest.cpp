/*
 * Drives the dashboard through its inputs and checks the widgets that result. Apart from the first
 * test, which calls the static tile list directly, each test owns a DashboardRig, alters its
 * settings or the next readings of its source, and inspects the tiles, labels, toolbar or status
 * bar of the rig's view. New readings reach the widgets through tick(), so they are set before it
 * and checked after it. Layout and painting settle in the event loop, so tests that measure them
 * process events first. The drag fixture shares one rig between its event helpers and its tests.
 */
#include "DashboardRig.h"
#include "HistoryChart.h"
#include "Pictures.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "ThemedRoot.h"
#include "Tile.h"
#include "Tiles.h"

#include <QDragEnterEvent>
#include <QGraphicsEffect>
#include <QMimeData>
#include <QPaintEvent>
#include <QScrollBar>
#include <QMenu>
#include <QToolBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Reads the order back from the grid's own items, so the tests compare what is laid out and not
// what the settings hold.
QVector<Panel> gridPanels(DashboardView& v)
{
    QVector<Panel> out;
    for (const auto& it : v.grid()->items())
        out << it.panel;
    return out;
}

TEST(DashboardTiles, ListFollowsVisibilityPluginStateAndBuiltTiles)
{
    const QVector<Panel> visible{Panel::memory, Panel::temperatures, Panel::volumes};
    auto all = [](Panel) { return true; };
    // A plugin that is not installed removes temperatures from the list even though the panel is
    // in the visible set; the other two keep their order.
    EXPECT_EQ(DashboardView::tileList(visible, TempPluginStatus::notInstalled(), all),
              (QVector<Panel>{Panel::memory, Panel::volumes}));
    // Starting and unavailable count like working here: once the plugin is more than not
    // installed, the temperatures tile stays, with or without readings.
    for (const auto& st : {TempPluginStatus::starting(), TempPluginStatus::working("1.2"),
                           TempPluginStatus::unavailable("no sensors")})
        EXPECT_EQ(DashboardView::tileList(visible, st, all), visible);
    // Panels whose tile the program does not have get no placeholder.
    EXPECT_EQ(DashboardView::tileList({Panel::memory, Panel::history}, TempPluginStatus::working("1"),
                                      [](Panel p) { return p != Panel::history; }),
              QVector<Panel>{Panel::memory});
    EXPECT_EQ(DashboardView::tileList(visible, TempPluginStatus::working("1"), &DashboardView::hasTile), visible);
}

TEST(Dashboard, ShowsOneTilePerVisiblePanelInTheUsersOrder)
{
    DashboardRig rig;
    // Three panels are put in front and the loop appends the remaining ones in their standard
    // order, so the order passed on names each panel once.
    QVector<Panel> order{Panel::storage, Panel::overview, Panel::gpu};
    for (Panel p : Panels::allCases)
        if (!order.contains(p))
            order << p;
    rig.settings->setOrder(order);
    rig.settings->setVisible(Panel::network, false);
    DashboardView& v = rig.view();
    // The three chosen panels lead and the rest follow in standard order. Network is missing
    // because it was hidden, and temperatures and history have no tile here.
    EXPECT_EQ(gridPanels(v), (QVector<Panel>{Panel::storage, Panel::overview, Panel::gpu, Panel::processor,
                                             Panel::memory, Panel::volumes, Panel::driveFormats, Panel::displays,
                                             Panel::audio}));
    EXPECT_FALSE(v.hiddenHint()->isVisible());

    // Every panel hidden: an empty grid and the hint.
    for (Panel p : Panels::allCases)
        rig.settings->setVisible(p, false);
    EXPECT_TRUE(gridPanels(v).isEmpty());
    EXPECT_TRUE(v.hiddenHint()->isVisible());
    EXPECT_EQ(v.hiddenHint()->text(), "All panels are hidden. Open Settings (Ctrl+,) to turn some back on.");

    // Only temperatures visible with no plugin: no tile, yet no hint either.
    rig.settings->setVisible(Panel::temperatures, true);
    EXPECT_TRUE(gridPanels(v).isEmpty());
    // The hint depends on the visibility settings, not on the number of tiles: one panel switched
    // on is enough to remove it while the grid is still empty.
    EXPECT_FALSE(v.hiddenHint()->isVisible());
}

TEST(Dashboard, ReadingsUpdateTheSameWidgetsInPlace)
{
    DashboardRig rig;
    // The readout shows the sum of both parts: 20 + 5 gives 25%, and the later 60 + 10 gives 70%.
    rig.src->next.cpu = {20, 5};
    rig.src->next.processes.readable = 10;
    rig.tick();
    DashboardView& v = rig.view();
    Tile* tile = v.tile(Panel::processor);
    auto* cpu = qobject_cast<ProcessorTile*>(v.content(Panel::processor));
    ASSERT_TRUE(cpu);
    ReadoutView* readout = cpu->readout();
    EXPECT_EQ(readout->metric().value, "25%");
    auto* overview = qobject_cast<OverviewTile*>(v.content(Panel::overview));
    // Baseline taken after the first tick, so the comparisons below count only the rebuilds caused
    // by later readings.
    const int builds = overview->facts()->builds();

    rig.src->next.cpu = {60, 10};
    rig.src->next.processes.unreadable = 3;
    rig.tick();
    // Pointer equality is the point of this test: a tile made anew with the right numbers would
    // still fail.
    EXPECT_EQ(v.tile(Panel::processor), tile);
    EXPECT_EQ(cpu->readout(), readout);
    EXPECT_EQ(readout->metric().value, "70%");
    EXPECT_EQ(cpu->chart()->spec().aLabel, "User");
    EXPECT_EQ(overview->facts()->builds(), builds); // values only
    EXPECT_TRUE(v.statusBar()->unreadableLabel()->isVisible());
    EXPECT_EQ(v.statusBar()->unreadableLabel()->text(),
              "Top lists cover your 10 processes; 3 system processes need admin rights to read.");

    // A new thermal state changes the row's dot: only then the rows are made anew.
    rig.src->next.thermal = ThermalState::critical;
    rig.tick();
    EXPECT_EQ(overview->facts()->builds(), builds + 1);
    EXPECT_EQ(overview->facts()->facts().back().value, "Critical");
}

// Device pixels the root was asked to paint until the events settle.
struct PaintedArea : QObject {
    qint64 area = 0;
    // Returns false so that the event still reaches the watched widget, which paints as usual
    // while its area is added up.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region())
                area += qint64(r.width()) * r.height();
        return false;
    }
};

// The tiles' column grows or shrinks by a line whenever a tile's text
// wraps anew; neither it nor the scrolled widget paints anything, so only
// what moved is painted again, not the whole window over the ground.
TEST(Dashboard, AColumnGrowingOrShrinkingRepaintsOnlyWhatMoved)
{
    DashboardRig rig;
    rig.settings->setThemeID(ThemeID::oldSchool);
    DashboardView& v = rig.view();
    v.resize(1500, 900);
    v.show();
    QCoreApplication::processEvents();
    rig.tick();
    QCoreApplication::processEvents();
    PaintedArea painted;
    // Installed only after the window has been shown and ticked, so the first full paint is not
    // counted.
    v.themedRoot()->installEventFilter(&painted);
    QWidget* scrolled = v.scrollArea()->widget();
    for (QWidget* w : {scrolled, static_cast<QWidget*>(v.grid())})
        for (const int dh : {40, -40}) {
            SCOPED_TRACE(testing::Message() << w->metaObject()->className() << " by " << dh);
            // Flushes paints still pending from the previous round before the count is set to
            // zero.
            QCoreApplication::processEvents();
            painted.area = 0;
            w->resize(w->width(), w->height() + dh);
            QCoreApplication::processEvents();
            // At 1500 by 900 the limit is 135,000 pixels. A full-width band 40 high is 60,000 and
            // passes; repainting the window, 1,350,000, does not.
            EXPECT_LT(painted.area, qint64(v.width()) * v.height() / 10);
        }
}

// A tile out of view growing or shrinking changes the grid's height; the
// tiles in view are not painted again for it.
TEST(Dashboard, ATileOutOfViewChangingHeightRepaintsNoTileInView)
{
    DashboardRig rig;
    DashboardView& v = rig.view();
    rig.tick();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // Layouts settle over a few turns of the event loop.
    const auto settle = [] {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    };
    settle();
    const auto& items = v.grid()->items();
    // With a single tile, first and last would be the same one and the test could not tell them
    // apart.
    ASSERT_GE(items.size(), 2u);
    Tile* first = v.tile(items.front().panel);
    Tile* last = v.tile(items.back().panel);
    QWidget* viewport = v.scrollArea()->viewport();
    // Precondition for the whole test: a last tile that is partly in view could rightly cause
    // painting there.
    ASSERT_FALSE(viewport->rect().intersects(QRect(last->mapTo(viewport, QPoint()), last->size())))
        << "the last tile lies below the view";
    // Created after the layout has settled, so it counts only paints that follow the height
    // changes.
    EventCounter paints(QEvent::Paint, first);
    const int height = v.grid()->height();
    // A minimum above the present height forces the tile to grow by raising what its content
    // demands; setting it back to 0 below lets the tile shrink again.
    last->content()->setMinimumHeight(last->content()->height() + 200);
    settle();
    // Proves that the grid really changed its height. Without this, a count of zero paints could
    // simply mean that nothing happened.
    ASSERT_NE(v.grid()->height(), height);
    last->content()->setMinimumHeight(0);
    settle();
    EXPECT_EQ(paints.count, 0);
}

TEST(Dashboard, MemoryPressureLightAndKernelLine)
{
    DashboardRig rig;
    DashboardView& v = rig.view();
    auto* mem = qobject_cast<MemoryTile*>(v.content(Panel::memory));
    ASSERT_TRUE(mem);
    rig.src->next.memory.pressureLevel = 4;
    rig.tick();
    EXPECT_EQ(mem->pressureLabel()->text(), "Pressure: Critical");
    EXPECT_EQ(mem->pressureDot()->color(), systemColor(SystemColor::red));
    // The test has not set availablePercent yet, and the kernel line stays hidden; the 42 given
    // below brings it up.
    EXPECT_FALSE(mem->kernelLabel()->isVisible());
    rig.src->next.memory.pressureLevel = 1;
    rig.src->next.memory.availablePercent = 42;
    rig.tick();
    EXPECT_EQ(mem->pressureDot()->color(), systemColor(SystemColor::green));
    EXPECT_TRUE(mem->kernelLabel()->isVisible());
    EXPECT_EQ(mem->kernelLabel()->text(), "Kernel free level 42%");
}

TEST(Dashboard, GPUTileSwitchesBetweenItsTwoAlternatives)
{
    DashboardRig rig;
    DashboardView& v = rig.view();
    rig.tick();
    auto* gpu = qobject_cast<GPUTile*>(v.content(Panel::gpu));
    ASSERT_TRUE(gpu);
    EXPECT_TRUE(gpu->unavailableLabel()->isVisible());
    EXPECT_FALSE(gpu->statsPart()->isVisible());

    GPUSnapshot g;
    g.name = "Radeon";
    // Only one utilization figure is filled in, which is why the legend is expected to have
    // exactly one entry.
    g.rendererUtilization = 12;
    rig.src->next.gpu = g;
    rig.tick();
    EXPECT_FALSE(gpu->unavailableLabel()->isVisible());
    EXPECT_TRUE(gpu->statsPart()->isVisible());
    ASSERT_EQ(gpu->legend().size(), 1u);
    // isHidden() asks whether the chart itself was hidden, regardless of whether its parents are
    // on screen.
    EXPECT_FALSE(gpu->chart()->isHidden());
}

TEST(Dashboard, NetworkLookupButtonAndAddressStatus)
{
    DashboardRig rig;
    DashboardView& v = rig.view();
    auto* net = qobject_cast<NetworkTile*>(v.content(Panel::network));
    ASSERT_TRUE(net);
    EXPECT_EQ(net->externalIPLabel()->text(), "—");
    EXPECT_EQ(net->statusLabel()->text(), "Not fetched yet");
    // Either way of showing an icon alone passes: no text at all, or a text that the button style
    // leaves out. The tooltip then has to say what the button does.
    EXPECT_TRUE(net->lookupButton()->text().isEmpty() || net->lookupButton()->toolButtonStyle() == Qt::ToolButtonIconOnly);
    EXPECT_TRUE(net->lookupButton()->toolTip().contains("Look up external IP (contacts "));
    // The address and the status are shown side by side, so a failure message does not wipe the
    // address given with it.
    net->setExternalIP(QString("203.0.113.7"), "Couldn’t reach api.ipify.org");
    EXPECT_EQ(net->externalIPLabel()->text(), "203.0.113.7");
    EXPECT_TRUE(net->externalIPLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(net->statusLabel()->text(), "Couldn’t reach api.ipify.org");
}

TEST(Dashboard, ToolbarPicksThemeAndIntervalAndMarksTheChoice)
{
    DashboardRig rig;
    DashboardView& v = rig.view();
    QToolBar* bar = v.toolbar();
    QToolButton* themeButton = nullptr;
    // Looked up by accessible name because the button's text changes with the chosen theme.
    for (auto* b : bar->findChildren<QToolButton*>())
        if (b->accessibleName() == "Theme")
            themeButton = b;
    ASSERT_TRUE(themeButton && themeButton->menu());
    EXPECT_EQ(themeButton->text(), "Futuristic");
    EXPECT_TRUE(themeButton->toolTip().contains("Dashboard theme"));
    const auto themes = themeButton->menu()->actions();
    ASSERT_EQ(themes.size(), 5);
    QStringList titles;
    for (QAction* a : themes)
        titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Color", "Car Dashboard", "Futuristic", "Old School", "Tech Heavy"}));
    // Index 4 is Tech Heavy in the list above, and index 2 is Futuristic, the theme in force at
    // the start, whose check mark must go.
    themes[4]->trigger();
    EXPECT_EQ(rig.settings->themeID(), ThemeID::techHeavy);
    EXPECT_TRUE(themes[4]->isChecked());
    EXPECT_FALSE(themes[2]->isChecked());
    EXPECT_EQ(themeButton->text(), "Tech Heavy");

    QAction* five = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == "5 s")
            five = a;
    ASSERT_TRUE(five);
    EXPECT_EQ(five->toolTip(), "Refresh interval");
    five->trigger();
    EXPECT_EQ(rig.settings->interval(), 5);
    // The setting is checked right after the trigger, but the status line is read only after a
    // turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(v.statusBar()->intervalLabel()->text(), "Updating every 5 s");
    // Neither a compact layout nor a settings window in this program: no
    // buttons that would do nothing.
    for (QAction* a : bar->actions())
        EXPECT_NE(a->text(), "Settings");
}

class DashboardDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed order, so the drag tests can rely on overview, processor and memory being the
        // first three tiles.
        rig.settings->setOrder({Panel::overview, Panel::processor, Panel::memory, Panel::gpu, Panel::network,
                                Panel::storage, Panel::volumes, Panel::driveFormats, Panel::displays,
                                Panel::audio, Panel::temperatures, Panel::history});
        rig.view();
    }
    // A drag entering a tile as another program's drag arrives: with no
    // source in this program.
    void dragOver(Panel target)
    {
        QMimeData mime;
        // The text spells a panel's name, so the test also shows that matching text alone does not
        // make a drag one of ours.
        mime.setText("overview");
        Tile* t = rig.view().tile(target);
        QDragEnterEvent enter(t->rect().center(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers before it returns, so the mime data on the stack outlives its use by
        // the event.
        QCoreApplication::sendEvent(t, &enter);
        EXPECT_TRUE(enter.isAccepted());
    }
    void drop(Panel target)
    {
        QMimeData mime;
        mime.setText("whatever");
        Tile* t = rig.view().tile(target);
        QDropEvent d(t->rect().center(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(t, &d);
        EXPECT_TRUE(d.isAccepted());
    }
    // The test framework makes a new fixture for each test, so no order, drag or highlight carries
    // over.
    DashboardRig rig;
};

TEST_F(DashboardDrag, DraggedTileIsDimmedAndOutsideTextDoesNotReorder)
{
    DashboardView& v = rig.view();
    // A drag of ours begins: that tile is dimmed, the others are not.
    v.state().beginDrag(Panel::overview);
    EXPECT_DOUBLE_EQ(v.tileOpacity(Panel::overview), DashboardView::kDraggedOpacity);
    EXPECT_NE(v.tile(Panel::overview)->graphicsEffect(), nullptr);
    EXPECT_EQ(v.tile(Panel::memory)->graphicsEffect(), nullptr);

    // Text from another program: accepted, nothing moves, the drag ends.
    dragOver(Panel::memory);
    // The state still holds a drag of overview at this moment, yet the outside drag entering
    // memory must not be taken for it.
    EXPECT_EQ(gridPanels(v).mid(0, 3), (QVector<Panel>{Panel::overview, Panel::processor, Panel::memory}));
    drop(Panel::memory);
    EXPECT_FALSE(v.state().dragging().has_value());
    EXPECT_EQ(v.tile(Panel::overview)->graphicsEffect(), nullptr);

    // Our own drag passing over a tile moves it live; the grid follows.
    v.state().beginDrag(Panel::overview);
    // Overview takes the place of the tile it enters: from index 0 to memory's index 2, while
    // processor and memory move up by one.
    v.state().dragEntered(Panel::memory, true);
    EXPECT_EQ(gridPanels(v).mid(0, 3), (QVector<Panel>{Panel::processor, Panel::memory, Panel::overview}));
    v.state().dragEnded();
    EXPECT_EQ(v.tile(Panel::overview)->graphicsEffect(), nullptr);
}

TEST_F(DashboardDrag, RevealRingsTheTileUntilItsClearingAndSkipsAbsentTiles)
{
    DashboardView& v = rig.view();
    v.reveal(Panel::memory);
    ASSERT_TRUE(v.ring()->isVisible());
    // The ring is drawn around the cell, so its geometry has to enclose the cell's rectangle.
    EXPECT_TRUE(v.ring()->geometry().contains(v.grid()->cellRect(Panel::memory)));
    // Moves the rig's scheduler past the point at which the highlight is cleared.
    rig.sched.advance(2500);
    EXPECT_FALSE(v.state().highlighted().has_value());

    // No tile for the panel: no ring and no scrolling.
    const int before = v.scrollArea()->verticalScrollBar()->value();
    v.reveal(Panel::temperatures);
    // The state records the highlight even without a tile. The panel's cell rectangle is empty, so
    // the view has nothing to scroll to.
    EXPECT_EQ(v.state().highlighted(), Panel::temperatures);
    EXPECT_TRUE(v.grid()->cellRect(Panel::temperatures).isEmpty());
    EXPECT_EQ(v.scrollArea()->verticalScrollBar()->value(), before);
}

TEST_F(DashboardDrag, ThemeChangeRebuildsTilesAndKeepsTheRing)
{
    DashboardView& v = rig.view();
    // Kept for the comparison only: the theme change replaces the tile, so this pointer must not
    // be dereferenced afterwards.
    Tile* before = v.tile(Panel::memory);
    v.reveal(Panel::memory);
    rig.settings->setThemeID(ThemeID::techHeavy);
    QCoreApplication::processEvents();
    EXPECT_NE(v.tile(Panel::memory), before);
    // The highlight lives in the view's state and not in the tile, which lets it outlast the
    // rebuild; the ring must then show for the new tile.
    EXPECT_EQ(v.state().highlighted(), Panel::memory);
    EXPECT_TRUE(v.ring()->isVisible());
    const GridMetrics m = v.grid()->metrics();
    // The grid must take its spacing from the new theme, not keep the metrics it had before the
    // change.
    EXPECT_EQ(m.spacing, v.themedRoot()->theme()->tileSpacing());
}

} // namespace
