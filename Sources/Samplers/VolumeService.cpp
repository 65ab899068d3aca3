/*
 * Turns the mount table and the udisks objects into the sorted list of volumes the dashboard
 * shows. externalVolumes() gathers the live inputs and hands them to build(), which drops the
 * system's mounts, finds the block device and drive behind a local mount, lets diskKind() judge
 * them and fills in a VolumeInfo. Anything udisks cannot tell stays absent until build() picks a
 * fallback, so the list also works without the daemon. The one state kept between calls is the set
 * of network paths in statCapacity() whose worker has not finished.
 */
#include "VolumeService.h"

#include "StandardCompare.h"

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/statvfs.h>
#include <sys/sysmacros.h>

size_t qHash(const VolumeInfo& v, size_t seed)
{
    // Covers the same fields as the defaulted operator==, so equal volumes hash alike. An absent
    // optional hashes like an empty string or 0, which at worst costs a collision; a new field
    // belongs here too.
    return qHashMulti(seed, v.url, v.name, v.total, v.available, v.isEjectable, v.isRemovable,
                      v.fileSystem.value_or(QString()), v.driveFormat ? qHash(*v.driveFormat) : 0,
                      v.connection.value_or(QString()), v.model.value_or(QString()),
                      v.ejectPlan ? qHash(*v.ejectPlan) : 0);
}

namespace VolumeService {

// Mount points that belong to the installed system rather than to a drive
// the user attached (the counterpart of the system's own volumes).
bool isSystemMount(const QString& mp)
{
    static const char* const prefixes[] = {"/boot", "/efi", "/usr", "/var", "/opt", "/srv", "/snap",
                                           "/proc", "/sys", "/dev", "/run"};
    // Must come before the prefix loop: "/run/media/user/STICK" would otherwise match "/run" and
    // vanish from the list.
    if (mp.startsWith(QLatin1String("/run/media/")) || mp.startsWith(QLatin1String("/media/")))
        return false;
    for (const char* p : prefixes) {
        const QLatin1String pre(p);
        // Matches whole path components: "/usr" and "/usr/local" are the system's, "/usrdata" is
        // not.
        if (mp == pre || mp.startsWith(pre + QLatin1Char('/')))
            return true;
    }
    return false;
}

namespace {

QString busName(const QString& bus)
{
    if (bus == QLatin1String("usb"))
        return QStringLiteral("USB");
    if (bus == QLatin1String("sdio"))
        return QStringLiteral("Secure Digital");
    if (bus == QLatin1String("ieee1394"))
        return QStringLiteral("FireWire");
    return bus;
}

// Three answers: "ext4" gives true, "vfat" false, and a type in neither set nothing. The lookup is
// case-sensitive, so build() passes the type in lower case.
std::optional<bool> journaledType(const QString& t)
{
    static const QSet<QString> yes = {"ext3", "ext4", "xfs", "jfs", "reiserfs", "ntfs", "ntfs3", "f2fs", "nilfs2"};
    static const QSet<QString> no = {"ext2", "vfat", "msdos", "exfat", "btrfs", "iso9660", "udf"};
    if (yes.contains(t))
        return true;
    if (no.contains(t))
        return false;
    return std::nullopt;
}

QString lastComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? path : path.mid(slash + 1);
    // "/mnt/data" gives "data"; a path ending in a slash has an empty last part and is returned
    // whole, so the name is not blank.
    return last.isEmpty() ? path : last;
}

QString trimBlanks(const QString& s)
{
    qsizetype b = 0, e = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(s[b]))
        ++b;
    while (e > b && blank(s[e - 1]))
        --e;
    // Text made of blanks alone ends with b equal to e and gives an empty string, which build()
    // takes as no model.
    return s.mid(b, e - b);
}

} // namespace

