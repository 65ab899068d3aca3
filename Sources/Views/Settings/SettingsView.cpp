/*
 * Builds the settings window as one scrolling form and keeps it in step with the settings object,
 * which holds the truth. Data runs in a circle: a control writes to the settings, their change
 * signal calls the matching sync method, and that method sets the controls again with signals
 * blocked or with handlers that ignore an equal value. The form must be built before the
 * connections and the first syncs, as those use its widgets without checks. History size and
 * clearing are asynchronous, and their answers return through the main queue to a view that may
 * have closed by then.
 */
#include "SettingsView.h"

#include "AppSettings.h"
#include "ByteFormat.h"
#include "HelpView.h"
#include "Paths.h"
#include "PluginState.h"
#include "Scheduler.h"
#include "SettingsCaption.h"
#include "SymbolIcon.h"
#include "WindowTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kIndent = 18;
// The seconds offered for refreshing. The box stores these numbers as item data, and syncUpdates
// looks the current setting up among them.
constexpr double kIntervals[] = {1, 2, 5};

QGroupBox* section(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    auto* v = new QVBoxLayout(box);
    v->setSpacing(8);
    return box;
}

// The cast holds only for boxes made by section(), which gives each one a QVBoxLayout.
QVBoxLayout* boxLayout(QGroupBox* box)
{
    return static_cast<QVBoxLayout*>(box->layout());
}

// Adding the widget to the holder's layout makes the holder its parent, whatever parent it was
// created with.
QWidget* indented(QWidget* w, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* h = new QHBoxLayout(holder);
    h->setContentsMargins(kIndent, 0, 0, 0);
    h->addWidget(w);
    return holder;
}

// Sets a check box from the model without the change travelling back.
void showChecked(QAbstractButton* b, bool on)
{
    const QSignalBlocker block(b);
    b->setChecked(on);
}

QString capitalised(const QString& s)
{
    return s.isEmpty() ? s : s.left(1).toUpper() + s.mid(1);
}

} // namespace

SettingsView::SettingsView(SettingsEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env))
{
    setWindowTitle(kTitle);
    // Closing destroys the view, so callbacks that may arrive later hold a QPointer to it instead
    // of a plain pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    WindowTheme::dress(this);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the form, which buildForm creates without a parent.
    scroll_->setWidget(buildForm());
    v->addWidget(scroll_);

    // 560 wide; 820 high, but never taller than the screen has room for.
    int height = kHeight;
    // On a screen with 740 available the window is 740 high instead of 820, and the scroll area
    // gives access to the rest.
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        height = std::min(height, s->availableGeometry().height());
    setFixedSize(kWidth, height);

    // Ctrl+W closes the window; Escape too, once no control took it (an
    // open drop-down takes it and closes alone: see keyPressEvent).
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    // A control that gets the focus is scrolled into view.
    // On the next turn, once a pending layout has placed it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // focusChanged covers the whole application, so widgets outside this form are ignored, as
        // is a loss of focus with no new widget.
        if (!now || !scroll_->widget() || !scroll_->widget()->isAncestorOf(now))
            return;
        // By the next turn the widget may be gone or the focus may have moved on; either way there
        // is nothing to scroll to.
        QPointer<QWidget> focused(now);
        QMetaObject::invokeMethod(
            this,
            [this, focused] {
                if (focused && focused->hasFocus())
                    scroll_->ensureWidgetVisible(focused, 20, 20);
            },
            Qt::QueuedConnection);
    });

    // The settings object is required: it is used without a check here and in the sync methods.
    AppSettings* s = env_.settings;
    connect(s, &AppSettings::orderChanged, this, &SettingsView::syncPanels);
    connect(s, &AppSettings::hiddenChanged, this, &SettingsView::syncPanels);
    connect(s, &AppSettings::intervalChanged, this, &SettingsView::syncUpdates);
    connect(s, &AppSettings::autoExternalIPChanged, this, &SettingsView::syncUpdates);
    connect(s, &AppSettings::compactModeChanged, this, &SettingsView::syncWindowSection);
    connect(s, &AppSettings::showMenuBarChanged, this, &SettingsView::syncWindowSection);
    connect(s, &AppSettings::keepRunningWhenClosedChanged, this, &SettingsView::syncWindowSection);
    connect(s, &AppSettings::hideDockWhenClosedChanged, this, &SettingsView::syncWindowSection);
    connect(s, &AppSettings::recordHistoryChanged, this, &SettingsView::syncHistory);
    connect(s, &AppSettings::useCelsiusChanged, this, &SettingsView::syncTemperatures);
    connect(s, &AppSettings::themeIDChanged, this, &SettingsView::syncDisplay);
    connect(s, &AppSettings::appearanceChanged, this, &SettingsView::syncDisplay);
    // The caption about the plugin depends on the plugin's state as well as on the unit, so both
    // signals lead to syncTemperatures.
    if (env_.plugins)
        connect(env_.plugins, &PluginState::tempsChanged, this, &SettingsView::syncTemperatures);

    // Change signals do not report the present state, so each section is filled once by hand.
    syncPanels();
    syncUpdates();
    syncWindowSection();
    syncHistory();
    syncTemperatures();
    syncDisplay();
}

