#pragma once
#include "FsRoot.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QSocketNotifier;

// One line of /proc/<pid>/mountinfo, octal escapes (\040 and friends) decoded.
struct MountEntry {
    int mountId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    QString root;        // path inside the file system that is mounted ("/" unless a bind mount)
    QString mountPoint;
    QString fsType;      // "ext4", "fuseblk", "nfs4", ...
    QString source;      // "/dev/loop0p1", "server:/export", ...
    bool readOnly = false; // per-mount or superblock "ro"
    bool operator==(const MountEntry&) const = default;
};

namespace MountInfo {
// Decodes the kernel's octal escapes ("\040" → space, "\134" → backslash).
QString unescape(std::string_view field);
// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse(std::string_view text);
// Reads and parses /proc/self/mountinfo under root.
std::vector<MountEntry> read(const FsRoot& root = FsRoot::real());

// File systems of the kernel and the session with no storage of their own
// (proc, sysfs, tmpfs, cgroup, overlay, ...).
bool isPseudo(const QString& fsType);
// File systems served over a network (nfs, cifs, sshfs, ...).
bool isNetwork(const QString& fsType);

// The mounts worth showing as volumes: storage-backed (a /dev source or a
// network file system), pseudo file systems dropped, and every device kept
// once, in table order: its first mount of the file system's root, else its
// first mount at all (bind mounts and repeated mounts are dropped).
std::vector<MountEntry> storageMounts(const std::vector<MountEntry>& all);
} // namespace MountInfo

// Signals when the mount table changes: the kernel flags /proc/self/mountinfo
// with POLLPRI on every mount, unmount and remount. Lives on the thread that
// creates it (needs an event loop).
class MountWatcher final : public QObject {
    Q_OBJECT
public:
    explicit MountWatcher(const FsRoot& root = FsRoot::real(), QObject* parent = nullptr);
    ~MountWatcher() override;
    bool isWatching() const { return fd_ >= 0; }

Q_SIGNALS:
    void changed();

private:
    void onActivated();
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};