QString formatDescription(const QString& fsType, const QString& idVersion)
{
    const QString t = fsType.toLower();
    // A version such as "FAT32" is more exact than the type and is shown as it stands; an empty or
    // different one falls back to "FAT".
    if (t == QLatin1String("vfat") || t == QLatin1String("msdos"))
        return idVersion.startsWith(QLatin1String("FAT")) ? idVersion : QStringLiteral("FAT");
    if (t == QLatin1String("exfat"))
        return QStringLiteral("exFAT");
    if (t == QLatin1String("ntfs") || t == QLatin1String("ntfs3"))
        return QStringLiteral("NTFS");
    if (t == QLatin1String("hfsplus"))
        return QStringLiteral("Mac OS Extended");
    if (t == QLatin1String("apfs"))
        return QStringLiteral("APFS");
    if (t == QLatin1String("btrfs"))
        return QStringLiteral("Btrfs");
    if (t == QLatin1String("xfs"))
        return QStringLiteral("XFS");
    if (t == QLatin1String("iso9660"))
        return QStringLiteral("ISO 9660");
    if (t == QLatin1String("udf"))
        return QStringLiteral("UDF");
    if (t == QLatin1String("nfs") || t == QLatin1String("nfs4"))
        return QStringLiteral("NFS");
    if (t == QLatin1String("cifs") || t == QLatin1String("smb3") || t == QLatin1String("smbfs"))
        return QStringLiteral("SMB");
    if (t == QLatin1String("fuse.sshfs") || t == QLatin1String("sshfs"))
        return QStringLiteral("SSHFS");
    // Types without a case above, such as "ext4", keep the caller's spelling, not the lower-cased
    // copy.
    return fsType;
}

Capacity statCapacity(const MountEntry& mount, int networkTimeoutMs)
{
    auto stat = [](const std::string& path) {
        struct statvfs s {};
        if (::statvfs(path.c_str(), &s) != 0)
            return Capacity{};
        // Sizes count in units of f_frsize and are widened before multiplying: 1000000 blocks of
        // 4096 bytes make 4096000000. f_bavail leaves out the space reserved for root.
        return Capacity{qint64(s.f_blocks) * qint64(s.f_frsize), qint64(s.f_bavail) * qint64(s.f_frsize)};
    };
    const std::string path = mount.mountPoint.toStdString();
    if (!MountInfo::isNetwork(mount.fsType))
        return stat(path);

    // A dead server leaves statvfs waiting in the kernel for minutes: run it
    // on a thread of its own and stop waiting at the deadline. The thread
    // finishes on its own; while it hangs, the path is not tried again.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Capacity result;
    };
    // Shared by all calls and guarded by inflightMutex. A path stays in the set for as long as its
    // worker runs, even past the deadline, so a dead server ties up one thread and not one per
    // refresh.
    static std::mutex inflightMutex;
    static QSet<QString> inflight;
    {
        std::lock_guard lock(inflightMutex);
        if (inflight.contains(mount.mountPoint))
            return {};
        inflight.insert(mount.mountPoint);
    }
    // Owned by both the caller and the worker, because the caller may return at the deadline while
    // the worker still has a result to store.
    auto shared = std::make_shared<Shared>();
    // Everything from the caller's frame is captured by value, since that frame may be gone when
    // statvfs returns; the mutex and the set are static.
    std::thread([shared, path, stat, key = mount.mountPoint] {
        const Capacity c = stat(path);
        {
            std::lock_guard lock(shared->m);
            shared->result = c;
            shared->done = true;
        }
        shared->cv.notify_all();
        std::lock_guard lock(inflightMutex);
        inflight.remove(key);
    }).detach();
    std::unique_lock lock(shared->m);
    // The predicate covers a worker that finished before the wait began, as well as spurious
    // wake-ups. After a timeout a late result is stored but not read.
    if (!shared->cv.wait_for(lock, std::chrono::milliseconds(networkTimeoutMs), [&] { return shared->done; }))
        return {};
    return shared->result;
}

DiskKind diskKind(const UDisks::Objects* objects, const UDisks::Block* b, bool network)
{
    DiskKind k;
    // Decided without udisks, so objects and b may both be null here.
    if (network) {
        k.ejectable = true;
        k.removable = false;
        k.internal = false;
        return k;
    }
    // A disk image: the loop device itself or a partition on one (only
    // the whole loop device carries the Loop interface).
    const UDisks::Block* whole = b && b->isPartition && objects ? objects->block(b->partitionTable) : b;
    // For a partition on a loop device, whole is the device holding its partition table, and that
    // one has isLoop set.
    k.image = (b && b->isLoop) || (whole && whole->isLoop);
    const UDisks::Drive* d = b && objects ? objects->drive(b->drive) : nullptr;
    // The flags as the system reports them; absent when it cannot tell.
    if (k.image) {
        k.ejectable = true;
        k.removable = false;
        k.internal = false;
    } else if (d) {
        static const QSet<QString> externalBuses = {"usb", "sdio", "ieee1394"};
        k.ejectable = d->ejectable;
        k.removable = d->removable || d->mediaRemovable;
        // The bus matters for disks that report no removable flag: a USB hard disk with all flags
        // false is still external, while the same disk on another bus counts as internal.
        k.internal = !(*k.removable || d->ejectable || externalBuses.contains(d->connectionBus));
    } else if (b) {
        // Without a drive the system hint is all there is; ejectable and removable stay absent.
        // With no block either, all three do.
        k.internal = b->hintSystem;
    }
    return k;
}