SettingsView::~SettingsView() = default;

// Creates the sections from top to bottom in the order they appear, and connects each control
// after its items are added. Values are left to the sync methods, so what is shown first does not
// come from here.
QWidget* SettingsView::buildForm()
{
    AppSettings* s = env_.settings;
    auto* form = new QWidget;
    auto* v = new QVBoxLayout(form);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(14);

    // 1. Help.
    QGroupBox* help = section(QStringLiteral("Help"), form);
    help_ = new HelpButton(env_.openWindow, help);
    boxLayout(help)->addWidget(help_, 0, Qt::AlignLeft);
    v->addWidget(help);

    // 2. Panels.
    v->addWidget(panelsSection());

    // 3. Updates.
    QGroupBox* updates = section(QStringLiteral("Updates"), form);
    auto* updatesForm = new QFormLayout;
    interval_ = new QComboBox(updates);
    // Each item carries its number as data, so the text can change freely. 1 gives "1 second" and
    // 2 gives "2 seconds".
    for (double secs : kIntervals)
        interval_->addItem(secs == 1 ? QStringLiteral("1 second") : QString::number(secs) + QStringLiteral(" seconds"),
                           secs);
    auto* intervalLabel = new QLabel(QStringLiteral("Refresh interval"), updates);
    intervalLabel->setBuddy(interval_);
    updatesForm->addRow(intervalLabel, interval_);
    boxLayout(updates)->addLayout(updatesForm);
    // Connected after the items are added, since the first one added becomes current and would
    // otherwise be written to the settings. syncUpdates blocks this signal, which keeps index -1,
    // whose data reads as 0, from being stored.
    connect(interval_, &QComboBox::currentIndexChanged, this, [this, s](int i) {
        const double secs = interval_->itemData(i).toDouble();
        if (secs != s->interval())
            s->setInterval(secs);
    });
    autoIP_ = new QCheckBox(QStringLiteral("Look up external IP automatically (at launch, then every 30 min)"), updates);
    boxLayout(updates)->addWidget(autoIP_);
    // The comparison stops a value that the settings already hold from being written again.
    connect(autoIP_, &QCheckBox::toggled, this, [s](bool on) {
        if (on != s->autoExternalIP())
            s->setAutoExternalIP(on);
    });
    v->addWidget(updates);

    // 4. Window & Tray.
    QGroupBox* window = section(QStringLiteral("Window && Tray"), form);
    compact_ = new QCheckBox(QStringLiteral("Compact mode (small window with key numbers)  ") +
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M).toString(QKeySequence::NativeText),
                             window);
    // The binding pairs the setting's getter and setter, and the slot keeps its own copy, so it
    // does not depend on this local variable.
    const auto compactBinding = s->binding(&AppSettings::compactMode, &AppSettings::setCompactMode);
    connect(compact_, &QCheckBox::toggled, this, [compactBinding](bool on) { compactBinding.set(on); });
    boxLayout(window)->addWidget(compact_);
    showTray_ = new QCheckBox(QStringLiteral("Show in tray"), window);
    const auto trayBinding = s->binding(&AppSettings::showMenuBar, &AppSettings::setShowMenuBar);
    connect(showTray_, &QCheckBox::toggled, this, [trayBinding](bool on) { trayBinding.set(on); });
    boxLayout(window)->addWidget(showTray_);
    // The tray numbers' own controls, when the program has them.
    trayNumbers_ = env_.makeTrayNumbers ? env_.makeTrayNumbers(window) : new QWidget(window);
    // trayNumbers_ always gets a widget, an empty one when there is no factory, because
    // syncWindowSection enables or disables it without a check. A factory that is given must
    // therefore return a widget.
    trayNumbers_->setObjectName(QStringLiteral("trayNumbers"));
    boxLayout(window)->addWidget(indented(trayNumbers_, window));
    keepRunning_ = new QCheckBox(QStringLiteral("Keep running in the tray when the window is closed"), window);
    const auto keepBinding = s->binding(&AppSettings::keepRunningWhenClosed, &AppSettings::setKeepRunningWhenClosed);
    connect(keepRunning_, &QCheckBox::toggled, this, [keepBinding](bool on) { keepBinding.set(on); });
    boxLayout(window)->addWidget(keepRunning_);
    keepReason_ = settingsCaption(kNoTrayReason, window);
    keepReason_->setObjectName(QStringLiteral("keepRunningReason"));
    boxLayout(window)->addWidget(indented(keepReason_, window));
    // Whether the tray shows icons is not a setting, so no settings signal reports it; this
    // callback brings such a change to the form.
    if (env_.watchTray)
        env_.watchTray(this, [this] { syncWindowSection(); });
    hideTaskbar_ = new QCheckBox(QStringLiteral("Hide the taskbar icon while the window is closed"), window);
    const auto hideBinding = s->binding(&AppSettings::hideDockWhenClosed, &AppSettings::setHideDockWhenClosed);
    connect(hideTaskbar_, &QCheckBox::toggled, this, [hideBinding](bool on) { hideBinding.set(on); });
    boxLayout(window)->addWidget(indented(hideTaskbar_, window));
    QLabel* windowCaption = settingsCaption(
        QStringLiteral("The live dashboard only samples while its window is on screen or the tray summary is open, "
                       "so running in the background costs almost nothing (History, if on, adds one light sample "
                       "every 5 s). It never starts at login by itself."),
        window);
    // Gives screen readers the explanation together with the check box, as the caption is a
    // separate label.
    keepRunning_->setAccessibleDescription(windowCaption->text());
    boxLayout(window)->addWidget(windowCaption);
    v->addWidget(window);

    // 5. History.
    QGroupBox* history = section(QStringLiteral("History"), form);
    record_ = new QCheckBox(QStringLiteral("Record history"), history);
    const auto recordBinding = s->binding(&AppSettings::recordHistory, &AppSettings::setRecordHistory);
    connect(record_, &QCheckBox::toggled, this, [recordBinding](bool on) { recordBinding.set(on); });
    boxLayout(history)->addWidget(record_);
    // The size on disk is not known yet; showEvent asks for it and the caption is set again when
    // the answer comes.
    historyCaption_ = settingsCaption(historyCaption(std::nullopt), history);
    historyCaption_->setObjectName(QStringLiteral("historyCaption"));
    boxLayout(history)->addWidget(historyCaption_);
    clear_ = new QPushButton(QStringLiteral("Clear History\u2026"), history);
    connect(clear_, &QPushButton::clicked, this, &SettingsView::confirmClear);
    boxLayout(history)->addWidget(clear_, 0, Qt::AlignLeft);
    v->addWidget(history);

    // 6. Alerts, with its own heading.
    if (env_.makeAlerts)
        if (QWidget* alerts = env_.makeAlerts(form))
            v->addWidget(alerts);

    // 7. Temperatures.
    QGroupBox* temps = section(QStringLiteral("Temperatures"), form);
    auto* unitRow = new QHBoxLayout;
    auto* unitLabel = new QLabel(QStringLiteral("Temperature unit"), temps);
    unitRow->addWidget(unitLabel);
    unitGroup_ = new QButtonGroup(temps);
    unitGroup_->setExclusive(true);
    fahrenheit_ = new QRadioButton(QStringLiteral("°F"), temps);
    celsius_ = new QRadioButton(QStringLiteral("°C"), temps);
    // The ids carry meaning: 0 is Fahrenheit and 1 is Celsius, as the slot below tests id == 1.
    unitGroup_->addButton(fahrenheit_, 0);
    unitGroup_->addButton(celsius_, 1);
    unitLabel->setBuddy(fahrenheit_);
    unitRow->addWidget(fahrenheit_);
    unitRow->addWidget(celsius_);
    unitRow->addStretch(1);
    boxLayout(temps)->addLayout(unitRow);
    // A switch of unit sends this twice, once for the button going off and once for the one going
    // on; only the second counts. Picking °C gives id 1, so true is compared with the setting and
    // stored if it differs. showChecked blocks the button but not its group, so the comparison
    // also stops a synced value from going back.
    connect(unitGroup_, &QButtonGroup::idToggled, this, [s](int id, bool on) {
        if (on && (id == 1) != s->useCelsius())
            s->setUseCelsius(id == 1);
    });
    pluginCaption_ = settingsCaption(QString(), temps);
    pluginCaption_->setObjectName(QStringLiteral("pluginCaption"));
    boxLayout(temps)->addWidget(pluginCaption_);
    v->addWidget(temps);

    // 8. Display.
    QGroupBox* display = section(QStringLiteral("Display"), form);
    auto* displayForm = new QFormLayout;
    theme_ = new QComboBox(display);
    // The raw value is kept as item data and turned back into a theme id in the slot, so the order
    // and titles of the items do not matter.
    for (ThemeID id : ThemeIDs::allCases)
        theme_->addItem(title(id), rawValue(id));
    auto* themeLabel = new QLabel(QStringLiteral("Theme"), display);
    themeLabel->setBuddy(theme_);
    displayForm->addRow(themeLabel, theme_);
    boxLayout(display)->addLayout(displayForm);
    connect(theme_, &QComboBox::currentIndexChanged, this, [this, s](int i) {
        const auto id = ThemeIDs::fromRawValue(theme_->itemData(i).toString());
        // Data that names no theme gives an empty result and changes nothing.
        if (id && *id != s->themeID())
            s->setThemeID(*id);
    });
    themeCaption_ = settingsCaption(QString(), display);
    themeCaption_->setObjectName(QStringLiteral("themeCaption"));
    boxLayout(display)->addWidget(themeCaption_);
    auto* appearanceRow = new QHBoxLayout;
    auto* appearanceLabel = new QLabel(QStringLiteral("Appearance"), display);
    appearanceRow->addWidget(appearanceLabel);
    appearanceGroup_ = new QButtonGroup(display);
    appearanceGroup_->setExclusive(true);
    // The button's id, its index in appearance_ and its position in allCases are one and the same
    // number; the slot below and syncDisplay both depend on that.
    for (int i = 0; i < 3; ++i) {
        const AppearanceMode m = AppearanceModes::allCases[std::size_t(i)];
        appearance_[i] = new QRadioButton(capitalised(rawValue(m)), display);
        appearanceGroup_->addButton(appearance_[i], i);
        appearanceRow->addWidget(appearance_[i]);
    }
    appearanceLabel->setBuddy(appearance_[0]);
    appearanceRow->addStretch(1);
    boxLayout(display)->addLayout(appearanceRow);
    connect(appearanceGroup_, &QButtonGroup::idToggled, this, [s](int id, bool on) {
        const AppearanceMode m = AppearanceModes::allCases[std::size_t(id)];
        if (on && m != s->appearance())
            s->setAppearance(m);
    });
    locked_ = settingsCaption(QString(), display);
    locked_->setObjectName(QStringLiteral("lockedCaption"));
    boxLayout(display)->addWidget(locked_);
    v->addWidget(display);
    v->addStretch(1);
    return form;
}

