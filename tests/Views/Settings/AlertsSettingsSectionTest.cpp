/*
 * Checks the alert options of the settings window against a real Defaults store, while the
 * services it calls are lambdas that add a line to one shared list. A test seeds the store if it
 * has to, calls build(), works the child widgets it finds by object name, and then compares the
 * store and the list. Since the list keeps call order, it also shows that reconfiguring comes
 * before the permission request.
 */
#include "AlertNav.h"
#include "AlertsSettingsSection.h"
#include "Defaults.h"
#include "DispatchQueue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Members stand in order of need: the store's path comes from dir, notifier takes nav, and
// permission takes notifier. Moving one up would hand out a reference to something not yet built.
struct SectionHarness {
    QTemporaryDir dir;
    Defaults defaults{dir.filePath("d.json")};
    AlertNav nav{DispatchQueue::main()};
    // Never asked here: the permission is set directly.
    AlertNotifier notifier{QDBusConnection::connectToBus(QString("unix:path=%1/none").arg(dir.path()), "section-none"),
                           nav};
    AlertPermissionState permission{notifier};
    QStringList calls;
    // Read through a lambda at call time, so a test can flip it after build().
    bool settingsApp = true;
    std::unique_ptr<AlertsSettingsSection> section;

    // Kept apart from construction so that a test can put values in the store before the section
    // reads them.
    void build()
    {
        AlertsSettingsSection::Services s;
        s.defaults = &defaults;
        s.permission = &permission;
        s.reconfigure = [this] { calls << "reconfigure"; };
        s.requestPermission = [this](const QString& reason) { calls << "request " + reason; };
        s.sendTest = [this] { calls << "test"; };
        s.logPath = [this] { return dir.filePath("logs/alerts.log"); };
        s.reveal = [this](const QString& f) { calls << "reveal " + f; };
        s.openFolder = [this](const QString& f) { calls << "open " + f; };
        s.hasNotificationSettings = [this] { return settingsApp; };
        s.openNotificationSettings = [this] { calls << "settings"; };
        section = std::make_unique<AlertsSettingsSection>(std::move(s));
    }
    ~SectionHarness()
    {
        // The section goes first because it holds pointers to defaults and permission. The bus
        // connection is registered under a process-wide name, which must be free again for the
        // next harness.
        section.reset();
        QDBusConnection::disconnectFromBus("section-none");
    }
    // The stored key doubles as the object name of its control. findChild gives null when either
    // the name or the widget type does not match.
    QCheckBox* box(const char* key) { return section->findChild<QCheckBox*>(key); }
    QComboBox* combo(const char* key) { return section->findChild<QComboBox*>(key); }
    QWidget* widget(const char* name) { return section->findChild<QWidget*>(name); }
};
} // namespace

TEST(AlertsSettingsSection, ShowsTheDefaultsWithoutTouchingAnything)
{
    SectionHarness h;
    h.build();
    EXPECT_TRUE(h.box("alert.lowDisk")->isChecked());
    EXPECT_EQ(h.combo("alert.lowDiskGB")->currentText().toStdString(), "10 GB");
    EXPECT_TRUE(h.box("alert.lowDisk.startup")->isChecked());
    EXPECT_FALSE(h.box("alert.lowDisk.external")->isChecked());
    EXPECT_FALSE(h.box("alert.highCPU")->isChecked());
    EXPECT_FALSE(h.widget("cpuOptions")->isEnabled());
    EXPECT_TRUE(h.widget("diskOptions")->isEnabled());
    EXPECT_EQ(h.combo("alert.cpuPercent")->currentText().toStdString(), "90%");
    EXPECT_EQ(h.combo("alert.cpuMinutes")->currentText().toStdString(), "5 min");
    EXPECT_TRUE(h.box("alert.memoryPressure")->isChecked());
    EXPECT_TRUE(h.box("alert.driveRemoved")->isChecked());
    // The full list also fixes which index means which size: index 2 is 20 GB, which the options
    // test relies on.
    QStringList items;
    for (int i = 0; i < h.combo("alert.lowDiskGB")->count(); ++i)
        items << h.combo("alert.lowDiskGB")->itemText(i);
    EXPECT_EQ(items, (QStringList{"5 GB", "10 GB", "20 GB", "50 GB"}));
    // Showing the stored values wrote nothing and reconfigured nothing.
    EXPECT_TRUE(h.calls.isEmpty());
    EXPECT_TRUE(h.defaults.keys().isEmpty());
}

