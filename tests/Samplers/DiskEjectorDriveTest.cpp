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
// Both the Drive property of the blocks and the expected Eject and PowerOff calls use this path.
const QString kDrive = QStringLiteral("/org/freedesktop/UDisks2/drives/Stick");

// Processes this thread's events while it waits, since a plain block would hold back callbacks and
// D-Bus messages meant for it. The condition is tested before the deadline, so one that already
// holds returns true at once; false means the time ran out.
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
// `errors` maps "<Method> <path>" to the D-Bus error name to answer with
// (and `messages` to its text). As the real daemon does, it refuses to eject
// or power off a drive while an encrypted device is unlocked, and locking
// one removes its cleartext device.
class FakeDaemon final : public QDBusVirtualObject {
public:
    // Live state, not a constant fixture: a successful Unmount or Lock changes it, so a test has
    // to rebuild it before the next run.
    ManagedObjects objects;
    std::map<QString, QString> errors;
    std::map<QString, QString> messages;
    QStringList calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        // Answered before the recording below, so the expected call lists hold the actions and
        // don't depend on how often the tree is read.
        if (m.member() == QLatin1String("GetManagedObjects")) {
            c.send(m.createReply(QVariant::fromValue(objects)));
            return true;
        }
        const QString what = m.member() + QLatin1Char(' ') + m.path();
        // Recorded before the outcome is chosen, so a refused call still shows up, as the last
        // entry when the ejector stops there.
        calls << what;
        // A prepared error returns before the state changes below: a refused Unmount keeps its
        // mount point and a refused Lock keeps the cleartext device.
        if (auto it = errors.find(what); it != errors.end()) {
            const auto text = messages.find(what);
            c.send(m.createErrorReply(it->second, text == messages.end() ? QStringLiteral("refused by the test")
                                                                          : text->second));
            return true;
        }
        // An unlocked device is recognised by the presence of the dm_2d0 object, so an Eject sent
        // before a successful Lock fails here.
        if (m.member() == QLatin1String("Eject") || m.member() == QLatin1String("PowerOff"))
            for (auto it = objects.cbegin(); it != objects.cend(); ++it)
                if (it.key().path().endsWith(QLatin1String("/dm_2d0"))) {
                    c.send(m.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.Failed"),
                                              QStringLiteral("Encrypted device /dev/sdb2 is unlocked")));
                    return true;
                }
        if (m.member() == QLatin1String("Lock"))
            objects.remove(QDBusObjectPath(kBlocks + "dm_2d0"));
        // An empty list is how udisks shows an unmounted file system, so a later read of the tree
        // no longer finds this one mounted.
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
        // udisks sends device and mount paths as byte arrays that end in a zero byte, so the
        // fixture adds one here and to the mount point below.
        dev.append('\0');
        // The path "/" stands for "no object" in these properties; here it says the block isn't
        // the cleartext side of an encrypted one.
        ifaces[QStringLiteral("org.freedesktop.UDisks2.Block")] = {
            {"Device", dev},
            {"Drive", QVariant::fromValue(QDBusObjectPath(kDrive))},
            {"CryptoBackingDevice", QVariant::fromValue(QDBusObjectPath("/"))},
            {"DeviceNumber", QVariant::fromValue(quint64(0))}};
        // The file system comes with the partition flag, so a whole disk such as sdb has nothing
        // to unmount itself.
        if (partition) {
            ifaces[QStringLiteral("org.freedesktop.UDisks2.Partition")] = {
                {"Table", QVariant::fromValue(QDBusObjectPath(kBlocks + "sdb"))}};
            QByteArray mp = mountPoint.toUtf8();
            mp.append('\0');
            ifaces[QStringLiteral("org.freedesktop.UDisks2.Filesystem")] = {
                {"MountPoints", QVariant::fromValue(QList<QByteArray>{mp})}};
        }
        // Object paths spell "-" as udisks does.
        objects[QDBusObjectPath(kBlocks + QString(name).replace("-", "_2d"))] = ifaces;
    }
    // sdb2 as an encrypted container, unlocked: its cleartext device dm-0
    // holds a mounted file system.
    void addUnlocked(const QString& mountPoint)
    {
        addBlock("sdb2", true, {});
        InterfaceMap& crypt = objects[QDBusObjectPath(kBlocks + "sdb2")];
        // addBlock gave sdb2 a file system with an empty mount point. An encrypted container has
        // none of its own, so it is taken off again.
        crypt.remove(QStringLiteral("org.freedesktop.UDisks2.Filesystem"));
        crypt[QStringLiteral("org.freedesktop.UDisks2.Encrypted")] = {
            {"CleartextDevice", QVariant::fromValue(QDBusObjectPath(kBlocks + "dm_2d0"))}};
        // Passed as a partition just to get the mounted file system; the Partition interface is
        // removed below, as dm-0 belongs to no partition table.
        addBlock("dm-0", true, mountPoint);
        InterfaceMap& clear = objects[QDBusObjectPath(kBlocks + "dm_2d0")];
        clear.remove(QStringLiteral("org.freedesktop.UDisks2.Partition"));
        // Completes the link in both directions: sdb2 names dm_2d0 as its cleartext device, and
        // dm_2d0 names sdb2 as its backing device.
        clear[QStringLiteral("org.freedesktop.UDisks2.Block")]["CryptoBackingDevice"] =
            QVariant::fromValue(QDBusObjectPath(kBlocks + "sdb2"));
        // With no drive of its own, dm-0 can be tied to the stick only through sdb2.
        clear[QStringLiteral("org.freedesktop.UDisks2.Block")]["Drive"] = QVariant::fromValue(QDBusObjectPath("/"));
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

// The stand-in daemon on a private bus, and an ejector talking to it.
struct StandIn {
    StandIn()
    {
        // Qt can't marshal these nested types until they are registered, so this comes before any
        // message is sent or read.
        qDBusRegisterMetaType<QList<QByteArray>>();
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        QDBusConnection server = bus.connect(QStringLiteral("fake-udisks-server"));
        // The object is registered before the service name is claimed, so nobody can find the name
        // while the object is still absent. A failure at any step leaves ok false, which the tests
        // check first.
        ok = server.isConnected() &&
             server.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &daemon,
                                          QDBusConnection::SubPath) &&
             server.registerService(QStringLiteral("org.freedesktop.UDisks2"));
        ejector = std::make_unique<DiskEjector>(UDisks::Client(bus.connect(QStringLiteral("fake-udisks-client"))));
    }
    // Members are destroyed in reverse order: the ejector goes first, then the daemon, and the bus
    // they talk over last.
    PrivateBus bus;
    FakeDaemon daemon;
    std::unique_ptr<DiskEjector> ejector;
    bool ok = false;
};

