// The drive path of the ejector (unmount every file system of the disk, then
// Drive.Eject and Drive.PowerOff) against a small stand-in for the udisks
// daemon on a private bus.
#include "DiskEjector.h"
#include "PrivateBus.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <map>

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
Q_DECLARE_METATYPE(InterfaceMap)
Q_DECLARE_METATYPE(ManagedObjects)

namespace {

const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");
const QString kDrive = QStringLiteral("/org/freedesktop/UDisks2/drives/Stick");

bool waitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QDeadlineTimer t(ms);
    while (!cond()) {
        if (t.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Answers GetManagedObjects from `objects` and records every method call;
// `errors` maps "<Method> <path>" to the D-Bus error name to answer with.
class FakeDaemon final : public QDBusVirtualObject {
public:
    ManagedObjects objects;
    std::map<QString, QString> errors;
    QStringList calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        if (m.member() == QLatin1String("GetManagedObjects")) {
            c.send(m.createReply(QVariant::fromValue(objects)));
            return true;
        }
        const QString what = m.member() + QLatin1Char(' ') + m.path();
        calls << what;
        if (auto it = errors.find(what); it != errors.end()) {
            c.send(m.createErrorReply(it->second, QStringLiteral("refused by the test")));
            return true;
        }
        if (m.member() == QLatin1String("Unmount"))
            objects[QDBusObjectPath(m.path())][QStringLiteral("org.freedesktop.UDisks2.Filesystem")]
                   [QStringLiteral("MountPoints")] = QVariant::fromValue(QList<QByteArray>());
        c.send(m.createReply());
        return true;
    }

    void addBlock(const QString& name, bool partition, const QString& mountPoint)
    {
        InterfaceMap ifaces;
        QByteArray dev = "/dev/" + name.toUtf8();
        dev.append('\0');
        ifaces[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
            {"Device", dev},
            {"Drive", QVariant::fromValue(QDBusObjectPath(kDrive))},
            {"CryptoBackingDevice", QVariant::fromValue(QDBusObjectPath("/"))},
            {"DeviceNumber", QVariant::fromValue(quint64(0))}};
        if (partition) {
            ifaces[QStringLiteral("org.freedesktop.UDisks2.Partition")] = {
                {"Table", QVariant::fromValue(QDBusObjectPath(kBlocks + "sdb"))}};
            QByteArray mp = mountPoint.toUtf8();
            mp.append('\0');
            ifaces[QStringLiteral("org.freedesktop.UDisks2.Filesystem")] = {
                {"MountPoints", QVariant::fromValue(QList<QByteArray>{mp})}};
        }
        objects[QDBusObjectPath(kBlocks + name)] = ifaces;
    }
    void setDrive(bool ejectable, bool canPowerOff)
    {
        objects[QDBusObjectPath(kDrive)] = {
            {QStringLiteral("org.freedesktop.UDisks2.Drive"),
             {{"Model", QStringLiteral("Cruzer")}, {"ConnectionBus", QStringLiteral("usb")}, {"Removable", true},
              {"Ejectable", ejectable}, {"CanPowerOff", canPowerOff}}}};
    }
};

using testenv::PrivateBus;

struct Outcome {
    int completions = 0;
    bool onMain = false;
    std::optional<EjectFailure> failure;
};

Outcome runEject(DiskEjector& ejector, const EjectPlan& plan)
{
    auto out = std::make_shared<Outcome>();
    ejector.eject(plan, QStringLiteral("Stick"), [out](std::optional<EjectFailure> f) {
        ++out->completions;
        out->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        out->failure = std::move(f);
    });
    waitUntil([&] { return out->completions > 0; });
    // A second completion would arrive right behind the first.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    ejector.queue().drain();
    QCoreApplication::processEvents();
    return *out;
}

} // namespace

TEST(DiskEjector, DrivePathUnmountsEveryFileSystemThenEjectsAndPowersOff)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
    qDBusRegisterMetaType<InterfaceMap>();
    qDBusRegisterMetaType<ManagedObjects>();
    PrivateBus bus;
    QDBusConnection server = bus.connect(QStringLiteral("fake-udisks-server"));
    VELMARIS_REQUIRE(server.isConnected(), "could not start a private dbus-daemon");
    FakeDaemon daemon;
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &daemon,
                                             QDBusConnection::SubPath));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.UDisks2")));
    DiskEjector ejector(UDisks::Client(bus.connect(QStringLiteral("fake-udisks-client"))));

    const QString p1 = "Unmount " + kBlocks + "sdb1", p2 = "Unmount " + kBlocks + "sdb2";
    const QString eject = "Eject " + kDrive, off = "PowerOff " + kDrive;
    struct Case {
        const char* what;
        bool ejectable, canPowerOff;
        std::map<QString, QString> errors;
        QStringList calls;
        const char* message; // empty: success
        bool busy;
    };
    const QString err = QStringLiteral("org.freedesktop.UDisks2.Error.");
    const Case cases[] = {
        {"eject then power off", true, true, {}, {p1, p2, eject, off}, "", false},
        {"already unmounted disk goes on", true, true, {{p1, err + "NotMounted"}}, {p1, p2, eject, off}, "", false},
        {"power off only", false, true, {}, {p1, p2, off}, "", false},
        {"eject only", true, false, {}, {p1, p2, eject}, "", false},
        {"busy unmount stops", true, true, {{p2, err + "DeviceBusy"}}, {p1, p2},
         "Couldn’t unmount “Stick”: it’s in use. The system says: refused by the test.", true},
        {"eject refused, no power off", true, true, {{eject, err + "NotAuthorized"}}, {p1, p2, eject},
         "Couldn’t eject “Stick”: the system didn’t permit it. The system says: refused by the test.", false},
        {"neither eject nor power off", false, false, {}, {p1, p2},
         "Couldn’t eject “Stick”: this device doesn’t support it.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        daemon.objects.clear();
        daemon.addBlock("sdb", false, {});
        daemon.addBlock("sdb1", true, "/media/t/STICK");
        daemon.addBlock("sdb2", true, "/media/t/STICK2");
        daemon.setDrive(c.ejectable, c.canPowerOff);
        daemon.errors = c.errors;
        daemon.calls.clear();

        const Outcome o = runEject(ejector, EjectPlan{{"sdb"}, "sdb"});
        EXPECT_EQ(o.completions, 1);
        EXPECT_TRUE(o.onMain);
        EXPECT_EQ(daemon.calls, c.calls);
        if (!*c.message) {
            EXPECT_FALSE(o.failure.has_value()) << o.failure->message.toStdString();
        } else {
            ASSERT_TRUE(o.failure.has_value());
            EXPECT_EQ(o.failure->message, QString::fromUtf8(c.message));
            EXPECT_EQ(o.failure->busy, c.busy);
        }
    }

    // A disk that left before the eject step.
    daemon.calls.clear();
    const Outcome gone = runEject(ejector, EjectPlan{{"sdz"}, "sdz"});
    EXPECT_EQ(gone.completions, 1);
    ASSERT_TRUE(gone.failure.has_value());
    EXPECT_EQ(gone.failure->message, "Couldn’t find sdz to eject “Stick”.");
    EXPECT_EQ(gone.failure->statusText, "");
    EXPECT_TRUE(daemon.calls.isEmpty());
}

