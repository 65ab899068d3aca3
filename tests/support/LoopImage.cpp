/*
 * Builds a partitioned image file, has udisks attach it to a loop device, then formats and mounts
 * the partitions one by one. After each step that udisks reports asynchronously, waitForObjects()
 * polls until the change is visible, because the next step depends on it. The first failure stops
 * setUp() and leaves a message in error_. Names and paths are stored as they become known, so the
 * destructor can clean up a partial set-up.
 */
#include "LoopImage.h"

#include "FsRoot.h"
#include "MountInfo.h"
#include "Subprocess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString kBlocks = QStringLiteral("/org/freedesktop/UDisks2/block_devices/");

QDBusMessage callDaemon(const QString& path, const QString& iface, const QString& method, const QVariantList& args,
                        int timeoutMs = 60000)
{
    QDBusMessage m = QDBusMessage::createMethodCall(UDisks::kService, path, iface, method);
    m.setArguments(args);
    return QDBusConnection::systemBus().call(m, QDBus::Block, timeoutMs);
}

QString errorOf(const QDBusMessage& r)
{
    // An empty string means the call did not fail.
    return r.type() == QDBusMessage::ErrorMessage ? r.errorName() + ": " + r.errorMessage() : QString();
}

// A DOS partition table with the partitions back to back from 1 MiB.
bool writeImage(const QString& path, const std::vector<LoopImage::Partition>& parts)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray mbr(512, '\0');
    // Sector 2048 of 512 bytes is the 1 MiB offset.
    quint32 lba = 2048;
    for (size_t i = 0; i < parts.size() && i < 4; ++i) {
        const quint32 sectors = quint32(parts[i].sizeMiB) * 2048;
        // The MBR's four 16-byte entries start at byte 446, hence the limit of four in the loop.
        char* e = mbr.data() + 446 + 16 * i;
        e[4] = parts[i].fsType == QLatin1String("ext4") ? char(0x83) : char(0x07);
        for (int b = 0; b < 4; ++b) {
            // Start and length are stored little-endian: 2048 becomes the bytes 00 08 00 00.
            e[8 + b] = char((lba >> (8 * b)) & 0xff);
            e[12 + b] = char((sectors >> (8 * b)) & 0xff);
        }
        lba += sectors;
    }
    mbr[510] = char(0x55);
    mbr[511] = char(0xAA);
    f.write(mbr);
    // Extends the file past the last partition by 1 MiB. Two partitions of 16 MiB end at sector
    // 67584, so the file has 69632 sectors, or 34 MiB.
    return f.resize(qint64(lba + 2048) * 512);
}

} // namespace

