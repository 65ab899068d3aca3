/*
 * Builds the settings controls for the tray style and its per-item switches, filling them from the
 * Defaults store and writing changes straight back to it. Both handlers write their key before
 * calling reconfigure_, so the callback already finds the new value stored. The store, not the
 * button group, decides whether the item switches respond.
 */
#include "MenuBarNumbersSettings.h"

#include "Defaults.h"
#include "MenuBarNumbers.h"
#include "SegmentButton.h"
#include "SettingsCaption.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// There is no default label, so a compiler with switch warnings can point out a new enumerator
// without a title. Such a value would get the empty string below.
QString itemTitle(MenuBarItem item)
{
    switch (item) {
    case MenuBarItem::cpu: return QStringLiteral("CPU %");
    case MenuBarItem::memory: return QStringLiteral("Memory %");
    case MenuBarItem::network: return QStringLiteral("Network ↓ ↑");
    case MenuBarItem::disk: return QStringLiteral("Free space on the startup disk");
    }
    return {};
}
} // namespace

MenuBarNumbersSettings::MenuBarNumbersSettings(Defaults& defaults, std::function<void()> reconfigure, QWidget* parent)
    : QWidget(parent), d_(defaults), reconfigure_(std::move(reconfigure))
{
    // The handlers call reconfigure_ without testing it, and an empty std::function throws when
    // called.
    if (!reconfigure_)
        reconfigure_ = [] { MenuBarNumbers::shared().reconfigure(); };
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);

    // The segmented picker: two exclusive buttons side by side.
    auto* styleRow = new QHBoxLayout;
    styleRow->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Tray style"), this);
    title->setTextFormat(Qt::PlainText);
    styleRow->addWidget(title);
    styleRow->addSpacing(8);
    style_ = new QButtonGroup(this);
    style_->setExclusive(true);
    const MenuBarStyle current = MenuBarStyles::current(d_);
    for (MenuBarStyle s : MenuBarStyles::allCases) {
        auto* b = new SegmentButton(s == MenuBarStyles::allCases.front(), s == MenuBarStyles::allCases.back(), this);
        b->setText(MenuBarStyles::title(s));
        b->setObjectName(MenuBarStyles::rawValue(s));
        b->setCheckable(true);
        b->setChecked(s == current);
        b->setAutoRaise(false);
        // The style's integer value serves as button id; idClicked hands it back and the handler
        // casts it to MenuBarStyle again.
        style_->addButton(b, int(s));
        styleRow->addWidget(b);
    }
    styleRow->addStretch(1);
    v->addLayout(styleRow);
    connect(style_, &QButtonGroup::idClicked, this, [this](int id) {
        d_.setString(MenuBarStyles::kKey, MenuBarStyles::rawValue(MenuBarStyle(id)));
        updateEnabled();
        reconfigure_();
    });

    items_ = new QWidget(this);
    items_->setObjectName(QStringLiteral("items"));
    auto* iv = new QVBoxLayout(items_);
    iv->setContentsMargins(0, 0, 0, 0);
    iv->setSpacing(6);
    for (MenuBarItem item : MenuBarItems::allCases) {
        auto* c = new QCheckBox(itemTitle(item), items_);
        c->setObjectName(MenuBarItems::rawValue(item));
        // Set before toggled is connected; the other way round, loading a stored "on" would write
        // the key again and reconfigure during construction.
        c->setChecked(MenuBarItems::isOn(item, d_));
        connect(c, &QCheckBox::toggled, this, [this, item](bool on) {
            d_.setBool(MenuBarItems::key(item), on);
            reconfigure_();
        });
        iv->addWidget(c);
    }
    v->addWidget(items_);

    v->addWidget(settingsCaption(kPanelsCaption, this));
    v->addWidget(settingsCaption(kCaption, this));
    // Runs last because it dereferences items_.
    updateEnabled();
}

// Disabling the container greys out the checkboxes inside it but keeps their check marks and
// stored keys, so the selection returns with the style.
void MenuBarNumbersSettings::updateEnabled()
{
    // Enabled only while the stored style is exactly "compact".
    items_->setEnabled(d_.string(MenuBarStyles::kKey) == std::optional<QString>(QStringLiteral("compact")));
}
