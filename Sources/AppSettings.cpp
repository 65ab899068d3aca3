/*
 * Loads the user's preferences from the defaults store, corrects what it finds, and afterwards
 * keeps the fields and the store in step. A setter changes its field first, then the stored key,
 * then emits its signal, and last runs any hook, so listeners and hooks see the new value in both
 * places. The panel edits work on a copy and hand it to setOrder or setHidden, which do the
 * writing. The look of the program comes from the theme and the appearance together, combined in
 * applyAppearance.
 */
#include "AppSettings.h"

#include "Defaults.h"

#include <QJsonArray>
#include <QStringList>

namespace {
const QString kPanelOrder = QStringLiteral("panelOrder");
const QString kHiddenPanels = QStringLiteral("hiddenPanels");
const QString kRefreshInterval = QStringLiteral("refreshInterval");
const QString kAppearance = QStringLiteral("appearance");
const QString kAutoExternalIP = QStringLiteral("autoExternalIP");
const QString kTheme = QStringLiteral("theme");
const QString kCompactMode = QStringLiteral("compactMode");
const QString kShowMenuBarIcon = QStringLiteral("showMenuBarIcon");
const QString kKeepRunning = QStringLiteral("keepRunningWhenClosed");
const QString kHideDock = QStringLiteral("hideDockWhenClosed");
const QString kTemperatureUnit = QStringLiteral("temperatureUnit");
const QString kRecordHistory = QStringLiteral("recordHistory");

// The panels a stored array names, in stored order. Absent, or any element
// not a string: empty. A panel named twice is kept once (a repeat would give
// the dashboard two tiles of one panel).
QVector<Panel> storedPanels(const Defaults& d, const QString& key)
{
    QVector<Panel> out;
    const auto names = d.stringArray(key);
    if (!names)
        return out;
    for (const QString& n : *names) {
        // A name that matches no panel is skipped rather than failing the whole list, so the other
        // names keep their order.
        if (auto p = Panels::fromRawValue(n); p && !out.contains(*p))
            out.push_back(*p);
    }
    return out;
}

// Tells a stored list from an absent key, which storedPanels cannot do because both can come back
// empty.
bool storedIsArray(const Defaults& d, const QString& key) { return d.value(key).isArray(); }

// "Holds a Boolean": the stored value converts to a Boolean as a whole — a
// JSON Boolean or a number 0 or 1. Strings and anything else count as absent.
std::optional<bool> holdsBool(const Defaults& d, const QString& key)
{
    const QJsonValue v = d.value(key);
    if (v.isBool())
        return v.toBool();
    // A stored 0 reads as false and 1 as true; 2 or 0.5 falls through as absent, so the stored...
    // readers below answer true for it.
    if (v.isDouble() && (v.toDouble() == 0.0 || v.toDouble() == 1.0))
        return v.toDouble() == 1.0;
    return std::nullopt;
}
} // namespace

bool AppSettings::storedRecordHistory(const Defaults& d) { return holdsBool(d, kRecordHistory).value_or(true); }
bool AppSettings::storedShowMenuBar(const Defaults& d) { return holdsBool(d, kShowMenuBarIcon).value_or(true); }
bool AppSettings::storedAutoExternalIP(const Defaults& d) { return holdsBool(d, kAutoExternalIP).value_or(true); }

AppSettingsHooks& AppSettings::hooks()
{
    // One table serves all settings objects. The setters test a hook each time they run, so one
    // connected late still takes effect from the next change.
    static AppSettingsHooks h;
    return h;
}

AppSettings& AppSettings::shared()
{
    // Never deleted, so code that runs while the program ends can still reach it.
    static AppSettings* s = new AppSettings(Defaults::standard());
    return *s;
}

