/*
 * Finds files with identical content under a folder and moves chosen copies to the trash. A scan
 * resolves the folder, lists it with several threads into a tree of folder records, then narrows
 * the list step by step: same size, same first block, same whole content. What is left is grouped
 * by size and digest, and the groups are handed to the caller as copies. Moving to the trash takes
 * such groups back and distrusts them: a copy that stays must still match its group, and each file
 * is checked again just before and just after its move. The cancel flag is shared between threads
 * and stays set until it is reset, so a cancelled finder needs a reset before its next scan.
 */
#include "DuplicateFinder.h"
#include "SameContent.h"
#include "UniqueFd.h"

#include "MountInfo.h"
#include "Paths.h"
#include "ToolkitLog.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

// For display and logs. System calls take nativePath itself, because bytes that don't decode
// cleanly would not survive the way to QString and back.
QString DupFile::path() const { return QFile::decodeName(nativePath); }

// Cuts after the last slash: "/a/b.txt" has it at index 2, so the name starts at 3 and reads
// "b.txt". Without a slash the whole path is the name.
QString DupFile::fileName() const
{
    const qsizetype slash = nativePath.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? nativePath : nativePath.mid(slash + 1));
}

namespace {

// 200 ms in nanoseconds. It is both the longest sleep of the thread waiting in Walk::run() and the
// least gap between two rate-limited progress reports in scan().
constexpr std::int64_t kReportNs = 200000000;
// Folders listed at once, each by a thread of its own.
constexpr std::size_t kMaxWorkers = 8;

// Monotonic, so that setting the wall clock can neither stall the progress reports nor release a
// burst of them.
std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Whole nanoseconds since the epoch, so that two changes within the same second still differ when
// changeSinceScan() compares them.
std::int64_t mtimeNs(const struct stat& st) { return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Resolves every symbolic link, "." and "..". The result is a null string when the path doesn't
// exist or can't be reached, which callers test with isEmpty().
QString canonical(const QString& p)
{
    char* r = ::realpath(QFile::encodeName(p).constData(), nullptr);
    if (!r)
        return {};
    // The buffer was allocated by realpath(), so it is copied out before free() releases it.
    QString out = QFile::decodeName(r);
    std::free(r);
    return out;
}

// Falls back to the unresolved home when it can't be resolved. Trailing slashes go, since callers
// append "/Library" and the like or compare with ==, but a lone "/" stays.
QString homePath()
{
    const QString h = Paths::home();
    const QString c = canonical(h);
    QString out = c.isEmpty() ? h : c;
    while (out.size() > 1 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

// Reads the mount table anew at each call, so callers that check many paths take one set and pass
// it along.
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
    // Tested before the two general checks, so that neither of them can exclude these types.
    if (t == QLatin1String("tmpfs") || t == QLatin1String("ramfs"))
        return false;
    return MountInfo::isNetwork(t) || MountInfo::isPseudo(t);
}

// The group's id, such as "4096:ab12…": the size in bytes, a colon and the digest in hex.
QString groupKey(std::int64_t size, const QString& digest) { return QString::number(size) + u':' + digest; }

// isProtected() with the protected roots given (the walk looks them up once).
bool protectedPath(const QString& path, const QStringList& roots, const QSet<QString>* mountPoints)
{
    // The character after the root must be a slash, so "/usr" covers "/usr" and "/usr/bin" but not
    // "/usrdata". A root must therefore carry no trailing slash: with "/usr/" the character tested
    // in "/usr/bin" would be the "b".
    auto under = [&path](const QString& root) {
        return path == root || (path.startsWith(root) && path.size() > root.size() && path[root.size()] == u'/');
    };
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
    if (!path.contains(QLatin1String("/.Trash")))
        return false;
    // Rebuilds the path part by part, so that prefix is the parent of the part being looked at.
    // For "/media/disk/.Trash-1000/x" it is "/media/disk" at the third part, and the path is
    // protected only if that is a mount point. A folder of that name elsewhere doesn't count.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        if (part == QLatin1String(".Trash") || part.startsWith(QLatin1String(".Trash-"))) {
            const QString parent = prefix.isEmpty() ? QStringLiteral("/") : prefix;
            // Without a given set the mount table is read here, only once a part really looks like
            // a trash folder.
            const QSet<QString> own = mountPoints ? QSet<QString>() : mountPointSet();
            if ((mountPoints ? *mountPoints : own).contains(parent))
                return true;
        }
        prefix += u'/' + part;
    }
    return false;
}

// One folder of the listing: its files and subfolders in name order, so the
// listing reads the same whichever thread walked which folder.
struct Folder {
    // Either a file or a folder: when sub is set, file is left at its defaults and collect()
    // descends instead of listing it.
    struct Entry {
        DupFile file;
        bool linked = false; // more than one name: the first one listed wins
        // Held by pointer so that the subfolder's address survives growth of the entries vector.
        // Queued tasks point at it while its parent is still being filled.
        std::unique_ptr<Folder> sub;
    };
    // Filled by the one thread that took this folder's task, so it needs no lock. It is read only
    // after all the workers have been joined.
    std::vector<Entry> entries;
};

// Walks the tree with a few threads, one folder at a time each. A folder's
// subfolders are queued for any thread by path and by identity: opened
// later, a subfolder must still be the very folder that was looked at, so a
// link or another folder put in its place is never entered.
class Walk {
public:
    // Keeps references to both arguments, which must outlive the walk. The mount table and the
    // protected roots are read once here and not changed afterwards, so the workers use them
    // without a lock.
    Walk(const DupScanOptions& options, const DuplicateFinder& finder) : options_(options), finder_(finder)
    {
        for (const MountEntry& e : MountInfo::read()) {
            mountPoints_.insert(e.mountPoint);
            // If a mount point is listed more than once, the later entry's type replaces the
            // earlier one.
            mountTypes_[e.mountPoint] = e.fsType;
        }
        protectedRoots_ = DuplicateFinder::protectedRoots();
    }

