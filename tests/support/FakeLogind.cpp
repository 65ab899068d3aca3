/*
 * Starts a D-Bus daemon and a python-dbusmock logind on it, then drives the mock over a named
 * connection. start() must succeed before the other calls, since they go through bus_, which it
 * creates. Sessions and signals go through the mock's control interface, while inhibitors are read
 * through logind's own Manager interface.
 */
#include "FakeLogind.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

namespace testenv {

namespace {
const char* kPython = "/usr/bin/python3";
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
} // namespace

bool FakeLogind::start()
{
    if (!QFile::exists("/usr/bin/dbus-daemon") || !QFile::exists(kPython))
        return false;
    // With --print-address=1 the daemon writes its address to stdout, so the first readable line
    // is what both the mock and the test connection need.
    daemon_.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon_.waitForStarted(5000) || !daemon_.waitForReadyRead(5000))
        return false;
    address_ = QString::fromUtf8(daemon_.readLine().trimmed());
    auto env = QProcessEnvironment::systemEnvironment();
    // Only the mock's environment is changed, so its --session option leads to the private bus.
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    mock_.setProcessEnvironment(env);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock_.start(kPython, {"-m", "dbusmock", "--session", "-t", "logind"});
    if (!mock_.waitForStarted(5000))
        return false;
    bus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, "fake-logind"));
    // A started Python process may not own the service name yet, so this polls for up to 10
    // seconds until the name is registered.
    return QTest::qWaitFor([&] { return bus_->interface()->isServiceRegistered(kService).value(); }, 10000);
}

FakeLogind::~FakeLogind()
{
    // Qt closes a named connection only once no QDBusConnection object refers to it, so the handle
    // goes first.
    bus_.reset();
    QDBusConnection::disconnectFromBus("fake-logind");
    mock_.kill();
    mock_.waitForFinished(2000);
    daemon_.kill();
    daemon_.waitForFinished(2000);
}

void FakeLogind::emitSignal(const QString& path, const QString& iface, const QString& name, const QString& signature,
                            const QVariantList& args)
{
    auto msg = QDBusMessage::createMethodCall(kService, path, kMock, "EmitSignal");
    // The list is streamed as one argument, an array of variants; signature tells the mock which
    // D-Bus types to send.
    msg << iface << name << signature << args;
    bus_->call(msg);
}

void FakeLogind::addSession(const QString& id, uid_t uid, const QString& type, pid_t leader, bool announce)
{
    auto add = QDBusMessage::createMethodCall(kService, "/org/freedesktop/login1", kMock, "AddSession");
    add << id << QString("seat0") << uint(uid) << QString("user%1").arg(uid) << true;
    // The mock replies with the new session's object path, which the property update and the
    // SessionNew signal both need.
    const QString path = bus_->call(add).arguments().value(0).toString();
    auto update = QDBusMessage::createMethodCall(kService, path, kMock, "UpdateProperties");
    update << QString("org.freedesktop.login1.Session")
           << QVariantMap{{"Type", type}, {"Leader", QVariant::fromValue(uint(leader))}};
    bus_->call(update);
    if (announce)
        emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "SessionNew", "so",
                   {id, QVariant::fromValue(QDBusObjectPath(path))});
}

void FakeLogind::prepareForSleep(bool start)
{
    emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
               {QVariant::fromValue(QDBusVariant(start))});
}

QList<QStringList> FakeLogind::inhibitors()
{
    auto msg = QDBusMessage::createMethodCall(kService, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                              "ListInhibitors");
    const QDBusMessage reply = bus_->call(msg);
    QList<QStringList> out;
    // A failed call gives an empty list, the same result as no inhibitors.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return out;
    const QDBusArgument arg = reply.arguments().value(0).value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        arg.beginStructure();
        // All six fields are read in wire order, although only what and mode are kept.
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        out.push_back({what, mode});
    }
    arg.endArray();
    return out;
}

} // namespace testenv
