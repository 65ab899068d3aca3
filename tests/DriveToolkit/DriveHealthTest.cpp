/*
 * Checks how drive health is read, judged and put into words, from raw bytes up to the finished
 * list of drives. The first tests pass made-up readings straight to the NVMe parser and to the
 * functions that turn NVMe, smartctl and udisks data into a verdict with notes. The scan tests
 * build a small sysfs and mount table in a temporary folder and give DriveHealthService an
 * Environment in which the root folder, the smartctl paths, the udisks bus and the NVMe reader are
 * all replaced. By opening or closing one of these sources, a test decides where a drive's data
 * can come from.
 */
#include "DriveHealth.h"
#include "NvmeSmart.h"
#include "PrivateBus.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Source = DriveHealth::Source;
using Verdict = DriveHealth::Verdict;

// Writes the lowest n bytes of v, least significant first, which is the byte order of NVMe data:
// 9000 is 0x2328, so putLE(p, 9000, 8) stores 0x28, 0x23 and six zeros.
void putLE(unsigned char* p, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

TEST(NvmeSmartLog, ParserCopiesTheTwelveFieldsAndIgnoresHighHalves)
{
    unsigned char page[512];
    std::memset(page, 0xEE, sizeof page); // every field the parser must not read is noise
    page[0] = 0x15;
    putLE(page + 1, 0, 2); // a drive that reports no temperature
    page[3] = 97;
    page[4] = 10;
    page[5] = 130; // above 100 is copied as it is
    putLE(page + 32, 123456789, 8);
    // NVMe counters are 16 bytes wide and the record keeps the lower 8. The lower half is all ones
    // here and the next line makes the upper half 7, which must not show in the result.
    putLE(page + 48, UINT64_MAX, 8);
    putLE(page + 56, 0x7, 8); // high half of data units written
    putLE(page + 112, 42, 8);
    putLE(page + 128, 9000, 8);
    putLE(page + 144, 3, 8);
    putLE(page + 160, 0, 8);
    putLE(page + 176, 77, 8);
    velm_nvme_smart_data r;
    velm_nvme_smart_parse(page, &r);
    EXPECT_EQ(r.critical_warning, 0x15);
    EXPECT_EQ(r.temperature, 0);
    EXPECT_EQ(r.available_spare, 97);
    EXPECT_EQ(r.spare_threshold, 10);
    EXPECT_EQ(r.percentage_used, 130);
    EXPECT_EQ(r.data_units_read, 123456789u);
    EXPECT_EQ(r.data_units_written, UINT64_MAX);
    EXPECT_EQ(r.power_cycles, 42u);
    EXPECT_EQ(r.power_on_hours, 9000u);
    EXPECT_EQ(r.unsafe_shutdowns, 3u);
    EXPECT_EQ(r.media_errors, 0u);
    EXPECT_EQ(r.error_log_entries, 77u);

    DriveHealth d;
    DriveHealthService::applyNvme(NvmeReadings::fromLog(r), d, Source::nvme);
    // Zero kelvin stands for no reading, so the field has to stay empty and not become -273.15
    // degrees.
    EXPECT_FALSE(d.temperatureC);
    EXPECT_EQ(*d.errorLogEntries, 77);
    // An NVMe data unit is 1000 blocks of 512 bytes, hence 512000. The product is far beyond 64
    // bits, so it is calculated as a double.
    EXPECT_DOUBLE_EQ(*d.bytesWritten, double(UINT64_MAX) * 512000.0);
}

TEST(NvmeSmartLog, ReadRefusesBadArgumentsAndNodesThatAreNotNvme)
{
    velm_nvme_smart_data r;
    EXPECT_EQ(velm_nvme_smart_read("/dev/null", nullptr), -EINVAL);
    // The fill proves that the zero checked below was written by the failing call and wasn't there
    // by chance.
    std::memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(velm_nvme_smart_read("/dev/velmaris-no-such-node", &r), -ENOENT);
    EXPECT_EQ(r.power_on_hours, 0u) << "the record is zeroed on failure";

    // Nodes that take no NVMe command: a character device and a plain file.
    QTemporaryDir dir;
    const QString plain = dir.filePath("disk.img");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\0'));
    f.close();
    for (const QString& node : {QStringLiteral("/dev/null"), plain}) {
        std::memset(&r, 0xAB, sizeof r);
        // ENOTTY is what the kernel answers when a file doesn't know an ioctl, so the node was
        // opened and only the command was refused.
        EXPECT_EQ(velm_nvme_smart_read(QFile::encodeName(node).constData(), &r), -ENOTTY) << node.toStdString();
        EXPECT_EQ(r.power_on_hours, 0u) << node.toStdString();
    }
}

// A node the user may not open, as a disk is to a user without rights:
// for root, a node of root's with mode 0600 opened as nobody.
TEST(NvmeSmartLog, WithoutAdministratorRightsTheNodeIsRefused)
{
    QTemporaryDir dir;
    // QTemporaryDir creates the folder for its owner alone. Without this step the other user would
    // already be stopped at the folder, and the node's own mode would not be tested.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString node = dir.filePath("nvme0n1");
    QFile f(node);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Mode 0 shuts out even the owner, who is the test's own user when it doesn't run as root.
    ASSERT_EQ(::chmod(QFile::encodeName(node).constData(), testenv::isRoot() ? 0600 : 0), 0);
    // Giving up root can't be undone, so it happens in a child process and the tests that follow
    // keep their rights.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order is fixed: once the user id has changed, the process may no longer change its
        // groups. Exit status 100 marks a failed switch and can't be mistaken for EACCES, which is
        // 13.
        if (testenv::isRoot() &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(100);
        // The reader returns a negative errno; negated, it is small enough for the 8 bits of an
        // exit status. _exit keeps the child from running the exit handlers and flushing the
        // buffers it inherited from the test.
        velm_nvme_smart_data r;
        ::_exit(-velm_nvme_smart_read(QFile::encodeName(node).constData(), &r));
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), EACCES);
}