struct Outcome {
    // A count rather than a flag, so that a completion delivered twice is noticed.
    int completions = 0;
    bool onMain = false;
    std::optional<EjectFailure> failure;
};

Outcome runEject(DiskEjector& ejector, const EjectPlan& plan)
{
    // Shared with the callback, so a completion that arrives after the wait has timed out still
    // writes to live memory.
    auto out = std::make_shared<Outcome>();
    ejector.eject(plan, QStringLiteral("Stick"), [out](std::optional<EjectFailure> f) {
        ++out->completions;
        out->onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        out->failure = std::move(f);
    });
    // The result needs no check: after a timeout completions is still 0, and the callers expect 1.
    waitUntil([&] { return out->completions > 0; });
    // A second completion would arrive right behind the first.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    // Lets queued work end, then handles the events it may have left for this thread, before the
    // outcome is copied.
    ejector.queue().drain();
    QCoreApplication::processEvents();
    return *out;
}

} // namespace

TEST(DiskEjector, DrivePathUnmountsEveryFileSystemThenEjectsAndPowersOff)
{
    StandIn standIn;
    VELMARIS_REQUIRE(standIn.ok, "could not start a private dbus-daemon");
    FakeDaemon& daemon = standIn.daemon;
    DiskEjector& ejector = *standIn.ejector;

    // Same "<Method> <path>" form that the daemon records, so these strings serve both as expected
    // calls and as keys for errors.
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
    // The expected calls show where a run stops. NotMounted on sdb1 counts as done and all four
    // steps follow; DeviceBusy on sdb2 ends the run after p2, so the drive isn't touched; a
    // refused Eject also prevents PowerOff. With neither ability the file systems are still
    // unmounted before the failure is reported.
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
        // The previous case emptied the mount points, so without a rebuild there would be nothing
        // left to unmount.
        daemon.objects.clear();
        daemon.addBlock("sdb", false, {});
        daemon.addBlock("sdb1", true, "/media/t/STICK");
        daemon.addBlock("sdb2", true, "/media/t/STICK2");
        daemon.setDrive(c.ejectable, c.canPowerOff);
        daemon.errors = c.errors;
        daemon.calls.clear();

        // The plan names just the whole disk, yet sdb1 and sdb2 are expected to be unmounted: the
        // ejector has to find the partitions itself.
        const Outcome o = runEject(ejector, EjectPlan{{"sdb"}, "sdb"});
        EXPECT_EQ(o.completions, 1);
        EXPECT_TRUE(o.onMain);
        EXPECT_EQ(daemon.calls, c.calls);
        if (!*c.message) {
            // GoogleTest evaluates the streamed text only when the check fails, which is when
            // failure holds a value to read.
            EXPECT_FALSE(o.failure.has_value()) << o.failure->message.toStdString();
        } else {
            ASSERT_TRUE(o.failure.has_value());
            EXPECT_EQ(o.failure->message, QString::fromUtf8(c.message));
            EXPECT_EQ(o.failure->busy, c.busy);
        }
    }

    // A disk that left before the eject step.
    daemon.calls.clear();
    // The tree still holds sdb from the last case, so the daemon answers and the missing sdz alone
    // causes the failure. The text is the ejector's own, hence the empty statusText and no
    // recorded call.
    const Outcome gone = runEject(ejector, EjectPlan{{"sdz"}, "sdz"});
    EXPECT_EQ(gone.completions, 1);
    ASSERT_TRUE(gone.failure.has_value());
    EXPECT_EQ(gone.failure->message, "Couldn’t find sdz to eject “Stick”.");
    EXPECT_EQ(gone.failure->statusText, "");
    EXPECT_TRUE(daemon.calls.isEmpty());
}

