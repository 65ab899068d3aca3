/*
 * Measures how fast a volume writes and reads one temporary file of random bytes, and removes such
 * files left over from earlier runs. targets() lists the volumes, preflight() checks the chosen
 * one, and run() writes, syncs, reopens and reads the file on the calling thread. Other threads
 * reach a run through cancelled_ and activeFile_, both guarded by lock_: the flag is polled before
 * each chunk, and whoever takes the path out removes the file. A cancel stays in force until
 * reset(), which run() doesn't call itself.
 */
#include "SpeedTester.h"
#include "UniqueFd.h"

#include "BlockTopology.h"
#include "ByteFormat.h"
#include "DiskSampler.h"
#include "Fmt.h"
#include "MountInfo.h"
#include "Paths.h"
#include "ToolkitLog.h"
#include "UDisks.h"
#include "VolumeService.h"

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <memory>
#include <sys/random.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

QString SpeedTestError::localizedDescription() const
{
    switch (kind) {
    case Kind::notEnoughSpace:
        return QStringLiteral("Not enough free space: the test needs ") + formatFileBytes(need) +
               QStringLiteral(" free (test file plus a safety margin), the volume has ") + formatFileBytes(have) +
               QStringLiteral(".");
    case Kind::io: return text;
    case Kind::readOnly: return QStringLiteral("This volume is read-only, so Velmaris won't write a test file to it.");
    case Kind::notWritable: return QStringLiteral("Velmaris doesn't have permission to write to this volume.");
    case Kind::cancelled: break;
    }
    return QStringLiteral("Cancelled. The temporary file was removed.");
}

namespace {

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

// Monotonic, so that setting the system clock during a test can't bend the measured time.
std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

// Changes only O_DIRECT and keeps the other status flags. False when the file system refuses
// direct I/O; run() then asks the kernel to drop the cached pages instead of failing.
bool setDirect(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

// The candidate folders for a test on the startup volume.
QStringList startupCandidates()
{
    return {QStringLiteral("/var/tmp"), Paths::cacheHome(), Paths::home()};
}

} // namespace

// Any other volume is tested in its mount point, whose write permission preflight() checks. For
// the startup volume the first fitting candidate wins. It must have the same st_dev as "/", so a
// home folder on a partition of its own is passed over, as it would measure that partition
// instead.
std::optional<QString> SpeedTester::testFolder(const SpeedTarget& t)
{
    if (!t.isStartup)
        return t.url.path();
    struct stat rootSt {};
    if (::stat("/", &rootSt) != 0)
        return std::nullopt;
    for (const QString& c : startupCandidates()) {
        if (c.isEmpty())
            continue;
        struct stat st {};
        struct statfs fs {};
        const QByteArray p = enc(c);
        // tmpfs would measure memory, not the drive (and it takes O_DIRECT).
        if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != rootSt.st_dev ||
            ::statfs(p.constData(), &fs) != 0 || fs.f_type == TMPFS_MAGIC || ::access(p.constData(), W_OK) != 0)
            continue;
        return c;
    }
    return std::nullopt;
}

// Reads the kernel's rotational flag: 0 gives true, 1 gives false. A loop device is backed by a
// file and isn't a drive itself, so it gets no answer, like a flag that can't be read.
std::optional<bool> SpeedTester::solidState(const QString& kernelName, const FsRoot& root)
{
    if (kernelName.isEmpty() || kernelName.startsWith(QLatin1String("loop")))
        return std::nullopt;
    const auto rot = root.readInt("/sys/block/" + kernelName.toStdString() + "/queue/rotational");
    if (!rot)
        return std::nullopt;
    return *rot == 0;
}