TEST(AlertsSettingsSection, RuleSwitchesStoreReconfigureAndAskOnlyWhenTurnedOn)
{
    SectionHarness h;
    // Both values are the opposite of what the section shows by default, so one click turns a rule
    // off and the other turns one on.
    h.defaults.setBool("alert.highCPU", true);
    h.defaults.setBool("alert.driveRemoved", false);
    h.build();
    EXPECT_TRUE(h.widget("cpuOptions")->isEnabled());

    h.box("alert.highCPU")->click();
    EXPECT_EQ(h.defaults.boolIfBool("alert.highCPU"), false);
    EXPECT_FALSE(h.widget("cpuOptions")->isEnabled());
    // Turning a rule off reconfigures but asks for no permission.
    EXPECT_EQ(h.calls, QStringList{"reconfigure"});

    h.calls.clear();
    h.box("alert.driveRemoved")->click();
    EXPECT_EQ(h.defaults.boolIfBool("alert.driveRemoved"), true);
    EXPECT_EQ(h.calls, (QStringList{"reconfigure", "request alert turned on in Settings"}));
}

TEST(AlertsSettingsSection, OptionsStoreTheirValueAndReconfigureOnce)
{
    SectionHarness h;
    h.build();
    QComboBox* gb = h.combo("alert.lowDiskGB");
    // Setting the index from code does not emit activated, so the signal is sent by hand. The two
    // steps together may add just one reconfigure; the second entry in the final list comes from
    // the check box.
    gb->setCurrentIndex(2);
    Q_EMIT gb->activated(2); // what a user's choice emits
    EXPECT_EQ(h.defaults.numberIfNumber("alert.lowDiskGB"), 20);
    h.box("alert.lowDisk.external")->click();
    EXPECT_EQ(h.defaults.boolIfBool("alert.lowDisk.external"), true);
    EXPECT_EQ(h.calls, (QStringList{"reconfigure", "reconfigure"}));
}

TEST(AlertsSettingsSection, PermissionRowAndSettingsButton)
{
    using P = AlertNotifier::Permission;
    SectionHarness h;
    h.build();
    auto* label = h.section->findChild<QLabel*>("permission");
    QWidget* button = h.widget("openNotificationSettings");
    struct Case {
        P value;
        bool settingsApp;
        const char* text;
        bool button;
    };
    // Denied appears twice because the button needs both conditions: permission denied and a
    // settings app to open. The text stays the same in the two cases.
    for (Case c : {Case{P::allowed, true, "Notifications allowed", false},
                   Case{P::denied, true, "Notifications are off for Velmaris in Settings (alerts are still logged)", true},
                   Case{P::denied, false, "Notifications are off for Velmaris in Settings (alerts are still logged)", false},
                   Case{P::notDetermined, true,
                        "The system will ask to allow notifications when you turn an alert on", false}}) {
        h.settingsApp = c.settingsApp;
        h.permission.setValue(c.value);
        Q_EMIT h.permission.valueChanged();
        EXPECT_EQ(label->text().toStdString(), c.text);
        // The section is never shown, so isVisible() would be false for any child. isHidden()
        // reads the widget's own flag instead.
        EXPECT_EQ(!button->isHidden(), c.button) << c.text;
    }
}

TEST(AlertsSettingsSection, ShowLogRevealsTheFileOrOpensItsFolder)
{
    SectionHarness h;
    h.build();
    auto* show = h.section->findChild<QPushButton*>("showLog");
    // Neither the folder nor the file exists yet, so the button falls back to the folder part of
    // logPath().
    show->click();
    EXPECT_EQ(h.calls, QStringList{"open " + h.dir.filePath("logs")});

    QDir().mkpath(h.dir.filePath("logs"));
    QFile f(h.dir.filePath("logs/alerts.log"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    h.calls.clear();
    // The same button now reveals the file, so its existence is looked up at each click and not
    // once in build().
    show->click();
    EXPECT_EQ(h.calls, QStringList{"reveal " + h.dir.filePath("logs/alerts.log")});

    h.calls.clear();
    h.section->findChild<QPushButton*>("sendTest")->click();
    EXPECT_EQ(h.calls, QStringList{"test"});
}
