#include "SameContent.h"
#include "Sha256.h"
#include "UniqueFd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace samecontent {
namespace {

// Whole files are read in pieces of a quarter of the 1 MiB bound: small
// enough to stay in a core's cache from the read to the comparison.
constexpr std::int64_t kPiece = 262144;
// First blocks of one size are compared in memory up to this many bytes in
// all; a larger set of one size is sorted by each file's first-block digest.
constexpr std::int64_t kBlocksInMemory = 2 * 1048576;
// Files read side by side in one comparison (each piece of each one may need
// a buffer of its own); a larger set of one size is compared in parts, whose
// sets are joined by their digests.
constexpr std::size_t kMaxMembers = 8;
// Pieces of one comparison read ahead of its digest by idle threads. They
// are woken when half of them are free, not for each piece: each wake-up is
// a system call on the thread that digests.
constexpr std::size_t kWindow = 8;
// Threads for each comparison besides its own, to read ahead.
constexpr std::size_t kReadersAhead = 2;
constexpr std::int64_t kTickNs = 200000000;
// Threads at once: enough to keep the digests busy on every core a desktop
// has to spare, few enough that a disk is not read in many places.
constexpr std::size_t kMaxWorkers = 8;

std::size_t workerCount(std::size_t jobs)
{
    return std::min<std::size_t>({jobs, kMaxWorkers, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
}

using Context = std::unique_ptr<sha256::Hash>;

Context newContext()
{
    Context c = std::make_unique<sha256::Hash>();
    if (!c->start())
        c.reset();
    return c;
}

#if defined(__x86_64__)
__attribute__((target("avx"))) void clearUpperHalves() { _mm256_zeroupper(); }

bool haveAvx()
{
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    return avx;
}
#endif

// SHA-256 with the SHA extensions (ours, or OpenSSL's) is SSE code, which
// runs about a fifth slower while the upper halves of the AVX registers are
// in use. Library code can leave them so (the scan's thread finds them so
// once the files are listed), and new threads inherit that from the thread
// that starts them: they are cleared before each piece is fed (a piece is
// kilobytes, the clearing a few cycles).
void addToDigest(sha256::Hash& c, const void* data, std::size_t n)
{
#if defined(__x86_64__)
    if (haveAvx())
        clearUpperHalves();
#endif
    c.add(data, n);
}

// A read buffer that grows but is never cleared: every byte used was read
// into it.
struct Buffer {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    unsigned char* at(std::size_t n)
    {
        if (n > size) {
            data.reset(new unsigned char[n]);
            size = n;
        }
        return data.get();
    }
};

// A digest and a read buffer, reused for every file one thread digests
// whole. The buffer is made at the first digest, and the digest needs the
// library (where it does) only once started: a thread that only compares
// bytes never waits for either.
struct HashScratch {
    explicit HashScratch(std::int64_t bufferSize) : size(std::size_t(bufferSize)) {}
    std::size_t size;
    sha256::Hash hash;
    std::unique_ptr<unsigned char[]> buf;
    unsigned char* buffer()
    {
        if (!buf)
            buf.reset(new unsigned char[size]);
        return buf.get();
    }
};

bool sameState(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// O_NONBLOCK: a FIFO put in a file's place must not hang the open. Under
// the root folder a path is looked up from the open folder, not from "/".
int openForReading(const QByteArray& path, const Control::Root& root = {})
{
    const bool under = root.fd >= 0 && root.prefix > 0 && path.size() > root.prefix && path.startsWith(root.path);
    return ::openat(under ? root.fd : AT_FDCWD, path.constData() + (under ? root.prefix : 0),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// The listed file itself: the same regular file of the same size.
void openListed(const DupFile& f, UniqueFd& fd, struct stat& st, const Control::Root& root)
{
    fd.close();
    fd.fd = openForReading(f.nativePath, root);
    if (fd.fd >= 0 && (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_dev) != f.device ||
                       std::uint64_t(st.st_ino) != f.inode || std::int64_t(st.st_size) != f.size))
        fd.close();
}

// Exactly n bytes from the offset: false on an error or an early end.
bool readFully(int fd, unsigned char* buf, std::size_t n, std::int64_t offset)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, off_t(offset + std::int64_t(got)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += std::size_t(r);
    }
    return true;
}

std::optional<Digest> digestWith(const QByteArray& path, std::optional<std::int64_t> limit,
                                 const std::function<void(std::int64_t)>& onBytes, const std::function<bool()>& cancelled,
                                 const std::optional<DuplicateFinder::Identity>& expect, HashScratch& s,
                                 const Control::Root& root = {})
{
    UniqueFd fd(openForReading(path, root));
    if (fd.fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    if (expect && (std::uint64_t(st.st_dev) != expect->device || std::uint64_t(st.st_ino) != expect->inode ||
                   std::int64_t(st.st_size) != expect->size))
        return std::nullopt;
    if (!s.hash.start())
        return std::nullopt;
    std::int64_t budget = limit.value_or(INT64_MAX);
    // With the size known, reading stops at it: no further read to meet the end.
    const std::int64_t wanted = expect ? std::min(budget, expect->size) : -1;
    if (expect)
        budget = wanted;
    if (budget > kFirstBlock)
        ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::int64_t total = 0;
    while (budget > 0) {
        if (cancelled && cancelled())
            return std::nullopt;
        const ssize_t n = ::read(fd.fd, s.buffer(), std::min(std::size_t(budget), s.size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (expect)
                return std::nullopt; // a partial digest would group files that differ
            break;
        }
        if (n == 0)
            break;
        addToDigest(s.hash, s.buf.get(), std::size_t(n));
        if (onBytes)
            onBytes(n);
        budget -= n;
        total += n;
    }
    if (expect) {
        // Written to while it was read: the digest is of no content the file ever held.
        struct stat after {};
        if (total != wanted || ::fstat(fd.fd, &after) != 0 || !sameState(st, after))
            return std::nullopt;
    }
    return s.hash.finish();
}

// Runs work() on `workers` threads of its own while the calling thread calls
// tick() about every 0.2 s until all of them are done.
void runWorkers(std::size_t workers, const std::function<void()>& work, const std::function<void()>& tick)
{
    if (workers == 0)
        return;
    std::mutex m;
    std::condition_variable finished;
    std::size_t running = workers;
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            work();
            std::lock_guard l(m);
            if (--running == 0)
                finished.notify_all();
        });
    {
        std::unique_lock l(m);
        while (running > 0)
            if (!finished.wait_for(l, std::chrono::nanoseconds(kTickNs), [&] { return running == 0; }) && tick) {
                l.unlock();
                tick();
                l.lock();
            }
    }
    for (std::thread& t : threads)
        t.join();
}

bool stopped(const Control& c) { return c.cancelled && c.cancelled(); }

void count(const Control& c, std::int64_t n)
{
    if (c.done)
        c.done->fetch_add(n, std::memory_order_relaxed);
}

// ---- First blocks ---------------------------------------------------------

class FirstPhase {
public:
    FirstPhase(const std::vector<std::vector<const DupFile*>>& bySize, const Control& c) : lists_(bySize), c_(c)
    {
        results_.resize(lists_.size());
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            if (lists_[i].empty())
                continue;
            const std::int64_t block = std::min(lists_[i].front()->size, kFirstBlock);
            const std::int64_t bytes = block * std::int64_t(lists_[i].size());
            if (bytes <= kBlocksInMemory) {
                jobs_.push_back(Job{i, kWholeList, bytes});
                continue;
            }
            results_[i].digests.resize(lists_[i].size());
            for (std::size_t m = 0; m < lists_[i].size(); ++m)
                jobs_.push_back(Job{i, m, block});
        }
        std::stable_sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.bytes > b.bytes; });
    }

    std::optional<FirstBlocks> run()
    {
        runWorkers(
            workerCount(jobs_.size()),
            [this] {
                Buffer blocks;
                HashScratch scratch(kFirstBlock);
                sha256::Hash hash;
                for (;;) {
                    const std::size_t j = next_.fetch_add(1, std::memory_order_relaxed);
                    if (j >= jobs_.size() || stop_.load(std::memory_order_relaxed))
                        return;
                    if (!(jobs_[j].member == kWholeList ? compareList(jobs_[j].list, blocks, hash)
                                                        : digestOne(jobs_[j].list, jobs_[j].member, scratch)))
                        stop_ = true;
                }
            },
            c_.tick);
        if (stop_ || stopped(c_))
            return std::nullopt;
        FirstBlocks out;
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            Result& r = results_[i];
            if (!r.digests.empty())
                sortByDigest(i, r);
            for (Set& s : r.sets)
                out.sets.push_back(std::move(s));
            for (auto& a : r.alike)
                out.alike.push_back(std::move(a));
        }
        return out;
    }

private:
    static constexpr std::size_t kWholeList = SIZE_MAX;
    struct Job {
        std::size_t list;
        std::size_t member; // kWholeList: all first blocks in memory at once
        std::int64_t bytes;
    };
    struct Result {
        std::vector<Set> sets;
        std::vector<std::vector<const DupFile*>> alike;
        std::vector<std::optional<Digest>> digests; // a list too large for memory
    };

