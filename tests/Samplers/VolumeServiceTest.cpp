/*
 * Checks how a mount table and a snapshot of udisks objects are merged into the list of external
 * volumes, and into the separate list the low-space alert watches. Most tests need no real disk:
 * helpers build both inputs in memory, and each mount of a known device repeats the major and
 * minor numbers of its block object. A fake capacity reader replaces the file-system query, so
 * sizes are fixed. One test instead mounts a real FUSE file system that never answers, to measure
 * the deadline of the capacity query, and therefore needs root.
 */
#include "TestEnv.h"
#include "AlertEngine.h"
#include "VolumeService.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Has the same name as the system call, so the FUSE test writes ::mount for the kernel and plain
// mount for this helper.
MountEntry mount(const QString& mp, const QString& type, const QString& source, unsigned maj, unsigned min,
                 bool ro = false)
{
    MountEntry e;
    e.mountPoint = mp;
    e.fsType = type;
    e.source = source;
    e.major = maj;
    e.minor = min;
    // The entry shows the file system from its top, not a bind-mounted subdirectory.
    e.root = QStringLiteral("/");
    e.readOnly = ro;
    return e;
}

// "/" is how udisks writes "no object": by default the block has no drive, and no block here is an
// unlocked encrypted device. The returned reference points into o.blocks so that callers can set
// more fields; the tests finish with each one before they add another block.
UDisks::Block& addBlock(UDisks::Objects& o, const QString& name, quint64 dev, const QString& drive = "/")
{
    UDisks::Block b;
    b.path = "/org/freedesktop/UDisks2/block_devices/" + name;
    b.device = "/dev/" + name;
    b.deviceNumber = dev;
    b.drive = drive;
    b.cryptoBackingDevice = "/";
    // The assignment yields the stored element, not the local b, so the returned reference
    // outlives this function. A second block of the same name would overwrite the first.
    return o.blocks[b.path] = b;
}

UDisks::Block& addPartition(UDisks::Objects& o, const QString& name, const QString& whole, quint64 dev,
                            const QString& drive = "/")
{
    UDisks::Block& b = addBlock(o, name, dev, drive);
    b.isPartition = true;
    // Must equal the path addBlock gave the whole disk: "sdb" becomes ".../block_devices/sdb".
    // This link leads from a mounted partition to its disk.
    b.partitionTable = "/org/freedesktop/UDisks2/block_devices/" + whole;
    b.hasFilesystem = true;
    return b;
}

// One flag drives all four removal properties, so a drive is either fully removable or fully
// fixed. Callers copy the path at once and pass it to the blocks as their drive.
UDisks::Drive& addDrive(UDisks::Objects& o, const QString& id, const QString& model, const QString& bus,
                        bool removable)
{
    UDisks::Drive d;
    d.path = "/org/freedesktop/UDisks2/drives/" + id;
    d.model = model;
    d.connectionBus = bus;
    d.removable = d.mediaRemovable = removable;
    d.ejectable = removable;
    d.canPowerOff = removable;
    return o.drives[d.path] = d;
}

// Total first, then available. The empty value for nfs4 plays a share whose size could not be
// read.
const VolumeService::CapacityReader kCapacity = [](const MountEntry& e) {
    return e.fsType == "nfs4" ? VolumeService::Capacity{} : VolumeService::Capacity{1000, 400};
};

} // namespace

