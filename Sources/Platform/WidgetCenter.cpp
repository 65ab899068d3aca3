/*
 * Sends two requests to the widget host over D-Bus and turns its answer into plain C++ values.
 * Both take the same path: they look up the context object, hop to it with postTo, and there build
 * a method call and attach a watcher for the reply. The structure operators fix the layout of one
 * configuration on the bus, and the constructor registers them with QtDBus before a reply can need
 * decoding.
 */
#include "WidgetCenter.h"

#include "AppIdentity.h"
#include "DispatchQueue.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace WidgetHostBus {
QString serviceName(const QString& bundleIdentifier) { return bundleIdentifier + QStringLiteral(".WidgetHost"); }
QString serviceName() { return serviceName(AppIdentity::bundleIdentifier()); }
} // namespace WidgetHostBus

// Field order is the wire format and must match operator>>: both fields are strings, so a swap
// would pass the type check unnoticed.
QDBusArgument& operator<<(QDBusArgument& a, const WidgetConfiguration& c)
{
    a.beginStructure();
    a << c.kind << c.family;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, WidgetConfiguration& c)
{
    a.beginStructure();
    a >> c.kind >> c.family;
    a.endStructure();
    return a;
}

void registerWidgetConfigurationType()
{
    // The static initialiser runs once per process, even with several threads. The list has its
    // own registration because the reply carries an array.
    static const bool once = [] {
        qDBusRegisterMetaType<WidgetConfiguration>();
        qDBusRegisterMetaType<QList<WidgetConfiguration>>();
        return true;
    }();
    (void)once;
}

DBusWidgetCenter::DBusWidgetCenter(QDBusConnection connection, QString service, QObject* context, int timeoutMs)
    : connection_(std::move(connection)), service_(std::move(service)), context_(context), timeoutMs_(timeoutMs)
{
    registerWidgetConfigurationType();
}

void DBusWidgetCenter::getCurrentConfigurations(std::function<void(Configurations)> done)
{
    QObject* ctx = context_.data();
    // Without a context, done runs at once, before this function returns.
    if (!ctx) {
        done(std::nullopt);
        return;
    }
    // Copies of the members are captured instead of this, so the closure does not depend on the
    // centre still existing.
    postTo(ctx, [conn = connection_, service = service_, timeout = timeoutMs_, ctx, done = std::move(done)]() mutable {
        QDBusMessage m = QDBusMessage::createMethodCall(service, QLatin1String(WidgetHostBus::kPath),
                                                        QLatin1String(WidgetHostBus::kInterface),
                                                        QStringLiteral("GetCurrentConfigurations"));
        m.setAutoStartService(false);
        auto* w = new QDBusPendingCallWatcher(conn.asyncCall(m, timeout), ctx);
        QObject::connect(w, &QDBusPendingCallWatcher::finished, ctx, [done = std::move(done)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            QDBusPendingReply<QList<WidgetConfiguration>> reply = *w;
            if (reply.isError()) {
                done(std::nullopt);
                return;
            }
            // An empty list gives an engaged optional with an empty vector: no widgets placed, as
            // opposed to a failed request.
            const QList<WidgetConfiguration> list = reply.value();
            done(std::vector<WidgetConfiguration>(list.begin(), list.end()));
        });
    });
}

void DBusWidgetCenter::reloadAllTimelines()
{
    QObject* ctx = context_.data();
    if (!ctx)
        return;
    postTo(ctx, [conn = connection_, service = service_, timeout = timeoutMs_, ctx] {
        QDBusMessage m = QDBusMessage::createMethodCall(service, QLatin1String(WidgetHostBus::kPath),
                                                        QLatin1String(WidgetHostBus::kInterface),
                                                        QStringLiteral("ReloadAllTimelines"));
        m.setAutoStartService(false);
        // Fire and forget; the watcher only keeps the call from leaking.
        auto* w = new QDBusPendingCallWatcher(conn.asyncCall(m, timeout), ctx);
        QObject::connect(w, &QDBusPendingCallWatcher::finished, w, &QObject::deleteLater);
    });
}
