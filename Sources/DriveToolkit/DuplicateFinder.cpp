#include "DuplicateFinder.h"
#include "UniqueFd.h"

#include "MountInfo.h"
#include "Paths.h"
#include "ToolkitLog.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

QString DupFile::path() const { return QFile::decodeName(nativePath); }

QString DupFile::fileName() const
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? nativePath : nativePath.mid(slash + 1));
}

namespace {

constexpr std::int64_t kPrefix = 65536;
constexpr std::int64_t kReadChunk = 1048576;
constexpr std::int64_t kReportNs = 200000000;

std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t mtimeNs(const struct stat& st) { return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

QString canonical(const QString& p)
{
    char* r = ::realpath(QFile::encodeName(p).constData(), nullptr);
    if (!r)
        return {};
    QString out = QFile::decodeName(r);
    std::free(r);
    return out;
}

QString homePath()
{
    const QString h = Paths::home();
    const QString c = canonical(h);
    QString out = c.isEmpty() ? h : c;
    while (out.size() > 1 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

QSet<QString> mountPointSet()
{
    QSet<QString> s;
    for (const MountEntry& e : MountInfo::read())
        s.insert(e.mountPoint);
    return s;
}

// Mounts the walk never enters: network shares and the kernel's pseudo file
// systems (tmpfs and ramfs hold real user files and stay in).
bool skipMountType(const QString& t)
{
    if (t == QLatin1String("tmpfs") || t == QLatin1String("ramfs"))
        return false;
    return MountInfo::isNetwork(t) || MountInfo::isPseudo(t);
}

QString groupKey(std::int64_t size, const QString& digest) { return QString::number(size) + u':' + digest; }

struct Walker {
    const DupScanOptions& options;
    const DuplicateFinder& finder;
    QSet<QString> mountPoints;
    std::map<QString, QString> mountTypes; // mount point → type
    std::map<std::int64_t, std::vector<DupFile>>& bySize;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    int& filesSeen;
    std::function<void()> maybeReport;
    bool cancelled = false;

    void walk(int dirFd, const QByteArray& path, dev_t dev, int depth)
    {
        if (depth > 512)
            return;
        DIR* d = ::fdopendir(::dup(dirFd));
        if (!d)
            return;
        std::vector<QByteArray> names;
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
                continue;
            if (!options.includeHidden && n[0] == '.')
                continue;
            names.emplace_back(n);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end());
        const std::int64_t minSize = std::max<std::int64_t>(options.minSize, 1);
        for (const QByteArray& name : names) {
            if (finder.isCancelled()) {
                cancelled = true;
                return;
            }
            const QByteArray child = (path == "/" ? QByteArray("/") : path + '/') + name;
            struct stat st {};
            if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const QString childText = QFile::decodeName(child);
                if (DuplicateFinder::isProtected(childText, &mountPoints))
                    continue;
                if (st.st_dev != dev) {
                    const auto it = mountTypes.find(childText);
                    if (it != mountTypes.end() && skipMountType(it->second))
                        continue;
                }
                UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat opened {};
                if (sub.fd < 0 || ::fstat(sub.fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
                    continue;
                walk(sub.fd, child, st.st_dev, depth + 1);
                if (cancelled)
                    return;
                continue;
            }
            if (!S_ISREG(st.st_mode) || st.st_size < minSize)
                continue;
            if (!seen.insert({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}).second)
                continue; // a further hard link to a file already listed
            bySize[st.st_size].push_back(
                DupFile{child, std::int64_t(st.st_size), mtimeNs(st), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)});
            ++filesSeen;
            maybeReport();
        }
    }
};

} // namespace

void DuplicateFinder::cancel()
{
    std::lock_guard l(lock_);
    cancelled_ = true;
}

void DuplicateFinder::reset()
{
    std::lock_guard l(lock_);
    cancelled_ = false;
}

bool DuplicateFinder::isCancelled() const
{
    std::lock_guard l(lock_);
    return cancelled_;
}

std::optional<QString> DuplicateFinder::hash(const QByteArray& path, std::optional<std::int64_t> limit,
                                             const std::function<void(std::int64_t)>& onBytes,
                                             const std::function<bool()>& cancelled,
                                             const std::optional<Identity>& expect)
{
    // O_NONBLOCK: a FIFO put in the file's place must not hang the open.
    UniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (expect && (std::uint64_t(st.st_dev) != expect->device || std::uint64_t(st.st_ino) != expect->inode ||
                   std::int64_t(st.st_size) != expect->size))
        return std::nullopt;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::int64_t budget = limit.value_or(INT64_MAX);
    const std::int64_t wanted = expect ? std::min(budget, expect->size) : -1;
    std::int64_t total = 0;
    std::vector<unsigned char> buf(std::size_t(std::min(budget, kReadChunk)) + 1);
    while (budget > 0) {
        if (cancelled && cancelled())
            return std::nullopt;
        const ssize_t n = ::read(fd.fd, buf.data(), std::size_t(std::min(budget, kReadChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (expect)
                return std::nullopt; // a partial digest would group files that differ
            break;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buf.data(), std::size_t(n));
        if (onBytes)
            onBytes(n);
        budget -= n;
        total += n;
    }
    if (expect) {
        struct stat after {};
        if (total != wanted || ::fstat(fd.fd, &after) != 0 || after.st_size != st.st_size)
            return std::nullopt;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        return std::nullopt;
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex());
}

std::vector<DupGroup> DuplicateFinder::scan(const QString& root, const DupScanOptions& options, const ProgressFn& progress)
{
    QString resolved = canonical(root);
    if (resolved.isEmpty())
        return {};
    const QByteArray rootPath = QFile::encodeName(resolved);
    UniqueFd rootFd(::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootSt {};
    if (rootFd.fd < 0 || ::fstat(rootFd.fd, &rootSt) != 0)
        return {};

    auto report = [&](const QString& phase, int seen, std::int64_t hashed, std::int64_t toHash) {
        if (progress)
            progress(DupProgress{phase, seen, hashed, toHash});
    };
    std::int64_t lastReport = INT64_MIN;
    auto due = [&lastReport] {
        const std::int64_t now = monotonicNs();
        if (lastReport != INT64_MIN && now - lastReport <= kReportNs)
            return false;
        lastReport = now;
        return true;
    };

    std::map<std::int64_t, std::vector<DupFile>> bySize;
    int filesSeen = 0;
    Walker w{options, *this, {}, {}, bySize, {}, filesSeen, {}};
    for (const MountEntry& e : MountInfo::read()) {
        w.mountPoints.insert(e.mountPoint);
        w.mountTypes[e.mountPoint] = e.fsType;
    }
    w.maybeReport = [&] {
        if (due())
            report(QStringLiteral("Listing files"), filesSeen, 0, 0);
    };
    w.walk(rootFd.fd, rootPath, rootSt.st_dev, 0);
    if (w.cancelled || isCancelled())
        return {};

    auto identity = [](const DupFile& f) { return Identity{f.device, f.inode, f.size}; };

    // Only files that share a size with another are read at all.
    std::int64_t toHash = 0;
    for (auto it = bySize.begin(); it != bySize.end();) {
        if (it->second.size() < 2) {
            it = bySize.erase(it);
            continue;
        }
        for (const DupFile& f : it->second)
            toHash += std::min(f.size, kPrefix);
        ++it;
    }
    report(QStringLiteral("Comparing"), filesSeen, 0, toHash);
    std::int64_t hashed = 0;
    std::map<QString, std::vector<DupFile>> byPrefix;
    for (const auto& [size, files] : bySize) {
        for (const DupFile& f : files) {
            if (isCancelled())
                return {};
            const auto digest = hash(f.nativePath, kPrefix, {}, {}, identity(f));
            if (!digest)
                continue;
            byPrefix[groupKey(size, *digest)].push_back(f);
            hashed += std::min(f.size, kPrefix);
            if (due())
                report(QStringLiteral("Comparing"), filesSeen, hashed, toHash);
        }
    }

    for (auto it = byPrefix.begin(); it != byPrefix.end();)
        it = it->second.size() < 2 ? byPrefix.erase(it) : std::next(it);
    hashed = 0;
    toHash = 0;
    for (const auto& [key, files] : byPrefix)
        for (const DupFile& f : files)
            if (f.size > kPrefix)
                toHash += f.size;
    report(QStringLiteral("Hashing"), filesSeen, 0, toHash);

    std::map<QString, std::vector<DupFile>> finals;
    const std::function<bool()> stop = [this] { return isCancelled(); };
    for (const auto& [key, files] : byPrefix) {
        for (const DupFile& f : files) {
            if (isCancelled())
                return {};
            std::optional<QString> digest;
            if (f.size <= kPrefix) {
                digest = key.section(u':', 1);
            } else {
                digest = hash(
                    f.nativePath, std::nullopt,
                    [&](std::int64_t n) {
                        hashed += n;
                        if (due())
                            report(QStringLiteral("Hashing"), filesSeen, hashed, toHash);
                    },
                    stop, identity(f));
                if (!digest && isCancelled())
                    return {};
            }
            if (!digest)
                continue;
            finals[groupKey(f.size, *digest)].push_back(f);
        }
    }

    std::vector<DupGroup> groups;
    for (auto& [key, files] : finals) {
        if (files.size() < 2)
            continue;
        std::sort(files.begin(), files.end(), [](const DupFile& a, const DupFile& b) {
            if (a.modifiedNs != b.modifiedNs)
                return a.modifiedNs < b.modifiedNs;
            return a.nativePath < b.nativePath;
        });
        groups.push_back(DupGroup{key, files.front().size, std::move(files)});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.extraBytes() > b.extraBytes(); });
    report(QStringLiteral("Done"), filesSeen, hashed, toHash);
    std::int64_t wasted = 0;
    for (const DupGroup& g : groups)
        wasted += g.extraBytes();
    ToolkitLog::write(QStringLiteral("duplicate scan: ") + resolved + QStringLiteral(" files=") + QString::number(filesSeen) +
                      QStringLiteral(" groups=") + QString::number(groups.size()) + QStringLiteral(" wasted=") +
                      QString::number(wasted));
    return groups;
}

namespace {

std::mutex rootsLock;
DuplicateFinder::RootsFn& rootsOverride()
{
    static DuplicateFinder::RootsFn fn;
    return fn;
}

} // namespace

void DuplicateFinder::setProtectedRoots(RootsFn roots)
{
    std::lock_guard l(rootsLock);
    rootsOverride() = std::move(roots);
}

QStringList DuplicateFinder::protectedRoots()
{
    RootsFn fn;
    {
        std::lock_guard l(rootsLock);
        fn = rootsOverride();
    }
    return fn ? fn() : systemProtectedRoots();
}

QStringList DuplicateFinder::systemProtectedRoots()
{
    const QString home = homePath();
    return {QStringLiteral("/System"), QStringLiteral("/Library"), QStringLiteral("/bin"), QStringLiteral("/sbin"),
            QStringLiteral("/usr"), QStringLiteral("/private"), QStringLiteral("/etc"), QStringLiteral("/var"),
            QStringLiteral("/tmp"), QStringLiteral("/dev"), QStringLiteral("/opt"), QStringLiteral("/cores"),
            QStringLiteral("/Applications"), QStringLiteral("/Volumes/Recovery"), QStringLiteral("/.Spotlight-V100"),
            QStringLiteral("/.fseventsd"), QStringLiteral("/.DocumentRevisions-V100"), home + QStringLiteral("/Library"),
            home + QStringLiteral("/.Trash"),
            // The system's own folders on this platform.
            QStringLiteral("/boot"), QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("/run"),
            QStringLiteral("/snap"), QStringLiteral("/lost+found"), QStringLiteral("/root"),
            home + QStringLiteral("/.local/share/Trash"), home + QStringLiteral("/.cache"), home + QStringLiteral("/.config")};
}

bool DuplicateFinder::isProtected(const QString& path, const QSet<QString>* mountPoints)
{
    auto under = [&path](const QString& root) {
        return path == root || (path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/');
    };
    const QStringList roots = protectedRoots();
    for (const QString& r : roots)
        if (under(r))
            return true;
    // /lib, /lib32, /lib64, /libx32 and the like.
    if (path.startsWith(QLatin1String("/lib"))) {
        const qsizetype slash = path.indexOf(u'/', 1);
        if (!path.mid(1, slash < 0 ? -1 : slash - 1).contains(u'/'))
            return true;
    }
    // A trash folder at a volume's root: ".Trash" or ".Trash-<uid>".
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        if (part == QLatin1String(".Trash") || part.startsWith(QLatin1String(".Trash-"))) {
            const QString parent = prefix.isEmpty() ? QStringLiteral("/") : prefix;
            const QSet<QString> own = mountPoints ? QSet<QString>() : mountPointSet();
            if ((mountPoints ? *mountPoints : own).contains(parent))
                return true;
        }
        prefix += u'/' + part;
    }
    return false;
}

std::optional<QString> DuplicateFinder::refusalReason(const QString& folder)
{
    const QByteArray raw = QFile::encodeName(folder);
    char* r = ::realpath(raw.constData(), nullptr);
    if (!r)
        return QStringLiteral("“") + folder + QStringLiteral("” can't be opened: ") +
               QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(".");
    const QString p = QFile::decodeName(r);
    std::free(r);
    struct stat st {};
    if (::stat(QFile::encodeName(p).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("“") + p + QStringLiteral("” is not a folder.");
    if (p == QLatin1String("/"))
        return QStringLiteral("Pick a folder, not the whole startup disk.");
    if (p == homePath())
        return std::nullopt;
    if (isProtected(p))
        return QStringLiteral("“") + p + QStringLiteral("” is a system or app folder. Velmaris never scans or removes files there.");
    return std::nullopt;
}

std::optional<QString> DuplicateFinder::changeSinceScan(const DupFile& f)
{
    struct stat st {};
    // Not followed: a symbolic link in the file's place is not the file.
    if (::lstat(f.nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("no longer exists");
    if (std::int64_t(st.st_size) != f.size || mtimeNs(st) != f.modifiedNs || std::uint64_t(st.st_dev) != f.device ||
        std::uint64_t(st.st_ino) != f.inode)
        return QStringLiteral("changed since the scan");
    return std::nullopt;
}

namespace {

// A copy still holds the group's content: unchanged, and its digest now
// equals the group's.
std::optional<QString> verify(const DupFile& f, const DupGroup& g)
{
    if (auto why = DuplicateFinder::changeSinceScan(f))
        return why;
    const auto digest = DuplicateFinder::hash(f.nativePath, std::nullopt, {}, {},
                                              DuplicateFinder::Identity{f.device, f.inode, f.size});
    if (!digest || *digest != g.digest())
        return QStringLiteral("changed since the scan");
    return std::nullopt;
}

} // namespace

DuplicateFinder::TrashOutcome DuplicateFinder::moveToTrash(const std::vector<DupFile>& selected,
                                                            const std::vector<DupGroup>& groups)
{
    TrashOutcome out;
    QSet<QByteArray> ticked;
    for (const DupFile& f : selected)
        ticked.insert(f.nativePath);
    QSet<QByteArray> skippedPaths, inGroups;
    std::map<QByteArray, const DupGroup*> groupOf;
    auto skip = [&](const DupFile& f, const QString& why) {
        out.skipped.emplace_back(f, why);
        skippedPaths.insert(f.nativePath);
    };

    for (const DupGroup& g : groups) {
        for (const DupFile& f : g.files) {
            inGroups.insert(f.nativePath);
            groupOf.emplace(f.nativePath, &g);
        }
        std::vector<const DupFile*> kept;
        bool anyTicked = false;
        for (const DupFile& f : g.files) {
            if (ticked.contains(f.nativePath))
                anyTicked = true;
            else
                kept.push_back(&f);
        }
        if (!anyTicked)
            continue;
        if (kept.empty()) {
            for (const DupFile& f : g.files)
                skip(f, QStringLiteral("every copy was selected; keeping all of them"));
            continue;
        }
        QStringList problems;
        for (const DupFile* k : kept)
            if (auto why = verify(*k, g))
                problems << k->fileName() + u' ' + *why;
        if (problems.size() == qsizetype(kept.size())) {
            const QString text =
                QStringLiteral("kept copy ") + problems.join(QStringLiteral(", ")) + QStringLiteral("; nothing removed from this group");
            for (const DupFile& f : g.files)
                if (ticked.contains(f.nativePath))
                    skip(f, text);
            ToolkitLog::write(QStringLiteral("trash skipped group ") + g.id + QStringLiteral(": ") + text);
        }
    }
    for (const DupFile& f : selected)
        if (!inGroups.contains(f.nativePath) && !skippedPaths.contains(f.nativePath))
            skip(f, QStringLiteral("not part of the scan results"));

    const QSet<QString> mounts = mountPointSet();
    for (const DupFile& f : selected) {
        if (skippedPaths.contains(f.nativePath))
            continue;
        char* r = ::realpath(f.nativePath.constData(), nullptr);
        const QByteArray resolved = r ? QByteArray(r) : QByteArray();
        std::free(r);
        if (!resolved.isEmpty() && isProtected(QFile::decodeName(resolved), &mounts)) {
            skip(f, QStringLiteral("protected folder"));
            continue;
        }
        if (auto why = changeSinceScan(f)) {
            skip(f, *why);
            continue;
        }
        // The path must still lead to the listed file through no link, and
        // the content must still be the group's.
        if (resolved != f.nativePath || verify(f, *groupOf.at(f.nativePath))) {
            skip(f, QStringLiteral("changed since the scan"));
            continue;
        }
        const QString path = f.path();
        const Trash::Result moved = Trash::moveToTrash(f.nativePath);
        if (!moved.ok) {
            skip(f, moved.error);
            ToolkitLog::write(QStringLiteral("trash failed: ") + path + QStringLiteral(": ") + moved.error);
            continue;
        }
        const QString result = QFile::decodeName(moved.trashedPath);
        struct stat st {};
        const bool same = ::lstat(moved.trashedPath.constData(), &st) == 0 && std::uint64_t(st.st_ino) == f.inode &&
                          std::uint64_t(st.st_dev) == f.device;
        if (!same) {
            // Another file took its place just before the move: put it back,
            // unless yet another one is there now (it stays in the Trash with
            // its record then).
            if (::renameat2(AT_FDCWD, moved.trashedPath.constData(), AT_FDCWD, f.nativePath.constData(), RENAME_NOREPLACE) != 0)
                ToolkitLog::write(QStringLiteral("trash failed: ") + path + QStringLiteral(": left at ") + result);
            else
                ::unlink(moved.recordPath.constData());
            skip(f, QStringLiteral("changed since the scan"));
            ToolkitLog::write(QStringLiteral("trash failed: ") + path + QStringLiteral(": changed since the scan"));
            continue;
        }
        out.moved.push_back(f);
        ToolkitLog::write(QStringLiteral("moved to Trash: ") + path + QStringLiteral(" → ") + result);
    }
    return out;
}
