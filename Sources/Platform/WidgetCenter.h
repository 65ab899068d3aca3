#pragma once
#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The widget host's session-bus contract: the main program asks it which
// widgets are placed and to reload their timelines; the host serves it.
namespace WidgetHostBus {
// "<bundle identifier>.WidgetHost".
QString serviceName(const QString& bundleIdentifier);
// The name of this build's host.
QString serviceName();
inline constexpr const char* kPath = "/org/velmaris/WidgetHost";
inline constexpr const char* kInterface = "org.velmaris.WidgetHost1";
inline constexpr int kTimeoutMs = 2000;
} // namespace WidgetHostBus

// One placed widget: its kind ("Velmaris.cpu", …) and family ("small", …).
struct WidgetConfiguration {
    QString kind;
    QString family;
    friend bool operator==(const WidgetConfiguration&, const WidgetConfiguration&) = default;
};
Q_DECLARE_METATYPE(WidgetConfiguration)
QDBusArgument& operator<<(QDBusArgument& a, const WidgetConfiguration& c);
const QDBusArgument& operator>>(const QDBusArgument& a, WidgetConfiguration& c);
// Registers the a(ss) type with QtDBus (idempotent).
void registerWidgetConfigurationType();

// What the main program asks of the widget host.
class WidgetCenter {
public:
    using Configurations = std::optional<std::vector<WidgetConfiguration>>;
    virtual ~WidgetCenter() = default;
    // The placed widgets; nothing when the request failed. The answer comes
    // later, on a thread of the centre's choosing.
    virtual void getCurrentConfigurations(std::function<void(Configurations)> done) = 0;
    virtual void reloadAllTimelines() = 0;
};

// The widget centre over D-Bus. Calls are made asynchronously on context's
// thread (which runs an event loop) with a 2 s timeout; an error, a timeout
// or no host on the bus is a failed request. The host is never started by a
// call (no bus activation).
class DBusWidgetCenter final : public WidgetCenter {
public:
    DBusWidgetCenter(QDBusConnection connection, QString service, QObject* context,
                     int timeoutMs = WidgetHostBus::kTimeoutMs);
    void getCurrentConfigurations(std::function<void(Configurations)> done) override;
    void reloadAllTimelines() override;

private:
    QDBusConnection connection_;
    QString service_;
    QPointer<QObject> context_;
    int timeoutMs_;
};
