#pragma once
#include "Appearance.h"
#include "Panel.h"
#include "ThemeID.h"

#include <QObject>
#include <QSet>
#include <QVector>
#include <functional>
#include <optional>

class Defaults;

// Calls the settings make into other parts of the program when a value
// changes. The application shell connects them at start-up; until then each
// is a no-op.
struct AppSettingsHooks {
    std::function<void()> menuBarReconfigure;          // after "refreshInterval" / "showMenuBarIcon"
    std::function<void()> widgetThemeChanged;          // after "theme"
    std::function<void(ThemeID)> applyDockIcon;        // after "theme", last
    std::function<void(bool)> historySetEnabled;       // after "recordHistory"
    // The colour scheme a theme forces on the application, if any.
    std::function<std::optional<ColorScheme>(ThemeID)> forcedScheme;
    // Installs the application appearance (nullopt: follow the system).
    std::function<void(std::optional<ColorScheme>)> setAppearance;
};

// The user's preferences, one key of the defaults store each. Read and
// normalised once at construction; every assignment writes its key at once
// and then publishes and runs its side effect. Main thread only.
class AppSettings : public QObject {
    Q_OBJECT
public:
    explicit AppSettings(Defaults& defaults, QObject* parent = nullptr);
    // The program's settings object over Defaults::standard().
    static AppSettings& shared();

    static AppSettingsHooks& hooks();

    // The one read rule of each key that other parts also read straight
    // from the store (the delegate, the tray, the window lifecycle, the
    // widget snapshot, the live loop): the stored value when it holds a Boolean (a JSON
    // Boolean, or the number 0 or 1), else true.
    static bool storedRecordHistory(const Defaults& d);
    static bool storedShowMenuBar(const Defaults& d);
    static bool storedAutoExternalIP(const Defaults& d);

    QVector<Panel> order() const { return order_; }
    QSet<Panel> hidden() const { return hidden_; }
    double interval() const { return interval_; }
    AppearanceMode appearance() const { return appearance_; }
    bool autoExternalIP() const { return autoExternalIP_; }
    ThemeID themeID() const { return themeID_; }
    bool compactMode() const { return compactMode_; }
    bool showMenuBar() const { return showMenuBar_; }
    bool keepRunningWhenClosed() const { return keepRunningWhenClosed_; }
    bool hideDockWhenClosed() const { return hideDockWhenClosed_; }
    bool useCelsius() const { return useCelsius_; }
    bool recordHistory() const { return recordHistory_; }

    // Every assignment writes its key, then publishes and runs its side
    // effect (so whatever reads the store there sees the new value), even
    // when the value is unchanged.
    void setOrder(const QVector<Panel>& v);
    void setHidden(const QSet<Panel>& v);
    void setInterval(double v);
    void setAppearance(AppearanceMode v);
    void setAutoExternalIP(bool v);
    void setThemeID(ThemeID v);
    void setCompactMode(bool v);
    void setShowMenuBar(bool v);
    void setKeepRunningWhenClosed(bool v);
    void setHideDockWhenClosed(bool v);
    void setUseCelsius(bool v);
    void setRecordHistory(bool v);

    // order without the hidden panels.
    QVector<Panel> visiblePanels() const;
    void setVisible(Panel panel, bool visible);
    void move(Panel panel, Panel before);
    void moveUp(Panel panel);
    void moveDown(Panel panel);

    // A two-way Boolean binding that assigns only when the offered value
    // differs (used for the tray icon's shown state).
    struct BoolBinding {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    BoolBinding binding(bool (AppSettings::*getter)() const, void (AppSettings::*setter)(bool));

    void applyAppearance();
    bool appearanceLocked() const;

Q_SIGNALS:
    void orderChanged();
    void hiddenChanged();
    void intervalChanged();
    void appearanceChanged();
    void autoExternalIPChanged();
    void themeIDChanged();
    void compactModeChanged();
    void showMenuBarChanged();
    void keepRunningWhenClosedChanged();
    void hideDockWhenClosedChanged();
    void useCelsiusChanged();
    void recordHistoryChanged();

private:
    std::optional<ColorScheme> forcedScheme() const;
    void writePanels(const QString& key, const QVector<Panel>& panels);

    Defaults& d_;
    QVector<Panel> order_;
    QSet<Panel> hidden_;
    double interval_ = 2;
    AppearanceMode appearance_ = AppearanceMode::system;
    bool autoExternalIP_ = true;
    ThemeID themeID_ = ThemeID::futuristic;
    bool compactMode_ = false;
    bool showMenuBar_ = true;
    bool keepRunningWhenClosed_ = false;
    bool hideDockWhenClosed_ = false;
    bool useCelsius_ = false;
    bool recordHistory_ = true;
};