struct NvmeCase {
    std::uint8_t warning;
    std::uint16_t kelvin;
    std::uint8_t used;
    std::uint64_t media;
    Verdict verdict;
    QStringList notes;
};

TEST(DriveHealthReaders, NvmeVerdictsAndNotes)
{
    // The warning byte is a set of bits. 0x03 is spare capacity (0x01) plus temperature (0x02),
    // yet only the first is noted, because a failing verdict leaves the lesser notes out. 0x1C is
    // 0x04, 0x08 and 0x10, giving three notes in that order. 0x20 must change nothing. Wear of 85%
    // is worn and 120% counts as used up, while 12% is still good.
    const NvmeCase cases[] = {
        {0x03, 310, 5, 0, Verdict::failing, {"spare capacity is below the drive's threshold"}},
        {0x1C, 310, 5, 0, Verdict::failing,
         {"the drive reports degraded reliability", "the drive has switched itself to read-only",
          "the drive's volatile-memory backup failed"}},
        {0x00, 310, 85, 0, Verdict::worn, {"85% of rated write endurance used"}},
        {0x00, 310, 120, 0, Verdict::worn, {"rated write endurance is used up (120%)"}},
        {0x02, 310, 12, 4, Verdict::worn, {"the drive reports a temperature warning", "4 media error(s) recorded"}},
        {0x00, 310, 12, 0, Verdict::good, {"No warnings from the drive; 12% of rated write endurance used."}},
        {0x20, 310, 0, 0, Verdict::good, {"No warnings from the drive; 0% of rated write endurance used."}},
    };
    for (const NvmeCase& c : cases) {
        NvmeReadings r;
        r.criticalWarning = c.warning;
        r.temperatureK = c.kelvin;
        r.percentageUsed = c.used;
        r.mediaErrors = c.media;
        r.powerOnHours = UINT64_MAX;
        DriveHealth d;
        DriveHealthService::applyNvme(r, d, Source::nvme);
        EXPECT_EQ(d.verdict, c.verdict) << c.notes.join(";").toStdString();
        EXPECT_EQ(d.notes, c.notes);
        // A worn drive still counts as passed; only a failing verdict clears the flag.
        EXPECT_EQ(*d.smartPassed, c.verdict != Verdict::failing);
        // 310 K less 273.15 is 36.85 degrees; the tolerance allows for rounding in the
        // subtraction.
        EXPECT_NEAR(*d.temperatureC, 36.85, 1e-9);
        EXPECT_EQ(*d.powerOnHours, INT64_MAX) << "counters beyond int64 are limited";
    }
}

