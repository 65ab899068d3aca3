/*
 * Checks the program's menus and shortcuts together with the router that opens windows by id.
 * CommandsRig joins the two over a temporary settings store and records what was opened. A window
 * opened through the router gets the commands by itself, while attach() gives them to a window
 * made elsewhere. Tests that press keys first wait until their window is active; the others
 * trigger actions directly.
 */
#include "AppCommands.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "TestEnv.h"
#include "WindowRouter.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// commands comes last because it takes settings and router by reference and its lambda counts in
// abouts.
struct CommandsRig {
    testenv::TempHome home;
    Defaults defaults{home.path() + "/defaults.json"};
    AppSettings settings{defaults};
    WindowRouter router;
    int abouts = 0;
    QStringList opened;
    AppCommands commands{settings, router, [this] { ++abouts; }};

    CommandsRig()
    {
        // The factory runs when the router needs a new window, so opened lists windows made and
        // not requests to open one.
        for (const char* id : {"help", "settings"})
            router.registerWindow(id, [this, id] {
                opened << id;
                return new QWidget;
            });
    }
    ~CommandsRig()
    {
        // These windows have no parent to delete them. Deleting the null pointer of a window that
        // is not open does nothing.
        delete router.window("help");
        delete router.window("settings");
    }
};

// Lists what a user would see: hidden actions are left out and a separator gives an empty string.
// Only the first shortcut is shown, so Help reads Ctrl+? although F1 works too.
QStringList titles(QMenu* m)
{
    QStringList out;
    for (QAction* a : m->actions())
        if (a->isVisible())
            out << a->text() + (a->shortcut().isEmpty() ? QString() : "\t" + a->shortcut().toString(QKeySequence::NativeText));
    return out;
}

TEST(AppCommands, MenusHoldTheProgramsCommandsWithApplicationWideKeys)
{
    CommandsRig rig;
    AppCommands& c = rig.commands;
    EXPECT_EQ(titles(c.menu(AppCommands::Menu::file)), (QStringList{"&Settings\u2026\tCtrl+,", "", "&Quit Velmaris\tCtrl+Q"}));
    EXPECT_TRUE(titles(c.menu(AppCommands::Menu::view)).isEmpty()); // no compact layout announced yet
    // Compact Mode starts hidden, which is what leaves the View menu empty above.
    c.compactMode()->setVisible(true);
    EXPECT_EQ(titles(c.menu(AppCommands::Menu::view)), QStringList{"&Compact Mode\tCtrl+Shift+M"});
    EXPECT_EQ(titles(c.menu(AppCommands::Menu::help)), (QStringList{"Velmaris &Help\tCtrl+?", "&About Velmaris"}));
    EXPECT_EQ(c.help()->shortcuts(), (QList<QKeySequence>{QKeySequence("Ctrl+?"), QKeySequence("F1")}));
    for (QAction* a : c.actions()) {
        if (a->isSeparator())
            continue;
        // With this context a key works in whichever window of the program is active.
        EXPECT_EQ(a->shortcutContext(), Qt::ApplicationShortcut) << a->text().toStdString();
        EXPECT_FALSE(a->text().contains("New")) << a->text().toStdString();
    }

    // The menu bar shows a menu only while it has a visible command.
    std::unique_ptr<QWidget> window(new QWidget);
    QMenuBar* bar = c.makeMenuBar(window.get());
    auto shownMenus = [&] {
        QStringList out;
        for (QAction* a : bar->actions())
            if (a->isVisible())
                out << a->text();
        return out;
    };
    EXPECT_EQ(shownMenus(), (QStringList{"&File", "&View", "&Help"}));
    QAction* extra = c.add(AppCommands::Menu::window, "Drive Toolkit\u2026", {QKeySequence("Ctrl+Shift+D")}, [] {});
    // The Window menu was empty and so not shown. Its first command brings it into the existing
    // bar, at its place before Help.
    EXPECT_EQ(shownMenus(), (QStringList{"&File", "&View", "&Window", "&Help"}));
    QAction* helpExtra = c.add(AppCommands::Menu::help, "Extra", {}, [] {});
    EXPECT_EQ(c.menu(AppCommands::Menu::help)->actions().last(), c.about()); // About stays last
    EXPECT_EQ(extra->shortcutContext(), Qt::ApplicationShortcut);
    (void)helpExtra;

    c.about()->trigger();
    EXPECT_EQ(rig.abouts, 1);
    c.help()->trigger();
    EXPECT_EQ(rig.opened, QStringList{"help"});
    c.settings()->trigger();
    EXPECT_EQ(rig.opened, (QStringList{"help", "settings"}));
}

