/*
 * Builds the dashboard window's content: a toolbar above a themed root that holds the scrolling
 * grid of tiles, a status bar and the highlight ring. Changes of settings, plug-in state and
 * monitor data arrive as signals and end in syncTiles(), which matches the tiles to the visible
 * panels, or in the refresh methods, which feed them data. A theme change rebuilds the themed part
 * through buildContent(), while state_ lives on outside it. Dragging runs from eventFilter()
 * through state_ to the settings, and the new order comes back as a signal.
 */
#include "DashboardView.h"

#include "HistoryTile.h"

#include "AppSettings.h"
#include "AudioService.h"
#include "ControlPalette.h"
#include "DeviceTiles.h"
#include "DisplayService.h"
#include "DiskTool.h"
#include "DashboardGrid.h"
#include "HistoryChart.h"
#include "LogoArea.h"
#include "PluginState.h"
#include "RevealRing.h"
#include "Symbols.h"
#include "TemperaturesTile.h"
#include "SystemMonitor.h"
#include "ThemedRoot.h"
#include "Tile.h"
#include "TileTexts.h"
#include "Tiles.h"
#include "Tone.h"
#include "Typography.h"
#include "VolumeSource.h"
#include "VolumeTiles.h"
#include "WindowId.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// A button that opens its menu, with room between its text and the arrow.
class MenuButton final : public QToolButton {
public:
    using QToolButton::QToolButton;
    static constexpr int kArrowGap = 8;
    QSize sizeHint() const override { return QToolButton::sizeHint() + QSize(kArrowGap, 0); }
    QSize minimumSizeHint() const override { return QToolButton::minimumSizeHint() + QSize(kArrowGap, 0); }
};

void setSecondary(QWidget* w)
{
    applyTone(w, NamedColor::secondaryLabel);
}

// Whether the program has the toolkit window, and a way to open it.
std::function<void()> toolkitOpener(const DashboardEnv& env)
{
    // An empty function stands for a program without the toolkit window; the storage tile's
    // builder tests for it before making its button.
    if (!env.canOpen || !env.canOpen(WindowId::kToolkit))
        return {};
    // The callback is copied, so the opener does not depend on how long env lives.
    auto open = env.openWindow;
    return [open] { open(WindowId::kToolkit); };
}

// The tiles this program builds, one per panel: each makes its content
// inside holder (where it finds the theme) and may hand back a header
// accessory; null when the program lacks what the tile needs.
struct TileKind {
    Panel panel;
    TileContent* (*make)(const DashboardEnv& env, QWidget* holder, QWidget*& accessory);
};