// `accepted` is the expected return value. Input that is refused must leave the record with an
// unknown verdict, no notes and no source.
struct SmartctlCase {
    const char* json;
    bool accepted;
    Verdict verdict;
    QStringList notes;
};

TEST(DriveHealthReaders, SmartctlJson)
{
    // The first four are refused because none has a true or false in smart_status.passed; the
    // string "yes" doesn't count. A failed self-assessment hides the 95% wear. A critical_warning
    // of 24 is 8 plus 16, read-only and memory backup, and outweighs passed being true; the two
    // media errors then go unmentioned. Wear of exactly 100% already counts as used up.
    const SmartctlCase cases[] = {
        {R"({"smartctl":{"exit_status":1}})", false, Verdict::unknown, {}},
        {"not json", false, Verdict::unknown, {}},
        {"[1,2]", false, Verdict::unknown, {}},
        {R"({"smart_status":{"passed":"yes"}})", false, Verdict::unknown, {}},
        {R"({"smart_status":{"passed":false},"nvme_smart_health_information_log":{"percentage_used":95}})", true,
         Verdict::failing, {"smartctl: the drive's SMART self-assessment FAILED."}},
        {R"({"smart_status":{"passed":true},"endurance_used":{"current_percent":4}})", true, Verdict::good,
         {"smartctl: the drive's overall SMART self-assessment passed; 4% of rated write endurance used."}},
        {R"({"smart_status":{"passed":true},"temperature":{"current":41},"power_on_time":{"hours":1200},"power_cycle_count":55})",
         true, Verdict::good, {"smartctl: the drive's overall SMART self-assessment passed."}},
        {R"({"smart_status":{"passed":true},"nvme_smart_health_information_log":{"critical_warning":24,"media_errors":2}})",
         true, Verdict::failing, {"the drive has switched to read-only", "the volatile memory backup has failed"}},
        {R"({"smart_status":{"passed":true},"nvme_smart_health_information_log":{"critical_warning":2,"percentage_used":100}})",
         true, Verdict::worn, {"the drive reports a temperature warning", "rated write endurance is used up (100%)"}},
    };
    for (const SmartctlCase& c : cases) {
        DriveHealth d;
        EXPECT_EQ(DriveHealthService::applySmartctlJson(c.json, d), c.accepted) << c.json;
        EXPECT_EQ(d.verdict, c.verdict) << c.json;
        EXPECT_EQ(d.notes, c.notes) << c.json;
        EXPECT_EQ(d.source, c.accepted ? Source::smartctl : Source::none);
    }
    DriveHealth d;
    DriveHealthService::applySmartctlJson(
        R"({"smart_status":{"passed":true},"temperature":{"current":41},"power_on_time":{"hours":1200},"power_cycle_count":55})", d);
    EXPECT_EQ(*d.temperatureC, 41);
    EXPECT_EQ(*d.powerOnHours, 1200);
    EXPECT_EQ(*d.powerCycles, 55);
    // Values missing from the JSON stay empty, so they can't be taken for a measured zero.
    EXPECT_FALSE(d.bytesWritten);
    EXPECT_FALSE(d.spareThreshold);
}