    // The first block of a file as listed and unchanged while it was read.
    bool readBlock(const DupFile& f, std::int64_t n, unsigned char* into) const
    {
        struct stat before {};
        UniqueFd fd;
        openListed(f, fd, before, c_.root);
        if (fd.fd < 0 || !readFully(fd.fd, into, std::size_t(n), 0))
            return false;
        if (c_.onRead)
            c_.onRead(f, 0);
        struct stat after {};
        return ::fstat(fd.fd, &after) == 0 && sameState(before, after);
    }

    bool compareList(std::size_t i, Buffer& blocks, sha256::Hash& hash)
    {
        const std::vector<const DupFile*>& files = lists_[i];
        const std::int64_t size = files.front()->size;
        const std::size_t n = std::size_t(std::min(size, kFirstBlock));
        unsigned char* base = blocks.at(n * files.size());
        std::vector<std::size_t> read;
        read.reserve(files.size());
        for (std::size_t m = 0; m < files.size(); ++m) {
            if (stopped(c_))
                return false;
            if (readBlock(*files[m], std::int64_t(n), base + m * n)) {
                read.push_back(m);
                count(c_, std::int64_t(n));
            }
        }
        auto block = [&](std::size_t m) { return base + m * n; };
        std::sort(read.begin(), read.end(), [&](std::size_t a, std::size_t b) {
            const int c = std::memcmp(block(a), block(b), n);
            return c != 0 ? c < 0 : a < b;
        });
        Result& r = results_[i];
        for (std::size_t from = 0; from < read.size();) {
            std::size_t to = from + 1;
            while (to < read.size() && std::memcmp(block(read[from]), block(read[to]), n) == 0)
                ++to;
            if (to - from >= 2) {
                std::vector<const DupFile*> same;
                for (std::size_t k = from; k < to; ++k)
                    same.push_back(files[read[k]]);
                if (size > kFirstBlock) {
                    r.alike.push_back(std::move(same));
                } else {
                    if (!hash.start())
                        return false;
                    addToDigest(hash, block(read[from]), n);
                    if (const auto d = hash.finish())
                        r.sets.push_back(Set{*d, std::move(same)});
                }
            }
            from = to;
        }
        return true;
    }

