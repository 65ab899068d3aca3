#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

struct DupScanOptions {
    std::int64_t minSize = 1024; // at least 1 byte is always required
    bool includeHidden = false;
    bool operator==(const DupScanOptions&) const = default;
};

struct DupProgress {
    QString phase; // "Listing files", "Comparing", "Hashing", "Done"
    int filesSeen = 0;
    std::int64_t bytesHashed = 0;
    std::int64_t bytesToHash = 0;
    bool operator==(const DupProgress&) const = default;
};

// One listed file. The path is kept as the kernel's bytes; the device and
// inode are the file's identity at listing time.
struct DupFile {
    QByteArray nativePath;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // content modification time, ns since the epoch
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    QString path() const;
    QString fileName() const;
    QDateTime modified() const { return QDateTime::fromMSecsSinceEpoch(modifiedNs / 1000000); }
    // The identity in lists (the selection is keyed by it).
    const QByteArray& id() const { return nativePath; }
    bool operator==(const DupFile&) const = default;
};

struct DupGroup {
    QString id; // "<size>:<sha-256 hex>"
    std::int64_t size = 0;
    std::vector<DupFile> files; // oldest first, then by path
    std::int64_t extraBytes() const { return std::int64_t(files.size() > 0 ? files.size() - 1 : 0) * size; }
    QString digest() const { return id.section(u':', 1); }
    bool operator==(const DupGroup&) const = default;
};

// Finds sets of regular files with identical contents (SHA-256) under one
// folder and moves ticked copies to the Trash after checking them again.
// Scanning only reads.
class DuplicateFinder {
public:
    struct Identity {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0;
    };
    struct TrashOutcome {
        std::vector<DupFile> moved;
        std::vector<std::pair<DupFile, QString>> skipped;
    };
    using ProgressFn = std::function<void(const DupProgress&)>;

    std::vector<DupGroup> scan(const QString& root, const DupScanOptions& options, const ProgressFn& progress);
    void cancel();
    void reset();
    bool isCancelled() const;

    // SHA-256 of the first `limit` bytes (all without). With `expect` the
    // opened file must be that regular file of that size, and every byte up
    // to the limit must be read: a short read or a change gives nothing.
    static std::optional<QString> hash(const QByteArray& path, std::optional<std::int64_t> limit = std::nullopt,
                                       const std::function<void(std::int64_t)>& onBytes = {},
                                       const std::function<bool()>& cancelled = {},
                                       const std::optional<Identity>& expect = std::nullopt);

    // The folders never scanned nor emptied: by default the system's list
    // (systemProtectedRoots), else the one handed to setProtectedRoots. The
    // list is asked for at each check, so folders under the home follow it.
    using RootsFn = std::function<QStringList()>;
    static void setProtectedRoots(RootsFn roots); // empty: the system's list again
    static QStringList protectedRoots();
    static QStringList systemProtectedRoots();
    // mountPoints: where volumes are mounted, for the trash folders at their
    // roots (read from the mount table when none).
    static bool isProtected(const QString& path, const QSet<QString>* mountPoints = nullptr);
    static std::optional<QString> refusalReason(const QString& folder);
    static std::optional<QString> changeSinceScan(const DupFile& f);
    static TrashOutcome moveToTrash(const std::vector<DupFile>& selected, const std::vector<DupGroup>& groups);

private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};