// Five of the eight mounts must survive: "/", the ESP and /mnt/data sit on the internal drive and
// are dropped.
TEST(VolumeService, ListsExternalDrivesImagesAndSharesButNotSystemOrInternalDisks)
{
    UDisks::Objects o;
    // Internal NVMe disk: root, /home, an internal data partition, the ESP.
    const QString nvme = addDrive(o, "Internal", "Samsung SSD", "", false).path;
    addBlock(o, "nvme0n1", makedev(259, 0), nvme);
    addPartition(o, "nvme0n1p1", "nvme0n1", makedev(259, 1), nvme);
    addPartition(o, "nvme0n1p2", "nvme0n1", makedev(259, 2), nvme);
    // Labelled and mounted outside the system paths, yet still expected to be absent from the
    // list.
    addPartition(o, "nvme0n1p3", "nvme0n1", makedev(259, 3), nvme).idLabel = "Data";
    // USB stick with a FAT32 partition.
    const QString usb = addDrive(o, "Stick", "  Cruzer Blade\t", "usb", true).path;
    addBlock(o, "sdb", makedev(8, 16), usb);
    UDisks::Block& stick = addPartition(o, "sdb1", "sdb", makedev(8, 17), usb);
    stick.idType = "vfat";
    stick.idVersion = "FAT32";
    // Differs from the mount point's last part, STICK, so the expected name shows that the label
    // wins.
    stick.idLabel = "Backup 10";
    // A disk image: loop device with a partition.
    UDisks::Block& loop = addBlock(o, "loop1", makedev(7, 1));
    // Only the whole device carries the loop flag and backing file. The mounted loop1p1 has
    // neither and is tied to them through its partition table path.
    loop.isLoop = true;
    loop.loopBackingFile = "/home/ann/backup.img";
    UDisks::Block& img = addPartition(o, "loop1p1", "loop1", makedev(7, 8));
    img.idType = "ext4";
    img.idLabel = "backup 2";
    // An external disk whose driver calls itself a disk image.
    const QString odd = addDrive(o, "Odd", "Disk Image  ", "usb", true).path;
    addBlock(o, "sdc", makedev(8, 32), odd);
    addPartition(o, "sdc1", "sdc", makedev(8, 33), odd).idLabel = "Odd";

    const std::vector<MountEntry> mounts = {
        mount("/", "ext4", "/dev/nvme0n1p2", 259, 2),
        mount("/boot/efi", "vfat", "/dev/nvme0n1p1", 259, 1),
        mount("/mnt/data", "ext4", "/dev/nvme0n1p3", 259, 3),
        mount("/media/ann/STICK", "vfat", "/dev/sdb1", 8, 17, true),
        mount("/media/ann/img", "ext4", "/dev/loop1p1", 7, 8),
        mount("/mnt/nas", "nfs4", "nas:/export", 0, 50),
        mount("/media/ann/odd", "ext4", "/dev/sdc1", 8, 33),
        mount("/media/ann/unknown", "ext4", "/dev/sdz1", 8, 200), // udisks does not know it
    };
    const auto vols = VolumeService::build(mounts, o, kCapacity);
    // Keeps the order of the result, so one comparison covers both selection and sorting. A plain
    // text sort would put "Backup 10" before "backup 2" and "Odd" before "nas". The names nas and
    // unknown come from mount points, as those two have no label.
    QStringList names;
    for (const auto& v : vols)
        names << v.name;
    // Numbers sort as numbers, case does not matter.
    EXPECT_EQ(names, QStringList({"backup 2", "Backup 10", "nas", "Odd", "unknown"}));
    // Stops the test here on a wrong count, because the indexing below would run past the end.
    ASSERT_EQ(vols.size(), 5u);

    const VolumeInfo& image = vols[0];
    EXPECT_EQ(image.id(), "/media/ann/img");
    EXPECT_EQ(image.connection, "Disk Image");
    EXPECT_EQ(image.model, std::nullopt);
    EXPECT_EQ(image.driveFormat, std::nullopt);
    // The plan names the whole device, not the mounted partition loop1p1.
    EXPECT_EQ(image.ejectPlan, (EjectPlan{{"loop1"}, "loop1"}));
    EXPECT_TRUE(image.isEjectable);
    EXPECT_FALSE(image.isRemovable);

    const VolumeInfo& usbVol = vols[1];
    EXPECT_EQ(usbVol.connection, "USB");
    // The model was entered with leading spaces and a trailing tab, which must be trimmed.
    EXPECT_EQ(usbVol.model, "Cruzer Blade");
    EXPECT_EQ(usbVol.fileSystem, "FAT32");
    ASSERT_TRUE(usbVol.driveFormat.has_value());
    EXPECT_EQ(usbVol.driveFormat->name, "FAT32");
    EXPECT_EQ(usbVol.driveFormat->writable, DriveCompatibility::no); // mounted read-only
    EXPECT_TRUE(usbVol.isRemovable);
    EXPECT_EQ(usbVol.total, 1000);
    EXPECT_EQ(usbVol.available, 400);
    EXPECT_EQ(usbVol.ejectPlan, (EjectPlan{{"sdb"}, "sdb"}));

    const VolumeInfo& share = vols[2];
    EXPECT_EQ(share.driveFormat, std::nullopt);
    EXPECT_EQ(share.fileSystem, "NFS");
    // An unreadable size shows as 0 and does not remove the share from the list.
    EXPECT_EQ(share.total, 0);
    EXPECT_EQ(share.ejectPlan, std::nullopt);

    EXPECT_EQ(vols[3].connection, "Disk Image"); // the model decides
    // The model text has already become the connection, so it is not shown a second time, and the
    // USB bus gives way to it.
    EXPECT_EQ(vols[3].model, std::nullopt);
    EXPECT_EQ(vols[3].driveFormat, std::nullopt);

    const VolumeInfo& unknown = vols[4]; // internal flag not reported: listed
    EXPECT_TRUE(unknown.isEjectable);
    EXPECT_EQ(unknown.connection, std::nullopt);
    ASSERT_TRUE(unknown.driveFormat.has_value());
    // With no block object there is no whole disk to name, so the volume counts as ejectable but
    // has no plan.
    EXPECT_EQ(unknown.ejectPlan, std::nullopt);

    // An unchanged system gives an equal list.
    EXPECT_EQ(VolumeService::build(mounts, o, kCapacity), vols);
}

