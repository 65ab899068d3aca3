#include "DiskSampler.h"

#include "MountInfo.h"

#include <QDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <tuple>

namespace {
// Block devices that are not drives of their own: their traffic is already
// counted on the disk below them (dm, md, loop, nbd) or lives in memory.
constexpr std::array<std::string_view, 6> kVirtualPrefixes{"loop", "ram", "zram", "dm-", "md", "nbd"};
// /sys/block/<disk>/stat counts 512-byte sectors whatever the disk's block size.
constexpr std::uint64_t kSectorBytes = 512;

bool isVirtualDisk(std::string_view name)
{
    for (auto p : kVirtualPrefixes)
        if (name.starts_with(p))
            return true;
    return false;
}

// Fields 3 and 7 of a stat line: sectors read and sectors written.
bool parseStat(const char* b, const char* e, std::uint64_t& readSectors, std::uint64_t& writeSectors)
{
    std::uint64_t fields[7]{};
    for (int i = 0; i < 7; ++i) {
        while (b < e && (*b == ' ' || *b == '\t'))
            ++b;
        auto [p, ec] = std::from_chars(b, e, fields[i]);
        if (ec != std::errc() || p == b)
            return false;
        b = p;
    }
    readSectors = fields[2];
    writeSectors = fields[6];
    return true;
}

// udev writes "\x20"-style escapes into ID_FS_LABEL_ENC.
QString decodeUdevEscapes(std::string_view s)
{
    QByteArray out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            unsigned v = 0;
            auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16);
            if (ec == std::errc() && p == s.data() + i + 4) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(s[i]);
    }
    return QString::fromUtf8(out);
}

// The label of the file system mounted at "/", from the udev database entry
// of its device number.
std::optional<QString> rootVolumeLabel(const FsRoot& root)
{
    std::string devno;
    for (const MountEntry& m : MountInfo::read(root))
        if (m.mountPoint == u"/")
            devno = std::to_string(m.major) + ':' + std::to_string(m.minor); // a later mount over "/" hides an earlier one
    if (devno.empty())
        return std::nullopt;
    auto db = root.read("/run/udev/data/b" + devno);
    if (!db)
        return std::nullopt;
    std::optional<QString> plain;
    std::string_view rest(*db);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.starts_with("E:ID_FS_LABEL_ENC=")) {
            QString v = decodeUdevEscapes(line.substr(18));
            if (!v.isEmpty())
                return v;
        } else if (line.starts_with("E:ID_FS_LABEL=")) {
            QString v = QString::fromUtf8(line.substr(14).data(), qsizetype(line.size() - 14));
            if (!v.isEmpty())
                plain = v;
        }
    }
    return plain;
}
} // namespace

DiskSampler::DiskSampler(FsRoot root, const Clock& clock, CapacityQuery query)
    : root_(std::move(root)), clock_(clock), query_(std::move(query))
{
    if (!query_)
        query_ = [r = root_] { return queryRootVolume(r); };
}

VolumeResourceValues DiskSampler::queryRootVolume(const FsRoot& root)
{
    VolumeResourceValues v;
    struct statvfs st {};
    if (::statvfs(root.path("/").c_str(), &st) != 0)
        return v;
    v.total = std::int64_t(st.f_blocks) * std::int64_t(st.f_frsize);
    // Linux has no notion of purgeable space: what an unprivileged writer may
    // use is the plain available capacity.
    v.available = std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
    v.name = rootVolumeLabel(root);
    return v;
}