TEST(DiskEjector, WithoutTheDaemonEveryEjectFailsOnceOnTheMainQueue)
{
    DiskEjector ejector(UDisks::Client(QDBusConnection(QStringLiteral("velmaris-no-such-bus"))));
    EXPECT_EQ(ejector.plan(QUrl::fromLocalFile("/")), std::nullopt);
    for (int i = 0; i < 3; ++i) {
        const Outcome o = runEject(ejector, EjectPlan{{"sdb"}, "sdb"});
        EXPECT_EQ(o.completions, 1);
        EXPECT_TRUE(o.onMain);
        ASSERT_TRUE(o.failure.has_value());
        EXPECT_EQ(o.failure->message, "udisks is not available.");
        EXPECT_FALSE(o.failure->busy);
        EXPECT_EQ(o.failure->statusText, "");
    }
}

TEST(DiskEjector, WholeDiskChainWalksPartitionsAndEncryptedLayersToThePhysicalDisk)
{
    UDisks::Objects o;
    auto add = [&](const QString& name, const QString& table, const QString& backing) -> UDisks::Block& {
        UDisks::Block b;
        b.path = kBlocks + name;
        b.device = "/dev/" + name;
        b.isPartition = !table.isEmpty();
        b.partitionTable = table.isEmpty() ? QString() : kBlocks + table;
        b.cryptoBackingDevice = backing.isEmpty() ? QStringLiteral("/") : kBlocks + backing;
        return o.blocks[b.path] = b;
    };
    add("sdb", "", "");
    add("sdb1", "sdb", "");
    add("dm-0", "", "sdb1"); // an unlocked encrypted partition
    add("dm-1", "", "dm-1"); // a loop in the data must not hang
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "sdb1")), QStringList({"sdb"}));
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "dm-0")), QStringList({"dm-0", "sdb"}));
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "dm-1")), QStringList({"dm-1"}));
    EXPECT_EQ(DiskEjector::plan(o, *o.block(kBlocks + "dm-0")), (EjectPlan{{"dm-0", "sdb"}, "sdb"}));
}