TEST(AppCommands, CompactModeFollowsAndWritesTheSetting)
{
    CommandsRig rig;
    QAction* compact = rig.commands.compactMode();
    compact->setVisible(true);
    EXPECT_FALSE(compact->isChecked());
    // Counts changes in the store: the trigger must cause one, and the later change from outside
    // must add only its own, giving 2.
    QSignalSpy writes(&rig.defaults, &Defaults::changed);
    compact->trigger();
    EXPECT_TRUE(rig.settings.compactMode());
    EXPECT_EQ(rig.defaults.boolIfBool("compactMode"), true);
    EXPECT_EQ(writes.count(), 1);
    rig.settings.setCompactMode(false); // from elsewhere (the dashboard's button, a link)
    EXPECT_FALSE(compact->isChecked());
    EXPECT_EQ(writes.count(), 2); // no write back from the action
}

TEST(AppCommands, EveryOpenedWindowGetsTheCommandsAndLaterOnes)
{
    CommandsRig rig;
    rig.router.registerWindow("history", [] { return new QWidget; });
    // There is no attach() here, so opening through the router must be enough.
    QWidget* history = rig.router.open("history");
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(history->actions().contains(rig.commands.quit()));
    EXPECT_TRUE(history->actions().contains(rig.commands.help()));
    QAction* later = rig.commands.add(AppCommands::Menu::window, "Later", {}, [] {});
    EXPECT_TRUE(history->actions().contains(later));
    rig.commands.attach(history); // twice: nothing doubles
    EXPECT_EQ(history->actions().count(later), 1);
    // Two shortcuts with the same key in one window are ambiguous to Qt, and then neither is
    // activated, so a second attach must not add another.
    EXPECT_EQ(history->findChildren<QShortcut*>("closeWindow").size(), 1);
    delete history;
}

TEST(AppCommands, TheHelpKeyWorksInAnyWindow)
{
    CommandsRig rig;
    QWidget window;
    rig.commands.attach(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // (The offscreen platform has no keyboard map to drop Shift with; the
    // real X server run presses Ctrl+Shift+/.)
    QTest::keyClick(&window, Qt::Key_Question, Qt::ControlModifier);
    EXPECT_EQ(rig.opened, QStringList{"help"});
    // With the help window gone, F1 has to make a new one, which is what adds the second entry.
    delete rig.router.window("help");
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_EQ(rig.opened, (QStringList{"help", "help"}));
}

TEST(WindowRouter, ANewWindowIsNoLargerThanItsScreen)
{
    WindowRouter router;
    router.registerWindow("big", [] {
        auto* w = new QWidget;
        w->resize(5000, 4000);
        return w;
    });
    router.registerWindow("small", [] {
        auto* w = new QWidget;
        w->resize(300, 200);
        return w;
    });
    QWidget* big = router.open("big");
    // The available geometry leaves out space the desktop reserves, such as a taskbar.
    const QSize room = big->screen()->availableGeometry().size();
    EXPECT_LE(big->width(), room.width());
    EXPECT_LE(big->height(), room.height());
    QWidget* small = router.open("small");
    // The limit only shrinks: a window that fits keeps its exact size.
    EXPECT_EQ(small->size(), QSize(300, 200));
    delete big;
    delete small;
}

TEST(AppCommands, CtrlWClosesEachWindowTheRouterOpens)
{
    CommandsRig rig;
    for (const char* id : {"main", "history", "toolkit"})
        rig.router.registerWindow(id, [] { return new QWidget; });
    // A window with a Ctrl+W of its own keeps just that one.
    rig.router.registerWindow("own", [] {
        auto* w = new QWidget;
        auto* own = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), w);
        QObject::connect(own, &QShortcut::activated, w, &QWidget::close);
        return w;
    });
    for (const char* id : {"main", "history", "toolkit", "help", "own"}) {
        SCOPED_TRACE(id);
        // QPointer turns null if closing deletes the window, so the checks below stay valid in
        // either case.
        QPointer<QWidget> w = rig.router.open(id);
        ASSERT_TRUE(w);
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        int keys = 0;
        // Each match adds 1. A total of 2 would make the key ambiguous and 0 would leave the
        // window without it, so just one is right.
        for (QShortcut* s : w->findChildren<QShortcut*>())
            keys += s->key() == QKeySequence(Qt::CTRL | Qt::Key_W);
        EXPECT_EQ(keys, 1);
        QTest::keyClick(w, Qt::Key_W, Qt::ControlModifier);
        // Carries out a deletion the close may have deferred, so that the router is asked about
        // the final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(!w || !w->isVisible());
        EXPECT_EQ(rig.router.window(id), nullptr);
    }
}

} // namespace
