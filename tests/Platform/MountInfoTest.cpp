#include "MountInfo.h"
#include "TestEnv.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/mount.h>

TEST(MountInfo, DecodesOctalEscapesAndLeavesOtherBackslashesAlone)
{
    EXPECT_EQ(MountInfo::unescape("/media/My\\040Disk"), "/media/My Disk");
    EXPECT_EQ(MountInfo::unescape("a\\011b\\012c\\134d"), "a\tb\nc\\d");
    EXPECT_EQ(MountInfo::unescape("end\\04"), "end\\04"); // cut short
    EXPECT_EQ(MountInfo::unescape("x\\9zz"), "x\\9zz");
    EXPECT_EQ(MountInfo::unescape("caf\\303\\251"), QString::fromUtf8("café"));
}

TEST(MountInfo, ParsesFieldsAndKeepsOneStorageMountPerDevice)
{
    const FsRoot root(testenv::fixture("mountinfo"));
    const auto all = MountInfo::read(root);
    ASSERT_EQ(all.size(), 20u); // the garbage line is skipped

    const MountEntry& stick = all[11];
    EXPECT_EQ(stick.mountPoint, "/media/ann/STICK");
    EXPECT_EQ(stick.fsType, "vfat");
    EXPECT_EQ(stick.source, "/dev/sdb1");
    EXPECT_EQ(stick.major, 8u);
    EXPECT_EQ(stick.minor, 17u);
    EXPECT_TRUE(stick.readOnly); // per-mount "ro" past the optional fields
    EXPECT_TRUE(all[14].readOnly); // superblock "ro"
    EXPECT_FALSE(all[8].readOnly);

    QStringList kept;
    for (const MountEntry& e : MountInfo::storageMounts(all))
        kept << e.mountPoint;
    // Pseudo file systems (proc, sysfs, tmpfs, squashfs, gvfs, overlay), the
    // bind mount of a sub-folder and the second mount of loop1p1 are gone;
    // the NFS share stays. A btrfs drive seen only through subvolumes keeps
    // its first; a folder bind listed before the real mount gives way to it.
    EXPECT_EQ(kept, QStringList({"/", "/boot/efi", "/home", "/media/ann/My Disk\\x", "/media/ann/STICK", "/mnt/nas",
                                 "/media/ann/Back\tup", "/media/ann/Pool", "/media/ann/Whole"}));
}

TEST(MountWatcher, SignalsWhenTheMountTableChanges)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "needs root to mount a tmpfs");
    QTemporaryDir dir;
    MountWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy spy(&watcher, &MountWatcher::changed);
    const QByteArray target = dir.path().toUtf8();
    ASSERT_EQ(::mount("velmaris-test", target.constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    const bool seen = spy.wait(3000);
    ::umount2(target.constData(), MNT_DETACH);
    EXPECT_TRUE(seen);
}