TEST(DriveHealthReaders, UdisksAtaNeedsReadDataAndSpeaksAsUdisks)
{
    DriveHealth none;
    // SmartUpdated is the time of the last reading, and 0 means there has been none, so a drive
    // that supports SMART is still refused.
    EXPECT_FALSE(DriveHealthService::applyUdisksAta({{"SmartSupported", true}, {"SmartUpdated", 0ULL}}, 3, none));
    DriveHealth d;
    ASSERT_TRUE(DriveHealthService::applyUdisksAta({{"SmartSupported", true},
                                                    {"SmartUpdated", 1700000000ULL},
                                                    {"SmartFailing", true},
                                                    {"SmartTemperature", 313.15},
                                                    {"SmartPowerOnSeconds", 7200ULL}},
                                                   12, d));
    EXPECT_EQ(d.source, Source::udisks);
    EXPECT_EQ(d.verdict, Verdict::failing);
    EXPECT_EQ(d.notes, QStringList{"udisks: the drive's SMART self-assessment FAILED."});
    // udisks reports kelvin and seconds: 313.15 less 273.15 is 40 degrees, and 7200 s are 2 hours.
    // The 12 power cycles come from the separate argument, not from the properties.
    EXPECT_NEAR(*d.temperatureC, 40.0, 1e-9);
    EXPECT_EQ(*d.powerOnHours, 2);
    EXPECT_EQ(*d.powerCycles, 12);
}

TEST(DriveHealthReaders, UdisksNvmeCountsBytesAndDropsImplausibleTemperatures)
{
    const QVariantMap props{{"SmartUpdated", 1700000000ULL},
                            {"SmartCriticalWarning", QStringList{"temperature"}},
                            {"SmartTemperature", 150u},
                            {"SmartPowerOnHours", 99ULL}};
    const QVariantMap attrs{{"avail_spare", 100u}, {"spare_thresh", 10u}, {"percent_used", 3u},
                            {"total_data_written", 4000000000ULL}, {"total_data_read", 1000ULL}};
    auto n = DriveHealthService::udisksNvmeReadings(props, attrs);
    ASSERT_TRUE(n);
    DriveHealth d;
    DriveHealthService::applyNvme(*n, d, Source::udisks);
    // 150 K would be -123.15 degrees, so the reading is dropped.
    EXPECT_FALSE(d.temperatureC);
    // The total arrives in bytes, so the factor of 512000 for data units must not be applied to
    // it.
    EXPECT_EQ(*d.bytesWritten, 4e9);
    EXPECT_EQ(*d.spareThreshold, 10);
    // udisks gives its warnings as words; "temperature" must weigh as much as bit 0x02 of the raw
    // byte, making the drive worn at only 3% wear.
    EXPECT_EQ(d.verdict, Verdict::worn);
    // Without attributes there are no readings at all, even though the properties show a valid
    // update time.
    EXPECT_FALSE(DriveHealthService::udisksNvmeReadings(props, {}));
}

