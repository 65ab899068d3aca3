#pragma once
#include "DashboardView.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppCommands;
class AppSettings;
class Defaults;
class SystemMonitor;
class WindowFrameKeeper;
class WindowRouter;

// What the root view calls outside the dashboard; unset hooks are skipped.
struct RootViewHooks {
    // Hands the reveal navigation an opener (through the router; it outlives
    // this window) and the settings.
    std::function<void(std::function<void(const QString&)> openWindow, AppSettings* settings)> installNavigation;
    // Calls reveal with the target of every reveal request while context
    // lives (the dashboard scrolls to that tile and rings it).
    std::function<void(QObject* context, std::function<void(std::optional<Panel>)> reveal)> watchReveals;
    // The compact layout, when the program has one.
    std::function<QWidget*(QWidget* parent)> makeCompact;
    // The toolkit's test hooks; true asks for the toolkit window.
    std::function<bool()> toolkitTestHooks;
    // Points the history window at a range (none: unchanged) and metric.
    std::function<void(const std::optional<QString>& range, const QString& metric)> focusHistory;
    // The eject and quit self-tests.
    std::function<void()> monitorSelfTest;
    std::function<void()> processSelfTest;
    // The program's commands, shown in the window's menu bar (none: no menu bar).
    AppCommands* commands = nullptr;
};

// The dashboard window "main": the full dashboard (or the compact layout),
// its minimum size, and what happens when it is shown: the navigation gets
// the router's opener, the appearance is applied, the help key is watched,
// the live monitor is started and learns which window is the dashboard,
// and the self-test hooks run. A change of the refresh interval restarts
// the monitor's timer.
class RootView : public QWidget {
    Q_OBJECT
public:
    RootView(DashboardEnv env, WindowRouter& router, Defaults& defaults, RootViewHooks hooks,
             QWidget* parent = nullptr);
    ~RootView() override;

    static inline const QString kTitle = QStringLiteral("Velmaris");
    static constexpr QSize kDefaultSize{1500, 980};
    // The layout's minimum size; on a smaller screen, what leaves room for
    // the whole window there.
    static QSize minimumFor(bool compact) { return compact ? QSize(250, 300) : QSize(900, 600); }

    DashboardView* dashboard() const { return dashboard_; }
    // What holds the layout in force, below the menu bar; the layout's
    // minimum size is its minimum.
    QWidget* content() const { return content_; }
    QWidget* compact() const { return compact_; }
    WindowFrameKeeper* frameKeeper() const { return keeper_; }
    // Whether the compact layout is the one shown.
    bool showsCompact() const;
    bool helpKeyInstalled() const { return helpKey_ != nullptr; }

    // The "SelfTestHistory" value: a range name, optionally ":" and a
    // metric; empty pieces are dropped. None: nothing to do.
    struct HistoryFocus {
        std::optional<QString> range; // hour, day or week; none leaves it
        QString metric;               // cpu, memory, disk or network
        bool operator==(const HistoryFocus&) const = default;
    };
    static std::optional<HistoryFocus> parseHistoryHook(const QString& value);
    // Command-"?" (Ctrl here, Shift ignored, Alt and Meta up).
    static bool isHelpKey(int key, Qt::KeyboardModifiers mods);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void showLayout();
    void fitMinimum();
    void appear();
    void attachFrameKeeper();
    void installHelpKey();
    void removeHelpKey();
    void open(const QString& id);

    DashboardEnv env_;
    WindowRouter& router_;
    Defaults& defaults_;
    RootViewHooks hooks_;
    QWidget* content_ = nullptr;
    WindowFrameKeeper* keeper_ = nullptr;
    QPointer<DashboardView> dashboard_;
    QPointer<QWidget> compact_;
    QObject* helpKey_ = nullptr;
    double startedInterval_ = 0;
};