// hasTile() and makeTile() both search this table, so a panel without an entry here never gets a
// tile.
const TileKind kTiles[] = {
    {Panel::overview, [](const DashboardEnv&, QWidget* holder, QWidget*&) -> TileContent* {
         return new OverviewTile(new LogoArea(holder), holder);
     }},
    {Panel::processor, [](const DashboardEnv& env, QWidget* holder, QWidget*&) -> TileContent* {
         return new ProcessorTile(env.processControl, holder);
     }},
    {Panel::memory, [](const DashboardEnv& env, QWidget* holder, QWidget*&) -> TileContent* {
         return new MemoryTile(env.processControl, holder);
     }},
    {Panel::gpu, [](const DashboardEnv&, QWidget* holder, QWidget*&) -> TileContent* { return new GPUTile(holder); }},
    {Panel::network, [](const DashboardEnv& env, QWidget* holder, QWidget*&) -> TileContent* {
         SystemMonitor* m = env.monitor;
         // The lambda keeps a plain pointer, so the monitor has to outlive the tile.
         return new NetworkTile([m] { m->fetchExternalIP(); }, m->externalIPService().host(), holder);
     }},
    {Panel::storage, [](const DashboardEnv& env, QWidget* holder, QWidget*& accessory) -> TileContent* {
         auto* c = new StorageTile(holder);
         // The toolkit button only where the program has the toolkit window.
         if (auto open = toolkitOpener(env))
             accessory = StorageTile::makeAccessory(open, holder);
         return c;
     }},
    {Panel::volumes, [](const DashboardEnv& env, QWidget* holder, QWidget*& accessory) -> TileContent* {
         auto* v = new VolumesTile(MonitorVolumeSource::of(*env.monitor), toolkitOpener(env), holder);
         accessory = v->accessory();
         return v;
     }},
    {Panel::driveFormats, [](const DashboardEnv& env, QWidget* holder, QWidget*&) -> TileContent* {
         return new DriveFormatsTile(MonitorVolumeSource::of(*env.monitor), [] { return DiskTool::open(); }, holder);
     }},
    {Panel::displays, [](const DashboardEnv&, QWidget* holder, QWidget*&) -> TileContent* {
         return new DisplaysTile(DisplayService::shared(), holder);
     }},
    {Panel::audio, [](const DashboardEnv&, QWidget* holder, QWidget*&) -> TileContent* {
         return new AudioTile(AudioService::shared(), holder);
     }},
    {Panel::temperatures, [](const DashboardEnv& env, QWidget* holder, QWidget*&) -> TileContent* {
         return new TemperaturesTile(*env.settings, *env.plugins, std::nullopt, holder);
     }},
    {Panel::history, [](const DashboardEnv& env, QWidget* holder, QWidget*& accessory) -> TileContent* {
         // On null, makeTile() throws the holder away and syncTiles() skips the panel. hasTile()
         // still answers true for it, because it looks at the table alone.
         if (!env.defaults || !env.historyLoad || !env.mainQueue)
             return nullptr; // a program without recorded history has no such tile
         HistoryViewEnv h;
         h.settings = env.settings;
         h.defaults = env.defaults;
         h.load = env.historyLoad;
         h.status = env.historyStatus;
         h.mainQueue = env.mainQueue;
         h.openWindow = env.openWindow;
         auto* tile = new HistoryTile(std::move(h), holder);
         accessory = tile->accessory();
         return tile;
     }},
};

} // namespace

// ---- DashboardView ----------------------------------------------------------

bool DashboardView::hasTile(Panel p)
{
    return std::any_of(std::begin(kTiles), std::end(kTiles), [p](const TileKind& k) { return k.panel == p; });
}

// Keeps the order of visible. With overview, temperatures and gpu visible and the temperature
// plug-in not installed, the result is overview, gpu. An empty has filters nothing.
QVector<Panel> DashboardView::tileList(const QVector<Panel>& visible, const TempPluginStatus& plugin,
                                       const std::function<bool(Panel)>& has)
{
    QVector<Panel> out;
    for (Panel p : visible) {
        if (p == Panel::temperatures && plugin.isNotInstalled())
            continue;
        if (has && !has(p))
            continue;
        out << p;
    }
    return out;
}