// A sysfs and mount-table tree of its own: an NVMe drive, a USB disk, a
// SATA disk, a loop device, an eMMC boot area, with mounts on two of them.
class SysTree {
public:
    SysTree()
    {
        root = dir.path();
        addDisk("nvme0n1", "../devices/pci0000:00/0000:00:01.0/nvme/nvme0/nvme0n1", 259, 0, "Fast SSD  ", "", "0", 0);
        addDisk("sdb", "../devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 8, 16,
                "", "  Acme\t", "1", 0);
        addDisk("sda", "../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", 8, 0, "", "0x1af4",
                "1", 0);
        addDisk("loop0", "../devices/virtual/block/loop0", 7, 0, "", "", "0", 0);
        addDisk("mmcblk0boot0", "../devices/platform/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0boot0", 179, 8, "", "",
                "0", 0);
        addPartition("nvme0n1", "nvme0n1p2", 259, 2);
        QDir(root).mkpath("proc/self");
        // The third field, major:minor, ties a mount to its partition: 259:2 is nvme0n1p2 and 8:17
        // is sdb1. The fourth is the folder within the file system that is mounted, so the last
        // line shows only a part of what is already mounted at "/".
        write("proc/self/mountinfo",
              "32 2 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n"
              "40 32 8:17 / /media/u/Photos rw - exfat /dev/sdb1 rw\n"
              "41 32 259:2 /boot /boot rw - ext4 /dev/nvme0n1p2 rw\n");
        addPartition("sdb", "sdb1", 8, 17);
    }
    void write(const QString& rel, const QByteArray& text)
    {
        QFile f(root + "/" + rel);
        // Opening a file for writing doesn't create its folders, so they are made first.
        QDir().mkpath(QFileInfo(f).absolutePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void link(const QString& rel, const QString& target)
    {
        // The target is stored as plain text, read relative to the link's own folder, and needn't
        // exist yet: addDisk makes its links before the files they lead to.
        QDir().mkpath(QFileInfo(root + "/" + rel).absolutePath());
        ASSERT_EQ(::symlink(target.toUtf8().constData(), (root + "/" + rel).toUtf8().constData()), 0);
    }
    void addDisk(const QString& name, const QString& devPath, int major, int minor, const QByteArray& model,
                 const QByteArray& vendor, const QByteArray& rotational, int removable)
    {
        // devPath is written relative to sys/block. Cutting its "../" turns "../devices/x" into
        // the folder sys/devices/x. The links in sys/class/block and sys/dev/block lie one level
        // deeper and therefore need "../../devices/x".
        const QString dev = "sys/" + devPath.mid(3);
        link("sys/block/" + name, devPath);
        link("sys/class/block/" + name, "../../" + devPath.mid(3));
        link("sys/dev/block/" + QString::number(major) + ":" + QString::number(minor), "../../" + devPath.mid(3));
        // sysfs counts in sectors of 512 bytes whatever the drive uses, so this is
        // 1,000,204,886,016 bytes, a 1 TB drive.
        write(dev + "/size", "1953525168\n");
        write(dev + "/removable", QByteArray::number(removable) + "\n");
        write(dev + "/queue/rotational", rotational + "\n");
        // An empty model or vendor leaves the file out altogether, so the scan has to cope with
        // its absence.
        if (!model.isEmpty())
            write(dev + "/device/model", model + "\n");
        if (!vendor.isEmpty())
            write(dev + "/device/vendor", vendor + "\n");
        disks[name] = dev;
    }
    void addPartition(const QString& disk, const QString& part, int major, int minor)
    {
        // The disk must have been added first, since its folder is looked up by name. As in sysfs,
        // a partition is a folder inside its disk's folder. mid(4) below removes "sys/", because
        // "../../" already leads back to there.
        const QString dev = disks[disk] + "/" + part;
        write(dev + "/partition", "1\n");
        const QString target = "../../" + dev.mid(4);
        link("sys/class/block/" + part, target);
        link("sys/dev/block/" + QString::number(major) + ":" + QString::number(minor), target);
    }

    QTemporaryDir dir;
    QString root;
    std::map<QString, QString> disks;
};

DriveHealthService::Environment fixtureEnv(const SysTree& t)
{
    DriveHealthService::Environment env;
    env.root = FsRoot(t.root.toStdString());
    // With no smartctl to run and a bus connection that was never opened, the NVMe reader below is
    // the only source left. A test that wants another one sets it afterwards.
    env.smartctlPaths = {};
    env.udisksBus = QDBusConnection(QStringLiteral("velmaris-no-bus"));
    env.administrator = true;
    // Stands for a successful read: 310 K, 12% wear and 2 data units, which are 1,024,000 bytes
    // written. All other fields are zero, so no warning is raised.
    env.nvmeRead = [](const char*, velm_nvme_smart_data* r) {
        std::memset(r, 0, sizeof *r);
        r->temperature = 310;
        r->percentage_used = 12;
        r->data_units_written = 2;
        return 0;
    };
    return env;
}

TEST(DriveHealthScan, ListsPhysicalDrivesWithTheirFactsVolumesAndSources)
{
    SysTree t;
    const auto drives = DriveHealthService::scan(fixtureEnv(t));
    QStringList names;
    for (const auto& d : drives)
        names << d.bsdName;
    // Internal first, then shorter names: no loop device, no eMMC boot area.
    EXPECT_EQ(names, (QStringList{"sda", "nvme0n1", "sdb"}));
    ASSERT_EQ(drives.size(), 3u);

    const DriveHealth& nvme = drives[1];
    // The model file ends in two spaces, which must be trimmed.
    EXPECT_EQ(nvme.model, "Fast SSD");
    EXPECT_EQ(nvme.interconnect, "PCI-Express");
    EXPECT_TRUE(nvme.isInternal);
    EXPECT_EQ(nvme.isSolidState, true);
    EXPECT_EQ(*nvme.capacity, 1953525168LL * 512);
    // "/" and not the system's own /boot mount of the same partition.
    EXPECT_EQ(nvme.volumes.size(), 1);
    EXPECT_EQ(nvme.source, Source::nvme);
    EXPECT_EQ(*nvme.bytesWritten, 1024000.0);
    EXPECT_EQ(DriveHealth::rawValue(nvme.source), "NVMe SMART");

    const DriveHealth& sata = drives[0];
    EXPECT_EQ(sata.model, "Drive") << "a hex vendor id is no name";
    EXPECT_EQ(sata.interconnect, "SATA");
    EXPECT_EQ(sata.isSolidState, false);
    EXPECT_EQ(sata.unavailableReason, "This drive doesn't report health data to the system.");
    EXPECT_TRUE(sata.notes.isEmpty());

    const DriveHealth& usb = drives[2];
    // The disk has no model file, so the vendor takes its place, without the spaces and the tab
    // around it.
    EXPECT_EQ(usb.model, "Acme");
    // Its removable file says 0, so the USB connection alone has to make it external.
    EXPECT_FALSE(usb.isInternal);
    EXPECT_EQ(usb.volumes, QStringList{"Photos"});
    EXPECT_EQ(usb.verdict, Verdict::unknown);
    EXPECT_EQ(usb.unavailableReason,
              "The system doesn't pass health (SMART) data through USB adapters, so Velmaris can't read it for this drive.");
    EXPECT_EQ(usb.notes, QStringList{"Some USB enclosures do pass SMART data to smartmontools (smartctl). Velmaris uses it "
                                     "automatically if it's installed."});
}

TEST(DriveHealthScan, RefusedReadsSayThatRightsAreNeeded)
{
    SysTree t;
    auto env = fixtureEnv(t);
    env.administrator = false;
    env.nvmeRead = [](const char*, velm_nvme_smart_data*) { return -EACCES; };
    auto drives = DriveHealthService::scan(env);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[1].unavailableReason, "Reading this drive's health data needs administrator rights.");

    // For an administrator, missing rights can't be the explanation, so the error itself is shown.
    // A positive result is an NVMe status and printed in hex; a negative one is an errno and
    // printed as its text.
    env.administrator = true;
    env.nvmeRead = [](const char*, velm_nvme_smart_data*) { return 0x4002; };
    drives = DriveHealthService::scan(env);
    EXPECT_EQ(drives[1].unavailableReason,
              "The drive says it supports NVMe health data, but reading it failed (NVMe 0x00004002).");
    env.nvmeRead = [](const char*, velm_nvme_smart_data*) { return -EPERM; };
    drives = DriveHealthService::scan(env);
    EXPECT_EQ(drives[1].unavailableReason,
              "The drive says it supports NVMe health data, but reading it failed (" +
                  QString::fromLocal8Bit(std::strerror(EPERM)) + ").");
}

// smartctl stand-ins: shell scripts in a root-owned folder of their own.
class StandIns {
public:
    // The mode is set after writing, because the umask limits the permissions a new file gets and
    // would take the group's write bit from 0775.
    QString add(const QString& name, const QByteArray& body, mode_t mode = 0755)
    {
        const QString p = dir.path() + "/" + name;
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        ::chmod(p.toUtf8().constData(), mode);
        return p;
    }
    QTemporaryDir dir;
};

TEST(DriveHealthScan, SmartctlStandInsAreRunWithinLimitsAndOnlyWhenTrusted)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "the stand-ins must be owned by root to be trusted");
    SysTree t;
    StandIns s;
    const QByteArray good = R"({"smart_status":{"passed":true},"power_cycle_count":7})";
    // smartctl reports its findings as bits in the exit status, so a status other than 0 can come
    // with valid output.
    const QString exit8 = s.add("exit8", "printf '%s' '" + good + "'\nexit 8\n");
    // Five seconds outlast the 300 ms deadline used below but would fit into the default of 8000
    // ms.
    const QString slow = s.add("slow", "sleep 5\nprintf '%s' '" + good + "'\n");
    // Spaces after the object keep the JSON valid, so size alone decides: 1,048,576 of them are
    // within the limit, the 5,000,000 of the next script are beyond 4 MiB (4,194,304 bytes).
    const QString big = s.add("big", "printf '%s' '" + good + "'\nhead -c 1048576 /dev/zero | tr '\\0' ' '\n");
    const QString huge = s.add("huge", "printf '%s' '" + good + "'\nhead -c 5000000 /dev/zero | tr '\\0' ' '\n");
    // 200 KiB is more than a pipe holds by default on Linux (64 KiB). If standard error went into
    // a pipe nobody emptied, the script would hang here and never print its JSON.
    const QString noisy = s.add("noisy", "head -c 204800 /dev/zero | tr '\\0' x >&2\nprintf '%s' '" + good + "'\n");
    const QString writable = s.add("writable", "printf '%s' '" + good + "'\n", 0775);

    // sda is sorted first and has no other source in the fixture, so a source of none means that
    // the tool's output was not used.
    auto sourceOfSda = [&](const QString& tool, std::int64_t deadline = 8000) {
        auto env = fixtureEnv(t);
        env.smartctlPaths = {tool};
        env.smartctlDeadlineMs = deadline;
        const auto drives = DriveHealthService::scan(env);
        return drives.at(0);
    };
    EXPECT_EQ(sourceOfSda(exit8).source, Source::smartctl) << "the exit status is not looked at";
    EXPECT_EQ(*sourceOfSda(exit8).powerCycles, 7);
    EXPECT_EQ(sourceOfSda(big).source, Source::smartctl) << "1 MiB of output is read whole";
    EXPECT_EQ(sourceOfSda(huge).source, Source::none) << "past 4 MiB the output is not trusted";
    EXPECT_EQ(sourceOfSda(noisy).source, Source::smartctl) << "standard error never blocks it";
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(sourceOfSda(slow, 300).source, Source::none);
    // Three drives at 300 ms each stay well below 4 s, while a single script left to finish its
    // sleep would take 5 s.
    EXPECT_LT(timer.elapsed(), 4000) << "the deadline stopped the stand-ins";
    EXPECT_FALSE(DriveHealthService::smartctl({writable}));
    // A candidate that is turned down doesn't end the search; the next path is tried.
    EXPECT_EQ(DriveHealthService::smartctl({writable, exit8}), exit8);
    ::chmod(s.dir.path().toUtf8().constData(), 0777);
    // The script itself hasn't changed, so the folder alone must cause the refusal: whoever may
    // write there can put another file in its place.
    EXPECT_FALSE(DriveHealthService::smartctl({exit8})) << "a folder others may write to is not trusted";
}

