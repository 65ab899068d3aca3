/*
 * Builds the settings group for alerts and ties each control to a key of the defaults store. A
 * control reads its key once when it is made; a change by the user writes the key and then calls
 * reconfigure, and a rule switched on also asks for notification permission. The permission row
 * follows its own path: showing the section refreshes the permission state, whose valueChanged
 * signal redraws the row. Outside services are reached through the Services struct, so the section
 * can be run with other functions in their place.
 */
#include "AlertsSettingsSection.h"

#include "AlertEngine.h"
#include "AlertLog.h"
#include "CFormat.h"
#include "Defaults.h"
#include "FileManager.h"
#include "NotificationSettings.h"
#include "SettingsCaption.h"
#include "Symbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kIndent = 18;

// The periods are fixed text, not read from the engine, so a change to the engine's timings needs
// a change here too.
const char* const kCaption =
    "Checks are light: CPU and memory every 5 s, disk space every minute (each watched volume has its own alert and "
    "cooldown), and drive removals as they happen. Each alert waits for the condition to hold (disk 1 min, memory "
    "30 s, CPU for the whole period), then stays quiet until the value recovers and its cooldown passes (disk 6 h, "
    "CPU and memory 30 min). Clicking an alert opens its tile. Every alert is also written to alerts.log.";

// Plain text is set because a QLabel otherwise guesses the format and may treat text with tags as
// rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Puts the layout in a widget of its own, which becomes the parent of the controls in it. Enabling
// or disabling that one widget then covers the whole group of options.
QWidget* indented(QWidget* parent, QBoxLayout* inner)
{
    auto* w = new QWidget(parent);
    inner->setContentsMargins(kIndent, 0, 0, 0);
    w->setLayout(inner);
    return w;
}
} // namespace

// The two pointers are fetched now, while the functions look up the engine and the notifier only
// when they are called.
AlertsSettingsSection::Services AlertsSettingsSection::Services::standard()
{
    Services s;
    s.defaults = &Defaults::standard();
    s.permission = &AlertPermissionState::shared();
    s.reconfigure = [] { AlertEngine::shared().reconfigure(); };
    s.requestPermission = [](const QString& reason) { AlertNotifier::shared().requestPermission(reason); };
    s.sendTest = [] { AlertNotifier::shared().sendTest(); };
    s.logPath = [] { return AlertLog::url(); };
    s.reveal = FileManager::reveal;
    s.openFolder = FileManager::openFolder;
    s.hasNotificationSettings = [] { return NotificationSettings::command().has_value(); };
    s.openNotificationSettings = [] { NotificationSettings::open(); };
    return s;
}

AlertsSettingsSection::AlertsSettingsSection(QWidget* parent) : AlertsSettingsSection(Services::standard(), parent) {}

