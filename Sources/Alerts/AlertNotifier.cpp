/*
 * Sends alerts to the desktop notification server over D-Bus and turns clicks on them into
 * navigation. A post builds its content, moves to the notifier's thread, probes the server and
 * then sends Notify; the reply's id is stored in two tables. One table finds the notification
 * again when a click or close signal arrives, the other lets a repeated request replace its
 * predecessor. The tables are touched only in reply handlers, signal slots and notify, so they
 * need no lock as long as these stay on the notifier's thread. A small companion object keeps the
 * last permission result.
 */
#include "AlertNotifier.h"

#include "AlertLog.h"
#include "AlertNav.h"
#include "DispatchQueue.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QThread>

namespace {
const QString kIface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;
} // namespace

AlertNotifier::AlertNotifier(QDBusConnection bus, AlertNav& nav, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), nav_(nav)
{
    // Naming the service makes the bus deliver only signals sent by the
    // current owner of the name; onActionInvoked checks the sender again
    // against the server that took the notification.
    bus_.connect(kService, kPath, kIface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kIface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint)));
}

void AlertNotifier::call(const QDBusMessage& msg, std::function<void(const QDBusMessage&)> done)
{
    // A call on a connection that is not connected never finishes: answer
    // it with an error at once.
    if (!bus_.isConnected()) {
        const QDBusMessage error = msg.createErrorReply(QDBusError::Disconnected, QStringLiteral("Not connected to D-Bus"));
        postTo(this, [error, done = std::move(done)] { done(error); });
        return;
    }
    // An unanswered call ends after 5000 ms with an error reply, so done still runs. The watcher
    // is a child of the notifier: destroying the notifier drops the pending call's done.
    auto* w = new QDBusPendingCallWatcher(bus_.asyncCall(msg, kCallTimeoutMs), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
        // The watcher is still emitting finished here, so its deletion has to wait for the event
        // loop; its reply remains readable on the next line.
        w->deleteLater();
        done(w->reply());
    });
}

AlertNotifier& AlertNotifier::shared()
{
    // The first caller may be on any thread, so the object is moved to the main thread, where its
    // slots must run. It is never deleted, which keeps references to it valid until the process
    // ends.
    static AlertNotifier* n = [] {
        auto* obj = new AlertNotifier(QDBusConnection::sessionBus(), AlertNav::shared());
        obj->moveToThread(DispatchQueue::main().context()->thread());
        return obj;
    }();
    return *n;
}

void AlertNotifier::permission(std::function<void(Permission)> done)
{
    // This call serves only as a probe: any normal reply means a server is there, and its contents
    // are ignored.
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kIface, QStringLiteral("GetServerInformation"));
    call(msg, [done = std::move(done)](const QDBusMessage& reply) {
        const bool answered = reply.type() == QDBusMessage::ReplyMessage;
        if (done)
            done(answered ? Permission::allowed : Permission::denied);
    });
}

void AlertNotifier::requestPermission(const QString& reason, std::function<void(bool)> done)
{
    Q_UNUSED(reason); // a notification server never asks the user
    permission([done = std::move(done)](Permission p) {
        if (done)
            done(p != Permission::denied);
    });
}

AlertNotifier::Content AlertNotifier::content(AlertKind kind, const QString& title, const QString& body,
                                              const std::optional<QString>& identifier, std::optional<Panel> panel,
                                              bool test)
{
    // For a lowDisk test titled "Full" without identifier or panel, this gives the title "Test:
    // Full", the request id "test-lowDisk" and the storage panel. The "test-" prefix keeps a test
    // from replacing a real lowDisk notification. An explicit identifier is used unchanged, even
    // for a test.
    Content c;
    c.title = test ? QStringLiteral("Test: ") + title : title;
    c.body = body;
    c.thread = rawValue(kind);
    c.kind = rawValue(kind);
    c.panel = rawValue(panel.value_or(defaultPanel(kind)));
    if (identifier)
        c.requestId = *identifier;
    else
        c.requestId = test ? QStringLiteral("test-") + rawValue(kind) : rawValue(kind);
    return c;
}

void AlertNotifier::post(AlertKind kind, const QString& title, const QString& body,
                         const std::optional<QString>& identifier, std::optional<Panel> panel, bool test)
{
    // Built on the caller's thread and captured by value, so the later steps do not depend on the
    // caller's arguments.
    Content c = content(kind, title, body, identifier, panel, test);
    QPointer<AlertNotifier> self(this);
    auto run = [self, c, title, test, kind] {
        if (!self)
            return;
        // A negative answer does not stop the post. notify runs either way, and allowed only
        // changes how the outcome is logged.
        self->requestPermission(QStringLiteral("first ") + rawValue(kind) + QStringLiteral(" alert"),
                                [self, c, title, test](bool allowed) {
                                    if (self)
                                        self->notify(c, title, allowed, test);
                                });
    };
    // The bus calls and tables belong to the notifier's thread, so a caller on another thread has
    // the work queued there.
    if (QThread::currentThread() == thread())
        run();
    else
        postTo(this, std::move(run));
}