std::vector<SpeedTarget> SpeedTester::targets()
{
    std::vector<SpeedTarget> out;
    // When UDisks gives no answer the list is still built, with folder names in place of volume
    // labels.
    const std::optional<UDisks::Objects> objects = UDisks::Client().objects(5000);
    const std::vector<MountEntry> all = MountInfo::read();
    std::vector<MountEntry> mounts = MountInfo::storageMounts(all);
    // The startup volume is always offered, also where "/" is no block
    // device of its own (an overlay or a network root).
    if (std::none_of(mounts.begin(), mounts.end(), [](const MountEntry& m) { return m.mountPoint == QLatin1String("/"); }))
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->mountPoint == QLatin1String("/")) {
                // The search runs from the end of the table because a later mount on "/" covers an
                // earlier one.
                mounts.insert(mounts.begin(), *it);
                break;
            }
    for (const MountEntry& m : mounts) {
        const bool startup = m.mountPoint == QLatin1String("/");
        if (!startup && (!m.source.startsWith(QLatin1String("/dev/")) || VolumeService::isSystemMount(m.mountPoint)))
            continue;
        struct statvfs st {};
        if (::statvfs(enc(m.mountPoint).constData(), &st) != 0)
            continue;
        SpeedTarget t;
        t.url = QUrl::fromLocalFile(m.mountPoint);
        t.isStartup = startup;
        // For the startup volume the write check in testFolder() decides, not the mount flag.
        t.isReadOnly = !startup && m.readOnly;
        // f_bavail leaves out the blocks reserved for root, and it counts in units of f_frsize:
        // 1000 blocks of 4096 bytes give 4,096,000 bytes.
        t.available = std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
        const UDisks::Block* b =
            objects ? objects->blockForMount(m.mountPoint, makedev(m.major, m.minor), m.source) : nullptr;
        t.isDiskImage = VolumeService::diskKind(objects ? &*objects : nullptr, b, false).image;
        const auto disks = BlockTopology::wholeDisksOf(FsRoot::real(), m.major, m.minor);
        // A volume that spans several disks is judged by the first one.
        if (!disks.empty())
            t.isSolidState = solidState(QString::fromStdString(disks.front()));
        if (startup) {
            const VolumeResourceValues v = DiskSampler::queryRootVolume();
            t.name = v.name.value_or(DiskSampler::kFallbackVolumeName);
            // Prefers the space for important usage, then the plain available space, and keeps the
            // statvfs figure from above when neither is known.
            t.available = v.availableForImportantUsage.value_or(v.available.value_or(t.available));
        } else {
            t.name = b && !b->idLabel.isEmpty() ? b->idLabel : QFileInfo(m.mountPoint).fileName();
        }
        out.push_back(std::move(t));
    }
    // The startup volume comes first and the rest follow by name; volumes with equal names keep
    // their mount order.
    std::stable_sort(out.begin(), out.end(), [](const SpeedTarget& a, const SpeedTarget& b) {
        if (a.isStartup != b.isStartup)
            return a.isStartup;
        return a.name < b.name;
    });
    return out;
}

// Nothing is created here, so it can be called before a run is offered, and run() calls it again.
// The space check uses t.available as it was when the target was listed.
std::optional<SpeedTestError> SpeedTester::preflight(const SpeedTarget& t, std::int64_t bytes)
{
    if (t.isReadOnly)
        return SpeedTestError::of(SpeedTestError::Kind::readOnly);
    const auto folder = testFolder(t);
    if (!folder || ::access(enc(*folder).constData(), W_OK) != 0)
        return SpeedTestError::of(SpeedTestError::Kind::notWritable);
    const std::int64_t need = bytes + margin(bytes);
    if (t.available < need)
        return SpeedTestError::notEnoughSpace(need, t.available);
    return std::nullopt;
}

// Takes MiB and switches unit at 1024: 512 gives "512 MB" and 2048 gives "2 GB".
QString SpeedTester::sizeLabel(int mib)
{
    if (mib < 1024)
        return QString::number(mib) + QStringLiteral(" MB");
    return QString::number(mib / 1024) + QStringLiteral(" GB");
}

void SpeedTester::cancel()
{
    std::lock_guard l(lock_);
    cancelled_ = true;
}

void SpeedTester::reset()
{
    std::lock_guard l(lock_);
    cancelled_ = false;
}

bool SpeedTester::isCancelled() const
{
    std::lock_guard l(lock_);
    return cancelled_;
}

std::optional<QString> SpeedTester::activeFile() const
{
    std::lock_guard l(lock_);
    return activeFile_;
}

// Takes the path out under the lock and unlinks after releasing it, so other threads don't wait
// for the disk. A second caller finds no path and returns, which makes it harmless to call both on
// termination and at the end of run(). A file that is already gone counts as removed.
void SpeedTester::removeActiveFile()
{
    std::optional<QString> f;
    {
        std::lock_guard l(lock_);
        f.swap(activeFile_);
    }
    if (!f)
        return;
    const bool removed = ::unlink(enc(*f).constData()) == 0 || errno == ENOENT;
    ToolkitLog::write(QStringLiteral("speed test file removed: ") + QFileInfo(*f).fileName() + QStringLiteral(" ") +
                      (removed ? QStringLiteral("ok") : QStringLiteral("FAILED")));
}

