/*
 * Starts dunst with a configuration of its own, waits until it answers on the bus, and stops it on
 * destruction. Any step that fails in the constructor leaves ok() false, so a test must check that
 * before it sends anything. Both dunst and dunstctl find the private bus through environment(),
 * and historyMessages() builds on ctl().
 */
#pragma once
#include "PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using testenv::PrivateBus;

// A real notification server (dunst, on the X display) of the test's own on
// a private bus, so no other test's notifications are on its screen.
class PrivateNotificationServer {
public:
    PrivateNotificationServer()
    {
        if (!bus.ok() || qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        QFile rc(dir_.filePath("dunstrc"));
        if (!rc.open(QIODevice::WriteOnly))
            return;
        // A timeout of 0 keeps notifications up until something closes them, so tests don't race
        // against expiry. /bin/false as menu and browser keeps dunst from opening real programs.
        rc.write("[global]\n    font = DejaVu Sans 10\n    dmenu = /bin/false\n    browser = /bin/false\n"
                 "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                 "[urgency_critical]\n    timeout = 0\n");
        // Closing flushes the text to disk before dunst reads it.
        rc.close();
        dunst_.setProcessEnvironment(environment());
        dunst_.setStandardInputFile(QProcess::nullDevice());
        dunst_.setStandardOutputFile(QProcess::nullDevice());
        dunst_.setStandardErrorFile(QProcess::nullDevice());
        dunst_.start("dunst", {"-config", rc.fileName()});
        if (!dunst_.waitForStarted(5000))
            return;
        QDBusConnection probe = bus.connect("notification-probe");
        // A started process needn't own its bus name yet, so it is asked until it replies. When
        // calls fail at once this gives up after about 5 s (100 pauses of 50 ms); calls that use
        // their full 1 s timeout stretch it further.
        for (int i = 0; i < 100 && !up_; ++i) {
            QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                            "/org/freedesktop/Notifications",
                                                            "org.freedesktop.Notifications", "GetServerInformation");
            up_ = probe.call(m, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
            if (!up_)
                QThread::msleep(50);
        }
    }
    ~PrivateNotificationServer()
    {
        // Runs before the members are destroyed, so dunst is asked to end while its bus and
        // configuration folder still exist.
        dunst_.terminate();
        dunst_.waitForFinished(3000);
    }
    bool ok() const { return up_; }
    // dunstctl against this server.
    bool ctl(const QStringList& args, QByteArray* output = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setStandardInputFile(QProcess::nullDevice());
        p.start("dunstctl", args);
        // A tool that can't be started, hangs past 5 s, crashes or exits with another code than 0
        // gives false. The output is handed over in each case.
        const bool ok = p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (output)
            *output = p.readAllStandardOutput();
        return ok;
    }
    // The messages of the closed notifications as dunst formatted them for
    // display (Pango markup: the summary in bold, a line feed, the body),
    // newest first.
    QStringList historyMessages()
    {
        QByteArray out;
        if (!ctl({"history"}, &out))
            return {};
        QStringList messages;
        // The list sits in the first element of the outer "data" array, and each field is an
        // object whose "data" holds the value. Unreadable JSON or missing keys turn into an empty
        // array here, so the result is just empty.
        const QJsonArray data = QJsonDocument::fromJson(out).object().value("data").toArray().at(0).toArray();
        for (const QJsonValue& n : data)
            messages << n.toObject().value("message").toObject().value("data").toString();
        return messages;
    }

    PrivateBus bus;

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Changes a copy, so the test process keeps its own session bus address.
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        return env;
    }
    QTemporaryDir dir_;
    QProcess dunst_;
    bool up_ = false;
};