DiskLocation DiskSampler::classify(const FsRoot& root, const std::string& name)
{
    if (isVirtualDisk(name))
        return DiskLocation::Unknown;
    const std::string entry = "/sys/block/" + name;
    if (root.readInt(entry + "/removable").value_or(0) == 1)
        return DiskLocation::External;
    char buf[4096];
    ssize_t n = ::readlink(root.path(entry).c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return DiskLocation::Unknown;
    std::string_view link(buf, std::size_t(n));
    if (link.find("/usb") != std::string_view::npos || link.find("thunderbolt") != std::string_view::npos)
        return DiskLocation::External;
    // A PCIe disk tunnelled through Thunderbolt or USB4 shows neither in its
    // path; the kernel marks every PCI device behind an external-facing port
    // "removable", and the port itself "external_facing".
    const std::string target = link.starts_with('/') ? std::string(link) : "/sys/block/" + std::string(link);
    const std::string device = QDir::cleanPath(QString::fromStdString(target)).toStdString();
    for (std::string dir = device; dir.size() > std::string_view("/sys/devices").size();
         dir.erase(dir.rfind('/'))) {
        if (root.readLine(dir + "/removable").value_or(std::string()) == "removable" ||
            root.readInt(dir + "/external_facing").value_or(0) == 1)
            return DiskLocation::External;
    }
    return DiskLocation::Internal;
}

DiskSampler::KnownDisk& DiskSampler::location(const std::string& name, std::uint64_t ino)
{
    auto it = locationCache_.find(name);
    if (it != locationCache_.end() && it->second.ino == ino)
        return it->second;
    KnownDisk d{ino, classify(root_, name), KeptFile(root_.path("/sys/block/" + name + "/stat")), std::nullopt};
    return locationCache_.insert_or_assign(name, std::move(d)).first->second;
}

std::optional<DiskSampler::Counters> DiskSampler::readCounters(std::uint64_t now)
{
    // Disks come and go seldom: /sys/block is listed every few seconds (a
    // new disk counts from its first listing), and its disks' stat files are
    // kept open in between.
    if (!listedAt_ || relist_ || now - *listedAt_ >= std::uint64_t(kRelistNs)) {
        DIR* dir = ::opendir(root_.path("/sys/block").c_str());
        if (!dir)
            return std::nullopt;
        listed_.clear();
        std::string name;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            name.assign(e->d_name);
            KnownDisk& disk = location(name, e->d_ino);
            if (disk.location != DiskLocation::Unknown)
                listed_.push_back(&disk);
        }
        ::closedir(dir);
        listedAt_ = now;
        relist_ = false;
    }
    Counters c;
    for (KnownDisk* disk : listed_) {
        char buf[512];
        const ssize_t n = disk->stat.readAt(buf, sizeof buf, 0);
        std::uint64_t rs = 0, ws = 0;
        if (n > 0 && parseStat(buf, buf + n, rs, ws)) {
            disk->lastSectors = std::pair{rs, ws};
        } else {
            if (!disk->lastSectors)
                continue; // never read: counts nowhere
            relist_ = true; // gone, or in the middle of a reset: listed afresh next time
            std::tie(rs, ws) = *disk->lastSectors; // keeps its baseline until it reads again
        }
        // Unsigned sums wrap modulo 2^64.
        if (disk->location == DiskLocation::Internal) {
            c.ir += rs * kSectorBytes;
            c.iw += ws * kSectorBytes;
        } else {
            c.er += rs * kSectorBytes;
            c.ew += ws * kSectorBytes;
        }
    }
    return c;
}

DiskSnapshot DiskSampler::sample()
{
    const auto now = std::uint64_t(clock_.monotonicNs());

    if (!capacityCache_ || now - capacityCache_->at > std::uint64_t(kCapacityCacheNs)) {
        const VolumeResourceValues v = query_();
        std::int64_t avail = v.availableForImportantUsage ? *v.availableForImportantUsage
                             : v.available                ? *v.available
                                                          : 0;
        // A failed query is cached too, so it is retried only after the period.
        capacityCache_ = Capacity{v.name.value_or(kFallbackVolumeName), v.total.value_or(0), avail, now};
    }

    DiskSnapshot s;
    s.volumeName = capacityCache_->name;
    s.total = capacityCache_->total;
    s.available = capacityCache_->avail;

    const auto counters = readCounters(now);
    if (!counters)
        return s; // keep the old baseline: the next reading spans the gap, no spike

    if (last_ && now > last_->t) {
        const double seconds = double(now - last_->t) / 1e9;
        auto rate = [seconds](std::uint64_t cur, std::uint64_t prev) {
            return cur >= prev ? double(cur - prev) / seconds : 0.0;
        };
        s.readBytesPerSec = rate(counters->ir, last_->ir);
        s.writeBytesPerSec = rate(counters->iw, last_->iw);
        s.externalReadBytesPerSec = rate(counters->er, last_->er);
        s.externalWriteBytesPerSec = rate(counters->ew, last_->ew);
    }
    last_ = Last{counters->ir, counters->iw, counters->er, counters->ew, now};
    return s;
}