// The main queue, settings, plug-in state and monitor in env must be set: all four are used here
// without a test. The optional callbacks may be empty.
DashboardView::DashboardView(DashboardEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env))
{
    // A reorder is written to the settings, not to the grid; orderChanged, connected below, then
    // brings the grid into line.
    state_ = new DashboardState(
        *env_.mainQueue, [this](Panel d, Panel t) { env_.settings->move(d, t); }, this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    buildToolbar();
    v->addWidget(toolbar_);
    // The builder works on the root it is handed, because root_ is not yet assigned while this
    // expression runs.
    root_ = new ThemedRoot([this](ThemedRoot* r) { return buildContent(r); }, env_.settings->themeID(), this);
    v->addWidget(root_, 1);
    // The toolbar sits above the themed part but wears its colours.
    auto dressToolbar = [this](const QPalette& pal) {
        toolbar_->setPalette(ControlPalette::band(*root_->theme(), ThemeEnv::drawEnv(root_).scheme, pal));
        toolbar_->setAutoFillBackground(true);
        // The search goes down through all levels, so it also finds the theme menu below its
        // button. Menus get the root's plain palette rather than the band colours, as they open as
        // windows of their own.
        for (QWidget* w : toolbar_->findChildren<QWidget*>())
            if (auto* menu = qobject_cast<QMenu*>(w))
                menu->setPalette(pal);
    };
    // The direct call covers the palette the root has now; the connection covers later ones.
    dressToolbar(root_->palette());
    connect(root_, &ThemedRoot::paletteApplied, this, dressToolbar);

    AppSettings* s = env_.settings;
    connect(s, &AppSettings::themeIDChanged, this, [this] {
        root_->setThemeID(env_.settings->themeID());
        syncToolbar();
    });
    // The tiles are refreshed too because the status bar shows the interval and is filled by
    // refreshTiles().
    connect(s, &AppSettings::intervalChanged, this, [this] {
        syncToolbar();
        refreshTiles();
    });
    // Order, hidden panels and plug-in state share one slot, since syncTiles() works out for
    // itself what has changed.
    connect(s, &AppSettings::orderChanged, this, &DashboardView::syncTiles);
    connect(s, &AppSettings::hiddenChanged, this, &DashboardView::syncTiles);
    connect(env_.plugins, &PluginState::tempsChanged, this, &DashboardView::syncTiles);
    connect(env_.monitor, &SystemMonitor::liveChanged, this, &DashboardView::refreshTiles);
    connect(env_.monitor, &SystemMonitor::infoChanged, this, &DashboardView::refreshTiles);
    // The external address and its status have their own path: refresh() hands tiles live data and
    // static info, not these.
    connect(env_.monitor, &SystemMonitor::externalIPChanged, this, &DashboardView::refreshExternalIP);
    connect(env_.monitor, &SystemMonitor::externalIPStatusChanged, this, &DashboardView::refreshExternalIP);
    connect(state_, &DashboardState::draggingChanged, this, &DashboardView::applyOpacity);
    connect(state_, &DashboardState::scrollRequested, this, &DashboardView::scrollTo);
    connect(state_, &DashboardState::highlightedChanged, this, &DashboardView::placeRing);
}

DashboardView::~DashboardView() = default;

void DashboardView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    refreshTiles();
}

void DashboardView::buildToolbar()
{
    toolbar_ = new QToolBar(QStringLiteral("Dashboard"), this);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(18, 18));

    // 1: theme menu, the current theme marked.
    themeButton_ = new MenuButton(toolbar_);
    themeButton_->setPopupMode(QToolButton::InstantPopup);
    themeButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    themeButton_->setToolTip(ThemeEnv::plainToolTip(QStringLiteral("Dashboard theme")));
    themeButton_->setAccessibleName(QStringLiteral("Theme"));
    auto* menu = new QMenu(themeButton_);
    themeGroup_ = new QActionGroup(themeButton_);
    themeGroup_->setExclusive(true);
    for (ThemeID id : ThemeIDs::allCases) {
        QAction* a = menu->addAction(title(id));
        a->setCheckable(true);
        // syncToolbar() compares this number with the current theme to find the entry to mark.
        a->setData(int(id));
        themeGroup_->addAction(a);
        // triggered is sent for a user's choice but not for setChecked(), so syncToolbar() can
        // move the mark without writing the setting again.
        connect(a, &QAction::triggered, this, [this, id] { env_.settings->setThemeID(id); });
    }
    themeButton_->setMenu(menu);
    toolbar_->addWidget(themeButton_);
    toolbar_->addSeparator();

    // 2: refresh interval, three segments.
    intervalGroup_ = new QActionGroup(toolbar_);
    intervalGroup_->setExclusive(true);
    for (int secs : {1, 2, 5}) {
        QAction* a = toolbar_->addAction(QString::number(secs) + QStringLiteral(" s"));
        a->setCheckable(true);
        // Stored as a double because syncToolbar() compares it with the interval setting.
        a->setData(double(secs));
        a->setToolTip(QStringLiteral("Refresh interval"));
        intervalGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, secs] { env_.settings->setInterval(double(secs)); });
    }
    toolbar_->addSeparator();

    // 3: compact layout (its shortcut belongs to the application's command).
    if (env_.compactAvailable) {
        // The keys appear in the tool tip but are not set on this action: Qt treats one shortcut
        // on two active actions as ambiguous and triggers neither.
        const QString keys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M).toString(QKeySequence::NativeText);
        QAction* compact = toolbar_->addAction(QStringLiteral("Compact mode"));
        setSymbolIcon(compact, toolbar_, QStringLiteral("rectangle.compress.vertical"), 15);
        compact->setToolTip(QStringLiteral("Compact mode (") + keys + u')');
        connect(compact, &QAction::triggered, this, [this] { env_.settings->setCompactMode(true); });
    }
    // 4: the settings window.
    if (env_.openSettings) {
        // The button is made only when the callback exists, so the lambda can call it without a
        // test.
        QAction* gear = toolbar_->addAction(QStringLiteral("Settings"));
        setSymbolIcon(gear, toolbar_, QStringLiteral("gearshape"), 15);
        gear->setToolTip(QStringLiteral("Settings"));
        connect(gear, &QAction::triggered, this, [this] { env_.openSettings(); });
    }
    // Sets the first button text and marks, so both button groups must exist by now.
    syncToolbar();
}