    // Lists everything under the open folder; tick() is called on the
    // calling thread at once and about every 0.2 s while it runs. False when
    // cancelled.
    bool run(int rootFd, const QByteArray& rootPath, const std::function<void()>& tick)
    {
        struct stat st {};
        if (::fstat(rootFd, &st) != 0)
            return false;
        // Queued before any thread exists, hence without the lock. The identity comes from the
        // caller's open descriptor, so list() rejects the path if it has come to lead to another
        // folder since.
        queue_.push_back(Task{rootPath, st.st_dev, st.st_ino, 0, &root_});
        // hardware_concurrency() may return 0 when it can't tell, hence the floor of 1. With 4
        // hardware threads there are 4 workers, with 16 there are 8.
        const std::size_t workers = std::min<std::size_t>(kMaxWorkers, std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([this] { work(); });
        tick();
        {
            std::unique_lock l(m_);
            while (!finished_)
                if (!changed_.wait_for(l, std::chrono::nanoseconds(kReportNs), [this] { return finished_; })) {
                    // The lock is released around tick(), which runs the caller's progress code.
                    // Holding it would stop the workers from taking or queuing folders for that
                    // long.
                    l.unlock();
                    tick();
                    l.lock();
                }
        }
        // Once the threads are joined, the folder tree and the count are final and can be read
        // without locks.
        for (std::thread& t : threads)
            t.join();
        // True means only that no worker noticed a cancel. One that arrives after the last entry
        // was checked goes unseen here, which is why scan() asks isCancelled() again.
        return !cancelled_;
    }

    // Files accepted so far (every further name of a file counted once).
    int accepted() const { return accepted_.load(std::memory_order_relaxed); }

    // Every file in walking order, the first name of each file only. The
    // records stay where the listing keeps them.
    std::vector<const DupFile*> files() const
    {
        std::vector<const DupFile*> out;
        out.reserve(std::size_t(accepted()));
        // Built anew here instead of reusing links_, whose insertion order depends on which thread
        // came first.
        std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
        collect(root_, out, seen);
        return out;
    }

private:
    // Carries the device and inode seen by the parent's listing, so list() can tell whether the
    // path still leads to the same folder. No descriptor is held while a folder waits, so a long
    // queue doesn't use them up.
    struct Task {
        QByteArray path;
        dev_t dev;
        ino_t inode;
        int depth;
        Folder* folder;
    };

    // A worker's loop. The lock is held except while a folder is being listed, so queue_, busy_
    // and finished_ change together.
    void work()
    {
        std::unique_lock l(m_);
        for (;;) {
            changed_.wait(l, [this] { return finished_ || !queue_.empty(); });
            if (finished_)
                return;
            Task t = std::move(queue_.front());
            queue_.pop_front();
            // Raised under the same lock that took the task off the queue. Otherwise another
            // worker could see an empty queue with nobody busy and end the walk while this
            // folder's subfolders were still to come.
            ++busy_;
            l.unlock();
            list(t);
            l.lock();
            --busy_;
            // An empty queue alone doesn't mean the end, because a busy worker may still add
            // subfolders. After a cancel the walk ends even with folders left in the queue.
            if (cancelled_ || (busy_ == 0 && queue_.empty())) {
                finished_ = true;
                // Wakes the idle workers, so they can return, and run(), which waits on the same
                // condition.
                changed_.notify_all();
            }
        }
    }

    // Called for each entry. The finder's own lock is released again before m_ is taken, so the
    // two are never held together here.
    bool stopping()
    {
        if (!finder_.isCancelled())
            return false;
        std::lock_guard l(m_);
        cancelled_ = true;
        return true;
    }

    // Lists one folder into its record and queues its subfolders. Whatever can't be opened or
    // examined is passed over silently, so one unreadable folder doesn't end the scan.
    void list(const Task& t)
    {
        // The root has depth 0, so folders down to depth 512 are listed. This also bounds the
        // recursion of collect().
        if (t.depth > 512)
            return;
        // O_NOFOLLOW covers only the last part of the path. A link swapped in higher up is caught
        // by comparing device and inode below.
        UniqueFd dirFd(::open(t.path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (dirFd.fd < 0 || ::fstat(dirFd.fd, &opened) != 0 || opened.st_dev != t.dev || opened.st_ino != t.inode)
            return;
        // closedir() closes the descriptor its stream was made from. Giving it a duplicate keeps
        // dirFd open for the fstatat() calls that follow.
        DIR* d = ::fdopendir(::dup(dirFd.fd));
        if (!d)
            return;
        std::vector<QByteArray> names;
        while (dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0)
                continue;
            // Applies to files and folders alike, so nothing below a hidden folder is seen either.
            if (!options_.includeHidden && n[0] == '.')
                continue;
            names.emplace_back(n);
        }
        ::closedir(d);
        // readdir() gives no particular order. Sorting by bytes makes the result repeatable,
        // including which name of a hard-linked file is kept.
        std::sort(names.begin(), names.end());
        // At least 1, so empty files are never listed: they would all count as copies of each
        // other.
        const std::int64_t minSize = std::max<std::int64_t>(options_.minSize, 1);
        const QByteArray prefix = t.path == "/" ? QByteArray("/") : t.path + '/';
        for (const QByteArray& name : names) {
            if (stopping())
                return;
            struct stat st {};
            // Relative to the open folder and without following links, so a symbolic link is seen
            // as a link and is dropped by the file-type checks below.
            if (::fstatat(dirFd.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const QByteArray child = prefix + name;
                const QString childText = QFile::decodeName(child);
                if (protectedPath(childText, protectedRoots_, &mountPoints_))
                    continue;
                // Mount types are looked up only where the device changes. A change with no entry
                // in the mount table is walked like any other folder.
                if (st.st_dev != t.dev) {
                    const auto it = mountTypes_.find(childText);
                    if (it != mountTypes_.end() && skipMountType(it->second))
                        continue;
                }
                Folder::Entry& e = t.folder->entries.emplace_back();
                e.sub = std::make_unique<Folder>();
                std::lock_guard l(m_);
                // The path is kept only for reopening. The device and inode just read are what
                // list() will insist on.
                queue_.push_back(Task{child, st.st_dev, st.st_ino, t.depth + 1, e.sub.get()});
                changed_.notify_one();
                continue;
            }
            if (!S_ISREG(st.st_mode) || st.st_size < minSize)
                continue;
            const bool linked = st.st_nlink > 1;
            if (linked) {
                std::lock_guard l(linksLock_);
                // The first thread to meet a file with several names counts it. That may not be
                // the name that comes first in walking order, so both are recorded and collect()
                // picks.
                if (!links_.insert({std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}).second) {
                    // A further name of a file already counted: kept for now, as
                    // the walk's order decides which name stays.
                    t.folder->entries.push_back(Folder::Entry{
                        DupFile{prefix + name, std::int64_t(st.st_size), mtimeNs(st), std::uint64_t(st.st_dev),
                                std::uint64_t(st.st_ino)},
                        true, nullptr});
                    continue;
                }
            }
            t.folder->entries.push_back(Folder::Entry{
                DupFile{prefix + name, std::int64_t(st.st_size), mtimeNs(st), std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)},
                linked, nullptr});
            accepted_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // Depth first in name order. If a/x and b/x are names of one file, a/x is kept even when
    // another thread reached b/x first.
    static void collect(const Folder& f, std::vector<const DupFile*>& out, std::set<std::pair<std::uint64_t, std::uint64_t>>& seen)
    {
        for (const Folder::Entry& e : f.entries) {
            if (e.sub) {
                collect(*e.sub, out, seen);
                continue;
            }
            if (e.linked && !seen.insert({e.file.device, e.file.inode}).second)
                continue; // a further hard link to a file already listed
            out.push_back(&e.file);
        }
    }

    const DupScanOptions& options_;
    const DuplicateFinder& finder_;
    QSet<QString> mountPoints_;
    std::map<QString, QString> mountTypes_; // mount point → type
    QStringList protectedRoots_;
    Folder root_;
    std::atomic<int> accepted_{0};
    // Separate from m_, so that looking up hard links doesn't hold up the queue.
    std::mutex linksLock_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> links_;
    // Guards queue_, busy_, finished_ and cancelled_.
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    std::size_t busy_ = 0;
    bool finished_ = false;
    bool cancelled_ = false;
};

} // namespace

// May be called from any thread while a scan runs. The scan returns an empty result at its next
// check, and moveToTrash() doesn't look at this flag.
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

namespace {

using samecontent::Digest;

// Two hex digits per byte. hash() and the groups of scan() share this form, which lets verify()
// compare them as text.
QString hex(const Digest& d) { return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(d.data()), int(d.size())).toHex()); }

// Sorts by size before digest, so finals runs from small files to large ones, and files of
// different size can't share a group even if their digests were equal.
struct Key {
    std::int64_t size = 0;
    Digest digest{};
    bool operator<(const Key& o) const { return size != o.size ? size < o.size : digest < o.digest; }
};

} // namespace

// The digest as hex, or nothing when none was obtained. Callers must treat nothing as "unknown",
// not as a digest that differs.
std::optional<QString> DuplicateFinder::hash(const QByteArray& path, std::optional<std::int64_t> limit,
                                             const std::function<void(std::int64_t)>& onBytes,
                                             const std::function<bool()>& cancelled,
                                             const std::optional<Identity>& expect)
{
    const auto d = samecontent::digestOf(path, limit, onBytes, cancelled, expect);
    if (!d)
        return std::nullopt;
    return hex(*d);
}

// Returns an empty list when the folder can't be opened and when the scan is cancelled, so a
// caller tells these from "no duplicates" by other means, such as isCancelled(). Progress is
// reported on the calling thread while files are listed.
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
    // Marks "nothing reported yet". It is tested before the subtraction below, which would
    // overflow with it, and it lets the first report through at once.
    std::int64_t lastReport = INT64_MIN;
    auto due = [&lastReport] {
        const std::int64_t now = monotonicNs();
        if (lastReport != INT64_MIN && now - lastReport <= kReportNs)
            return false;
        lastReport = now;
        return true;
    };