    bool digestOne(std::size_t i, std::size_t m, HashScratch& scratch)
    {
        if (stopped(c_))
            return false;
        const DupFile& f = *lists_[i][m];
        auto& slot = results_[i].digests[m];
        slot = digestWith(f.nativePath, kFirstBlock, {}, {}, DuplicateFinder::Identity{f.device, f.inode, f.size}, scratch,
                          c_.root);
        if (slot)
            count(c_, std::min(f.size, kFirstBlock));
        return true;
    }

    // A list too large to compare in memory, by each file's first-block digest.
    void sortByDigest(std::size_t i, Result& r) const
    {
        std::map<Digest, std::vector<const DupFile*>> byDigest;
        for (std::size_t m = 0; m < lists_[i].size(); ++m)
            if (r.digests[m])
                byDigest[*r.digests[m]].push_back(lists_[i][m]);
        for (auto& [digest, files] : byDigest) {
            if (files.size() < 2)
                continue;
            if (files.front()->size > kFirstBlock)
                r.alike.push_back(std::move(files));
            else
                r.sets.push_back(Set{digest, std::move(files)});
        }
    }

    const std::vector<std::vector<const DupFile*>>& lists_;
    const Control& c_;
    std::vector<Job> jobs_;
    std::vector<Result> results_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
};

// ---- Whole files ------------------------------------------------------------

