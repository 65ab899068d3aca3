#pragma once
#include "AlertNotifier.h"

#include <QGroupBox>
#include <functional>

class Defaults;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The "Alerts" section of the settings window: one switch per alert rule with
// its options, how the checks behave, whether notifications are allowed, and
// buttons for a test alert and the alert log. Every control writes its key of
// the defaults store at once (the keys the alert engine reads) and every
// change reconfigures the engine. Main thread.
class AlertsSettingsSection : public QGroupBox {
    Q_OBJECT
public:
    // What the section calls; standard() connects the program's services.
    struct Services {
        Defaults* defaults = nullptr;
        AlertPermissionState* permission = nullptr;
        std::function<void()> reconfigure;
        std::function<void(const QString& reason)> requestPermission;
        std::function<void()> sendTest;
        std::function<QString()> logPath;
        std::function<void(const QString& file)> reveal;
        std::function<void(const QString& folder)> openFolder;
        // Whether the desktop has a notification settings page, and opening it.
        std::function<bool()> hasNotificationSettings;
        std::function<void()> openNotificationSettings;
        static Services standard();
    };

    explicit AlertsSettingsSection(QWidget* parent = nullptr);
    explicit AlertsSettingsSection(Services services, QWidget* parent = nullptr);

    // Picker choices, shown as the whole number and the suffix.
    static constexpr double kDiskGBChoices[] = {5, 10, 20, 50};
    static constexpr double kCpuPercentChoices[] = {80, 90, 95};
    static constexpr double kCpuMinutesChoices[] = {2, 5, 10, 15};

    static QString permissionText(AlertNotifier::Permission p);

protected:
    void showEvent(QShowEvent* e) override;

private:
    QCheckBox* ruleSwitch(const QString& text, const QString& key, bool absent);
    QCheckBox* optionSwitch(const QString& text, const QString& key, bool absent);
    QComboBox* picker(const QString& key, double absent, const double* choices, int count, const QString& suffix);
    void updatePermissionRow();
    void showLog();

    Services s_;
    QWidget* diskOptions_ = nullptr;
    QWidget* cpuOptions_ = nullptr;
    QLabel* permissionIcon_ = nullptr;
    QLabel* permissionLabel_ = nullptr;
    QPushButton* openSettings_ = nullptr;
};
