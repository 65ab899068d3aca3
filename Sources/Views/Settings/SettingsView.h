#pragma once
#include "Panel.h"
#include "ThemeID.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class AppSettings;
class PluginState;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class Scheduler;

// What the settings window works with; the shell hands it over.
struct SettingsEnv {
    AppSettings* settings = nullptr;
    PluginState* plugins = nullptr;
    Scheduler* mainQueue = nullptr;
    // Opens a window by identifier ("help").
    std::function<void(const QString&)> openWindow;
    // The history folder's size and its clearing; both complete on the
    // history queue.
    std::function<void(std::function<void(std::int64_t)>)> historyDiskUsage;
    std::function<void(std::function<void()>)> clearHistory;
    // The tray numbers' controls and the alerts section, when the program
    // has them.
    std::function<QWidget*(QWidget* parent)> makeTrayNumbers;
    std::function<QWidget*(QWidget* parent)> makeAlerts;
    // Whether a tray shows the program's icon now, and what calls back when
    // that changes (with a context object). Unset: a tray counts as showing
    // it.
    std::function<bool()> trayShowsIcon;
    std::function<void(QObject* context, std::function<void()> changed)> watchTray;
};

// The program's one preferences form, in the settings window "settings":
// every control acts the moment it changes, through AppSettings (which
// writes its key and runs its side effects); controls follow every change
// made elsewhere without writing it back. A disabled control keeps its
// stored value.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(SettingsEnv env, QWidget* parent = nullptr);
    ~SettingsView() override;

    static inline const QString kTitle = QStringLiteral("Velmaris Settings");
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 820;

    // The texts the form shows.
    static QString historyCaption(std::optional<std::int64_t> size);
    static QString pluginCaption(const PluginState& plugins);
    static QString themeDescription(ThemeID id);
    static QString lockedCaption(ThemeID id);
    static QString notInstalledText();

    // ---- for tests and the accessibility tree
    struct PanelRow {
        QWidget* row = nullptr;
        QCheckBox* visible = nullptr;
        QToolButton* up = nullptr;
        QToolButton* down = nullptr;
    };
    PanelRow panelRow(Panel p) const { return rows_.value(p); }
    // The panels in the order the rows stand.
    QVector<Panel> rowOrder() const;
    QPushButton* resetLayoutButton() const { return reset_; }
    QComboBox* intervalPicker() const { return interval_; }
    QCheckBox* autoIPSwitch() const { return autoIP_; }
    QCheckBox* compactSwitch() const { return compact_; }
    QCheckBox* trayIconSwitch() const { return showTray_; }
    QWidget* trayNumbers() const { return trayNumbers_; }
    QCheckBox* keepRunningSwitch() const { return keepRunning_; }
    QCheckBox* hideTaskbarSwitch() const { return hideTaskbar_; }
    // Why "keep running" is unavailable; hidden while a tray shows the icon.
    QLabel* keepRunningReason() const { return keepReason_; }
    static inline const QString kNoTrayReason =
        QStringLiteral("Unavailable: no tray shows the Velmaris icon right now, so closing the last window quits.");
    static inline const QString kIconOffReason =
        QStringLiteral("Unavailable while the tray icon is off: closing the last window quits.");
    QCheckBox* recordSwitch() const { return record_; }
    QLabel* historyLabel() const { return historyCaption_; }
    QPushButton* clearHistoryButton() const { return clear_; }
    QRadioButton* unitButton(bool celsius) const { return celsius ? celsius_ : fahrenheit_; }
    QLabel* pluginLabel() const { return pluginCaption_; }
    QComboBox* themePicker() const { return theme_; }
    QLabel* themeLabel() const { return themeCaption_; }
    QRadioButton* appearanceButton(int index) const { return appearance_[index]; }
    QLabel* lockedLabel() const { return locked_; }
    QScrollArea* scrollArea() const { return scroll_; }
    std::optional<std::int64_t> historySize() const { return historySize_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildForm();
    QWidget* panelsSection();
    void syncPanels();
    void syncWindowSection();
    void syncDisplay();
    void syncHistory();
    void syncUpdates();
    void syncTemperatures();
    void updateTabOrder();
    void movePanel(Panel p, bool up);
    void confirmClear();
    void refreshHistorySize();

    SettingsEnv env_;
    QScrollArea* scroll_ = nullptr;
    QHash<Panel, PanelRow> rows_;
    QVBoxLayout* rowsLayout_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* reset_ = nullptr;
    QComboBox* interval_ = nullptr;
    QCheckBox* autoIP_ = nullptr;
    QCheckBox* compact_ = nullptr;
    QCheckBox* showTray_ = nullptr;
    QWidget* trayNumbers_ = nullptr;
    QCheckBox* keepRunning_ = nullptr;
    QCheckBox* hideTaskbar_ = nullptr;
    QLabel* keepReason_ = nullptr;
    QCheckBox* record_ = nullptr;
    QLabel* historyCaption_ = nullptr;
    QPushButton* clear_ = nullptr;
    QButtonGroup* unitGroup_ = nullptr;
    QRadioButton* fahrenheit_ = nullptr;
    QRadioButton* celsius_ = nullptr;
    QLabel* pluginCaption_ = nullptr;
    QComboBox* theme_ = nullptr;
    QLabel* themeCaption_ = nullptr;
    QButtonGroup* appearanceGroup_ = nullptr;
    QRadioButton* appearance_[3] = {};
    QLabel* locked_ = nullptr;
    std::optional<std::int64_t> historySize_;
    QPointer<QWidget> confirmation_;
};