TEST(DiskEjector, UnlockedEncryptedPartitionsAreUnmountedAndLockedBeforeTheEject)
{
    StandIn standIn;
    VELMARIS_REQUIRE(standIn.ok, "could not start a private dbus-daemon");
    FakeDaemon& daemon = standIn.daemon;
    // Calls carry the object path with its escaped "_2d", while plans use the plain device name
    // dm-0.
    const QString u1 = "Unmount " + kBlocks + "sdb1", uClear = "Unmount " + kBlocks + "dm_2d0";
    const QString lock = "Lock " + kBlocks + "sdb2";
    const QString eject = "Eject " + kDrive, off = "PowerOff " + kDrive;
    const QString err = QStringLiteral("org.freedesktop.UDisks2.Error.");
    struct Case {
        const char* what;
        EjectPlan plan;
        std::map<QString, QString> errors, messages;
        QStringList calls;
        const char* message; // empty: success
    };
    const Case cases[] = {
        // Ejecting the plain partition's volume takes the encrypted one down too.
        {"from the plain partition", {{"sdb"}, "sdb"}, {}, {}, {u1, uClear, lock, eject, off}, ""},
        {"from the encrypted volume", {{"dm-0", "sdb"}, "sdb"}, {}, {}, {uClear, u1, lock, eject, off}, ""},
        {"lock refused as busy", {{"sdb"}, "sdb"}, {{lock, err + "Failed"}},
         {{lock, "Error locking /dev/dm-0: Device or resource busy"}}, {u1, uClear, lock},
         "Couldn’t eject “Stick”: it’s in use. The system says: Error locking /dev/dm-0: Device or resource busy."},
        {"lock not permitted", {{"sdb"}, "sdb"}, {{lock, err + "NotAuthorized"}}, {}, {u1, uClear, lock},
         "Couldn’t eject “Stick”: the system didn’t permit it. The system says: refused by the test."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        daemon.objects.clear();
        daemon.addBlock("sdb", false, {});
        daemon.addBlock("sdb1", true, "/media/t/STICK");
        daemon.addUnlocked("/media/t/SECRET");
        daemon.setDrive(true, true);
        daemon.errors = c.errors;
        daemon.messages = c.messages;
        daemon.calls.clear();

        const Outcome o = runEject(*standIn.ejector, c.plan);
        EXPECT_EQ(o.completions, 1);
        EXPECT_EQ(daemon.calls, c.calls);
        if (!*c.message) {
            EXPECT_FALSE(o.failure.has_value()) << o.failure->message.toStdString();
            continue;
        }
        ASSERT_TRUE(o.failure.has_value());
        EXPECT_EQ(o.failure->message, QString::fromUtf8(c.message));
        // A case that expects a message has exactly one error, so begin() is valid; of these, the
        // one ending in "Failed" is the busy lock.
        const bool busy = c.errors.begin()->second.endsWith("Failed");
        EXPECT_EQ(o.failure->busy, busy);
        // A busy lock names who holds the cleartext device, as an unmount
        // names who holds the volume.
        EXPECT_EQ(o.failure->holders, busy ? QStringList{"/dev/dm-0"} : QStringList{});
        EXPECT_TRUE(o.failure->statusText.startsWith(c.errors.begin()->second)) << o.failure->statusText.toStdString();
    }
}

TEST(DiskEjector, WithoutTheDaemonEveryEjectFailsOnceOnTheMainQueue)
{
    // No connection was opened under this name, so Qt hands back a disconnected one and the
    // ejector has no daemon to ask.
    DiskEjector ejector(UDisks::Client(QDBusConnection(QStringLiteral("velmaris-no-such-bus"))));
    EXPECT_EQ(ejector.plan(QUrl::fromLocalFile("/")), std::nullopt);
    // Repeated on one ejector, so a failed run must not keep the next one from completing.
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
    // Builds the blocks directly, with no bus involved. An absent table is an empty string but an
    // absent backing device is "/", and the walk has to take both as an end.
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
    // A partition is replaced by the disk that holds its table, so sdb1 itself isn't listed.
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "sdb1")), QStringList({"sdb"}));
    // dm-0 leads to its backing device sdb1, and that to its table's disk sdb, which gives dm-0
    // and sdb.
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "dm-0")), QStringList({"dm-0", "sdb"}));
    // dm-1 is its own backing device, so the walk must stop at the repeat and list it once.
    EXPECT_EQ(DiskEjector::wholeDiskChain(o, *o.block(kBlocks + "dm-1")), QStringList({"dm-1"}));
    // The plan keeps the whole chain for unmounting and takes its last entry, sdb, as the disk to
    // eject.
    EXPECT_EQ(DiskEjector::plan(o, *o.block(kBlocks + "dm-0")), (EjectPlan{{"dm-0", "sdb"}, "sdb"}));
}