    // Where the digest library is needed, it is loaded beside the listing
    // and the first comparisons, which need none, instead of holding up the
    // first digest (it takes milliseconds). Waited for on every way out.
    const std::jthread preparing([] { samecontent::prepare(); });
    // Owns every record that listed, sameSize and finals point to, so it must live until the
    // groups have been copied out.
    Walk walk(options, *this);
    const bool walked = walk.run(rootFd.fd, rootPath, [&] {
        if (due())
            report(QStringLiteral("Listing files"), walk.accepted(), 0, 0);
    });
    if (!walked || isCancelled())
        return {};
    const int filesSeen = walk.accepted();
    // By size, in walking order within one size.
    const std::vector<const DupFile*> listed = walk.files();
    // Pairs of size and walking index. Sizes 5, 9, 5, 7 sort to (5,0), (5,2), (7,3), (9,1): the
    // first two form a run of equal size, and the others stand alone and are dropped without being
    // opened.
    std::vector<std::pair<std::int64_t, std::uint32_t>> bySize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        bySize[i] = {listed[i]->size, std::uint32_t(i)};
    std::sort(bySize.begin(), bySize.end());

    // Only files that share a size with another are read at all.
    std::int64_t toHash = 0;
    std::vector<std::vector<const DupFile*>> sameSize;
    for (std::size_t from = 0; from < bySize.size();) {
        std::size_t to = from + 1;
        while (to < bySize.size() && bySize[to].first == bySize[from].first)
            ++to;
        if (to - from >= 2) {
            auto& list = sameSize.emplace_back();
            list.reserve(to - from);
            for (std::size_t i = from; i < to; ++i) {
                // A file adds at most one first block to this phase's total, as no more of it is
                // read here.
                toHash += std::min(bySize[i].first, samecontent::kFirstBlock);
                list.push_back(listed[bySize[i].second]);
            }
        }
        from = to;
    }
    report(QStringLiteral("Comparing"), filesSeen, 0, toHash);

