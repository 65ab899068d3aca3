#pragma once
#include "FsRoot.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

// One mounted volume that can be speed-tested.
struct SpeedTarget {
    QUrl url; // mount point
    QString name;
    bool isStartup = false;
    bool isReadOnly = false; // never true for the startup volume
    std::optional<bool> isSolidState;
    bool isDiskImage = false;
    std::int64_t available = 0;

    QString id() const { return url.path(); }
    bool operator==(const SpeedTarget&) const = default;
};

struct SpeedResult {
    QString target;
    std::int64_t bytes = 0;
    double writeBytesPerSec = 0;
    double readBytesPerSec = 0;
    QDateTime at;

    const QDateTime& id() const { return at; }
    bool operator==(const SpeedResult&) const = default;
};

struct SpeedTestError {
    enum class Kind { notEnoughSpace, io, readOnly, notWritable, cancelled };
    Kind kind = Kind::io;
    std::int64_t need = 0, have = 0; // notEnoughSpace
    QString text;                    // io

    static SpeedTestError notEnoughSpace(std::int64_t need, std::int64_t have) { return {Kind::notEnoughSpace, need, have, {}}; }
    static SpeedTestError io(QString t) { return {Kind::io, 0, 0, std::move(t)}; }
    static SpeedTestError of(Kind k) { return {k, 0, 0, {}}; }
    // The user text.
    QString localizedDescription() const;
    bool operator==(const SpeedTestError&) const = default;
};

// The sequential write and read test with one temporary file, written and
// read with the page cache bypassed (O_DIRECT, else buffered with the cache
// dropped), plus the listing of testable volumes and the leftover sweep.
class SpeedTester {
public:
    using Progress = std::function<void(const QString& phase, double fraction)>;

    static constexpr std::int64_t kChunk = 8 << 20;
    static constexpr std::int64_t kAlign = 4096;
    static inline const QString kFilePrefix = QStringLiteral(".Velmaris-SpeedTest-");
    static inline const QString kFileSuffix = QStringLiteral(".tmp");

    // Blocks on statvfs and the udisks listing.
    static std::vector<SpeedTarget> targets();
    // Solid state from the disk's "rotational" flag (absent for loop devices
    // and unknown disks).
    static std::optional<bool> solidState(const QString& kernelName, const FsRoot& root = FsRoot::real());
    static std::optional<SpeedTestError> preflight(const SpeedTarget& t, std::int64_t bytes);
    // The folder the test file goes to: the startup volume's first writable,
    // non-tmpfs folder of /var/tmp, $XDG_CACHE_HOME, $HOME on the root file
    // system; the volume root for the others. None when there is none.
    static std::optional<QString> testFolder(const SpeedTarget& t);
    static std::int64_t margin(std::int64_t bytes) { return bytes < 2000000000 ? 500000000 : bytes / 4; }
    static QString sizeLabel(int mib);

    std::variant<SpeedResult, SpeedTestError> run(const SpeedTarget& t, std::int64_t bytes, const Progress& progress);
    void removeActiveFile();
    // Starts a background job that deletes leftover test files.
    static void sweepLeftovers();
    // The sweep's work, synchronous (the folders given).
    static void sweepFolders(const QStringList& folders);

    void cancel();
    void reset();
    bool isCancelled() const;
    std::optional<QString> activeFile() const;

private:
    mutable std::mutex lock_;
    std::optional<QString> activeFile_;
    bool cancelled_ = false;
};