bool LoopImage::waitForObjects(const std::function<bool(const UDisks::Objects&)>& cond, int ms)
{
    QDeadlineTimer t(ms);
    for (;;) {
        // The condition is tested before the deadline, so it gets at least one try even with ms at
        // 0. A failed object query counts as not yet true.
        if (auto o = UDisks::Client().objects(); o && cond(*o))
            return true;
        if (t.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

LoopImage::LoopImage(const QString& tag, const std::vector<Partition>& parts)
{
    // ok() looks only at error_, so a failure without its own message still needs some text here.
    if (!setUp(tag, parts) && error_.isEmpty())
        error_ = QStringLiteral("setting up the image failed");
}

bool LoopImage::setUp(const QString& tag, const std::vector<Partition>& parts)
{
    const QString tmp = qEnvironmentVariable("VELMARIS_TEST_TMP");
    if (tmp.isEmpty()) {
        error_ = QStringLiteral("VELMARIS_TEST_TMP is not set (run through scripts/test)");
        return false;
    }
    // The process id keeps test processes running at the same time from sharing an image file.
    imagePath = tmp + "/" + tag + "-" + QString::number(::getpid()) + ".img";
    if (!writeImage(imagePath, parts)) {
        error_ = "cannot write " + imagePath;
        return false;
    }
    // Two set-ups at once can pick the same free loop device; the loser gets
    // "Device or resource busy" and simply tries again.
    QDBusMessage r;
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(QFile::encodeName(imagePath).constData(), O_RDWR | O_CLOEXEC);
        r = callDaemon(QStringLiteral("/org/freedesktop/UDisks2/Manager"), QStringLiteral("org.freedesktop.UDisks2.Manager"),
                       QStringLiteral("LoopSetup"),
                       {QVariant::fromValue(QDBusUnixFileDescriptor(fd)), UDisks::Client::callOptions()});
        ::close(fd);
        // Only a busy error is retried, with pauses growing from 50 ms to 500 ms; success or
        // another error ends the loop.
        if (!errorOf(r).contains(QLatin1String("busy")))
            break;
        QThread::msleep(50 + 50 * attempt);
    }
    if (!errorOf(r).isEmpty()) {
        error_ = "LoopSetup: " + errorOf(r);
        return false;
    }
    const QString loopPath = r.arguments().value(0).value<QDBusObjectPath>().path();
    // Cuts the object path down to the device name, such as "loop3".
    loopName = loopPath.mid(kBlocks.size());

    // Kernels built without partition-table parsers leave the partitions to
    // user space.
    for (size_t i = 0; i < parts.size(); ++i)
        partitionNames << loopName + "p" + QString::number(i + 1);
    // If the first partition is absent from sysfs, partx reads the table and adds the partitions
    // to the kernel.
    if (!QFile::exists("/sys/block/" + loopName + "/" + partitionNames.value(0)))
        runProgram({"/usr/bin/partx", "-a", QString("/dev/" + loopName).toStdString()}, 10000);
    if (!waitForObjects([&](const UDisks::Objects& o) {
            for (const QString& n : partitionNames)
                if (!o.blockNamed(n))
                    return false;
            return true;
        })) {
        error_ = "udisks did not show the partitions of " + loopName;
        return false;
    }

    for (size_t i = 0; i < parts.size(); ++i) {
        const Partition& p = parts[i];
        const QString obj = kBlocks + partitionNames[int(i)];
        QVariantMap opts = UDisks::Client::callOptions();
        opts.insert(QStringLiteral("label"), p.label);
        const QDBusMessage f = callDaemon(obj, UDisks::kBlockIface, QStringLiteral("Format"), {p.fsType, opts});
        if (!errorOf(f).isEmpty()) {
            error_ = "Format " + p.fsType + ": " + errorOf(f);
            return false;
        }
        // Mounting needs the filesystem interface on the block object, so wait until udisks shows
        // the new type as well as that interface.
        if (!waitForObjects([&](const UDisks::Objects& o) {
                const auto* b = o.blockNamed(partitionNames[int(i)]);
                return b && b->idType == p.fsType && b->hasFilesystem;
            })) {
            error_ = "udisks did not see the new " + p.fsType + " file system";
            return false;
        }
        QString mp;
        if (p.fuseHelper.isEmpty()) {
            const QDBusMessage m =
                callDaemon(obj, UDisks::kFilesystemIface, QStringLiteral("Mount"), {UDisks::Client::callOptions()});
            if (!errorOf(m).isEmpty()) {
                error_ = "Mount: " + errorOf(m);
                return false;
            }
            mp = m.arguments().value(0).toString();
        } else {
            if (::access(QFile::encodeName(p.fuseHelper).constData(), X_OK) != 0) {
                error_ = p.fuseHelper + " is not installed";
                return false;
            }
            mp = tmp + "/mnt-" + tag + "-" + QString::number(::getpid()) + "-" + QString::number(i);
            QDir().mkpath(mp);
            // Recorded before the helper runs, so the destructor removes the directory even when
            // mounting fails.
            fuseDirs_ << mp;
            const auto run = runProgram({p.fuseHelper.toStdString(), QString("/dev/" + partitionNames[int(i)]).toStdString(),
                                         mp.toStdString()},
                                        10000);
            if (run.exitStatus != 0) {
                error_ = p.fuseHelper + " failed";
                return false;
            }
        }
        mountPoints << mp;
        if (!waitForObjects([&](const UDisks::Objects& o) {
                const auto* b = o.blockNamed(partitionNames[int(i)]);
                return b && b->mountPoints.contains(mp);
            })) {
            error_ = "udisks did not see the mount at " + mp;
            return false;
        }
    }
    return true;
}

bool LoopImage::attached() const
{
    if (loopName.isEmpty())
        return false;
    // Loop devices are reused, so the name alone proves nothing; the kernel's backing file path
    // must match this image.
    const auto backing = FsRoot::real().readLine(QString("/sys/block/" + loopName + "/loop/backing_file").toStdString());
    return backing && QString::fromStdString(*backing) == imagePath;
}

LoopImage::~LoopImage()
{
    if (attached()) {
        const QString prefix = "/dev/" + loopName;
        // The added "p" keeps loop1 from matching loop10 while still matching loop1p1. MNT_DETACH
        // lets the unmount go ahead even with files open.
        for (const MountEntry& e : MountInfo::read())
            if (e.source == prefix || e.source.startsWith(prefix + "p"))
                ::umount2(QFile::encodeName(e.mountPoint).constData(), MNT_DETACH);
        // The device is cleared after the unmounts, which drop the mounts' hold on it.
        const int fd = ::open(QFile::encodeName(prefix).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
        }
    }
    // rmdir removes only empty directories, so a mount that is still in place does not lose its
    // contents.
    for (const QString& d : fuseDirs_)
        QDir().rmdir(d);
    if (!imagePath.isEmpty())
        QFile::remove(imagePath);
}