std::variant<SpeedResult, SpeedTestError> SpeedTester::run(const SpeedTarget& t, std::int64_t bytes,
                                                           const Progress& progress)
{
    using Kind = SpeedTestError::Kind;
    if (auto e = preflight(t, bytes))
        return *e;
    if (isCancelled())
        return SpeedTestError::of(Kind::cancelled);
    const QString path = *testFolder(t) + QStringLiteral("/") + kFilePrefix +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + kFileSuffix;
    {
        // Announced before the file exists, so there is no moment when the file is on disk and
        // removeActiveFile() doesn't know its path.
        std::lock_guard l(lock_);
        activeFile_ = path;
    }
    // Removes the file on every return from here on, errors and cancels included. The buffer and
    // both descriptors are declared later and so are destroyed before it runs.
    struct Finally {
        SpeedTester* s;
        ~Finally() { s->removeActiveFile(); }
    } finally{this};
    ToolkitLog::write(QStringLiteral("speed test start: ") + t.name + QStringLiteral(" ") +
                      QString::number(bytes / 1048576) + QStringLiteral(" MiB → ") + path);

    // O_DIRECT needs an aligned buffer, which plain malloc doesn't promise. The same buffer serves
    // for writing and reading.
    std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(std::aligned_alloc(kAlign, kChunk)), &std::free);
    if (!buffer)
        return SpeedTestError::io(QStringLiteral("Couldn't create the test file: ") + errnoText(ENOMEM));
    // Random, so that no layer can compress it; only as much as a chunk uses.
    const std::int64_t fill = std::min(kChunk, std::max<std::int64_t>(bytes, 0));
    // getrandom may return fewer bytes than asked for or be interrupted by a signal, so it is
    // called until the buffer is filled.
    for (std::int64_t off = 0; off < fill;) {
        const ssize_t n = ::getrandom(buffer.get() + off, std::size_t(fill - off), 0);
        if (n > 0)
            off += n;
        else if (errno != EINTR)
            return SpeedTestError::io(QStringLiteral("Couldn't create the test file: ") + errnoText(errno));
    }

    const QByteArray p = enc(path);
    // O_EXCL makes the open fail if the name already exists, and O_NOFOLLOW refuses a link, so no
    // other file can be overwritten. Mode 0600 keeps the file to its owner.
    UniqueFd fd(::open(p.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0)
        return SpeedTestError::io(QStringLiteral("Couldn't create the test file: ") + errnoText(errno));
    // Device and inode are kept to prove after the reopening that the path still leads to this
    // file.
    struct stat created {};
    ::fstat(fd.fd, &created);
    // A shared lock marks the file as in use for as long as a descriptor of
    // this run is open: the leftover sweep of another program starting now
    // (a second copy, the test copy) leaves it alone.
    ::flock(fd.fd, LOCK_SH | LOCK_NB);
    {
        // Termination may have taken the active file between choosing the
        // name and creating it: then nobody else will remove this one.
        std::unique_lock l(lock_);
        if (activeFile_ != path) {
            // Released before the disk calls. The path is no longer the active one, so the cleanup
            // at the end of run() won't touch this file and it has to be unlinked here.
            l.unlock();
            fd.close();
            const bool removed = ::unlink(p.constData()) == 0 || errno == ENOENT;
            ToolkitLog::write(QStringLiteral("speed test file removed: ") + QFileInfo(path).fileName() +
                              QStringLiteral(" ") + (removed ? QStringLiteral("ok") : QStringLiteral("FAILED")));
            return SpeedTestError::of(Kind::cancelled);
        }
    }
    bool direct = setDirect(fd.fd, true);
    // Kept apart from direct, which may be switched off for the last piece, to remember how the
    // bulk of the file was written.
    const bool cacheBypassed = direct;

    std::int64_t written = 0;
    const std::int64_t t0 = monotonicNs();
    while (written < bytes) {
        if (isCancelled())
            return SpeedTestError::of(Kind::cancelled);
        const std::int64_t n = std::min(bytes - written, kChunk);
        // Direct writes must be whole multiples of the alignment, so a last piece that isn't goes
        // through the cache. With kChunk a multiple of kAlign, a size of one chunk plus 1 byte
        // writes the chunk directly and the last byte cached.
        if (direct && n % kAlign != 0)
            direct = !setDirect(fd.fd, false);
        const ssize_t w = ::write(fd.fd, buffer.get(), std::size_t(n));
        // A write that returns 0 sets no errno, so it is reported as EIO.
        if (w <= 0)
            return SpeedTestError::io(QStringLiteral("Write failed: ") + errnoText(w < 0 ? errno : EIO));
        written += w;
        if (progress)
            progress(QStringLiteral("Writing"), double(written) / double(bytes));
    }
    // Inside the timed span: without it, data still waiting in the cache would count as written
    // and the rate would come out too high.
    if (::fsync(fd.fd) != 0)
        return SpeedTestError::io(QStringLiteral("Write failed: ") + errnoText(errno));
    const std::int64_t t1 = monotonicNs();
    // Comes after the fsync because the kernel drops only clean pages; pages left in the cache
    // would make the reading measure memory.
    if (!cacheBypassed)
        ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_DONTNEED);

    // The writing descriptor stays open until the reopened one is checked: a
    // FUSE file system (exFAT, NTFS) may hand out a new inode number for a
    // file nobody holds open any more.
    UniqueFd rd(::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat reopened {};
    if (rd.fd < 0 || ::fstat(rd.fd, &reopened) != 0 || reopened.st_dev != created.st_dev ||
        reopened.st_ino != created.st_ino)
        return SpeedTestError::io(QStringLiteral("Couldn't reopen the test file"));
    ::flock(rd.fd, LOCK_SH | LOCK_NB);
    // Closed only after rd has asked for its own shared lock. A flock belongs to the open file, so
    // closing first would leave a moment in which a sweep could take the file for a leftover.
    fd.close();
    // Without direct reading, the cached pages are dropped once more before the clock starts.
    if (!setDirect(rd.fd, true))
        ::posix_fadvise(rd.fd, 0, 0, POSIX_FADV_DONTNEED);
    std::int64_t readTotal = 0;
    const std::int64_t t2 = monotonicNs();
    while (readTotal < bytes) {
        if (isCancelled())
            return SpeedTestError::of(Kind::cancelled);
        // Asks for a full chunk even near the end, since a direct read needs an aligned length;
        // the last read simply returns less.
        const ssize_t r = ::read(rd.fd, buffer.get(), std::size_t(kChunk));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return SpeedTestError::io(QStringLiteral("Read failed: ") + errnoText(errno));
        }
        // The file ended early. The rate below counts the bytes really read, not the size asked
        // for.
        if (r == 0)
            break;
        readTotal += r;
        if (progress)
            progress(QStringLiteral("Reading"), double(readTotal) / double(bytes));
    }
    const std::int64_t t3 = monotonicNs();
    rd.close();

    SpeedResult res;
    res.target = t.name;
    res.bytes = bytes;
    // The time is held to at least a microsecond, so a very short run can't divide by zero.
    // 1,000,000,000 bytes in 2 s give 500,000,000 bytes per second.
    res.writeBytesPerSec = double(written) / std::max(double(t1 - t0) / 1e9, 0.000001);
    res.readBytesPerSec = double(readTotal) / std::max(double(t3 - t2) / 1e9, 0.000001);
    res.at = QDateTime::currentDateTime();
    ToolkitLog::write(QStringLiteral("speed test done: ") + t.name + QStringLiteral(" write ") +
                      Fmt::rate(res.writeBytesPerSec) + QStringLiteral(" read ") + Fmt::rate(res.readBytesPerSec));
    return res;
}