// Passing nullopt for the objects means udisks gave no answer. The three names are equal when case
// is ignored, so only a stable sort keeps a, b, c.
TEST(VolumeService, EqualNamesKeepMountOrderAndNoDaemonStillListsWithFormats)
{
    const std::vector<MountEntry> mounts = {
        mount("/media/a/USB", "ext4", "/dev/sdb1", 8, 17),
        mount("/media/b/USB", "vfat", "/dev/sdc1", 8, 33),
        mount("/media/c/usb", "ntfs3", "/dev/sdd1", 8, 49),
    };
    const auto vols = VolumeService::build(mounts, std::nullopt, kCapacity);
    ASSERT_EQ(vols.size(), 3u);
    EXPECT_EQ(vols[0].id(), "/media/a/USB");
    EXPECT_EQ(vols[1].id(), "/media/b/USB");
    EXPECT_EQ(vols[2].id(), "/media/c/usb");
    ASSERT_TRUE(vols[2].driveFormat);
    EXPECT_EQ(vols[2].driveFormat->name, "NTFS");
    // Just "FAT": the more exact "FAT32" of the first test needs the version udisks reports.
    EXPECT_EQ(vols[1].driveFormat->name, "FAT");
    EXPECT_EQ(vols[0].driveFormat->name, "ext4"); // fallback row keeps the description
    for (const auto& v : vols)
        EXPECT_EQ(v.ejectPlan, std::nullopt);
}