// services.defaults must not be null, since the switches and pickers use it unchecked. The
// permission state and the functions may be left empty: they are tested before use, and the
// control then does nothing.
AlertsSettingsSection::AlertsSettingsSection(Services services, QWidget* parent)
    : QGroupBox(QStringLiteral("Alerts"), parent), s_(std::move(services))
{
    auto* v = new QVBoxLayout(this);

    QCheckBox* lowDisk = ruleSwitch(QStringLiteral("Low disk space"), QStringLiteral("alert.lowDisk"), true);
    v->addWidget(lowDisk);
    auto* diskBox = new QVBoxLayout;
    auto* gbRow = new QHBoxLayout;
    gbRow->addWidget(plainLabel(QStringLiteral("Alert when free space drops below"), this));
    // The count must match the length of the array passed, here 4 for kDiskGBChoices, as the
    // picker gets a bare pointer. The fallback, 10, should be one of the choices or a fresh setup
    // shows an empty box.
    gbRow->addWidget(picker(QStringLiteral("alert.lowDiskGB"), 10, kDiskGBChoices, 4, QStringLiteral(" GB")));
    gbRow->addStretch(1);
    diskBox->addLayout(gbRow);
    diskBox->addWidget(optionSwitch(QStringLiteral("Startup disk"), QStringLiteral("alert.lowDisk.startup"), true));
    diskBox->addWidget(optionSwitch(QStringLiteral("Other mounted volumes (external drives; not disk images or simulators)"),
                                    QStringLiteral("alert.lowDisk.external"), false));
    diskOptions_ = indented(this, diskBox);
    diskOptions_->setObjectName(QStringLiteral("diskOptions"));
    v->addWidget(diskOptions_);

    QCheckBox* highCPU = ruleSwitch(QStringLiteral("Sustained high CPU"), QStringLiteral("alert.highCPU"), false);
    v->addWidget(highCPU);
    auto* cpuRow = new QHBoxLayout;
    cpuRow->addWidget(plainLabel(QStringLiteral("Average above"), this));
    cpuRow->addWidget(picker(QStringLiteral("alert.cpuPercent"), 90, kCpuPercentChoices, 3, QStringLiteral("%")));
    cpuRow->addWidget(plainLabel(QStringLiteral("for"), this));
    cpuRow->addWidget(picker(QStringLiteral("alert.cpuMinutes"), 5, kCpuMinutesChoices, 4, QStringLiteral(" min")));
    cpuRow->addStretch(1);
    cpuOptions_ = indented(this, cpuRow);
    cpuOptions_->setObjectName(QStringLiteral("cpuOptions"));
    v->addWidget(cpuOptions_);

    // These two rules have no options, so no box below them is enabled or disabled with them.
    v->addWidget(ruleSwitch(QStringLiteral("Memory pressure turns red (critical)"), QStringLiteral("alert.memoryPressure"),
                            true));
    v->addWidget(ruleSwitch(QStringLiteral("Drive removed without ejecting"), QStringLiteral("alert.driveRemoved"), true));

    v->addWidget(settingsCaption(QString::fromUtf8(kCaption), this));

    auto* permRow = new QHBoxLayout;
    permissionIcon_ = new QLabel(this);
    permissionLabel_ = plainLabel(QString(), this);
    permissionLabel_->setObjectName(QStringLiteral("permission"));
    openSettings_ = new QPushButton(QStringLiteral("Open Notification Settings\u2026"), this);
    openSettings_->setObjectName(QStringLiteral("openNotificationSettings"));
    connect(openSettings_, &QPushButton::clicked, this, [this] {
        if (s_.openNotificationSettings)
            s_.openNotificationSettings();
    });
    permRow->addWidget(permissionIcon_);
    permRow->addWidget(permissionLabel_);
    permRow->addStretch(1);
    permRow->addWidget(openSettings_);
    v->addLayout(permRow);

    auto* buttons = new QHBoxLayout;
    auto* test = new QPushButton(QStringLiteral("Send Test Alert"), this);
    test->setObjectName(QStringLiteral("sendTest"));
    connect(test, &QPushButton::clicked, this, [this] {
        if (s_.sendTest)
            s_.sendTest();
    });
    auto* log = new QPushButton(QStringLiteral("Show alerts.log"), this);
    log->setObjectName(QStringLiteral("showLog"));
    connect(log, &QPushButton::clicked, this, &AlertsSettingsSection::showLog);
    buttons->addWidget(test);
    buttons->addWidget(log);
    buttons->addStretch(1);
    v->addLayout(buttons);

    // toggled reports changes only, so the starting state has to be set by hand before the
    // connections take over.
    diskOptions_->setEnabled(lowDisk->isChecked());
    cpuOptions_->setEnabled(highCPU->isChecked());
    connect(lowDisk, &QCheckBox::toggled, diskOptions_, &QWidget::setEnabled);
    connect(highCPU, &QCheckBox::toggled, cpuOptions_, &QWidget::setEnabled);

    if (s_.permission)
        connect(s_.permission, &AlertPermissionState::valueChanged, this, &AlertsSettingsSection::updatePermissionRow);
    // Fills the row for the first time; without a permission state it stays as not determined.
    updatePermissionRow();
}

QCheckBox* AlertsSettingsSection::optionSwitch(const QString& text, const QString& key, bool absent)
{
    auto* box = new QCheckBox(text, this);
    box->setObjectName(key);
    // The fallback is for a missing key only. A key that is present but cannot be read as a
    // boolean shows as off, even where the fallback is true.
    box->setChecked(s_.defaults->contains(key) ? s_.defaults->boolConverted(key).value_or(false) : absent);
    // Connected after the stored value is shown, so showing it changes nothing.
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) {
        // Stored before reconfigure is called, because the engine reads its rules from the same
        // store.
        s_.defaults->setBool(key, on);
        if (s_.reconfigure)
            s_.reconfigure();
    });
    return box;
}

// Adds the permission request to an option switch. Qt runs slots in the order they were connected,
// so the new value is already stored and the engine reconfigured when the request is made.
// Switching off asks for nothing.
QCheckBox* AlertsSettingsSection::ruleSwitch(const QString& text, const QString& key, bool absent)
{
    QCheckBox* box = optionSwitch(text, key, absent);
    connect(box, &QCheckBox::toggled, this, [this](bool on) {
        if (on && s_.requestPermission)
            s_.requestPermission(QStringLiteral("alert turned on in Settings"));
    });
    return box;
}