// Builds one row per panel in the order of allCases, then leaves order, check marks and arrow
// states to syncPanels. The box has no parent until buildForm adds it to the form's layout.
QWidget* SettingsView::panelsSection()
{
    AppSettings* s = env_.settings;
    QGroupBox* box = section(QStringLiteral("Panels"), nullptr);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(2);
    boxLayout(box)->addLayout(rowsLayout_);
    for (Panel p : Panels::allCases) {
        PanelRow r;
        r.row = new QWidget(box);
        auto* h = new QHBoxLayout(r.row);
        h->setContentsMargins(0, 0, 0, 0);
        r.visible = new QCheckBox(title(p), r.row);
        setSymbolIcon(r.visible, symbol(p), 13);
        h->addWidget(r.visible, 0, Qt::AlignVCenter);
        h->addStretch(1);
        r.up = new QToolButton(r.row);
        r.up->setAutoRaise(true);
        setSymbolIcon(r.up, QStringLiteral("chevron.up"), 12);
        r.down = new QToolButton(r.row);
        r.down->setAutoRaise(true);
        setSymbolIcon(r.down, QStringLiteral("chevron.down"), 12);
        for (auto [b, word] : {std::pair{r.up, "up"}, std::pair{r.down, "down"}}) {
            const QString name = QStringLiteral("Move ") + title(p) + u' ' + QLatin1String(word);
            b->setToolTip(name);
            b->setAccessibleName(name);
            // A tool button takes the focus only by Tab unless told otherwise; this lets a click
            // give it too, as with other buttons.
            b->setFocusPolicy(Qt::StrongFocus);
            h->addWidget(b, 0, Qt::AlignVCenter);
        }
        // The box says visible and the settings say hidden, so the two disagree exactly when they
        // are equal: checked while hidden, or unchecked while not hidden. Only then is the setting
        // written.
        connect(r.visible, &QCheckBox::toggled, this, [s, p](bool on) {
            if (on == s->hidden().contains(p))
                s->setVisible(p, on);
        });
        connect(r.up, &QToolButton::clicked, this, [this, p] { movePanel(p, true); });
        connect(r.down, &QToolButton::clicked, this, [this, p] { movePanel(p, false); });
        // The row is stored by panel, not by position, so it is still found after the rows have
        // been moved.
        rows_.insert(p, r);
    }
    reset_ = new QPushButton(QStringLiteral("Reset Layout"), box);
    // Restores the built-in order and shows every panel. The rows are not touched here; they
    // follow from the change signals through syncPanels.
    connect(reset_, &QPushButton::clicked, this, [s] {
        s->setOrder(QVector<Panel>(Panels::allCases.begin(), Panels::allCases.end()));
        s->setHidden({});
    });
    boxLayout(box)->addWidget(reset_, 0, Qt::AlignLeft);
    return box;
}