// Keeps a reference to defaults, which must outlive this object. Fields are assigned directly, not
// through the setters, so loading emits no signal and runs no hook; the loaded appearance is not
// applied until applyAppearance is called.
AppSettings::AppSettings(Defaults& defaults, QObject* parent) : QObject(parent), d_(defaults)
{
    order_ = storedPanels(d_, kPanelOrder);
    // Panels missing from the stored order go to the end in allCases order. With cases A, B, C, D,
    // a stored C, A becomes C, A, B, D, so order_ starts with each panel exactly once.
    for (Panel p : Panels::allCases)
        if (!order_.contains(p))
            order_.push_back(p);
    for (Panel p : storedPanels(d_, kHiddenPanels))
        hidden_.insert(p);

    const auto iv = d_.numberIfNumber(kRefreshInterval);
    // Only 1, 2 and 5 are accepted; a stored 3, or a value that is not a number, becomes 2.
    interval_ = (iv && (*iv == 1 || *iv == 2 || *iv == 5)) ? *iv : 2;

    appearance_ = AppearanceModes::fromRawValue(d_.string(kAppearance).value_or(QString())).value_or(AppearanceMode::system);
    autoExternalIP_ = storedAutoExternalIP(d_);
    themeID_ = ThemeIDs::fromStored(d_.string(kTheme));
    compactMode_ = d_.boolConverted(kCompactMode).value_or(false);
    showMenuBar_ = storedShowMenuBar(d_);
    keepRunningWhenClosed_ = d_.boolConverted(kKeepRunning).value_or(false);
    hideDockWhenClosed_ = d_.boolConverted(kHideDock).value_or(false);
    // Only the exact text "C" selects Celsius; an absent key or other text leaves it off.
    useCelsius_ = d_.string(kTemperatureUnit).value_or(QString()) == u"C";
    recordHistory_ = storedRecordHistory(d_);

    // Writes the corrected lists back only where an array was stored. An absent key stays absent,
    // so a fresh store is not filled with defaults merely by being read.
    if (storedIsArray(d_, kPanelOrder))
        writePanels(kPanelOrder, order_);
    if (storedIsArray(d_, kHiddenPanels))
        writePanels(kHiddenPanels, QVector<Panel>(hidden_.begin(), hidden_.end()));
}

void AppSettings::writePanels(const QString& key, const QVector<Panel>& panels)
{
    QStringList names;
    names.reserve(panels.size());
    for (Panel p : panels)
        names << rawValue(p);
    d_.setStringArray(key, names);
}

void AppSettings::setOrder(const QVector<Panel>& v)
{
    // Taken as given: a panel left out of v is missing from visiblePanels until the next load
    // appends it again.
    order_ = v;
    writePanels(kPanelOrder, order_);
    Q_EMIT orderChanged();
}

void AppSettings::setHidden(const QSet<Panel>& v)
{
    hidden_ = v;
    // A QSet has no fixed order, so the stored array's order can vary between writes; it is read
    // back into a set, where order does not matter.
    writePanels(kHiddenPanels, QVector<Panel>(hidden_.begin(), hidden_.end()));
    Q_EMIT hiddenChanged();
}

void AppSettings::setInterval(double v)
{
    interval_ = v;
    d_.setNumber(kRefreshInterval, v);
    Q_EMIT intervalChanged();
    if (hooks().menuBarReconfigure)
        hooks().menuBarReconfigure();
}

void AppSettings::setAppearance(AppearanceMode v)
{
    appearance_ = v;
    d_.setString(kAppearance, rawValue(v));
    Q_EMIT appearanceChanged();
    // While the theme forces a scheme, the new choice is stored but has no visible effect until a
    // theme without one is chosen.
    applyAppearance();
}

void AppSettings::setAutoExternalIP(bool v)
{
    autoExternalIP_ = v;
    d_.setBool(kAutoExternalIP, v);
    Q_EMIT autoExternalIPChanged();
}

void AppSettings::setThemeID(ThemeID v)
{
    themeID_ = v;
    d_.setString(kTheme, rawValue(v));
    Q_EMIT themeIDChanged();
    // The new theme may force a scheme or release one, so the appearance is worked out again; this
    // reads themeID_, which must already be set.
    applyAppearance();
    if (hooks().widgetThemeChanged)
        hooks().widgetThemeChanged();
    if (hooks().applyDockIcon)
        hooks().applyDockIcon(v);
}

void AppSettings::setCompactMode(bool v)
{
    compactMode_ = v;
    d_.setBool(kCompactMode, v);
    Q_EMIT compactModeChanged();
}