    // The first block of each, compared with the others of its size; files
    // no larger than it are compared whole there.
    std::atomic<std::int64_t> hashed{0};
    samecontent::Control control;
    control.cancelled = [this] { return isCancelled(); };
    control.done = &hashed;
    // Each file's path is the root's and a '/' and the rest.
    control.root = {rootFd.fd, rootPath == "/" ? rootPath : rootPath + '/', 0};
    // The length of the root's path with its slash: "/home/u" becomes "/home/u/" and gives 8, the
    // index where the rest of each listed path begins. The root "/" gets no second slash.
    control.root.prefix = control.root.path.size();
    control.tick = [&] {
        if (due())
            report(QStringLiteral("Comparing"), filesSeen, hashed, toHash);
    };
    auto first = samecontent::compareFirstBlocks(sameSize, control);
    if (!first || isCancelled())
        return {};
    std::map<Key, std::vector<const DupFile*>> finals;
    // Files a set under its size and digest. Sets with an equal key end up in one group, whichever
    // phase they came from. A set must hold at least one file, since the size is read from the
    // first.
    auto file = [&finals](samecontent::Set& s) {
        auto& members = finals[Key{s.files.front()->size, s.digest}];
        members.insert(members.end(), s.files.begin(), s.files.end());
    };
    for (samecontent::Set& s : first->sets)
        file(s);

