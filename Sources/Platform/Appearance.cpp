/*
 * Decides between light and dark and installs the matching application palette. apply() records an
 * explicit choice or, without one, asks the desktop's settings portal over the session bus;
 * install() then combines the two into the scheme in effect. Later portal signals keep the stored
 * preference current, but lead to a new install only while no explicit scheme is set.
 */
#include "Appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {
const char* kPortalService = "org.freedesktop.portal.Desktop";
const char* kPortalPath = "/org/freedesktop/portal/desktop";
const char* kPortalIface = "org.freedesktop.portal.Settings";

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
std::optional<ColorScheme> schemeFromPortal(const QVariant& v)
{
    QVariant inner = v;
    // The number may sit inside several layers of variant: the Read reply can hold a variant
    // within a variant, while the signal handler has already taken one layer off. Unwrapping until
    // something else appears serves both, so a doubly wrapped 1 takes two rounds and gives dark.
    while (inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
    bool ok = false;
    const uint n = inner.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (n == 1)
        return ColorScheme::dark;
    if (n == 2)
        return ColorScheme::light;
    // 0 and numbers not known here count as no preference, which install() turns into light.
    return std::nullopt;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x1f, 0x22), base(0x16, 0x17, 0x19), text(0xec, 0xec, 0xee);
    const QColor button(0x2b, 0x2d, 0x31), highlight(0x3d, 0x8b, 0xfd), disabled(0x7a, 0x7c, 0x82);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x22, 0x23, 0x27));
    p.setColor(QPalette::ToolTipBase, QColor(0x2b, 0x2d, 0x31));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(0x3a, 0x3c, 0x42));
    p.setColor(QPalette::Midlight, QColor(0x33, 0x35, 0x3a));
    p.setColor(QPalette::Mid, QColor(0x28, 0x2a, 0x2e));
    p.setColor(QPalette::Dark, QColor(0x12, 0x13, 0x15));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6c, 0xa8, 0xff));
    p.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
    // setColor() without a group writes the colour for all groups, so the disabled colours must
    // come after the calls above or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    const QColor window(0xf3, 0xf3, 0xf5), text(0x1c, 0x1c, 0x1e), disabled(0x9a, 0x9a, 0xa0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf9));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfc));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, QColor(0xe8, 0xe8, 0xec));
    p.setColor(QPalette::Mid, QColor(0xc8, 0xc8, 0xcc));
    p.setColor(QPalette::Dark, QColor(0xa0, 0xa0, 0xa6));
    p.setColor(QPalette::Shadow, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x64, 0xd8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x0a, 0x64, 0xd8));
    p.setColor(QPalette::LinkVisited, QColor(0x6a, 0x3c, 0xc8));
    // Has to stay last for the same reason as in darkPalette().
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}
} // namespace

Appearance& Appearance::shared()
{
    // Never deleted, so the reference stays valid while other statics are torn down at exit.
    static Appearance* a = new Appearance;
    return *a;
}

Appearance::Appearance() = default;

void Appearance::readPortal()
{
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus the last known preference stays, and portalWatched_ remains false so
    // that a later call can still subscribe.
    if (!bus.isConnected())
        return;
    // Subscribing comes before reading, so a change made between the two is not missed. The flag
    // keeps this to one subscription, although each apply(nullopt) comes through here.
    if (!portalWatched_) {
        portalWatched_ = true;
        bus.connect(kPortalService, kPortalPath, kPortalIface, QStringLiteral("SettingChanged"), this,
                    SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
    }
    auto msg = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalIface, QStringLiteral("Read"));
    msg << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the calling thread for up to 500 ms. On a timeout or an error reply system_ keeps its
    // earlier value, which is nullopt if nothing was ever read.
    const QDBusMessage reply = bus.call(msg, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        system_ = schemeFromPortal(reply.arguments().constFirst());
}

void Appearance::onPortalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
{
    // The portal sends this signal for its other settings as well.
    if (ns != u"org.freedesktop.appearance" || key != u"color-scheme")
        return;
    // Stored even while an explicit scheme is in force, so that systemScheme() stays current.
    system_ = schemeFromPortal(value.variant());
    if (!explicit_)
        install();
}

void Appearance::apply(std::optional<ColorScheme> scheme)
{
    explicit_ = scheme;
    // Must run before install(), which uses the preference read here.
    if (!scheme)
        readPortal();
    install();
}

void Appearance::install()
{
    // The explicit choice wins, then the desktop's, then light: explicit light over a dark desktop
    // gives light, and no choice on a dark desktop gives dark.
    const ColorScheme next = explicit_.value_or(system_.value_or(ColorScheme::light));
    const bool differs = next != effective_;
    effective_ = next;
    // Installed even when the scheme is unchanged: effective_ starts as light, so a first light
    // apply() needs its palette although changed() is not emitted.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setPalette(next == ColorScheme::dark ? darkPalette() : lightPalette());
    if (differs)
        Q_EMIT changed();
}