TEST(VolumeService, StatOfAHangingNetworkMountGivesUpAtTheDeadline)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "needs root to mount a FUSE file system that never answers");
    // A FUSE mount whose server never replies: statvfs waits in the kernel
    // like it does on a dead NFS server.
    QTemporaryDir dir;
    // Nothing ever reads requests from this descriptor, which is what makes calls on the mount
    // wait.
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    VELMARIS_REQUIRE(fuse >= 0, "no /dev/fuse");
    // The root mode is octal: 40000 is the file type bits of a directory.
    const std::string opts = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
    const QByteArray target = dir.path().toUtf8();
    if (::mount("velmaris-hang", target.constData(), "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
        ::close(fuse);
        GTEST_SKIP() << "cannot mount FUSE: " << strerror(errno);
    }
    // Only the mount point is real; type and source describe the entry as an sshfs share.
    MountEntry e = mount(dir.path(), "fuse.sshfs", "host:/", 0, 99);
    QElapsedTimer t;
    t.start();
    const auto first = VolumeService::statCapacity(e, 300);
    const auto elapsed = t.elapsed();
    t.restart();
    const auto again = VolumeService::statCapacity(e, 300); // still stuck: no second thread
    // Both times are taken before the connection is closed, since closing it would release the
    // stuck call.
    const auto elapsedAgain = t.elapsed();
    ::close(fuse); // aborts the connection: the stuck call returns
    ::umount2(target.constData(), MNT_DETACH);
    EXPECT_EQ(first.total, 0);
    EXPECT_EQ(first.available, 0);
    // The lower bound shows that the first call really waited for its 300 ms and did not fail at
    // once; 50 ms are left for timer slack.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(again.total, 0);
    // Well under 300 ms, so the second call did not wait out a deadline of its own.
    EXPECT_LT(elapsedAgain, 100);
}

// The low-space alert's list: every local writable volume besides the
// startup one, internal fixed disks included, never a disk image, a share or
// a system mount.
TEST(WatchedVolumes, InternalDataPartitionsAreWatchedImagesSharesAndSystemMountsAreNot)
{
    UDisks::Objects o;
    const QString nvme = addDrive(o, "Internal", "Samsung SSD", "", false).path;
    addBlock(o, "nvme0n1", makedev(259, 0), nvme);
    addPartition(o, "nvme0n1p1", "nvme0n1", makedev(259, 1), nvme);
    addPartition(o, "nvme0n1p2", "nvme0n1", makedev(259, 2), nvme);
    UDisks::Block& home = addPartition(o, "nvme0n1p3", "nvme0n1", makedev(259, 3), nvme);
    // With a UUID the id is the UUID; having no label, the volume takes the name "home" from its
    // mount point.
    home.idUUID = "5b1e-home";
    addPartition(o, "nvme0n1p4", "nvme0n1", makedev(259, 4), nvme).idLabel = "Archive";
    const QString usb = addDrive(o, "Stick", "Cruzer", "usb", true).path;
    addBlock(o, "sdb", makedev(8, 16), usb);
    // No UUID here, so the id falls back to the mount point while the name is the label.
    addPartition(o, "sdb1", "sdb", makedev(8, 17), usb).idLabel = "STICK";
    UDisks::Block& loop = addBlock(o, "loop1", makedev(7, 1));
    loop.isLoop = true;
    loop.loopBackingFile = "/home/ann/backup.img";
    addPartition(o, "loop1p1", "loop1", makedev(7, 8));

    const std::vector<MountEntry> mounts = {
        mount("/", "ext4", "/dev/nvme0n1p2", 259, 2),
        mount("/boot/efi", "vfat", "/dev/nvme0n1p1", 259, 1),
        mount("/home", "ext4", "/dev/nvme0n1p3", 259, 3),
        mount("/mnt/archive", "ext4", "/dev/nvme0n1p4", 259, 4, true), // read-only
        mount("/media/ann/STICK", "vfat", "/dev/sdb1", 8, 17),
        mount("/media/ann/img", "ext4", "/dev/loop1p1", 7, 8),
        mount("/mnt/nas", "nfs4", "nas:/export", 0, 50),
    };
    QStringList got;
    for (const AlertProbes::WatchedVolume& v : AlertProbes::watchedVolumesFrom(mounts, o, kCapacity))
        got << v.id + " " + v.name;
    // Two of seven mounts remain. The archive drops out for being read-only, although /home on the
    // same internal drive stays.
    EXPECT_EQ(got, QStringList({"5b1e-home home", "/media/ann/STICK STICK"}));
    // Unlike VolumeService::build, which still lists volumes without udisks, this list is then
    // empty.
    EXPECT_TRUE(AlertProbes::watchedVolumesFrom(mounts, std::nullopt, kCapacity).empty()) << "no disk service";
}
