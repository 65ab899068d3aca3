#pragma once
#include "DashboardGrid.h"
#include "DashboardState.h"
#include "HSample.h"
#include "HistoryStatus.h"
#include "LiveData.h"
#include "Panel.h"
#include "StatusBar.h"
#include "ThemeID.h"

#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppSettings;
class Defaults;
class PluginState;
class ProcessRowControl;
class QActionGroup;
class QToolBar;
class QToolButton;
class QVariantAnimation;
class Scheduler;
class SystemMonitor;
class ThemedRoot;
class Tile;
class TileContent;
struct TempPluginStatus;

// What the dashboard works with; the shell hands it over.
struct DashboardEnv {
    AppSettings* settings = nullptr;
    SystemMonitor* monitor = nullptr;
    PluginState* plugins = nullptr;
    Scheduler* mainQueue = nullptr; // the highlight's clearing
    ProcessRowControl* processControl = nullptr;
    // Opens a window by identifier ("toolkit" from the storage tile).
    std::function<void(const QString&)> openWindow;
    // Whether the program has the window of an identifier.
    std::function<bool(const QString&)> canOpen;
    // The settings window, when the program has one.
    std::function<void()> openSettings;
    // Whether the program has a compact layout to switch to.
    bool compactAvailable = false;
    // The defaults store (the history tile's choices) and the history
    // recorder's load; the history tile needs both.
    Defaults* defaults = nullptr;
    std::function<void(HistoryRange, std::function<void(std::vector<HSample>)>)> historyLoad;
    std::function<HistoryStatus()> historyStatus;
};

// The dashboard window's full layout: the toolbar, then, drawn in the
// current theme, a scrolling grid of one tile per visible panel in the
// user's order, a divider and the status line. Tiles are dragged onto one
// another to rearrange them; a reveal scrolls to a tile and rings it. A
// theme change rebuilds the themed part; the drag and ring states survive
// it. Tiles update in place from every published reading.
class DashboardView : public QWidget {
    Q_OBJECT
public:
    explicit DashboardView(DashboardEnv env, QWidget* parent = nullptr);
    ~DashboardView() override;

    // The panels that get a tile: the visible panels that have a tile in
    // this program, without temperatures while the plugin is not installed.
    static QVector<Panel> tileList(const QVector<Panel>& visible, const TempPluginStatus& plugin,
                                   const std::function<bool(Panel)>& hasTile);
    // Whether this program builds a tile for the panel.
    static bool hasTile(Panel p);

    // Scroll to the tile of target and ring it (a notification click or a
    // link); nothing without a target.
    void reveal(std::optional<Panel> target);

    DashboardState& state() { return *state_; }
    ThemedRoot* themedRoot() const { return root_; }
    QToolBar* toolbar() const { return toolbar_; }
    DashboardGrid* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scroll_; }
    StatusBar* statusBar() const { return status_; }
    QLabel* hiddenHint() const { return hint_; }
    QWidget* ring() const { return ring_; }
    Tile* tile(Panel p) const { return tiles_.value(p); }
    TileContent* content(Panel p) const { return contents_.value(p); }
    // The opacity a tile is drawn with (0.45 for the one being dragged).
    double tileOpacity(Panel p) const;

    // The tile of a panel (null for panels whose tile this program lacks).
    Tile* makeTile(Panel p, QWidget* parent);

    static inline const QString kAllHidden =
        QStringLiteral("All panels are hidden. Open Settings (Ctrl+,) to turn some back on.");
    static constexpr double kDraggedOpacity = 0.45;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildContent(ThemedRoot* root);
    void buildToolbar();
    void syncToolbar();
    void syncTiles();
    void refreshTiles();
    void refreshExternalIP();
    void applyOpacity();
    void placeRing();
    void scrollTo(Panel p);
    void startDrag(Tile* tile);
    bool fromHere(const QObject* source) const;

    DashboardEnv env_;
    DashboardState* state_;
    QToolBar* toolbar_ = nullptr;
    QToolButton* themeButton_ = nullptr;
    QActionGroup* themeGroup_ = nullptr;
    QActionGroup* intervalGroup_ = nullptr;
    ThemedRoot* root_ = nullptr;
    // Inside the themed part (rebuilt with it).
    QPointer<DashboardGrid> grid_;
    QPointer<QScrollArea> scroll_;
    QPointer<StatusBar> status_;
    QPointer<QLabel> hint_;
    QPointer<QWidget> ring_;
    QHash<Panel, Tile*> tiles_;
    QHash<Panel, TileContent*> contents_;
    QPointer<QVariantAnimation> scrollAnim_;
    QPointer<QVariantAnimation> ringAnim_;
    QPoint pressPos_;
    QPointer<Tile> pressed_;
};