// Each comparison is run by the thread that took it: it reads the pieces in
// order, splits its files into sets by the bytes of each piece and feeds one
// member's piece per set to that set's digest. A thread looking for work
// first reads pieces ahead for a running comparison (up to a few pieces
// ahead of its digest), then takes a new one: the largest files go first,
// and their digests are what the phase waits for.
class WholePhase {
public:
    WholePhase(const std::vector<std::vector<const DupFile*>>& alike, const Control& c) : c_(c)
    {
        for (std::size_t list = 0; list < alike.size(); ++list) {
            const auto& files = alike[list];
            const bool parts = files.size() > kMaxMembers;
            for (std::size_t from = 0; from < files.size(); from += kMaxMembers) {
                const std::size_t to = std::min(files.size(), from + kMaxMembers);
                jobs_.push_back(Job{list,
                                    std::vector<const DupFile*>(files.begin() + std::ptrdiff_t(from), files.begin() + std::ptrdiff_t(to)),
                                    parts, {}});
                pieces_ += std::size_t((files.front()->size + kPiece - 1) / kPiece);
            }
        }
        // Largest first, so one big file started last does not hold the pool up.
        std::stable_sort(jobs_.begin(), jobs_.end(),
                         [](const Job& a, const Job& b) { return a.files.front()->size > b.files.front()->size; });
    }

    std::optional<std::vector<Set>> run()
    {
        // Each comparison's own thread, and a few to read ahead for them: a
        // piece of every file is read in less time than one file's piece
        // is digested.
        runWorkers(workerCount(std::min(pieces_, jobs_.size() * (1 + kReadersAhead))), [this] { work(); }, c_.tick);
        if (cancelled_ || stopped(c_))
            return std::nullopt;
        // The parts of one list joined: equal digests, equal content.
        std::map<std::pair<std::size_t, Digest>, std::vector<const DupFile*>> joined;
        for (Job& j : jobs_)
            for (Set& s : j.sets) {
                auto& files = joined[{j.list, s.digest}];
                files.insert(files.end(), s.files.begin(), s.files.end());
            }
        std::vector<Set> out;
        for (auto& [key, files] : joined)
            if (files.size() >= 2)
                out.push_back(Set{key.second, std::move(files)});
        return out;
    }

private:
    struct Job {
        std::size_t list = 0;
        std::vector<const DupFile*> files;
        bool parts = false; // one of several parts: a file alike to none here may match one in another part
        std::vector<Set> sets;
    };
    enum class SlotState { Free, Reading, Read };
    // One piece of every file still compared: the distinct contents met,
    // and which of them each file holds.
    struct Slot {
        SlotState state = SlotState::Free;
        std::vector<int> content; // per file: index into seen, kUnread or kFailed
        std::vector<Buffer> seen;
        std::size_t distinct = 0;
    };
    static constexpr int kUnread = -1, kFailed = -2;
    struct Member {
        const DupFile* file = nullptr;
        UniqueFd fd;
        struct stat before {};
        std::atomic<bool> live{false};
    };
    struct Running {
        Job* job = nullptr;
        std::int64_t size = 0;
        std::size_t pieces = 0;
        std::unique_ptr<Member[]> members;
        std::size_t count = 0;
        std::array<Slot, kWindow> ring;
        // Guarded by the phase's lock:
        std::size_t nextClaim = 0, consumed = 0;
        int reading = 0;
        bool closed = false;
    };
    struct Alike {
        std::vector<std::size_t> members;
        Context ctx;
    };

    void work()
    {
        std::unique_lock l(m_);
        for (;;) {
            if (cancelled_ || stopped(c_)) {
                cancelled_ = true;
                claimable_.notify_all();
                return;
            }
            Running* r = nullptr;
            std::size_t piece = 0;
            for (Running* a : running_)
                if (claim(*a, piece, false)) {
                    r = a;
                    break;
                }
            if (r) {
                l.unlock();
                readPiece(*r, piece);
                l.lock();
                finishRead(*r, piece);
                continue;
            }
            if (nextJob_ < jobs_.size()) {
                Job& j = jobs_[nextJob_++];
                ++owners_;
                ++starting_;
                l.unlock();
                const bool done = compare(j);
                l.lock();
                --owners_;
                if (!done)
                    cancelled_ = true;
                claimable_.notify_all();
                continue;
            }
            // Every job taken and nothing left to read ahead: the thread
            // ends now, not with the last comparison, which would wait for it.
            if (owners_ == 0 || (starting_ == 0 && std::all_of(running_.begin(), running_.end(), [](const Running* a) {
                                     return a->closed || a->nextClaim >= a->pieces;
                                 })))
                return;
            ++sleeping_;
            claimable_.wait(l);
            --sleeping_;
            if (wakes_ > 0)
                --wakes_;
        }
    }

