#pragma once
#include <QDBusConnection>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

namespace testenv {
// A private bus with a stand-in logind (python-dbusmock's template), so tests
// can add sessions, send logind's signals and see the inhibitors it holds.
class FakeLogind {
public:
    FakeLogind() = default;
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;
    ~FakeLogind();

    // False when dbus-daemon or python3-dbusmock is missing or did not come up.
    bool start();
    QDBusConnection& bus() { return *bus_; }

    // A session of uid with the given type ("x11", "tty", ...) and leader;
    // announced with SessionNew when announce is set.
    void addSession(const QString& id, uid_t uid, const QString& type, pid_t leader, bool announce = true);
    void prepareForSleep(bool start);
    // (what, mode) of every inhibitor logind holds.
    QList<QStringList> inhibitors();

private:
    void emitSignal(const QString& path, const QString& iface, const QString& name, const QString& signature,
                    const QVariantList& args);

    QProcess daemon_, mock_;
    QString address_;
    std::unique_ptr<QDBusConnection> bus_;
};
} // namespace testenv