// udisks' own health data (no rights needed) from a stand-in daemon.
TEST(DriveHealthScan, UdisksSourcesFromTheStandInDaemon)
{
    testenv::PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok() && QFile::exists("/usr/bin/python3"), "needs dbus-daemon and python3");
    QProcess daemon;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    daemon.setProcessEnvironment(penv);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start("/usr/bin/python3", {QStringLiteral(VELMARIS_FIXTURES "/../support/fake_udisks.py")});
    const bool ready = daemon.waitForReadyRead(10000) && daemon.readLine().startsWith("ready");
    if (!ready) {
        daemon.kill();
        daemon.waitForFinished();
        GTEST_SKIP() << "the stand-in udisks did not start (python3-dbus and python3-gi needed)";
    }
    SysTree t;
    auto env = fixtureEnv(t);
    env.udisksBus = bus.connect("udisks-client");
    // No administrator rights and a refused NVMe read close the direct way, so the values checked
    // below can only have come from udisks.
    env.administrator = false;
    env.nvmeRead = [](const char*, velm_nvme_smart_data*) { return -EACCES; };
    const auto drives = DriveHealthService::scan(env);
    // The scan has returned its results, so the process is stopped before the first ASSERT, which
    // could leave the test early.
    daemon.kill();
    daemon.waitForFinished();
    ASSERT_EQ(drives.size(), 3u);
    const DriveHealth& ata = drives[0];
    EXPECT_EQ(ata.bsdName, "sda");
    EXPECT_EQ(ata.model, "Stand-in ATA") << "udisks names the drive when sysfs has only a hex id";
    EXPECT_EQ(ata.isSolidState, false);
    EXPECT_EQ(ata.source, Source::udisks);
    EXPECT_EQ(ata.verdict, Verdict::good);
    EXPECT_EQ(ata.notes, QStringList{"udisks: the drive's overall SMART self-assessment passed."});
    EXPECT_EQ(ata.powerCycles, 321);
    EXPECT_EQ(ata.powerOnHours, 10);
    EXPECT_NEAR(*ata.temperatureC, 37.0, 1e-9);
    const DriveHealth& nvme = drives[1];
    EXPECT_EQ(nvme.source, Source::udisks) << nvme.unavailableReason.value_or("").toStdString();
    EXPECT_EQ(nvme.bytesWritten, 7e9);
    EXPECT_EQ(nvme.spareThreshold, 10);
    EXPECT_NEAR(*nvme.temperatureC, 44.85, 1e-9);
    EXPECT_EQ(nvme.verdict, Verdict::worn);
    EXPECT_EQ(nvme.notes, QStringList{"the drive reports a temperature warning"});
}