// Reads the order from the layout, not from the settings, so the result is what is on screen now.
// Layout items that belong to no row are passed over.
QVector<Panel> SettingsView::rowOrder() const
{
    QVector<Panel> out;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
            if (it->row == rowsLayout_->itemAt(i)->widget())
                out << it.key();
    return out;
}

void SettingsView::syncPanels()
{
    const QVector<Panel> order = env_.settings->order();
    const QSet<Panel> hidden = env_.settings->hidden();
    // The rows are moved in place: the same widgets, in the new order.
    for (int i = 0; i < order.size(); ++i) {
        const PanelRow r = rows_.value(order[i]);
        // A panel in the stored order that has no row is skipped.
        if (!r.row)
            continue;
        // Positions before i are already right, so taking a row out and putting it in at i only
        // shifts the ones after it. Going from A B C to C A B, C is moved at 0, and A and B are
        // then found in place.
        if (rowsLayout_->indexOf(r.row) != i) {
            rowsLayout_->removeWidget(r.row);
            rowsLayout_->insertWidget(i, r.row);
        }
        showChecked(r.visible, !hidden.contains(order[i]));
        // The ends of the list cannot go further: of three rows, row 0 has no move up and row 2
        // has no move down.
        r.up->setEnabled(i > 0);
        r.down->setEnabled(i + 1 < order.size());
    }
    // Has to come last, as it reads the order that the loop has just set in the layout.
    updateTabOrder();
}