    // Starts the progress over for the next phase, whose total counts whole files instead of first
    // blocks.
    hashed = 0;
    toHash = 0;
    for (const auto& files : first->alike)
        for (const DupFile* f : files)
            toHash += f->size;
    report(QStringLiteral("Hashing"), filesSeen, 0, toHash);

    // Larger files whose first blocks agree, read side by side to the end.
    control.tick = [&] {
        if (due())
            report(QStringLiteral("Hashing"), filesSeen, hashed, toHash);
    };
    auto whole = samecontent::compareWhole(first->alike, control);
    if (!whole || isCancelled())
        return {};
    for (samecontent::Set& s : *whole)
        file(s);

    std::vector<DupGroup> groups;
    // A key with a single file has no duplicate and gives no group.
    for (auto& [key, members] : finals) {
        if (members.size() < 2)
            continue;
        std::vector<DupFile> files;
        files.reserve(members.size());
        for (const DupFile* f : members)
            files.push_back(*f);
        // Oldest first, with the path deciding between equal times, so that the order doesn't vary
        // between scans of unchanged files.
        std::sort(files.begin(), files.end(), [](const DupFile& a, const DupFile& b) {
            if (a.modifiedNs != b.modifiedNs)
                return a.modifiedNs < b.modifiedNs;
            return a.nativePath < b.nativePath;
        });
        groups.push_back(DupGroup{groupKey(key.size, hex(key.digest)), key.size, std::move(files)});
    }
    // The groups with the most reclaimable bytes come first. Being stable, the sort leaves ties in
    // the order of finals, by size and then by digest.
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
// Call only with rootsLock held. As a local static it is constructed at first use, so it is ready
// even during static initialization elsewhere.
DuplicateFinder::RootsFn& rootsOverride()
{
    static DuplicateFinder::RootsFn fn;
    return fn;
}

} // namespace

// An empty function brings back the system's own list. A walk already under way keeps the roots it
// read when it was constructed.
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
        // Copied and then called without the lock, so a function that itself calls
        // setProtectedRoots() can't deadlock.
        fn = rootsOverride();
    }
    return fn ? fn() : systemProtectedRoots();
}