std::vector<VolumeInfo> build(const std::vector<MountEntry>& mounts, const std::optional<UDisks::Objects>& objects,
                              const CapacityReader& capacity, bool includeInternal)
{
    std::vector<VolumeInfo> out;
    for (const MountEntry& e : MountInfo::storageMounts(mounts)) {
        if (e.mountPoint == QLatin1String("/") || isSystemMount(e.mountPoint))
            continue;
        const bool network = MountInfo::isNetwork(e.fsType);
        const UDisks::Block* b = nullptr;
        const UDisks::Drive* d = nullptr;
        // Network mounts skip the lookup, so b and d stay null for them, as they do when the
        // daemon gave no objects.
        if (objects && !network) {
            b = objects->blockForMount(e.mountPoint, makedev(e.major, e.minor), e.source);
            if (b)
                d = objects->drive(b->drive);
        }

        const DiskKind k = diskKind(objects ? &*objects : nullptr, b, network);
        const bool image = k.image;
        const std::optional<bool> ejectable = k.ejectable, removable = k.removable, internal = k.internal;
        // Drops a volume only when it is known to be internal and neither flag says it can be
        // taken out. An absent internal counts as false, so without udisks the volume stays.
        if (!includeInternal && internal.value_or(false) && !ejectable.value_or(false) && !removable.value_or(false))
            continue;

        VolumeInfo v;
        v.url = QUrl::fromLocalFile(e.mountPoint);
        std::optional<QString> kind = DriveFormat::normalizedKind(e.fsType);
        // What udisks found on the device wins over the mount type, which may name just the
        // driver: NTFS mounted as "fuseblk" is still described as NTFS.
        const QString linuxType = b && !b->idType.isEmpty() ? b->idType : e.fsType;
        v.fileSystem = formatDescription(linuxType, b ? b->idVersion : QString());
        if (b) {
            if (!b->idType.isEmpty())
                kind = DriveFormat::normalizedKind(b->idType);
            if (image) {
                v.connection = QStringLiteral("Disk Image");
            } else if (d) {
                if (!d->connectionBus.isEmpty())
                    v.connection = busName(d->connectionBus);
                const QString model = trimBlanks(d->model);
                // A drive that gives its model as "Disk Image" is treated as one: this replaces
                // the bus name and also skips the classification below.
                if (model == QLatin1String("Disk Image"))
                    v.connection = QStringLiteral("Disk Image");
                else if (!model.isEmpty())
                    v.model = model;
            }
        }
        // An absent connection differs from the text, so volumes without one are classified too.
        if (!network && v.connection != QStringLiteral("Disk Image")) {
            std::optional<bool> encrypted;
            // "/" is the D-Bus object path for "none". Without a block the answer stays absent
            // rather than false.
            if (b)
                encrypted = !b->cryptoBackingDevice.isEmpty() && b->cryptoBackingDevice != QLatin1String("/");
            v.driveFormat = DriveFormat::classify(kind, v.fileSystem, encrypted, journaledType(linuxType.toLower()),
                                                  e.readOnly);
        }
        v.name = b && !b->idLabel.isEmpty() ? b->idLabel : lastComponent(e.mountPoint);
        // Read after the filters, so a mount that is left out costs no statvfs call.
        const Capacity c = capacity(e);
        v.total = c.total;
        v.available = c.available;
        // Wider than the ejectable flag: a volume not known to be internal counts as well. A fixed
        // internal disk kept by includeInternal gets false || false || !true, which is false.
        v.isEjectable = ejectable.value_or(false) || removable.value_or(false) || !internal.value_or(false);
        v.isRemovable = removable.value_or(false);
        if (b && objects)
            v.ejectPlan = DiskEjector::plan(*objects, *b);
        out.push_back(std::move(v));
    }
    // Stable, so volumes with equal names keep their mount order and the list does not shuffle
    // between refreshes.
    std::stable_sort(out.begin(), out.end(),
                     [](const VolumeInfo& a, const VolumeInfo& b) { return localizedStandardCompare(a.name, b.name) < 0; });
    return out;
}

std::vector<VolumeInfo> externalVolumes()
{
    // Mounts are read one after another, so three hung servers can hold this call for 3 × 2000 ms,
    // or 6 s, the first time.
    return build(MountInfo::read(), UDisks::Client().objects(), [](const MountEntry& e) { return statCapacity(e); });
}

} // namespace VolumeService