void SettingsView::movePanel(Panel p, bool up)
{
    if (up)
        env_.settings->moveUp(p);
    else
        env_.settings->moveDown(p);
    // The focus stays on the arrow pressed, or on the other arrow when this
    // one can go no further.
    const PanelRow r = rows_.value(p);
    // The settings' signal has already run syncPanels, so the arrows show the new position. When
    // the second row moves up it becomes the first, its up arrow is disabled and the focus goes to
    // the down arrow.
    QToolButton* pressed = up ? r.up : r.down;
    QToolButton* other = up ? r.down : r.up;
    (pressed->isEnabled() ? pressed : other)->setFocus(Qt::TabFocusReason);
}

void SettingsView::updateTabOrder()
{
    // Tab order follows the rows as they stand.
    QWidget* previous = help_;
    // Links neighbours pair by pair: the help button, then each row's check box, up and down
    // arrows, and the reset button at the end. Moving rows in a layout does not change Qt's tab
    // order, so this is repeated after each sync.
    for (Panel p : rowOrder()) {
        const PanelRow r = rows_.value(p);
        for (QWidget* w : {static_cast<QWidget*>(r.visible), static_cast<QWidget*>(r.up), static_cast<QWidget*>(r.down)}) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
    }
    if (previous && reset_)
        setTabOrder(previous, reset_);
}