// Copies the settings into the toolbar. Clicks go the other way: they change a setting, and its
// change signal leads back here.
void DashboardView::syncToolbar()
{
    const ThemeID current = env_.settings->themeID();
    themeButton_->setText(title(current));
    for (QAction* a : themeGroup_->actions())
        a->setChecked(a->data().toInt() == int(current));
    // Comparing doubles for equality works here because the segments hold 1, 2 and 5, which a
    // double represents exactly.
    for (QAction* a : intervalGroup_->actions())
        a->setChecked(a->data().toDouble() == env_.settings->interval());
}

// Returns the content before it has any tiles; the queued call at the end adds them.
QWidget* DashboardView::buildContent(ThemedRoot* root)
{
    // Everything in here is rebuilt on a theme change.
    tiles_.clear();
    // Only the lookup tables are emptied. The tiles are children of the previous grid and are
    // destroyed along with it.
    contents_.clear();
    const ThemePtr& theme = root->theme();
    auto* content = new QWidget(root);
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    scroll_ = new QScrollArea(content);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below takes ownership.
    auto* inner = new QWidget;
    auto* iv = new QVBoxLayout(inner);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->setSpacing(0);
    // The grid takes its column width and spacing once, at construction, so a theme with other
    // measures needs a new grid. Anything that is not a Tile has no bleed.
    grid_ = new DashboardGrid(theme->tileMinWidth(), theme->tileSpacing(),
                              [](QWidget* w) {
                                  auto* t = qobject_cast<Tile*>(w);
                                  return t ? t->bleed() : QMargins();
                              },
                              inner);
    iv->addWidget(grid_);
    hint_ = new QLabel(kAllHidden, inner);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(40, 40, 40, 40);
    setSecondary(hint_);
    iv->addWidget(hint_);
    // When the tiles are shorter than the viewport, the spare height collects below them instead
    // of stretching the grid.
    iv->addStretch(1);
    scroll_->setWidget(inner);
    // setWidget() makes the inner widget paint the palette's window colour;
    // the theme's backdrop must show through the gaps between the tiles.
    inner->setAutoFillBackground(false);
    // Neither paints anything of its own: when a tile's height changes, the
    // grid and its holder grow or shrink, and only what that uncovers or
    // leaves bare needs painting (moved tiles repaint where they go), not
    // every tile in view.
    inner->setAttribute(Qt::WA_StaticContents);
    grid_->setAttribute(Qt::WA_StaticContents);
    v->addWidget(scroll_, 1);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    applyTone(divider, NamedColor::tertiaryLabel);
    v->addWidget(divider);
    status_ = new StatusBar(content);
    v->addWidget(status_);

    // As a child of the grid the ring shares its coordinates, so cellRect() can be used
    // unconverted. It is not one of the grid's items, so relayout() does not place it.
    ring_ = new RevealRing(grid_);
    ring_->hide();
    // The ring stays on its tile while the cells move.
    connect(grid_, &DashboardGrid::cellsMoved, ring_, [this] {
        // The ring goes straight to the final cell, even when the tile itself is still gliding
        // there.
        const std::optional<Panel> h = state_->highlighted();
        if (h && ring_->isVisible() && !grid_->cellRect(*h).isEmpty()) {
            const int o = RevealRing::kOutside;
            ring_->setGeometry(grid_->cellRect(*h).adjusted(-o, -o, o, o));
        }
    });

    // Filled in once the content is in place (the tiles look up their theme
    // through their parents).
    QMetaObject::invokeMethod(
        this,
        [this] {
            // state_ outlives the rebuild, so a panel that is still highlighted gets its ring back
            // on the new grid. With this view as context, the queued call is dropped if the view
            // is destroyed first.
            syncTiles();
            placeRing();
        },
        Qt::QueuedConnection);
    return content;
}

