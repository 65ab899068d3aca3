#include "AppCommands.h"
#include "DashboardRig.h"
#include "RootView.h"
#include "WindowRouter.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(RootViewHooks, HistoryHookValues)
{
    using F = RootView::HistoryFocus;
    // The text is read as range, colon, metric. An unknown range is dropped while its metric is
    // kept, and a missing or unknown metric becomes cpu, so "fortnight:disk" still selects disk
    // and "day" selects cpu. Empty pieces are skipped, which makes "hour::network" the same as
    // "hour:network", and a text with no pieces gives no focus.
    const std::pair<QString, std::optional<F>> cases[] = {
        {"week:memory", F{QString("week"), "memory"}},
        {"day", F{QString("day"), "cpu"}},
        {"fortnight:disk", F{std::nullopt, "disk"}},
        {"hour::network", F{QString("hour"), "network"}},
        {"hour:gpu:extra", F{QString("hour"), "cpu"}},
        {"", std::nullopt},
        {":", std::nullopt},
    };
    for (const auto& [value, expect] : cases)
        EXPECT_EQ(RootView::parseHistoryHook(value), expect) << value.toStdString();
}

// Shift and the keypad flag are ignored when the modifiers are compared; what remains must be
// Control alone. Shift has to be tolerated because many keyboards need it to type a question mark.
TEST(RootViewHooks, HelpKeyIsControlQuestionMarkWithShiftAllowed)
{
    EXPECT_TRUE(RootView::isHelpKey(Qt::Key_Question, Qt::ControlModifier));
    EXPECT_TRUE(RootView::isHelpKey(Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_TRUE(RootView::isHelpKey(Qt::Key_Question, Qt::ControlModifier | Qt::KeypadModifier));
    EXPECT_FALSE(RootView::isHelpKey(Qt::Key_Question, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_FALSE(RootView::isHelpKey(Qt::Key_Question, Qt::ControlModifier | Qt::MetaModifier));
    EXPECT_FALSE(RootView::isHelpKey(Qt::Key_Question, Qt::ShiftModifier));
    EXPECT_FALSE(RootView::isHelpKey(Qt::Key_Slash, Qt::ControlModifier));
}

struct RootRig : DashboardRig {
    WindowRouter router;
    QStringList opened;
    std::optional<std::pair<std::optional<QString>, QString>> focus;
    std::unique_ptr<RootView> root;
    RootViewHooks hooks;

    RootView& make()
    {
        for (const char* id : {"help", "history"})
            router.registerWindow(id, [this, id] {
                // Noted when the router builds a window; opening one that is still up adds no
                // second entry.
                opened << id;
                return new QWidget;
            });
        // A copy is extended, so the rig's own hooks stay as the test set them while the view
        // takes over the copy.
        RootViewHooks h = hooks;
        h.focusHistory = [this](const std::optional<QString>& r, const QString& m) { focus = {{r, m}}; };
        root = std::make_unique<RootView>(env(), router, defaults, std::move(h));
        root->show();
        // Runs the work the view puts off to the next turn of the event loop, such as telling the
        // monitor its window.
        QCoreApplication::processEvents();
        return *root;
    }
    ~RootRig()
    {
        root.reset();
        for (const char* id : {"help", "history"})
            delete router.window(id);
    }
};

TEST(RootView, ShowingStartsTheMonitorAndAnIntervalChangeRestartsIt)
{
    RootRig rig;
    rig.monitor->setPopoverOpen(true); // demand, whatever the offscreen window reports
    RootView& r = rig.make();
    EXPECT_EQ(r.windowTitle(), "Velmaris");
    // The layout's minimum, as far as the screen has room for the whole
    // frame.
    const QSize decoration = r.frameGeometry().size() - r.size();
    EXPECT_EQ(r.minimumSize(), QSize(900, 600).boundedTo(r.screen()->availableGeometry().size() - decoration));
    EXPECT_TRUE(r.dashboard()->isVisible());
    EXPECT_EQ(rig.sched.activeTimers(), 1);
    EXPECT_EQ(rig.sched.lastTimerPeriodMs(), 2000);
    rig.sched.runPending();
    // The pending first tick has run by now, so the counts below show just what the interval
    // changes add.
    const int ticks = rig.src->ticks;

    rig.settings->setInterval(5);
    EXPECT_EQ(rig.sched.lastTimerPeriodMs(), 5000);
    rig.sched.runPending(); // the new timer's first deadline is now
    EXPECT_EQ(rig.src->ticks, ticks + 1);
    rig.settings->setInterval(5); // the same value: no restart, no extra tick
    rig.sched.runPending();
    EXPECT_EQ(rig.src->ticks, ticks + 1);
    // The monitor learns its dashboard window on the next turn.
    EXPECT_EQ(rig.monitor->dashboardWindow(), r.windowHandle());
}

TEST(RootView, HelpKeyOpensHelpAndIsSwallowedOnlyWhenHelpExists)
{
    RootRig rig;
    RootView& r = rig.make();
    auto* field = new QLineEdit(r.dashboard());
    // Shift alone is ordinary typing: the event must pass the key watch and reach the field.
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_Question, Qt::ShiftModifier, "?");
    QCoreApplication::sendEvent(field, &plain);
    EXPECT_EQ(field->text(), "?"); // typing a question mark still works
    EXPECT_TRUE(rig.opened.isEmpty());

    QKeyEvent help(QEvent::KeyPress, Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "?");
    QCoreApplication::sendEvent(field, &help);
    EXPECT_EQ(rig.opened, QStringList{"help"});
    // Still a single question mark: the help key was taken before the field saw it.
    EXPECT_EQ(field->text(), "?");

    // Closing the window removes the key watch.
    r.close();
    EXPECT_FALSE(r.helpKeyInstalled());
}

TEST(RootView, HistorySelfTestPointsTheHistoryWindowAndOpensIt)
{
    RootRig rig;
    // Must be stored before make(), since the view acts on it while it starts.
    rig.defaults.setString("SelfTestHistory", "week:memory");
    rig.make();
    ASSERT_TRUE(rig.focus.has_value());
    EXPECT_EQ(rig.focus->first, QString("week"));
    EXPECT_EQ(rig.focus->second, "memory");
    EXPECT_TRUE(rig.opened.contains("history"));
}

TEST(RootView, TheNavigationOpenerOutlivesTheWindow)
{
    // A notification click after the dashboard closed (and was deleted)
    // still opens windows: the opener goes through the router.
    RootRig rig;
    std::function<void(const QString&)> open;
    // Keeps the opener the view hands out, so it can be called once the view is gone. It must hold
    // no reference to the view.
    rig.hooks.installNavigation = [&](std::function<void(const QString&)> o, AppSettings*) { open = std::move(o); };
    rig.make();
    ASSERT_TRUE(open);
    rig.root.reset();
    open("history");
    EXPECT_EQ(rig.opened, QStringList{"history"});
}

TEST(RootView, RevealRequestsReachTheDashboard)
{
    RootRig rig;
    QObject requests;
    std::function<void(std::optional<Panel>)> reveal;
    rig.hooks.watchReveals = [&](QObject*, std::function<void(std::optional<Panel>)> r) { reveal = std::move(r); };
    RootView& r = rig.make();
    ASSERT_TRUE(reveal);
    reveal(Panel::network);
    EXPECT_EQ(r.dashboard()->state().highlighted(), Panel::network);
    reveal(std::nullopt);
    // A request that names no panel leaves the earlier highlight alone.
    EXPECT_EQ(r.dashboard()->state().highlighted(), Panel::network); // nothing new
}

TEST(RootView, MenuBarAddsToTheMinimumAndTheHelpKeyOpensHelpOnce)
{
    RootRig rig;
    AppCommands commands(*rig.settings, rig.router, [] {});
    rig.hooks.commands = &commands;
    RootView& r = rig.make();
    r.activateWindow();
    // Menu shortcuts fire in the active window. Without this wait the key press below might reach
    // just the key watch, and the clash of the two would go untested.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&r));
    QMenuBar* bar = r.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // The layout's minimum below the menu bar, as far as the screen has room
    // for both.
    const QSize room = r.screen()->availableGeometry().size() - (r.frameGeometry().size() - r.size()) -
                       QSize(0, bar->sizeHint().height());
    EXPECT_EQ(r.content()->minimumSize(), QSize(900, 600).boundedTo(room));
    // The content keeps the layout's minimum and the bar is added on top: with a bar 22 pixels
    // high and enough room, 900x600 makes a window minimum of 900x622.
    EXPECT_EQ(r.minimumSize(), r.content()->minimumSize() + QSize(0, bar->sizeHint().height()));
    EXPECT_LE(r.minimumSize().height(), r.screen()->availableGeometry().height());
    EXPECT_FALSE(commands.compactMode()->isVisible()); // this program has no compact layout

    // The root view's key watch and the Help command share the key: one press, one opening.
    QTest::keyClick(r.dashboard(), Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(rig.opened, QStringList{"help"});
}

} // namespace