    // With the lock held: the next piece of r, if it may be read now. The
    // piece the comparison is at is left to its own thread.
    bool claim(Running& r, std::size_t& piece, bool own)
    {
        if (r.closed || r.nextClaim >= r.pieces || r.nextClaim >= r.consumed + kWindow || (!own && r.nextClaim == r.consumed))
            return false;
        piece = r.nextClaim++;
        r.ring[piece % kWindow].state = SlotState::Reading;
        ++r.reading;
        return true;
    }

    // With the lock held.
    void finishRead(Running& r, std::size_t piece)
    {
        r.ring[piece % kWindow].state = SlotState::Read;
        --r.reading;
        read_.notify_all();
    }

    void readPiece(Running& r, std::size_t piece)
    {
        const std::int64_t offset = std::int64_t(piece) * kPiece;
        const std::size_t n = std::size_t(std::min(kPiece, r.size - offset));
        Slot& s = r.ring[piece % kWindow];
        s.content.assign(r.count, kUnread);
        s.distinct = 0;
        for (std::size_t m = 0; m < r.count; ++m) {
            Member& member = r.members[m];
            if (!member.live.load(std::memory_order_relaxed))
                continue;
            if (s.seen.size() <= s.distinct)
                s.seen.resize(s.distinct + 1);
            unsigned char* into = s.seen[s.distinct].at(n);
            if (!readFully(member.fd.fd, into, n, offset)) {
                s.content[m] = kFailed;
                continue;
            }
            if (c_.onRead)
                c_.onRead(*member.file, offset);
            int match = -1;
            for (std::size_t k = 0; k < s.distinct && match < 0; ++k)
                if (std::memcmp(s.seen[k].data.get(), into, n) == 0)
                    match = int(k);
            s.content[m] = match >= 0 ? match : int(s.distinct++);
        }
    }

    void drop(Running& r, std::size_t m, std::int64_t offset)
    {
        r.members[m].live.store(false, std::memory_order_relaxed);
        count(c_, r.size - offset);
    }

    // Splits every set by the piece's contents and feeds each set's digest.
    bool consume(Running& r, std::vector<Alike>& sets, std::size_t piece)
    {
        const Slot& s = r.ring[piece % kWindow];
        const std::int64_t offset = std::int64_t(piece) * kPiece;
        const std::size_t n = std::size_t(std::min(kPiece, r.size - offset));
        const std::size_t least = r.job->parts ? 1 : 2;
        std::vector<Alike> next;
        for (Alike& a : sets) {
            std::vector<std::pair<int, std::vector<std::size_t>>> byContent;
            for (const std::size_t m : a.members) {
                const int c = s.content[m];
                if (c < 0) {
                    drop(r, m, offset);
                    continue;
                }
                auto it = std::find_if(byContent.begin(), byContent.end(), [c](const auto& e) { return e.first == c; });
                if (it == byContent.end())
                    byContent.push_back({c, {m}});
                else
                    it->second.push_back(m);
            }
            const std::size_t first = next.size();
            for (auto& [c, members] : byContent) {
                if (members.size() < least) {
                    for (const std::size_t m : members)
                        drop(r, m, offset);
                    continue;
                }
                Alike part;
                if (next.size() == first) {
                    part.ctx = std::move(a.ctx);
                } else {
                    // A split: the new set's digest goes on from the bytes
                    // before this piece, which are the same.
                    part.ctx = std::make_unique<sha256::Hash>();
                    if (!next[first].ctx || !part.ctx->copyFrom(*next[first].ctx))
                        return false;
                }
                part.members = std::move(members);
                next.push_back(std::move(part));
            }
            // Fed after all copies are taken: they need the bytes before this piece only.
            for (std::size_t k = first; k < next.size(); ++k) {
                const int c = s.content[next[k].members.front()];
                addToDigest(*next[k].ctx, s.seen[std::size_t(c)].data.get(), n);
                count(c_, std::int64_t(n * next[k].members.size()));
            }
        }
        sets = std::move(next);
        return true;
    }