// Returns null when the table has no entry for p or its builder declines. Otherwise the tile is
// entered in contents_, which refreshTiles() walks; entering it in tiles_ is left to syncTiles().
Tile* DashboardView::makeTile(Panel p, QWidget* parent)
{
    TileContent* c = nullptr;
    QWidget* accessory = nullptr;
    // The tile frame is made first so the content finds the theme.
    auto* holder = new QWidget(parent);
    for (const TileKind& k : kTiles)
        if (k.panel == p) {
            c = k.make(env_, holder, accessory);
            break;
        }
    if (!c) {
        // Also destroys whatever the builder may have left inside the holder.
        delete holder;
        return nullptr;
    }
    // One click on a live chart opens its history, where the program has
    // the history window.
    if (env_.canOpen && env_.canOpen(WindowId::kHistory) && env_.openWindow) {
        // chart stays null for panels not named below and is passed on as null. The processor
        // branch sets no metric because cpu is the starting value.
        QWidget* chart = nullptr;
        HistoryMetric metric = HistoryMetric::cpu;
        if (auto* t = qobject_cast<ProcessorTile*>(c))
            chart = t->chart();
        else if (auto* t = qobject_cast<MemoryTile*>(c))
            chart = t->chart(), metric = HistoryMetric::memory;
        else if (auto* t = qobject_cast<NetworkTile*>(c))
            chart = t->chart(), metric = HistoryMetric::network;
        else if (auto* t = qobject_cast<StorageTile*>(c))
            chart = t->chart(), metric = HistoryMetric::disk;
        opensHistory(chart, metric, env_.openWindow);
    }
    auto* tile = new Tile(p, c, accessory, parent);
    delete holder; // c and the accessory now belong to the tile
    contents_.insert(p, c);
    return tile;
}

