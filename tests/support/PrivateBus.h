#pragma once
#include <QDBusConnection>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {
// A dbus-daemon of the test's own (session configuration), stopped when the
// object goes; connections made through connect() are closed first.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The daemon is listening.
    bool ok() const { return ok_; }
    QString address() const { return address_; }
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir dir_;
    QString address_;
    QProcess daemon_;
    QStringList names_;
    bool ok_ = false;
};
} // namespace testenv