    // False when cancelled.
    bool compare(Job& j)
    {
        Running r;
        r.job = &j;
        r.size = j.files.front()->size;
        r.pieces = std::size_t((r.size + kPiece - 1) / kPiece);
        r.count = j.files.size();
        r.members.reset(new Member[r.count]);
        Alike all;
        for (std::size_t m = 0; m < r.count; ++m) {
            Member& member = r.members[m];
            member.file = j.files[m];
            openListed(*member.file, member.fd, member.before, c_.root);
            if (member.fd.fd < 0) {
                count(c_, r.size);
                continue;
            }
            ::posix_fadvise(member.fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            member.live = true;
            all.members.push_back(m);
        }
        std::vector<Alike> sets;
        if (all.members.size() >= (j.parts ? 1u : 2u)) {
            // Its digest is started once the first piece is read: the
            // library may still be loading.
            sets.push_back(std::move(all));
        } else {
            for (const std::size_t m : all.members)
                drop(r, m, 0);
        }
        // A file of one piece has nothing to read ahead.
        const bool shared = r.pieces > 1 && !sets.empty();
        {
            std::lock_guard l(m_);
            --starting_;
            if (shared)
                running_.push_back(&r);
        }
        if (shared)
            claimable_.notify_all();
        bool cancelled = false, failed = false, noDigest = false;
        for (std::size_t piece = 0; piece < r.pieces && !sets.empty(); ++piece) {
            if (stopped(c_)) {
                cancelled = true;
                break;
            }
            if (!shared) {
                readPiece(r, piece);
            } else {
                std::unique_lock l(m_);
                if (r.nextClaim == piece) {
                    claim(r, piece, true);
                    l.unlock();
                    readPiece(r, piece);
                    l.lock();
                    finishRead(r, piece);
                } else {
                    read_.wait(l, [&] { return r.ring[piece % kWindow].state == SlotState::Read; });
                }
            }
            if (piece == 0 && !(sets.front().ctx = newContext())) {
                noDigest = true;
                break;
            }
            if (!consume(r, sets, piece)) {
                failed = true;
                break;
            }
            if (shared) {
                bool wake = false;
                {
                    std::lock_guard l(m_);
                    r.ring[piece % kWindow].state = SlotState::Free;
                    r.consumed = piece + 1;
                    const std::size_t free = r.consumed + kWindow - r.nextClaim;
                    if (free >= kWindow / 2 && r.nextClaim < r.pieces && sleeping_ > wakes_) {
                        ++wakes_;
                        wake = true;
                    }
                }
                if (wake)
                    claimable_.notify_one();
            }
        }
        if (shared) {
            // Pieces read ahead use the files and the slots: wait for them.
            std::unique_lock l(m_);
            r.closed = true;
            read_.wait(l, [&] { return r.reading == 0; });
            running_.erase(std::find(running_.begin(), running_.end(), &r));
        }
        if (cancelled || noDigest)
            return false;
        if (failed)
            return true;
        const std::size_t least = j.parts ? 1 : 2;
        for (Alike& a : sets) {
            // Written to while it was read: its bytes may be of no content
            // the file ever held, and it is no copy of the others.
            std::vector<const DupFile*> files;
            for (const std::size_t m : a.members) {
                struct stat after {};
                if (::fstat(r.members[m].fd.fd, &after) == 0 && sameState(r.members[m].before, after))
                    files.push_back(r.members[m].file);
            }
            if (files.size() < least)
                continue;
            if (const auto d = a.ctx ? a.ctx->finish() : std::nullopt)
                j.sets.push_back(Set{*d, std::move(files)});
        }
        return true;
    }

    const Control& c_;
    std::vector<Job> jobs_;
    std::size_t pieces_ = 0;
    std::mutex m_;
    std::condition_variable claimable_, read_;
    std::vector<Running*> running_;
    std::size_t nextJob_ = 0;
    int owners_ = 0;
    // Comparisons taken that have not yet said whether others may read
    // ahead for them.
    int starting_ = 0;
    // Threads waiting for something to read, and wake-ups sent to them.
    std::size_t sleeping_ = 0, wakes_ = 0;
    bool cancelled_ = false;
};

} // namespace

void prepare() { sha256::prepare(); }

std::optional<FirstBlocks> compareFirstBlocks(const std::vector<std::vector<const DupFile*>>& bySize, const Control& control)
{
    return FirstPhase(bySize, control).run();
}

std::optional<std::vector<Set>> compareWhole(const std::vector<std::vector<const DupFile*>>& alike, const Control& control)
{
    return WholePhase(alike, control).run();
}

std::optional<Digest> digestOf(const QByteArray& path, std::optional<std::int64_t> limit,
                               const std::function<void(std::int64_t)>& onBytes, const std::function<bool()>& cancelled,
                               const std::optional<DuplicateFinder::Identity>& expect)
{
    HashScratch scratch(std::clamp<std::int64_t>(limit.value_or(kPiece), 1, kPiece));
    return digestWith(path, limit, onBytes, cancelled, expect, scratch);
}

} // namespace samecontent
