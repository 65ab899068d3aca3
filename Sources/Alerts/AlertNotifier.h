#pragma once
#include "AlertKind.h"
#include "Panel.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class AlertNav;

// The program's only contact with the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Posts alert
// notifications with one default action, replaces a notification that
// repeats an identifier, keeps each notification's kind and panel on the
// program's side, and turns a click into navigation. Every post and click is
// written to the alert log. Lives on the main thread; post() may be called
// from any thread.
class AlertNotifier : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    // Authorised while a notification server answers, denied without one.
    // (Desktop notification servers do not ask the user, so notDetermined
    // only stands for "not read yet".)
    enum class Permission { notDetermined, allowed, denied };
    Q_ENUM(Permission)

    explicit AlertNotifier(QDBusConnection bus, AlertNav& nav, QObject* parent = nullptr);
    // Over the session bus and AlertNav::shared().
    static AlertNotifier& shared();

    static inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

    // The current permission; done runs on the notifier's thread.
    void permission(std::function<void(Permission)> done);
    // Calls done with whether notifications are allowed. reason is what the
    // request is for, for the log of a request that asks the user.
    void requestPermission(const QString& reason, std::function<void(bool)> done = {});

    void post(AlertKind kind, const QString& title, const QString& body,
              const std::optional<QString>& identifier = std::nullopt, std::optional<Panel> panel = std::nullopt,
              bool test = false);
    void sendTest();

    // What a post sends.
    struct Content {
        QString title;      // with "Test: " in front for a test
        QString body;
        QString thread;     // the kind's raw value
        QString requestId;  // identifier, else "test-" + kind or kind
        QString panel;      // raw value of the panel given, else the kind's
        QString kind;
    };
    static Content content(AlertKind kind, const QString& title, const QString& body,
                           const std::optional<QString>& identifier, std::optional<Panel> panel, bool test);

Q_SIGNALS:
    // After the outcome of a post was logged. serverId is 0 when the server
    // did not take it.
    void postFinished(const QString& requestId, uint serverId);
    // After a click was accepted and logged.
    void clicked(const QString& kind, const QString& panel);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        QString requestId;
        QString kind;
        QString panel;
        QString server; // unique bus name of the server that took it
    };
    void call(const QDBusMessage& msg, std::function<void(const QDBusMessage&)> done);
    void notify(const Content& c, const QString& logTitle, bool allowed, bool test);

    QDBusConnection bus_;
    AlertNav& nav_;
    QHash<uint, Shown> shown_;          // by server id
    QHash<QString, uint> byRequestId_;  // for replaces_id
};

// The last permission read, for the settings. Main thread.
class AlertPermissionState : public QObject {
    Q_OBJECT
public:
    explicit AlertPermissionState(AlertNotifier& notifier, QObject* parent = nullptr);
    static AlertPermissionState& shared();

    AlertNotifier::Permission value() const { return value_; }
    // Reads the permission and publishes it on the main thread.
    void refresh();
    // Tests and the notifier's own answers.
    void setValue(AlertNotifier::Permission v);

Q_SIGNALS:
    void valueChanged();

private:
    AlertNotifier& notifier_;
    AlertNotifier::Permission value_ = AlertNotifier::Permission::notDetermined;
};
