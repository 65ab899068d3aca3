#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "KeptFile.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct DiskSnapshot {
    QString volumeName;
    std::int64_t total = 0;
    std::int64_t available = 0;
    double readBytesPerSec = 0;
    double writeBytesPerSec = 0;
    double externalReadBytesPerSec = 0;
    double externalWriteBytesPerSec = 0;
};

// The resource values of the startup volume; a failed query leaves every
// value absent.
struct VolumeResourceValues {
    std::optional<QString> name;
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> availableForImportantUsage;
    std::optional<std::int64_t> available;
};

// Where a whole disk is attached. Disks of neither kind (virtual block
// devices, unreadable ones) add to no throughput sum.
enum class DiskLocation { Internal, External, Unknown };

// The startup volume's capacity and the machine's disk throughput, split
// into internal and external drives. Not thread-safe: one owner, one queue.
class DiskSampler final {
public:
    using CapacityQuery = std::function<VolumeResourceValues()>;

    // query defaults to statvfs of the root plus the file-system label.
    explicit DiskSampler(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system(),
                         CapacityQuery query = {});

    DiskSnapshot sample();

    // The startup volume's values from statvfs and the udev label of the
    // device mounted at "/".
    static VolumeResourceValues queryRootVolume(const FsRoot& root = FsRoot::real());
    // Classification of one entry of /sys/block by name, removable flag and
    // the device path it links to.
    static DiskLocation classify(const FsRoot& root, const std::string& name);

    static constexpr std::int64_t kCapacityCacheNs = 10'000'000'000LL;
    static inline const QString kFallbackVolumeName = QStringLiteral("Root");

private:
    struct Counters {
        std::uint64_t ir = 0, iw = 0, er = 0, ew = 0;
    };
    struct Last {
        std::uint64_t ir, iw, er, ew, t;
    };
    struct Capacity {
        QString name;
        std::int64_t total;
        std::int64_t avail;
        std::uint64_t at;
    };
    struct KnownDisk {
        std::uint64_t ino; // sysfs node of the /sys/block entry: a new device gets a new one
        DiskLocation location;
        KeptFile stat; // its stat file, kept open
        // The last sector counts read, which stand in for a reading that
        // fails: a disk missing from one sum would come back as a spike of
        // its whole total since boot.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> lastSectors;
    };

    // Four byte totals, or nothing when /sys/block cannot be listed.
    std::optional<Counters> readCounters(std::uint64_t now);
    KnownDisk& location(const std::string& name, std::uint64_t ino);

    FsRoot root_;
    const Clock& clock_;
    CapacityQuery query_;

    std::optional<Last> last_;
    std::optional<Capacity> capacityCache_;
    std::unordered_map<std::string, KnownDisk> locationCache_;
    // The disks of the last listing that count somewhere (entries of
    // locationCache_); listed again every kRelistNs, and at the next call
    // after a disk's stat could not be read.
    std::vector<KnownDisk*> listed_;
    std::optional<std::uint64_t> listedAt_;
    bool relist_ = false;

public:
    static constexpr std::int64_t kRelistNs = 3'000'000'000LL;
};
