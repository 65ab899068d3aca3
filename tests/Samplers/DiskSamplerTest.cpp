#include "CounterTree.h"
#include "DiskSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {
constexpr std::int64_t kSec = 1'000'000'000LL;

// A stat line with the given sector counts in fields 3 and 7.
std::string statLine(std::uint64_t readSectors, std::uint64_t writeSectors)
{
    return "    100 0 " + std::to_string(readSectors) + " 0 50 0 " + std::to_string(writeSectors)
           + " 0 0 0 0 0 0 0 0 0 0\n";
}

struct DiskRig {
    CounterTree tree{"disk"};
    VirtualClock clock;
    int queries = 0;
    VolumeResourceValues volume{QStringLiteral("Work"), 1000, 400, 500};
    DiskSampler sampler{tree.root(), clock, [this] {
                            ++queries;
                            return volume;
                        }};
    void setStat(const std::string& disk, std::uint64_t r, std::uint64_t w)
    {
        tree.write("/sys/block/" + disk + "/stat", statLine(r, w));
    }
};
} // namespace

TEST(DiskSampler, ClassifiesWholeDisksByAttachment)
{
    const FsRoot root(testenv::fixture("disk"));
    const struct {
        const char* disk;
        DiskLocation want;
    } cases[] = {
        {"nvme0n1", DiskLocation::Internal},
        {"nvme2n1", DiskLocation::External}, // PCIe through Thunderbolt: the PCI function is removable
        {"nvme3n1", DiskLocation::External}, // below an external-facing port
        {"sda", DiskLocation::External},     // on a USB bus, removable flag 0
        {"mmcblk1", DiskLocation::External}, // removable flag 1
        {"vdz", DiskLocation::Unknown},      // no device path to judge by
        {"loop0", DiskLocation::Unknown},  {"zram0", DiskLocation::Unknown}, {"dm-0", DiskLocation::Unknown},
        {"md127", DiskLocation::Unknown},  {"nbd0", DiskLocation::Unknown},  {"ram0", DiskLocation::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiskSampler::classify(root, c.disk), c.want) << c.disk;
}

TEST(DiskSampler, RatesSplitInternalAndExternalAndIgnoreVirtualDisks)
{
    DiskRig rig;
    DiskSnapshot first = rig.sampler.sample();
    EXPECT_EQ(first.readBytesPerSec, 0);
    EXPECT_EQ(first.writeBytesPerSec, 0);
    EXPECT_EQ(first.externalReadBytesPerSec, 0);
    EXPECT_EQ(first.externalWriteBytesPerSec, 0);
    EXPECT_EQ(rig.queries, 1);

    rig.clock.advanceMs(2000);
    rig.setStat("nvme0n1", 2000 + 20000, 4000 + 1000); // +10 240 000 and +512 000 bytes
    rig.setStat("sda", 300 + 4000, 600);               // USB disk: +2 048 000 read
    rig.setStat("mmcblk1", 100, 100 + 2000);           // SD card: +1 024 000 written
    rig.setStat("loop0", 9'000'000, 9'000'000);        // loop and zram traffic counts nowhere
    rig.setStat("zram0", 9'000'000, 9'000'000);
    rig.setStat("vdz", 9'000'000, 9'000'000);
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(s.readBytesPerSec, 5'120'000);
    EXPECT_DOUBLE_EQ(s.writeBytesPerSec, 256'000);
    EXPECT_DOUBLE_EQ(s.externalReadBytesPerSec, 1'024'000);
    EXPECT_DOUBLE_EQ(s.externalWriteBytesPerSec, 512'000);
}

TEST(DiskSampler, CounterThatDropsGivesZeroForItselfOnlyAndBecomesTheBaseline)
{
    DiskRig rig;
    rig.sampler.sample();

    // The USB disk is unplugged and the internal write counter of the NVMe
    // disk goes backwards (driver reset) while its reads keep growing.
    rig.tree.remove("/sys/block/sda");
    rig.setStat("nvme0n1", 2000 + 2000, 10);
    rig.clock.advanceMs(1000);
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(s.readBytesPerSec, 1'024'000);
    EXPECT_EQ(s.writeBytesPerSec, 0);
    EXPECT_EQ(s.externalReadBytesPerSec, 0);
    EXPECT_EQ(s.externalWriteBytesPerSec, 0);

    // The lowered counters are the new baseline.
    rig.setStat("nvme0n1", 4000, 10 + 1000);
    rig.setStat("mmcblk1", 100 + 1000, 100);
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(s.writeBytesPerSec, 512'000);
    EXPECT_DOUBLE_EQ(s.externalReadBytesPerSec, 512'000);
}

// One disk's stat file cannot be read for a tick (a permission glitch, a
// driver in the middle of a reset): its last reading stands in, so neither
// that tick nor the next counts its whole total since boot.
TEST(DiskSampler, ADiskMissingAReadingKeepsItsBaseline)
{
    DiskRig rig;
    rig.setStat("nvme0n1", 2'000'000'000, 200'000'000); // about 1 TB read since boot
    rig.sampler.sample();

    rig.tree.write("/sys/block/nvme0n1/stat", "garbage\n");
    rig.clock.advanceMs(1000);
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.readBytesPerSec, 0);
    EXPECT_EQ(s.writeBytesPerSec, 0);

    rig.setStat("nvme0n1", 2'000'000'000 + 2000, 200'000'000);
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(s.readBytesPerSec, 1'024'000); // the 2 s of reads, not 1 TB
    EXPECT_EQ(s.writeBytesPerSec, 0);
}

TEST(DiskSampler, SumsWrapModulo64Bits)
{
    DiskRig rig;
    // Two internal disks whose byte counts together pass 2^64: the sum wraps
    // instead of saturating, reads as a drop once, and measures from there.
    const std::uint64_t big = (std::uint64_t(1) << 55) - 4; // × 512 = 2^64 − 2048
    rig.tree.remove("/sys/block/sda");
    rig.tree.remove("/sys/block/mmcblk1");
    rig.setStat("nvme0n1", big, 0);
    rig.sampler.sample();
    std::filesystem::create_directory_symlink(
        "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", rig.tree.path("/sys/block/nvme1n1"));
    // nvme1n1 points at the same stat file, so both count big + 8 sectors
    // once it is listed: the sum wraps past zero to a small value and reads
    // as a drop.
    rig.setStat("nvme0n1", big + 8, 0);
    rig.clock.advanceMs(DiskSampler::kRelistNs / 1'000'000);
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.readBytesPerSec, 0);
    rig.setStat("nvme0n1", big + 8 + 1, 0);
    rig.clock.advanceMs(1000);
    s = rig.sampler.sample();
    EXPECT_DOUBLE_EQ(s.readBytesPerSec, 1024); // two disks, one sector each
}

TEST(DiskSampler, FailedListingKeepsTheBaselineInsteadOfCountingFromZero)
{
    DiskRig rig;
    rig.setStat("nvme0n1", 50'000'000, 0); // since boot: about 25 GB
    rig.sampler.sample();

    // Listed again (every three seconds), the listing fails.
    rig.tree.rename("/sys/block", "/sys/block.away");
    rig.clock.advanceMs(3000);
    DiskSnapshot gap = rig.sampler.sample();
    EXPECT_EQ(gap.readBytesPerSec, 0);
    EXPECT_EQ(gap.volumeName, "Work"); // capacity is unaffected

    rig.tree.rename("/sys/block.away", "/sys/block");
    rig.setStat("nvme0n1", 50'000'000 + 12000, 0);
    rig.clock.advanceMs(3000);
    DiskSnapshot back = rig.sampler.sample();
    // 6 144 000 bytes over the 6 s since the last good reading, not 25 GB / 3 s.
    EXPECT_DOUBLE_EQ(back.readBytesPerSec, 1'024'000);
}

// Between listings the kept stat files are read: a disk plugged in counts
// from the first listing after it (within three seconds), one whose stat
// cannot be read any more is listed afresh at the next call and drops out.
TEST(DiskSampler, DisksComeAndGoWithinTheRelistingPeriod)
{
    DiskRig rig;
    rig.tree.remove("/sys/block/sda");
    rig.setStat("mmcblk1", 0, 0);
    rig.sampler.sample();
    std::filesystem::create_directory_symlink(
        "../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host0/target0:0:0/0:0:0:0/block/sda",
        rig.tree.path("/sys/block/sdb"));
    rig.setStat("sdb", 1000, 0);
    rig.setStat("mmcblk1", 2000, 0);
    rig.clock.advanceMs(1000);
    EXPECT_DOUBLE_EQ(rig.sampler.sample().externalReadBytesPerSec, 1'024'000) << "sdb not listed yet";
    rig.clock.advanceMs(2000);
    rig.sampler.sample(); // sdb listed
    rig.setStat("sdb", 1000 + 1000, 0);
    rig.clock.advanceMs(1000);
    EXPECT_DOUBLE_EQ(rig.sampler.sample().externalReadBytesPerSec, 512'000);

    // The card is taken out: its stat reads nothing (as sysfs answers for a
    // removed device) and is gone from the listing.
    rig.tree.write("/sys/block/mmcblk1/stat", "");
    rig.tree.remove("/sys/block/mmcblk1");
    rig.clock.advanceMs(1000);
    EXPECT_EQ(rig.sampler.sample().externalReadBytesPerSec, 0) << "its last reading stands in";
    rig.setStat("sdb", 2000 + 1000, 0);
    rig.clock.advanceMs(1000);
    EXPECT_EQ(rig.sampler.sample().externalReadBytesPerSec, 0) << "the sum drops without the card";
    rig.setStat("sdb", 3000 + 1000, 0);
    rig.clock.advanceMs(1000);
    EXPECT_DOUBLE_EQ(rig.sampler.sample().externalReadBytesPerSec, 512'000);
}

TEST(DiskSampler, CapacityIsCachedForTenSecondsInclusive)
{
    DiskRig rig;
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.volumeName, "Work");
    EXPECT_EQ(s.total, 1000);
    EXPECT_EQ(s.available, 400);

    rig.volume.availableForImportantUsage = 10; // the volume fills up meanwhile
    rig.clock.advanceNs(10 * kSec);
    s = rig.sampler.sample();
    EXPECT_EQ(rig.queries, 1);
    EXPECT_EQ(s.available, 400);

    rig.clock.advanceNs(1);
    s = rig.sampler.sample();
    EXPECT_EQ(rig.queries, 2);
    EXPECT_EQ(s.available, 10);
}

TEST(DiskSampler, FailedQueryGivesDefaultsAndIsRetriedAfterThePeriod)
{
    DiskRig rig;
    rig.volume = {};
    DiskSnapshot s = rig.sampler.sample();
    EXPECT_EQ(s.volumeName, "Root");
    EXPECT_EQ(s.total, 0);
    EXPECT_EQ(s.available, 0);

    rig.volume = {QStringLiteral("Work"), 1000, std::nullopt, 500};
    rig.clock.advanceMs(9000);
    EXPECT_EQ(rig.sampler.sample().volumeName, "Root");
    EXPECT_EQ(rig.queries, 1);
    rig.clock.advanceMs(2000);
    s = rig.sampler.sample();
    EXPECT_EQ(rig.queries, 2);
    EXPECT_EQ(s.volumeName, "Work");
    EXPECT_EQ(s.available, 500); // no important-usage figure: the plain one
}

TEST(DiskSampler, RootVolumeQueryReadsTheLabelOfTheTopMount)
{
    CounterTree tree("disk");
    VolumeResourceValues v = DiskSampler::queryRootVolume(tree.root());
    EXPECT_EQ(v.name, QStringLiteral("Work Disk")); // escaped label, later mount over "/"
    ASSERT_TRUE(v.total && v.available);
    EXPECT_GT(*v.total, 0);
    EXPECT_LE(*v.available, *v.total);
    EXPECT_FALSE(v.availableForImportantUsage);

    tree.remove("/run/udev/data/b259:4");
    EXPECT_FALSE(DiskSampler::queryRootVolume(tree.root()).name);
    VirtualClock clock;
    EXPECT_EQ(DiskSampler(tree.root(), clock).sample().volumeName, "Root");
}

TEST(DiskSampler, LiveSmoke)
{
    DiskSampler sampler;
    DiskSnapshot first = sampler.sample();
    EXPECT_FALSE(first.volumeName.isEmpty());
    EXPECT_GT(first.total, 0);
    EXPECT_GE(first.available, 0);
    EXPECT_LE(first.available, first.total);
    DiskSnapshot second = sampler.sample();
    for (double r : {second.readBytesPerSec, second.writeBytesPerSec, second.externalReadBytesPerSec,
                     second.externalWriteBytesPerSec}) {
        EXPECT_TRUE(std::isfinite(r));
        EXPECT_GE(r, 0);
    }
}
