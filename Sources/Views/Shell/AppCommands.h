#pragma once
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppSettings;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class WindowRouter;

// The program's commands: one QAction each, shared by the dashboard's menu
// bar and every window the router opens, with application-wide shortcuts,
// so a command's key works whichever of the program's windows is active;
// each such window also closes on Ctrl+W. Every menu entry has a mnemonic.
//   File:   Settings… (Ctrl+,), Quit Velmaris (Ctrl+Q)
//   View:   Compact Mode (Ctrl+Shift+M; shown only where a compact layout exists)
//   Window: what other parts of the program add
//   Help:   Velmaris Help (Ctrl+?, F1), About Velmaris
// There is no New command.
class AppCommands : public QObject {
    Q_OBJECT
public:
    enum class Menu { file, view, window, help };

    // about: what "About Velmaris" does (AboutPanel::show by default).
    AppCommands(AppSettings& settings, WindowRouter& router, std::function<void()> about = {},
                QObject* parent = nullptr);
    ~AppCommands() override;

    QAction* settings() const { return settingsAction_; }
    QAction* quit() const { return quit_; }
    QAction* compactMode() const { return compact_; }
    QAction* help() const { return help_; }
    QAction* about() const { return about_; }

    // Adds a command at the end of a menu (before the Help menu's About for
    // the Help menu) and to every window that has the commands already.
    // The action's shortcuts become application-wide; the commands own it.
    QAction* add(Menu menu, QAction* action);
    // A command that runs `run` when chosen.
    QAction* add(Menu menu, const QString& text, const QList<QKeySequence>& keys, std::function<void()> run);

    QMenu* menu(Menu m) const;
    // Every command, in menu order.
    QList<QAction*> actions() const;

    // A menu bar of the four menus for a window (a menu without a visible
    // command is not shown).
    QMenuBar* makeMenuBar(QWidget* parent) const;
    // Gives a window every command's shortcut (windows the router opens get
    // them by themselves).
    void attach(QWidget* window);

private:
    void updateMenuVisibility();

    AppSettings& settings_;
    QAction* settingsAction_ = nullptr;
    QAction* quit_ = nullptr;
    QAction* compact_ = nullptr;
    QAction* help_ = nullptr;
    QAction* about_ = nullptr;
    std::unique_ptr<QMenu> menus_[4];
    QList<QPointer<QWidget>> windows_;
};