void SettingsView::syncUpdates()
{
    const QSignalBlocker block(interval_);
    // An interval that is not among the choices gives -1, which leaves the box empty and the
    // setting as it is.
    const int i = interval_->findData(env_.settings->interval());
    interval_->setCurrentIndex(i);
    showChecked(autoIP_, env_.settings->autoExternalIP());
}

void SettingsView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Escape with a modifier and all other keys keep their usual handling.
    QWidget::keyPressEvent(e);
}

// Sets the check marks from the settings and then works out which boxes can be used, since some
// depend on others. A disabled box keeps its mark, so the choice is still there when the tray
// comes back.
void SettingsView::syncWindowSection()
{
    AppSettings* s = env_.settings;
    showChecked(compact_, s->compactMode());
    showChecked(showTray_, s->showMenuBar());
    showChecked(keepRunning_, s->keepRunningWhenClosed());
    showChecked(hideTaskbar_, s->hideDockWhenClosed());
    trayNumbers_->setEnabled(s->showMenuBar());
    // Life in the tray alone needs a tray that shows the icon.
    const bool tray = s->showMenuBar() && (!env_.trayShowsIcon || env_.trayShowsIcon());
    // With the tray setting off, tray is false and the reason names the icon being off. With the
    // setting on but no tray to show it, the other reason appears. Without a trayShowsIcon
    // function the tray is taken to work.
    keepRunning_->setEnabled(tray);
    keepReason_->setText(s->showMenuBar() ? kNoTrayReason : kIconOffReason);
    keepReason_->setVisible(!tray);
    // Needs both a working tray and the choice to keep running; otherwise hiding the taskbar icon
    // has no effect to offer.
    hideTaskbar_->setEnabled(tray && s->keepRunningWhenClosed());
}

// Called for a change of the setting and again when the size arrives; historySize_ keeps the last
// answer, so the caption does not lose it in between.
void SettingsView::syncHistory()
{
    showChecked(record_, env_.settings->recordHistory());
    historyCaption_->setText(historyCaption(historySize_));
    record_->setAccessibleDescription(historyCaption_->text());
}

void SettingsView::syncTemperatures()
{
    const bool celsius = env_.settings->useCelsius();
    // Only the chosen button is set; the exclusive group clears the other one.
    showChecked(celsius ? celsius_ : fahrenheit_, true);
    pluginCaption_->setText(env_.plugins ? pluginCaption(*env_.plugins) : QString());
    fahrenheit_->setAccessibleDescription(pluginCaption_->text());
    celsius_->setAccessibleDescription(pluginCaption_->text());
}

void SettingsView::syncDisplay()
{
    AppSettings* s = env_.settings;
    {
        // The block ends with these braces, before the caption is updated. Without it, selecting
        // the item would call the slot that writes the theme.
        const QSignalBlocker block(theme_);
        theme_->setCurrentIndex(theme_->findData(rawValue(s->themeID())));
    }
    themeCaption_->setText(themeDescription(s->themeID()));
    theme_->setAccessibleDescription(themeCaption_->text());
    // The position found here is used as the button's index, so the settings' appearance has to be
    // one of allCases.
    const auto mode = std::find(AppearanceModes::allCases.begin(), AppearanceModes::allCases.end(), s->appearance());
    showChecked(appearance_[std::distance(AppearanceModes::allCases.begin(), mode)], true);
    const bool locked = s->appearanceLocked();
    // While the theme fixes the look, the three choices are disabled but the stored one stays
    // checked, and each button carries the reason for screen readers.
    for (QRadioButton* b : appearance_) {
        b->setEnabled(!locked);
        b->setAccessibleDescription(locked ? lockedCaption(s->themeID()) : QString());
    }
    locked_->setText(locked ? lockedCaption(s->themeID()) : QString());
    locked_->setVisible(locked);
}

