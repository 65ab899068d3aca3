/*
 * Runs a dbus-daemon on a socket in a temporary folder and opens named connections to it. The
 * destructor drops those names before it stops the daemon.
 */
#include "PrivateBus.h"

#include <QFile>
#include <QThread>

namespace testenv {

PrivateBus::PrivateBus()
{
    address_ = "unix:path=" + dir_.path() + "/bus";
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    daemon_.setArguments({"--session", "--nofork", "--nopidfile", "--address=" + address_});
    daemon_.setStandardInputFile(QProcess::nullDevice());
    daemon_.setStandardOutputFile(QProcess::nullDevice());
    daemon_.start();
    if (!daemon_.waitForStarted(3000))
        return;
    // A started process may not have made its socket yet: this looks up to 300 times, 10 ms apart,
    // about 3 s, after which ok_ stays false.
    for (int i = 0; i < 300 && !ok_; ++i) {
        ok_ = QFile::exists(dir_.path() + "/bus");
        if (!ok_)
            QThread::msleep(10);
    }
}

PrivateBus::~PrivateBus()
{
    for (const QString& n : names_)
        QDBusConnection::disconnectFromBus(n);
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

} // namespace testenv
