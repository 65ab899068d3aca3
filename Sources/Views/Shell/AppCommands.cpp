/*
 * Builds one set of QActions, files them under four menus and puts the same objects on each
 * attached window, so a check mark or a hidden state is shared and not copied. Commands enter
 * through add(), which also reaches the windows already in windows_; windows enter through
 * attach(), which takes the commands present by then. Either order leaves the window with the
 * command. The menus must exist before the first add(), because it recomputes the visibility of
 * all four.
 */
#include "AppCommands.h"

#include "AboutPanel.h"
#include "AppSettings.h"
#include "WindowRouter.h"
#include "WindowId.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>

AppCommands::AppCommands(AppSettings& settings, WindowRouter& router, std::function<void()> about, QObject* parent)
    : QObject(parent), settings_(settings)
{
    // Same order as the Menu enum, whose value menu() uses as the index.
    static const char* const titles[] = {"&File", "&View", "&Window", "&Help"};
    for (int i = 0; i < 4; ++i)
        menus_[i] = std::make_unique<QMenu>(QString::fromLatin1(titles[i]));

    // Ctrl+, and whatever Preferences keys the platform theme names.
    QList<QKeySequence> settingsKeys{QKeySequence(Qt::CTRL | Qt::Key_Comma)};
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Preferences))
        if (!settingsKeys.contains(k))
            settingsKeys << k;
    // The router is held by reference, so it must still exist whenever this action is triggered.
    settingsAction_ = add(Menu::file, QStringLiteral("&Settings\u2026"), settingsKeys,
                    [&router] { router.open(WindowId::kSettings); });
    settingsAction_->setMenuRole(QAction::PreferencesRole);
    menu(Menu::file)->addSeparator();

    // The desktop's Quit keys; Ctrl+Q where the platform theme names none.
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty())
        quitKeys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    quit_ = add(Menu::file, QStringLiteral("&Quit Velmaris"), quitKeys, [] { QCoreApplication::quit(); });
    quit_->setMenuRole(QAction::QuitRole);

    compact_ = new QAction(QStringLiteral("&Compact Mode"), this);
    compact_->setCheckable(true);
    compact_->setChecked(settings.compactMode());
    compact_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    // Shown once a window with a compact layout says it has one.
    compact_->setVisible(false);
    const auto binding = settings.binding(&AppSettings::compactMode, &AppSettings::setCompactMode);
    // triggered fires when the user picks the command but not on setChecked(), so the handler
    // below can copy the setting back into the check mark without writing it again.
    connect(compact_, &QAction::triggered, this, [binding](bool on) { binding.set(on); });
    connect(&settings, &AppSettings::compactModeChanged, compact_,
            [this] { compact_->setChecked(settings_.compactMode()); });
    add(Menu::view, compact_);

    help_ = add(Menu::help, QStringLiteral("Velmaris &Help"),
                {QKeySequence(Qt::CTRL | Qt::Key_Question), QKeySequence(QKeySequence::HelpContents)},
                [&router] { router.open(WindowId::kHelp); });
    // about_ is still null while Help and About are added, so both are appended; later Help
    // commands find it set and go in front.
    about_ = add(Menu::help, QStringLiteral("&About Velmaris"), {},
                 about ? std::move(about) : std::function<void()>([] { AboutPanel::show(); }));
    about_->setMenuRole(QAction::AboutRole);

    connect(&router, &WindowRouter::windowOpened, this, [this](const QString&, QWidget* w) { attach(w); });
}

AppCommands::~AppCommands() = default;

QMenu* AppCommands::menu(Menu m) const
{
    return menus_[int(m)].get();
}

QAction* AppCommands::add(Menu m, QAction* action)
{
    action->setParent(this);
    action->setShortcutContext(Qt::ApplicationShortcut);
    action->setShortcutVisibleInContextMenu(true);
    QMenu* target = menu(m);
    // The Help menu keeps About last.
    if (m == Menu::help && about_ && action != about_)
        target->insertAction(about_, action);
    else
        target->addAction(action);
    // A window destroyed since it was attached reads as null here and is skipped.
    for (const QPointer<QWidget>& w : std::as_const(windows_))
        if (w)
            w->addAction(action);
    // Unique, so adding the same action twice does not run the update twice per change.
    connect(action, &QAction::visibleChanged, this, &AppCommands::updateMenuVisibility, Qt::UniqueConnection);
    updateMenuVisibility();
    return action;
}

QAction* AppCommands::add(Menu m, const QString& text, const QList<QKeySequence>& keys, std::function<void()> run)
{
    auto* action = new QAction(text, this);
    action->setShortcuts(keys);
    connect(action, &QAction::triggered, this, [run = std::move(run)] {
        if (run)
            run();
    });
    return add(m, action);
}

QList<QAction*> AppCommands::actions() const
{
    QList<QAction*> all;
    // Separators come along too, such as the one between Settings and Quit.
    for (const auto& m : menus_)
        all += m->actions();
    return all;
}

// Separators don't count. With Compact Mode hidden and nothing else in View, any stays false and
// the View title disappears; showing the command emits visibleChanged, which brings it back.
void AppCommands::updateMenuVisibility()
{
    for (const auto& m : menus_) {
        bool any = false;
        for (QAction* a : m->actions())
            any = any || (a->isVisible() && !a->isSeparator());
        m->menuAction()->setVisible(any);
    }
}

QMenuBar* AppCommands::makeMenuBar(QWidget* parent) const
{
    auto* bar = new QMenuBar(parent);
    // addMenu() takes no ownership, so several bars can show the same menus.
    for (const auto& m : menus_)
        bar->addMenu(m.get());
    return bar;
}

void AppCommands::attach(QWidget* window)
{
    if (!window)
        return;
    // Entries of destroyed windows go first; a window already listed then returns early and gets
    // no second Ctrl+W shortcut.
    windows_.removeAll(QPointer<QWidget>());
    for (const QPointer<QWidget>& w : std::as_const(windows_))
        if (w == window)
            return;
    windows_.append(window);
    window->addActions(actions());
    // Ctrl+W closes the window, unless the window has that key already.
    const QKeySequence closeKey(Qt::CTRL | Qt::Key_W);
    for (QShortcut* s : window->findChildren<QShortcut*>())
        if (s->key() == closeKey)
            return;
    // Owned by the window, and with the default window context it fires only while that window is
    // active.
    auto* close = new QShortcut(closeKey, window);
    close->setObjectName(QStringLiteral("closeWindow"));
    connect(close, &QShortcut::activated, window, &QWidget::close);
}