void AppSettings::setShowMenuBar(bool v)
{
    showMenuBar_ = v;
    d_.setBool(kShowMenuBarIcon, v);
    Q_EMIT showMenuBarChanged();
    if (hooks().menuBarReconfigure)
        hooks().menuBarReconfigure();
}

void AppSettings::setKeepRunningWhenClosed(bool v)
{
    keepRunningWhenClosed_ = v;
    d_.setBool(kKeepRunning, v);
    Q_EMIT keepRunningWhenClosedChanged();
}

void AppSettings::setHideDockWhenClosed(bool v)
{
    hideDockWhenClosed_ = v;
    d_.setBool(kHideDock, v);
    Q_EMIT hideDockWhenClosedChanged();
}

void AppSettings::setUseCelsius(bool v)
{
    useCelsius_ = v;
    d_.setString(kTemperatureUnit, v ? QStringLiteral("C") : QStringLiteral("F"));
    Q_EMIT useCelsiusChanged();
}

void AppSettings::setRecordHistory(bool v)
{
    recordHistory_ = v;
    d_.setBool(kRecordHistory, v);
    Q_EMIT recordHistoryChanged();
    if (hooks().historySetEnabled)
        hooks().historySetEnabled(v);
}

QVector<Panel> AppSettings::visiblePanels() const
{
    QVector<Panel> out;
    for (Panel p : order_)
        if (!hidden_.contains(p))
            out.push_back(p);
    return out;
}

void AppSettings::setVisible(Panel panel, bool visible)
{
    // Edits a copy and passes it to setHidden, so the store and the signal follow even when the
    // panel already had the wanted state.
    QSet<Panel> h = hidden_;
    if (visible)
        h.remove(panel);
    else
        h.insert(panel);
    setHidden(h);
}

void AppSettings::move(Panel panel, Panel before)
{
    if (panel == before)
        return;
    const auto from = order_.indexOf(panel);
    const auto to = order_.indexOf(before);
    if (from < 0 || to < 0)
        return;
    QVector<Panel> o = order_;
    o.removeAt(from);
    // Both indexes were taken before the removal, so panel ends at the index that before held. In
    // A, B, C, D, moving D to B gives A, D, B, C, while moving A to C gives B, C, A, D.
    o.insert(to, panel);
    setOrder(o);
}

void AppSettings::moveUp(Panel panel)
{
    const auto i = order_.indexOf(panel);
    // Covers both the first panel (0) and one not in the order (-1).
    if (i <= 0)
        return;
    QVector<Panel> o = order_;
    o.swapItemsAt(i, i - 1);
    setOrder(o);
}

void AppSettings::moveDown(Panel panel)
{
    const auto i = order_.indexOf(panel);
    if (i < 0 || i >= order_.size() - 1)
        return;
    QVector<Panel> o = order_;
    o.swapItemsAt(i, i + 1);
    setOrder(o);
}

AppSettings::BoolBinding AppSettings::binding(bool (AppSettings::*getter)() const, void (AppSettings::*setter)(bool))
{
    // Both functions hold this, so the binding must not be used after the settings object is gone.
    // The comparison matters because setters write and signal even for an equal value: a control
    // that echoes the state it was just given would otherwise set it again.
    return BoolBinding{[this, getter] { return (this->*getter)(); },
                       [this, getter, setter](bool v) {
                           if ((this->*getter)() != v)
                               (this->*setter)(v);
                       }};
}

std::optional<ColorScheme> AppSettings::forcedScheme() const
{
    // With no hook connected, no theme forces a scheme and the user's appearance decides.
    return hooks().forcedScheme ? hooks().forcedScheme(themeID_) : std::nullopt;
}

bool AppSettings::appearanceLocked() const { return forcedScheme().has_value(); }

void AppSettings::applyAppearance()
{
    // The theme has priority; the user's appearance counts only when the theme forces nothing. For
    // system, scheme stays empty, which means following the system.
    std::optional<ColorScheme> scheme = forcedScheme();
    if (!scheme) {
        switch (appearance_) {
        case AppearanceMode::system: break;
        case AppearanceMode::light: scheme = ColorScheme::light; break;
        case AppearanceMode::dark: scheme = ColorScheme::dark; break;
        }
    }
    if (hooks().setAppearance)
        hooks().setAppearance(scheme);
    else
        Appearance::shared().apply(scheme);
}