// Built at each call, because several entries depend on the resolved home. No entry ends in a
// slash, as the prefix test in protectedPath() requires.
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

// Looks the roots up at each call. The path should already be resolved, since it is compared as
// text and a link into a protected folder wouldn't be recognized.
bool DuplicateFinder::isProtected(const QString& path, const QSet<QString>* mountPoints)
{
    return protectedPath(path, protectedRoots(), mountPoints);
}

// No value means the folder may be scanned; otherwise the text is ready to show. The path is
// resolved first, so a link to a protected folder is judged by where it leads.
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

// A cheap check on metadata alone. A file that was merely touched counts as changed although its
// content is the same, which errs on the side of keeping it.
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
    // Metadata first, so a file that has visibly changed isn't read. What passes is then read
    // without a limit, as a first block alone wouldn't prove the whole content equal.
    if (auto why = DuplicateFinder::changeSinceScan(f))
        return why;
    const auto digest = DuplicateFinder::hash(f.nativePath, std::nullopt, {}, {},
                                              DuplicateFinder::Identity{f.device, f.inode, f.size});
    if (!digest || *digest != g.digest())
        return QStringLiteral("changed since the scan");
    return std::nullopt;
}

} // namespace

// Works in two passes: first whole groups are ruled out, then each remaining file is checked and
// moved. Every selected path ends up in moved or in skipped with a reason, and a failure on one
// file doesn't stop the others.
DuplicateFinder::TrashOutcome DuplicateFinder::moveToTrash(const std::vector<DupFile>& selected,
                                                            const std::vector<DupGroup>& groups)
{
    TrashOutcome out;
    QSet<QByteArray> ticked;
    for (const DupFile& f : selected)
        ticked.insert(f.nativePath);
    QSet<QByteArray> skippedPaths, inGroups;
    // Points into the caller's groups, which stay in place during the call. If a path appears in
    // two groups, the first one counts.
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
        // Without a copy left behind, the content itself would be lost, so the whole group is
        // refused instead of picking a survivor for the user.
        if (kept.empty()) {
            for (const DupFile& f : g.files)
                skip(f, QStringLiteral("every copy was selected; keeping all of them"));
            continue;
        }
        QStringList problems;
        for (const DupFile* k : kept)
            if (auto why = verify(*k, g))
                problems << k->fileName() + u' ' + *why;
        // One intact kept copy is enough. With a selected and b and c kept, a changed b is one
        // problem out of two and a may go; if c has changed too, nothing in the group is moved.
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

    // Read once for the whole second pass. Protection is checked again here, so the scan having
    // listed a file isn't taken as permission to move it.
    const QSet<QString> mounts = mountPointSet();
    for (const DupFile& f : selected) {
        if (skippedPaths.contains(f.nativePath))
            continue;
        char* r = ::realpath(f.nativePath.constData(), nullptr);
        // Empty when the path no longer resolves. The protection check is then passed over, and
        // changeSinceScan() below gives the reason.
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
        // at() in the check above can't throw, since files outside the groups were skipped before
        // this loop. By now the file has matched its group by metadata and by digest.
        const Trash::Result moved = Trash::moveToTrash(f.nativePath);
        if (!moved.ok) {
            skip(f, moved.error);
            ToolkitLog::write(QStringLiteral("trash failed: ") + path + QStringLiteral(": ") + moved.error);
            continue;
        }
        const QString result = QFile::decodeName(moved.trashedPath);
        struct stat st {};
        // A rename keeps device and inode, so these show whether what landed in the trash is the
        // listed file or one that took over its path after the last check.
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
        // Recorded only once the identity has been confirmed, so moved never lists a file that was
        // put back.
        out.moved.push_back(f);
        ToolkitLog::write(QStringLiteral("moved to Trash: ") + path + QStringLiteral(" → ") + result);
    }
    return out;
}