// Works relative to the opened folder, so the checks and the removal stay in the same directory
// even if its path is renamed meanwhile. A folder that can't be opened, or whose last path
// component is a link, is skipped.
void SpeedTester::sweepFolders(const QStringList& folders)
{
    const QByteArray prefix = enc(kFilePrefix), suffix = enc(kFileSuffix);
    for (const QString& folder : folders) {
        UniqueFd dir(::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.fd < 0)
            continue;
        // closedir closes the descriptor it was given, so it gets a duplicate; dir.fd is still
        // needed below.
        DIR* d = ::fdopendir(::dup(dir.fd));
        if (!d)
            continue;
        // Names are collected first, so that files aren't removed from a directory while it is
        // being listed.
        std::vector<QByteArray> names;
        while (dirent* e = ::readdir(d)) {
            const QByteArray n(e->d_name);
            // The length check keeps prefix and suffix from sharing characters: with 5 and 4
            // bytes, a name needs at least 9.
            if (n.size() > prefix.size() + suffix.size() - 1 && n.startsWith(prefix) && n.endsWith(suffix))
                names.push_back(n);
        }
        ::closedir(d);
        for (const QByteArray& n : names) {
            // Only the user's own regular files: a name alone proves nothing.
            struct stat st {};
            if (::fstatat(dir.fd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            // A file a running test still holds is no leftover.
            UniqueFd probe(::openat(dir.fd, n.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            // run() holds a shared lock, so asking for an exclusive one fails with EWOULDBLOCK
            // while a test is using the file, and the file is left alone.
            if (probe.fd >= 0 && ::flock(probe.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
                continue;
            if (::unlinkat(dir.fd, n.constData(), 0) == 0)
                ToolkitLog::write(QStringLiteral("removed leftover speed-test file ") + folder + QStringLiteral("/") +
                                  QFile::decodeName(n));
        }
    }
}

// Runs on a pool thread, because listing the targets waits for UDisks and the sweep touches every
// writable volume.
void SpeedTester::sweepLeftovers()
{
    QThreadPool::globalInstance()->start([] {
        QStringList folders;
        // All the candidates are swept, not just the one testFolder() would pick now, as an
        // earlier run may have picked another.
        for (const QString& c : startupCandidates())
            if (!c.isEmpty() && !folders.contains(c))
                folders << c;
        // The startup folders are in the list already, and nothing can be removed from a read-only
        // volume.
        for (const SpeedTarget& t : targets())
            if (!t.isStartup && !t.isReadOnly)
                folders << t.url.path();
        sweepFolders(folders);
    });
}
