/*
 * Runs DriveRemovalWatch against an imitation of the UDisks2 object manager on a private D-Bus and
 * checks the disk descriptions it reports. A test fills the fake's object map, starts the watch,
 * which reads that map once over the bus, and then sends the added, changed and removed signals by
 * hand. Descriptions come back through a callback that appends them to `gone`. The signals leave
 * the fake's map as it is, so the details reported for a vanished disk have to come from what the
 * watch remembered. Fill the map before starting the watch, because the fake answers from another
 * thread.
 */
#include "DriveRemovalWatch.h"
#include "PrivateBus.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <gtest/gtest.h>

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;
// The macro takes a single argument, so the map types go in under aliases: the comma inside the
// template brackets would split it in two.
Q_DECLARE_METATYPE(Interfaces)
Q_DECLARE_METATYPE(ManagedObjects)

using testenv::PrivateBus;

namespace {

const QString kBlock = "org.freedesktop.UDisks2.Block";
const QString kFs = "org.freedesktop.UDisks2.Filesystem";
const QString kPart = "org.freedesktop.UDisks2.Partition";
const QString kLoop = "org.freedesktop.UDisks2.Loop";
const QString kDrive = "org.freedesktop.UDisks2.Drive";
const QString kRoot = "/org/freedesktop/UDisks2";

// UDisks2 sends device and mount paths as byte arrays that end in a zero byte, so "/data" becomes
// six bytes.
QByteArray z(const QString& s) { return s.toUtf8() + '\0'; }
QVariant mounts(const QStringList& paths)
{
    QByteArrayList l;
    for (const QString& p : paths)
        l << z(p);
    return QVariant::fromValue(l);
}
Interfaces block(const QString& dev, const QString& drive, const QString& label, const QStringList& mountPoints)
{
    Interfaces i;
    // Drive has to travel as an object path, not as a string. UDisks2 writes "/" there when a
    // block belongs to no drive, as the loop device in the second test does.
    i[kBlock] = {{"Device", z(dev)}, {"Drive", QVariant::fromValue(QDBusObjectPath(drive))}, {"IdLabel", label}};
    // With an empty list the Filesystem interface is still present, which is how a volume that
    // exists but isn't mounted looks.
    i[kFs] = {{"MountPoints", mounts(mountPoints)}};
    return i;
}
Interfaces drive(const QString& model, const QString& bus, bool removable)
{
    return {{kDrive, {{"Model", model}, {"ConnectionBus", bus}, {"Removable", removable}}}};
}

// The daemon's object manager, served by the test on a private bus.
class FakeUDisks final : public QDBusVirtualObject {
public:
    ManagedObjects objects;
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        // False tells QtDBus that the call was not handled, and the caller gets a D-Bus error.
        if (m.interface() != "org.freedesktop.DBus.ObjectManager" || m.member() != "GetManagedObjects")
            return false;
        c.send(m.createReply(QVariant::fromValue(objects)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

struct WatchHarness {
    PrivateBus bus;
    // The watch lists the objects with a blocking call: the fake answers
    // from a thread of its own.
    QThread serviceThread;
    FakeUDisks fake;
    QDBusConnection service = bus.connect("fake-udisks");
    std::vector<DiskDescription> gone;
    std::unique_ptr<DriveRemovalWatch> watch;

    ~WatchHarness()
    {
        // The watch ends while its service is still there. The object is unregistered before the
        // thread stops, and wait() must return before the members go, because destroying a QThread
        // that is still running aborts the program.
        watch.reset();
        service.unregisterObject(kRoot);
        serviceThread.quit();
        serviceThread.wait();
    }
    bool serve()
    {
        // The move and the thread's start come before registration: QtDBus delivers a call in the
        // thread its object lives in, so the fake must already be at home there when the first
        // call arrives.
        fake.moveToThread(&serviceThread);
        serviceThread.start();
        return service.isConnected() && service.registerService("org.freedesktop.UDisks2") &&
               service.registerVirtualObject(kRoot, &fake);
    }
    void start()
    {
        watch = DriveRemovalWatch::start(bus.connect("watch"), [this](const DiskDescription& d) { gone.push_back(d); });
    }
    void signal(const QString& path, const QString& iface, const QString& name, const QVariantList& args)
    {
        QDBusMessage m = QDBusMessage::createSignal(path, iface, name);
        m.setArguments(args);
        service.send(m);
    }
    void removed(const QString& path, const QStringList& ifaces)
    {
        signal(kRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved",
               {QVariant::fromValue(QDBusObjectPath(path)), ifaces});
    }
    // Keeps the event loop running while it waits; false means that fewer than n descriptions came
    // within 5 s.
    bool waitFor(std::size_t n) { return QTest::qWaitFor([&] { return gone.size() >= n; }, 5000); }
};

} // namespace

class DriveRemovalWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // QtDBus can only marshal types registered with it; without this neither the fake's reply
        // nor the InterfacesAdded arguments could be sent.
        qDBusRegisterMetaType<QByteArrayList>();
        qDBusRegisterMetaType<Interfaces>();
        qDBusRegisterMetaType<ManagedObjects>();
        h = std::make_unique<WatchHarness>();
        VELMARIS_REQUIRE(h->bus.ok(), "dbus-daemon could not start a private bus");
        ASSERT_TRUE(h->serve());
    }
    std::unique_ptr<WatchHarness> h;
};

TEST_F(DriveRemovalWatchTest, DescribesPulledDrivesFromTheCache)
{
    const QString usb = kRoot + "/drives/Ultra";
    h->fake.objects[QDBusObjectPath(usb)] = drive("Ultra Fit ", "usb", true);
    Interfaces photos = block("/dev/sdb1", usb, "Photos", {"/media/u/Photos"});
    photos[kPart] = {{"Table", QVariant::fromValue(QDBusObjectPath(kRoot + "/block_devices/sdb"))}};
    h->fake.objects[QDBusObjectPath(kRoot + "/block_devices/sdb1")] = photos;
    h->fake.objects[QDBusObjectPath(kRoot + "/block_devices/sdb2")] = block("/dev/sdb2", usb, "Spare", {});
    h->start();
    ASSERT_TRUE(h->watch);

    // The drive object may go before its blocks.
    h->removed(usb, {kDrive});
    h->removed(kRoot + "/block_devices/sdb1", {kBlock, kFs, kPart});
    h->removed(kRoot + "/block_devices/sdb2", {kBlock, kFs});
    ASSERT_TRUE(h->waitFor(2));
    // Signals from one connection arrive in the order they were sent, so the first entry is sdb1
    // and the second sdb2.
    const DiskDescription& a = h->gone[0];
    EXPECT_EQ(a.volumePath, "/media/u/Photos");
    EXPECT_EQ(a.volumeName, "Photos");
    // The trailing space in the model is passed on untouched.
    EXPECT_EQ(a.deviceModel, "Ultra Fit ");
    EXPECT_EQ(a.bsdName, "sdb1");
    EXPECT_FALSE(a.internal);
    EXPECT_FALSE(a.network);
    EXPECT_FALSE(h->gone[1].volumePath); // not mounted when it went

    // An object the watch never saw is ignored.
    h->removed(kRoot + "/block_devices/none", {kBlock});
    // Nothing announces that a signal was ignored, so the test allows 100 ms and then checks that
    // the count still stands at two.
    QTest::qWait(100);
    EXPECT_EQ(h->gone.size(), 2u);
}

TEST_F(DriveRemovalWatchTest, FollowsAddedObjectsMountsAndDetachedImages)
{
    h->fake.objects[QDBusObjectPath(kRoot + "/block_devices/loop0")] = [] {
        Interfaces i = block("/dev/loop0", "/", "", {"/media/u/Image"});
        i[kLoop] = {{"BackingFile", z("/tmp/image.img")}};
        return i;
    }();
    h->start();
    ASSERT_TRUE(h->watch);

    // An internal disk appears, is mounted later, then vanishes.
    const QString ssd = kRoot + "/drives/SSD";
    h->signal(kRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
              {QVariant::fromValue(QDBusObjectPath(ssd)), QVariant::fromValue(drive("Samsung SSD", "", false))});
    const QString data = kRoot + "/block_devices/sda1";
    h->signal(kRoot, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
              {QVariant::fromValue(QDBusObjectPath(data)), QVariant::fromValue(block("/dev/sda1", ssd, "", {}))});
    // This signal comes from the block's own path, not from the root. The block was added with no
    // mount points, so "/data" below can only have been learned here.
    h->signal(data, "org.freedesktop.DBus.Properties", "PropertiesChanged",
              {kFs, QVariantMap{{"MountPoints", mounts({"/data"})}}, QStringList{}});
    h->removed(data, {kBlock, kFs});
    ASSERT_TRUE(h->waitFor(1));
    EXPECT_EQ(h->gone[0].volumePath, "/data");
    EXPECT_TRUE(h->gone[0].internal);
    EXPECT_EQ(h->gone[0].deviceModel, "Samsung SSD");
    // The block's label was an empty string, which must come out as no name at all.
    EXPECT_FALSE(h->gone[0].volumeName);

    // A loop device stays; its image going is the disappearance.
    h->signal(kRoot + "/block_devices/loop0", "org.freedesktop.DBus.Properties", "PropertiesChanged",
              {kLoop, QVariantMap{{"BackingFile", QByteArray(1, '\0')}}, QStringList{}});
    // The lone zero byte sent above is an empty path, so the image is detached. No
    // InterfacesRemoved follows, and the changed property alone must produce the second
    // description.
    ASSERT_TRUE(h->waitFor(2));
    EXPECT_EQ(h->gone[1].deviceModel, "Disk Image");
    EXPECT_EQ(h->gone[1].volumePath, "/media/u/Image");
    EXPECT_FALSE(h->gone[1].internal);
}

TEST(DriveRemovalWatchNoService, StartFailsWithoutTheDaemon)
{
    PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok(), "dbus-daemon could not start a private bus");
    // The bus works but nothing has registered the UDisks2 name on it, so start() must return
    // null.
    EXPECT_FALSE(DriveRemovalWatch::start(bus.connect("watch"), [](const DiskDescription&) {}));
}