// A virtual machine's Virtio disk holding the root file system: listed with
// its volumes, and no source of health data.
TEST(DriveHealthScan, VirtioDiskListsItsVolumesAndNoHealthData)
{
    SysTree t;
    t.addDisk("vda", "../devices/pci0000:00/0000:00:04.0/virtio2/block/vda", 254, 0, "", "0x1af4", "1", 0);
    t.addPartition("vda", "vda1", 254, 1);
    t.addPartition("vda", "vda2", 254, 2);
    // write() truncates, so this replaces the table from the constructor. vda2 is mounted twice,
    // both times by a subfolder; /mnt/Data is expected among the volumes and /srv/www is not. The
    // NVMe partition moves to /media/u/Fast, which leaves "/" to vda1.
    t.write("proc/self/mountinfo", "32 2 254:1 / / rw,relatime - ext4 /dev/vda1 rw\n"
                                   "40 32 254:2 /home /mnt/Data rw - ext4 /dev/vda2 rw\n"
                                   "42 32 254:2 /www /srv/www rw - ext4 /dev/vda2 rw\n"
                                   "41 32 259:2 / /media/u/Fast rw - ext4 /dev/nvme0n1p2 rw\n");
    const auto drives = DriveHealthService::scan(fixtureEnv(t));
    auto named = [&](const char* name) {
        return std::find_if(drives.begin(), drives.end(), [name](const DriveHealth& d) { return d.bsdName == name; });
    };
    const auto vda = named("vda");
    // An ASSERT is needed here, since the checks that follow dereference the iterator.
    ASSERT_NE(vda, drives.end());
    EXPECT_EQ(vda->interconnect, "Virtio");
    EXPECT_EQ(vda->model, "Drive");
    EXPECT_TRUE(vda->isInternal);
    EXPECT_EQ(vda->volumes, (QStringList{"Root", "Data"}));
    EXPECT_EQ(vda->source, Source::none);
    EXPECT_EQ(vda->verdict, Verdict::unknown);
    EXPECT_EQ(vda->unavailableReason, "This drive doesn't report health data to the system.");
    // The other drive's volume stays with it.
    const auto nvme = named("nvme0n1");
    ASSERT_NE(nvme, drives.end());
    EXPECT_EQ(nvme->volumes, QStringList{"Fast"});
}

} // namespace