void AlertNotifier::sendTest()
{
    post(AlertKind::lowDisk, QStringLiteral("Velmaris alerts are working"),
         QStringLiteral("This is how an Velmaris alert looks. Clicking it opens the matching tile \u2014 this one "
                        "opens Startup Disk."),
         std::nullopt, std::nullopt, true);
}

void AlertNotifier::notify(const Content& c, const QString& logTitle, bool allowed, bool test)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("x-velmaris-kind"), c.kind);
    hints.insert(QStringLiteral("x-velmaris-panel"), c.panel);

    // An id of 0 asks for a new notification. If "lowDisk" was last shown with id 7, the next post
    // sends 7 and the server replaces that one in place.
    const uint replaces = byRequestId_.value(c.requestId, 0);
    // The action key "default" stands for a click on the notification itself and must match the
    // key tested in onActionInvoked. The final -1 leaves the expiry time to the server.
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kIface, QStringLiteral("Notify"));
    // Bodies carry volume and device names. The body is escaped for every
    // server: servers that do not advertise body markup parse it all the
    // same (a name holding a tag would show bold, an image or a link to
    // follow). The summary is plain text by definition, and servers escape it
    // themselves.
    msg << QStringLiteral("Velmaris") << replaces << QString() << c.title << c.body.toHtmlEscaped()
        << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << qint32(-1);

    call(msg, [this, c, logTitle, allowed, test](const QDBusMessage& reply) {
        const QString prefix = (test ? QStringLiteral("TEST ") : QString()) + c.kind;
        const QString tail = QStringLiteral(" \u2014 ") + logTitle + QStringLiteral(": ") + c.body;
        uint id = 0;
        // A reply without arguments carries no id and is handled as a failure, leaving id at 0.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            id = reply.arguments().at(0).toUInt();
            // The replying server's bus name is kept so that later click and close signals can be
            // matched to it.
            shown_.insert(id, Shown{c.requestId, c.kind, c.panel, reply.service()});
            byRequestId_.insert(c.requestId, id);
            AlertLog::write(prefix + QStringLiteral(" posted") +
                            (allowed ? QString() : QStringLiteral(" (notifications not allowed; logged only)")) + tail);
        } else if (!allowed) {
            // No server: the alert exists only in the log.
            AlertLog::write(prefix + QStringLiteral(" posted (notifications not allowed; logged only)") + tail);
        } else {
            const QString why = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            AlertLog::write(prefix + QStringLiteral(" NOT delivered: ") + why + tail);
        }
        Q_EMIT postFinished(c.requestId, id);
    });
}

void AlertNotifier::onActionInvoked(uint id, const QString& actionKey)
{
    // The signal is also sent for other programs' notifications; their ids are not in this table
    // and are ignored.
    auto it = shown_.constFind(id);
    if (it == shown_.constEnd() || actionKey != QLatin1String("default"))
        return;
    // Only the server that showed the notification may report its click.
    if (calledFromDBus() && message().service() != it->server)
        return;

    // Panel text that names no known panel gives an empty optional, and the click then opens just
    // the dashboard.
    const std::optional<Panel> panel = Panels::fromRawValue(it->panel);
    const QString kind = it->kind.isEmpty() ? QStringLiteral("?") : it->kind;
    const QString panelText = panel ? rawValue(*panel) : QStringLiteral("dashboard");
    AlertLog::write(QStringLiteral("notification clicked: ") + kind + QStringLiteral(" \u2192 ") + panelText);

    // The later step gets copies, because a close signal may erase the table entry before it runs.
    QPointer<AlertNotifier> self(this);
    postTo(this, [self, panel, kind, panelText] {
        if (!self)
            return;
        if (panel) {
            self->nav_.reveal(*panel);
        } else {
            self->nav_.showDashboard();
        }
        Q_EMIT self->clicked(kind, panelText);
    });
}

void AlertNotifier::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    auto it = shown_.find(id);
    if (it == shown_.end())
        return;
    if (calledFromDBus() && message().service() != it->server)
        return;
    // The request may already point to a newer notification. If "lowDisk" moved from id 7 to 9, a
    // late close of 7 must leave the entry for 9, or the next post could not replace it.
    if (byRequestId_.value(it->requestId) == id)
        byRequestId_.remove(it->requestId);
    // Erasing comes last, since the checks above still read through the iterator.
    shown_.erase(it);
}

AlertPermissionState::AlertPermissionState(AlertNotifier& notifier, QObject* parent)
    : QObject(parent), notifier_(notifier)
{
}

AlertPermissionState& AlertPermissionState::shared()
{
    static AlertPermissionState* s = [] {
        auto* obj = new AlertPermissionState(AlertNotifier::shared());
        obj->moveToThread(DispatchQueue::main().context()->thread());
        return obj;
    }();
    return *s;
}

void AlertPermissionState::refresh()
{
    QPointer<AlertPermissionState> self(this);
    // The answer arrives on the notifier's thread, so it is passed on to this object's thread
    // before the value changes.
    notifier_.permission([self](AlertNotifier::Permission p) {
        postTo(self.data(), [self, p] {
            if (self)
                self->setValue(p);
        });
    });
}

void AlertPermissionState::setValue(AlertNotifier::Permission v)
{
    // Repeated refreshes with the same result emit nothing.
    if (v == value_)
        return;
    value_ = v;
    Q_EMIT valueChanged();
}