QString SettingsView::historyCaption(std::optional<std::int64_t> size)
{
    QString text = QStringLiteral(
        "Records CPU, memory, startup disk and network every 5 seconds while Velmaris is running, including in the "
        "tray. Keeps the last hour at 5 s, the last day as 1-minute averages and the last week as 10-minute "
        "averages with min/max. Stored only on this computer");
    if (size)
        text += QStringLiteral(" (") + formatFileBytes(*size) + QStringLiteral(" now)");
    // The full stop is added last so that it closes the sentence with or without the size in
    // brackets.
    return text + u'.';
}

// The folder is worked out at run time, so the text names the place on this computer.
QString SettingsView::notInstalledText()
{
    return QStringLiteral("Temperature plugin not installed. Temperatures, fan speed and power come from the "
                          "optional Velmaris Temperatures plugin (VelmarisTemps.velmplugin in ") +
           Paths::forDisplay(Paths::appSupport() + QStringLiteral("/Plugins")) +
           QStringLiteral("), so a system update can only break the plugin, never Velmaris.");
}

QString SettingsView::pluginCaption(const PluginState& plugins)
{
    // The plugin's own summary is used in every state but one; when it is not installed, the
    // longer text explains where to put it.
    return plugins.temps().isNotInstalled() ? notInstalledText() : plugins.temps().summary();
}

QString SettingsView::themeDescription(ThemeID id)
{
    switch (id) {
    case ThemeID::color:
        return QStringLiteral("Bright, colorful modern tiles with ring gauges.");
    case ThemeID::carDashboard:
        return QStringLiteral("Instrument-cluster dials with needles. Always dark.");
    case ThemeID::futuristic:
        return QStringLiteral("Sci-fi HUD with glowing neon lines. Always dark.");
    case ThemeID::oldSchool:
        return QStringLiteral("Green-phosphor CRT terminal with LED bar readouts. Always dark.");
    case ThemeID::techHeavy:
        return QStringLiteral("Dense, monospaced, lots of mini graphs.");
    }
    // Reached only by a value outside the enum, and gives an empty caption.
    return {};
}

QString SettingsView::lockedCaption(ThemeID id)
{
    // The two theme names are fixed text, so a change in which themes lock the look needs a change
    // here as well.
    return title(id) + QStringLiteral(" has a fixed dark look, so Light/Dark/System applies to the Color and Tech "
                                      "Heavy themes.");
}

void SettingsView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Measured when the window is opened, not when the window system merely restores it.
    if (!e->spontaneous())
        refreshHistorySize();
}

void SettingsView::refreshHistorySize()
{
    if (!env_.historyDiskUsage || !env_.mainQueue)
        return;
    // The answer comes on the history queue; it reaches the form on the
    // main queue, and a form closed by then gets nothing.
    QPointer<SettingsView> self(this);
    // Copied to a local variable so that the callback on the history queue does not have to read
    // the view. The QPointer travels with it and is tested on the main queue, where the view
    // lives.
    Scheduler* main = env_.mainQueue;
    env_.historyDiskUsage([self, main](std::int64_t bytes) {
        main->async([self, bytes] {
            if (!self)
                return;
            // Stored before the sync, which builds the caption from this member.
            self->historySize_ = bytes;
            self->syncHistory();
        });
    });
}

void SettingsView::confirmClear()
{
    // A second request while the box is open does nothing, so there is at most one confirmation at
    // a time.
    if (confirmation_)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Clear all recorded history?"),
                                QStringLiteral("Clear all recorded history?"), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("This permanently deletes the CPU, memory, disk and network history "
                                           "Velmaris has recorded. Recording continues if it is turned on."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Cancel answers both Enter and Escape, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("clearHistoryConfirmation"));
    confirmation_ = box;
    // The button is compared by pointer, not by text or role. Any other button, or a missing
    // clearHistory function, leaves the history alone.
    connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* b) {
        if (b != clear || !env_.clearHistory)
            return;
        QPointer<SettingsView> self(this);
        Scheduler* main = env_.mainQueue;
        // The size is asked for again only after clearing has finished, and from the main queue,
        // so the caption shows what is left.
        env_.clearHistory([self, main] {
            main->async([self] {
                if (self)
                    self->refreshHistorySize();
            });
        });
    });
    // open() returns at once and the answer comes through buttonClicked, so the event loop keeps
    // running normally while the box is up.
    box->open();
}
