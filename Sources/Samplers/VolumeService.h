#pragma once
#include "DiskEjector.h"
#include "DriveFormat.h"
#include "MountInfo.h"
#include "UDisks.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

// One mounted volume as the dashboard lists it.
struct VolumeInfo {
    QUrl url;
    QString name;
    qint64 total = 0;
    qint64 available = 0;
    bool isEjectable = false;
    bool isRemovable = false;
    std::optional<QString> fileSystem;
    std::optional<DriveFormat> driveFormat;
    std::optional<QString> connection;
    std::optional<QString> model;
    std::optional<EjectPlan> ejectPlan;

    // The mount path: the key of volume errors and of eject requests.
    QString id() const { return url.path(); }
    bool operator==(const VolumeInfo&) const = default;
};
size_t qHash(const VolumeInfo& v, size_t seed = 0);

namespace VolumeService {

// A mount point of the system's own (/boot, /efi, /usr, /var, /run outside
// /run/media, ...), never shown as a volume.
bool isSystemMount(const QString& mountPoint);

struct Capacity {
    qint64 total = 0;
    qint64 available = 0;
};
using CapacityReader = std::function<Capacity(const MountEntry&)>;

// Every mounted volume except the root file system, the system's own mounts
// (/boot, /efi, /usr, /var, /run outside /run/media, ...) and internal fixed
// disks, sorted by name. Blocks on statvfs (network mounts with a deadline)
// and on the udisks listing; never call it on the main thread.
std::vector<VolumeInfo> externalVolumes();

// The listing from its inputs (exposed for tests): the mount table, the
// udisks objects (nothing when the daemon does not answer) and a capacity
// reader. includeInternal keeps the volumes of internal fixed disks too (a
// separate /home or data partition), which the dashboard's list leaves out.
std::vector<VolumeInfo> build(const std::vector<MountEntry>& mounts, const std::optional<UDisks::Objects>& objects,
                              const CapacityReader& capacity, bool includeInternal = false);

// How the system sees the disk behind a volume (block b, either may be
// missing): a disk image (a loop device or a partition on one), and whether
// it is ejectable, removable or internal, each absent when it cannot tell.
struct DiskKind {
    bool image = false;
    std::optional<bool> ejectable, removable, internal;
};
DiskKind diskKind(const UDisks::Objects* objects, const UDisks::Block* b, bool network);

// statvfs of the mount; for a network file system on a worker thread that
// is given up after timeoutMs (0/0 then, and 0/0 at once while an earlier
// call on the same path is still stuck).
Capacity statCapacity(const MountEntry& mount, int networkTimeoutMs = 2000);

// Display description of a Linux file-system type ("ext4", "FAT32", "NTFS").
QString formatDescription(const QString& fsType, const QString& idVersion);

} // namespace VolumeService