// Makes the grid match the settings and can be called at any time: tiles that stay keep their
// widget, so a pure reorder reaches the grid as the same set and is animated.
void DashboardView::syncTiles()
{
    // A signal can arrive before the content has been built.
    if (!grid_)
        return;
    const QVector<Panel> visible = env_.settings->visiblePanels();
    const QVector<Panel> list = tileList(visible, env_.plugins->temps(), &DashboardView::hasTile);
    // Tiles of panels that left the list go; those that stay are kept.
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (!list.contains(it.key())) {
            // The content goes away with its tile, so its entry must leave contents_ too, or the
            // next refresh would use a dead pointer.
            contents_.remove(it.key());
            // The grid's item list still holds this pointer until setItems() below, so the grid
            // must not be laid out in between.
            delete it.value();
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<DashboardGrid::Item> items;
    bool added = false;
    for (Panel p : list) {
        Tile* t = tiles_.value(p);
        if (!t) {
            t = makeTile(p, grid_);
            // No entry is made for a panel whose tile could not be built, so each later sync tries
            // it again.
            if (!t)
                continue;
            t->setAcceptDrops(true);
            // Mouse and drag events of the tile now pass through eventFilter() first.
            t->installEventFilter(this);
            tiles_.insert(p, t);
            added = true;
        }
        items.push_back({p, t});
    }
    grid_->setItems(std::move(items));
    // The hint follows the visible panels, not the tiles made: with temperatures alone visible and
    // its plug-in not installed, the grid is empty but the hint stays hidden.
    hint_->setVisible(visible.isEmpty());
    // New tiles have had no data yet and would otherwise wait for the next tick.
    if (added)
        refreshTiles();
    refreshExternalIP();
    // A tile made during a drag or a highlight starts plain, so the dimming and the ring are
    // applied again from state_.
    applyOpacity();
    placeRing();
}

void DashboardView::refreshTiles()
{
    // While the compact layout is shown (or the window is closed) the
    // dashboard does no tick work; showEvent catches up.
    if (!isVisible())
        return;
    const LiveData& live = env_.monitor->live();
    const StaticInfo& info = env_.monitor->info();
    // as_const keeps the loop from detaching, and so copying, a shared Qt container.
    for (TileContent* c : std::as_const(contents_))
        c->refresh(live, info);
    if (status_)
        status_->refresh(env_.settings->interval(), live.processes);
}

void DashboardView::refreshExternalIP()
{
    // value() gives null when there is no network tile, and qobject_cast passes null through, so
    // nothing happens then.
    if (auto* n = qobject_cast<NetworkTile*>(contents_.value(Panel::network)))
        n->setExternalIP(env_.monitor->externalIP(), env_.monitor->externalIPStatus());
}

double DashboardView::tileOpacity(Panel p) const
{
    // An empty optional equals no panel, so without a drag each tile is fully opaque.
    return state_->dragging() == p ? kDraggedOpacity : 1.0;
}

// Dimming uses a graphics effect, which draws the tile through an offscreen image; it is therefore
// removed at full opacity rather than set to 1. setGraphicsEffect() takes ownership and deletes
// the effect it replaces.
void DashboardView::applyOpacity()
{
    for (auto it = tiles_.cbegin(); it != tiles_.cend(); ++it) {
        const double o = tileOpacity(it.key());
        if (o < 1) {
            auto* effect = new QGraphicsOpacityEffect(it.value());
            effect->setOpacity(o);
            it.value()->setGraphicsEffect(effect);
        } else if (it.value()->graphicsEffect()) {
            it.value()->setGraphicsEffect(nullptr);
        }
    }
}

// The work comes back through signals: state_ first asks for scrollTo() and then, if the
// highlighted panel changed, for placeRing().
void DashboardView::reveal(std::optional<Panel> target)
{
    state_->reveal(target);
}

void DashboardView::scrollTo(Panel p)
{
    if (!grid_ || !scroll_)
        return;
    const QRect cell = grid_->cellRect(p);
    if (cell.isEmpty())
        return; // the panel has no tile: nowhere to go
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int centre = grid_->mapTo(scroll_->widget(), cell.center()).y();
    // The bar's value is the content's y at the top of the viewport. With a centre at 900 and a
    // viewport 600 high the target is 600; a centre at 200 would give -100 and is held at the
    // minimum.
    const int target = std::clamp(centre - scroll_->viewport()->height() / 2, bar->minimum(), bar->maximum());
    if (scrollAnim_)
        scrollAnim_->stop();
    auto* a = new QVariantAnimation(this);
    a->setStartValue(bar->value());
    a->setEndValue(target);
    a->setDuration(300);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    // The bar is the context, so the steps end if a rebuild destroys it in the middle of a scroll.
    connect(a, &QVariantAnimation::valueChanged, bar, [bar](const QVariant& v) { bar->setValue(v.toInt()); });
    scrollAnim_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Fades the ring in on the highlighted panel's cell, or out when no panel is highlighted or the
// panel has no cell. It is safe to repeat, as it works from state_ and the ring's present opacity.
void DashboardView::placeRing()
{
    auto* ring = static_cast<RevealRing*>(ring_.data());
    if (!ring || !grid_)
        return;
    const std::optional<Panel> h = state_->highlighted();
    // An animation stopped before its end does not send finished, so an interrupted fade-out
    // cannot hide a ring that is wanted again.
    if (ringAnim_)
        ringAnim_->stop();
    auto* a = new QVariantAnimation(this);
    // Starting from the present opacity avoids a jump: a ring caught at 0.4 while fading out rises
    // from 0.4.
    a->setStartValue(ring->opacity());
    if (h && !grid_->cellRect(*h).isEmpty()) {
        const int o = RevealRing::kOutside;
        ring->setGeometry(grid_->cellRect(*h).adjusted(-o, -o, o, o));
        ring->show();
        // Tiles added after the ring lie above it among the grid's children, so it is brought to
        // the front each time.
        ring->raise();
        a->setEndValue(1.0);
        a->setDuration(200);
        a->setEasingCurve(QEasingCurve::InQuad);
    } else {
        a->setEndValue(0.0);
        a->setDuration(600);
        a->setEasingCurve(QEasingCurve::OutQuad);
        connect(a, &QVariantAnimation::finished, ring, [ring] {
            // The last value is sent before finished, so the opacity has normally reached 0 here;
            // a ring that is still visible is left alone.
            if (ring->opacity() <= 0)
                ring->hide();
        });
    }
    connect(a, &QVariantAnimation::valueChanged, ring, [ring](const QVariant& v) { ring->setOpacity(v.toDouble()); });
    ringAnim_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

// Climbs from the drag's source to its ancestors. startDrag() gives the tile as source, which
// leads up to this view; a drag from another program has a null source and gives false.
bool DashboardView::fromHere(const QObject* source) const
{
    for (const QObject* o = source; o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

// Runs a whole drag: exec() returns when it is over, and the enter, move and drop events reach
// eventFilter() in the meantime.
void DashboardView::startDrag(Tile* tile)
{
    const Panel p = tile->panel();
    state_->beginDrag(p);
    auto* mime = new QMimeData;
    // The text is needed even though a drop here does not read it, because eventFilter() turns
    // away drags without text.
    mime->setText(rawValue(p));
    auto* drag = new QDrag(tile);
    drag->setMimeData(mime);
    const QPixmap shot = tile->grab(tile->frameRect());
    // The picture is shrunk but never enlarged: 500 wide becomes 320, while 280 stays. The hot
    // spot is then centred across it, at x 160 for a width of 320.
    drag->setPixmap(shot.scaledToWidth(std::min(shot.width(), 320), Qt::SmoothTransformation));
    drag->setHotSpot(QPoint(drag->pixmap().width() / 2, 16));
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    // Dropped anywhere or not at all: the drag is over either way.
    state_->dragEnded();
}

// Sees the events of the tiles before they do. Returning true ends an event here; presses,
// releases and short moves go on to the tile.
bool DashboardView::eventFilter(QObject* watched, QEvent* e)
{
    auto* tile = qobject_cast<Tile*>(watched);
    // A tile counts only while it is the one registered for its panel, so one left over from
    // content being replaced can start no drag and take no drop.
    if (!tile || !tiles_.contains(tile->panel()) || tiles_.value(tile->panel()) != tile)
        return QWidget::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton) {
            pressPos_ = me->position().toPoint();
            pressed_ = tile;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(e);
        // The distance is the sum of both axes: with a start distance of 10, a move by 6 and 5
        // starts a drag. Below it, the press can still become a click.
        if (pressed_ == tile && (me->buttons() & Qt::LeftButton) &&
            (me->position().toPoint() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag starts, because the release that ends a drag may not arrive
            // here as a mouse event.
            pressed_ = nullptr;
            startDrag(tile);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        pressed_ = nullptr;
        break;
    case QEvent::DragEnter: {
        auto* de = static_cast<QDragEnterEvent*>(e);
        if (!de->mimeData()->hasText())
            return false;
        de->setDropAction(Qt::MoveAction);
        de->accept();
        // Reordering happens here, on entering a tile. The result is not used, since text from
        // elsewhere is accepted as well but moves nothing.
        state_->dragEntered(tile->panel(), fromHere(de->source()));
        return true;
    }
    case QEvent::DragMove: {
        auto* de = static_cast<QDragMoveEvent*>(e);
        de->setDropAction(Qt::MoveAction);
        // Each move is accepted again so that the tile remains a valid drop target while the
        // pointer is over it.
        de->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(e);
        // The dropped text is never read: the order already changed while
        // the tile passed over the others.
        state_->dropPerformed();
        de->setDropAction(Qt::MoveAction);
        de->accept();
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, e);
}
