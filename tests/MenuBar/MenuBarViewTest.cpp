// The popover's content and placement, offscreen.
#include "MonitorRig.h"
#include "AlertNav.h"
#include "AppSettings.h"
#include "MenuBarView.h"
#include "Symbols.h"
#include "WindowRouter.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The popover is centred on the icon, opens away from the nearer screen edge, and is then moved
// into the available area. For the first case QRect's centre is x = 611, and 611 - 290 / 2 = 466.
// At the bottom panel the top is 776 - 400 = 376, and at the right edge the left is limited to
// 1280 - 290 = 990.
TEST(MenuBarView, PlacementFollowsTheHalfOfTheScreenAndStaysInside)
{
    // The available area begins at y = 24, below a top panel. That is why an icon at y = 2 still
    // puts the popover at 24.
    const QRect screen(0, 0, 1280, 800), avail(0, 24, 1280, 776);
    const QSize size(290, 400);
    const struct {
        QRect anchor;
        QPoint want;
    } cases[] = {
        {QRect(600, 0, 24, 24), {466, 24}},      // top panel: below the icon
        {QRect(600, 776, 24, 24), {466, 376}},   // bottom panel: above it
        {QRect(1270, 2, 1, 1), {990, 24}},       // at the right edge: pulled in
        {QRect(2, 700, 1, 1), {0, 300}},         // lower left: above, at the left edge
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarView::placement(c.anchor, size, screen, avail), c.want) << c.anchor.x() << "," << c.anchor.y();
}

TEST(MenuBarView, GraphScaleOfTheNetworkRow)
{
    // A given maximum wins over the data, here 100 over a largest value of 5.
    EXPECT_EQ(MenuMetricRow::scaleMax({1, 5}, {}, 100.0, false), 100);
    EXPECT_EQ(MenuMetricRow::scaleMax({0, 0}, {0, 0}, std::nullopt, true), 0) << "all-zero histories: 0";
    EXPECT_EQ(MenuMetricRow::scaleMax({}, {3}, std::nullopt, true), 3) << "an empty series counts as 1";
    EXPECT_EQ(MenuMetricRow::scaleMax({}, {}, std::nullopt, true), 1);
    // Both series share one scale, the larger of their maxima.
    EXPECT_EQ(MenuMetricRow::scaleMax({7, 2}, {9}, std::nullopt, true), 9);
}

// Builds the popover on a fake-driven monitor with its own window router, and replaces quitting
// and the availability of the compact layout with values a test can count or change.
class PopoverRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        Symbols::initResources();
        settings = std::make_unique<AppSettings>(rig.defaults);
        MenuBarEnv env;
        env.settings = settings.get();
        env.monitor = &rig.m();
        env.router = &router;
        env.compactAvailable = [this] { return compact; };
        env.quit = [this] { ++quits; };
        view = std::make_unique<MenuBarView>(std::move(env));
        router.registerWindow("main", [this] {
            ++mains;
            return new QWidget;
        });
    }
    // The view goes first, while the settings, monitor and router it was given still exist. The
    // windows made by the factories are deleted here, including the one registered with the shared
    // router.
    void TearDown() override
    {
        view.reset();
        delete router.window("main");
        delete WindowRouter::shared().window("probe");
    }
    // Hidden rows are skipped, so the list is what a user would see, in order.
    QStringList titles()
    {
        QStringList out;
        for (const auto& a : view->actions())
            if (a.visible)
                out << a.title + "|" + a.symbol;
        return out;
    }

    MonitorRig rig;
    std::unique_ptr<AppSettings> settings;
    WindowRouter router;
    std::unique_ptr<MenuBarView> view;
    bool compact = false;
    int quits = 0, mains = 0;
};

TEST_F(PopoverRig, ActionRowsFollowTheLayoutAndTheKnownWindows)
{
    EXPECT_EQ(titles(), (QStringList{"Open Velmaris|macwindow", "Quit Velmaris|power"}));
    compact = true;
    router.registerWindow("settings", [] { return new QWidget; });
    // The two extra rows appear without rebuilding the view, because availability and known
    // windows are looked up when the rows are asked for.
    EXPECT_EQ(titles(), (QStringList{"Open Velmaris|macwindow", "Compact Mode|rectangle.compress.vertical",
                                     "Settings…|gearshape", "Quit Velmaris|power"}));
    settings->setCompactMode(true);
    EXPECT_EQ(titles().value(1), "Full Dashboard|arrow.up.left.and.arrow.down.right");

    // Choosing it turns the compact layout off and brings the dashboard.
    view->popup(QRect(100, 0, 20, 20));
    ASSERT_TRUE(view->isVisible());
    // One run has four effects: the setting changes, the store follows, the popover closes and the
    // main window is opened once.
    view->actions()[1].run();
    EXPECT_FALSE(settings->compactMode());
    EXPECT_EQ(rig.defaults.boolIfBool("compactMode"), std::optional<bool>(false));
    EXPECT_FALSE(view->isVisible());
    EXPECT_EQ(mains, 1);
    view->actions()[3].run();
    EXPECT_EQ(quits, 1);
}

TEST_F(PopoverRig, RowsShowTheLiveReadingAndShowingInstallsTheNavigation)
{
    // 80 + 30 = 110 is capped at 100, and 40 + 2.4 = 42.4 is rounded to 42.
    EXPECT_EQ(MenuBarView::cpuValue({80, 30}), QStringLiteral("100%")) << "user and system above 100";
    EXPECT_EQ(MenuBarView::cpuValue({40, 2.4}), QStringLiteral("42%"));
    // The navigation object is shared by the whole process. Clearing it first makes sure the
    // opener found later was installed by this popup.
    AlertNav::shared().openWindow = nullptr;
    view->popup(std::nullopt);
    ASSERT_TRUE(view->isVisible());
    EXPECT_TRUE(rig.m().popoverOpen());
    // The live model's readings arrive through its ticks; the rows show
    // what it holds when drawn.
    rig.m().start(1, false);
    // One virtual second lets the model tick before the rows are refreshed.
    rig.sched.advance(1000);
    view->refresh();
    EXPECT_EQ(view->row(2)->value(), QStringLiteral("0%")) << "no graphics reading";
    EXPECT_TRUE(view->row(1)->value().contains(" of "));
    EXPECT_TRUE(view->row(3)->value().startsWith(QStringLiteral("↓ ")));

    // A reveal can open windows through the program's router from now on,
    // also with no dashboard.
    ASSERT_TRUE(bool(AlertNav::shared().openWindow));
    EXPECT_EQ(AlertNav::shared().settings, settings.get());
    int probes = 0;
    WindowRouter::shared().registerWindow("probe", [&] {
        ++probes;
        return new QWidget;
    });
    AlertNav::shared().openWindow("probe");
    EXPECT_EQ(probes, 1);

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent() delivers the key before it returns, so the closed state can be checked at once.
    QCoreApplication::sendEvent(view.get(), &esc);
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(rig.m().popoverOpen());
    // The opener stays installed after closing.
    EXPECT_TRUE(bool(AlertNav::shared().openWindow));
}

} // namespace