// Fills a box from the choices and keeps each number as item data, so the text with its suffix is
// never parsed back.
QComboBox* AlertsSettingsSection::picker(const QString& key, double absent, const double* choices, int count,
                                         const QString& suffix)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(key);
    const double stored = s_.defaults->number(key).value_or(absent);
    int current = -1;
    for (int i = 0; i < count; ++i) {
        combo->addItem(cformat("%.0f", choices[i]) + suffix, choices[i]);
        // Exact comparison of doubles works because stored picks come from these same numbers. For
        // the disk limit a missing key gives 10 and index 1, while a stored 7 matches nothing and
        // leaves -1.
        if (stored == choices[i])
            current = i;
    }
    // A stored value that is not a choice selects nothing.
    combo->setCurrentIndex(current);
    // activated is sent for a choice made by the user, not for setCurrentIndex, so showing the
    // stored value writes nothing back.
    connect(combo, &QComboBox::activated, this, [this, key, combo](int index) {
        if (index < 0)
            return;
        s_.defaults->setNumber(key, combo->itemData(index).toDouble());
        if (s_.reconfigure)
            s_.reconfigure();
    });
    return combo;
}

QString AlertsSettingsSection::permissionText(AlertNotifier::Permission p)
{
    switch (p) {
    case AlertNotifier::Permission::notDetermined:
        return QStringLiteral("The system will ask to allow notifications when you turn an alert on");
    case AlertNotifier::Permission::allowed:
        return QStringLiteral("Notifications allowed");
    case AlertNotifier::Permission::denied:
        return QStringLiteral("Notifications are off for Velmaris in Settings (alerts are still logged)");
    }
    // Reached only by a value outside the enum; with no default case, the compiler can warn when a
    // new permission is not handled.
    return {};
}

// Redraws the text, colour, icon and button from the current permission, so it can be called at
// any time and keeps nothing from the last state.
void AlertsSettingsSection::updatePermissionRow()
{
    const auto p = s_.permission ? s_.permission->value() : AlertNotifier::Permission::notDetermined;
    QString symbol;
    QColor color;
    switch (p) {
    case AlertNotifier::Permission::notDetermined:
        symbol = QStringLiteral("bell");
        color = palette().color(QPalette::PlaceholderText);
        break;
    case AlertNotifier::Permission::allowed:
        symbol = QStringLiteral("checkmark.circle.fill");
        color = QColor(0x28, 0xa7, 0x45);
        break;
    case AlertNotifier::Permission::denied:
        symbol = QStringLiteral("bell.slash");
        color = QColor(0xf0, 0x8c, 0x00);
        break;
    }
    permissionLabel_->setText(permissionText(p));
    QPalette pal = permissionLabel_->palette();
    pal.setColor(QPalette::WindowText, color);
    permissionLabel_->setPalette(pal);

    const int side = permissionLabel_->fontMetrics().height();
    const qreal dpr = devicePixelRatioF();
    // The bitmap is sized in device pixels and drawn in logical ones: a side of 16 at a ratio of 2
    // gives 32 by 32 pixels, still painted as 0 to 16.
    QPixmap icon(QSize(side, side) * dpr);
    icon.setDevicePixelRatio(dpr);
    icon.fill(Qt::transparent);
    // A symbol that does not exist leaves the icon transparent but at full size, so the text
    // beside it does not move.
    if (Symbols::exists(symbol)) {
        QPainter painter(&icon);
        Symbols::paint(painter, symbol, QRectF(0, 0, side, side), color);
    }
    permissionIcon_->setPixmap(icon);

    // The desktop is asked for a settings page only when notifications are denied, since the
    // conditions are tested from left to right.
    openSettings_->setVisible(p == AlertNotifier::Permission::denied && s_.hasNotificationSettings &&
                              s_.hasNotificationSettings());
}

void AlertsSettingsSection::showEvent(QShowEvent* e)
{
    QGroupBox::showEvent(e);
    // The permission can be changed outside the program, so it is asked for again each time the
    // section is shown.
    if (s_.permission)
        s_.permission->refresh();
}

void AlertsSettingsSection::showLog()
{
    const QString path = s_.logPath ? s_.logPath() : QString();
    if (path.isEmpty())
        return;
    if (QFileInfo::exists(path)) {
        if (s_.reveal)
            s_.reveal(path);
    } else if (s_.openFolder) {
        // Before the first alert there may be no log file to point at, so its folder is opened
        // instead: for /a/b/alerts.log that is /a/b.
        s_.openFolder(QFileInfo(path).absolutePath());
    }
}
