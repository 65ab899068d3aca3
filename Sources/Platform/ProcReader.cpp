#include "ProcReader.h"
#include "DescriptorLimit.h"

#include "ProcessIdentity.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest stat line is a few hundred bytes; statm is seven numbers.
constexpr std::size_t kStatBuf = 1024;

// The first three space-separated numbers of s.
bool parseThree(std::string_view s, std::uint64_t (&v)[3])
{
    const char* p = s.data();
    const char* end = s.data() + s.size();
    for (auto& x : v) {
        while (p < end && *p == ' ')
            ++p;
        auto r = std::from_chars(p, end, x);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
    }
    return true;
}

ssize_t preadAll(int fd, char* buf, std::size_t cap)
{
    for (;;) {
        ssize_t n = ::pread(fd, buf, cap, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

ssize_t readFile(const char* path, char* buf, std::size_t cap)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = preadAll(fd, buf, cap);
    ::close(fd);
    return n;
}

} // namespace

ProcReader::ProcReader(FsRoot root, std::optional<std::size_t> fdBudget, Reads reads)
    : root_(std::move(root)), reads_(reads)
{
    const long hz = ::sysconf(_SC_CLK_TCK);
    nsPerTick_ = 1e9 / double(hz > 0 ? hz : 100);
    const long page = ::sysconf(_SC_PAGESIZE);
    pageSize_ = std::uint64_t(page > 0 ? page : 4096);
    fdBudget_ = fdBudget ? *fdBudget : budgetFor(DescriptorLimit::raiseForSampling());
}

std::size_t ProcReader::budgetFor(std::size_t limit)
{
    // Three descriptors per process. A process beyond the budget costs two
    // opens, two reads of its whole stat and two closes on every call, many
    // times a kept one, so the budget takes all of the table but a reserve
    // for the rest of the program; under a small limit, still a sixth.
    constexpr std::size_t kReserved = 4096;
    return std::max(limit / 6, limit > kReserved ? (limit - kReserved) / 3 : 0);
}

ProcReader::~ProcReader()
{
    for (auto& [pid, f] : fds_)
        closeFds(f);
    if (loadavg_ >= 0)
        ::close(loadavg_);
}

void ProcReader::closeFds(Fds& f)
{
    if (f.stat >= 0)
        ::close(f.stat);
    if (f.statm >= 0)
        ::close(f.statm);
    if (f.sched >= 0)
        ::close(f.sched);
    f.stat = f.statm = f.sched = -1;
}

std::size_t ProcReader::pathFor(char* buf, std::size_t cap, pid_t pid, const char* leaf) const
{
    const std::string& pre = root_.prefix();
    std::size_t n = 0;
    auto put = [&](const char* s, std::size_t len) {
        len = std::min(len, cap - 1 - n);
        std::memcpy(buf + n, s, len);
        n += len;
    };
    put(pre.data(), pre.size());
    put("/proc/", 6);
    char num[16];
    auto r = std::to_chars(num, num + sizeof num, pid);
    put(num, std::size_t(r.ptr - num));
    put("/", 1);
    put(leaf, std::strlen(leaf));
    buf[n] = '\0';
    return n;
}

bool ProcReader::listPids(std::vector<pid_t>& out) const
{
    out.clear();
    DIR* d = ::opendir(root_.path("/proc").c_str());
    if (!d)
        return false;
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (*n < '0' || *n > '9')
            continue;
        pid_t pid = 0;
        const char* end = n + std::strlen(n);
        auto r = std::from_chars(n, end, pid);
        if (r.ec == std::errc() && r.ptr == end)
            out.push_back(pid);
    }
    ::closedir(d);
    return true;
}

std::optional<std::uint64_t> ProcReader::lastPid()
{
    if (loadavg_ == -1) {
        loadavg_ = ::open(root_.path("/proc/loadavg").c_str(), O_RDONLY | O_CLOEXEC);
        if (loadavg_ < 0)
            loadavg_ = -2;
    }
    if (loadavg_ < 0)
        return std::nullopt;
    char buf[128];
    const ssize_t n = preadAll(loadavg_, buf, sizeof buf - 1);
    // "0.00 0.01 0.05 1/123 4567\n": the last field.
    std::string_view s(buf, n > 0 ? std::size_t(n) : 0);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.remove_suffix(1);
    const auto space = s.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    s.remove_prefix(space + 1);
    std::uint64_t v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool ProcReader::listsNamespaceOf(pid_t me) const
{
    char target[32];
    const ssize_t n = ::readlink(root_.path("/proc/self").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    pid_t pid = 0;
    const auto r = std::from_chars(target, target + n, pid);
    return r.ec == std::errc() && r.ptr == target + n && pid == me;
}

bool ProcReader::exists(pid_t pid) const
{
    char path[512];
    pathFor(path, sizeof path, pid, "");
    struct stat st{};
    return ::stat(path, &st) == 0 || errno != ENOENT;
}

std::optional<bool> ProcReader::isProcess(pid_t pid) const
{
    char path[512];
    pathFor(path, sizeof path, pid, "status");
    // "Name:\t…\nUmask:\t…\nState:\t…\nTgid:\t123\n" near the start; a
    // name is at most 64 bytes even escaped.
    char buf[512];
    const ssize_t n = readFile(path, buf, sizeof buf);
    if (n <= 0)
        return std::nullopt;
    const auto tgid = ProcessIdentity::statusNumber(std::string_view(buf, std::size_t(n)), "Tgid");
    if (!tgid)
        return std::nullopt;
    return *tgid == std::uint64_t(pid);
}

bool ProcReader::memoryDue(pid_t pid) const
{
    // Staggered by pid so that each call re-reads an eighth of the idle ones.
    return (generation_ + std::uint32_t(pid)) % kMemoryEvery == 0;
}

bool ProcReader::readStatm(Fds& f, Usage& out) const
{
    char buf[kStatBuf];
    const ssize_t n = f.statm >= 0 ? preadAll(f.statm, buf, sizeof buf - 1) : -1;
    if (n <= 0)
        return false;
    // size resident shared ...
    std::uint64_t v[3] = {};
    if (!parseThree(std::string_view(buf, std::size_t(n)), v))
        return false;
    const std::uint64_t resident = v[1], shared = v[2];
    out.footprint = resident > shared ? (resident - shared) * pageSize_ : 0;
    return true;
}

bool ProcReader::readInto(Fds& f, pid_t pid, Usage& out)
{
    char buf[kStatBuf];
    // schedstat before stat: whatever runs after this read changes it again
    // and is caught by the next call.
    Sched now;
    bool schedOk = false;
    // quiet counts only reads that found one thread and an unchanged
    // schedstat, and a read of stat starts it again.
    if (skim_ && f.quiet >= kQuietCalls && (generation_ + std::uint32_t(pid)) % kSkimEvery != 0 && !shown(pid)) {
        out = f.last;
        out.assumed = true;
        return true;
    }
    if (f.sched >= 0) {
        const ssize_t n = preadAll(f.sched, now.text, Sched::kCap);
        // "run-ns wait-ns slices\n"; a kernel without scheduler statistics
        // gives "0 0 0", which is no detector. A text that fills the buffer
        // is not the kernel's and detects nothing either.
        constexpr std::string_view kNone = "0 0 0";
        const std::string_view text(now.text, n > 0 ? std::size_t(n) : 0);
        schedOk = n > 0 && std::size_t(n) < Sched::kCap && text.substr(0, kNone.size()) != kNone;
        for (const char c : text)
            schedOk = schedOk && ((c >= '0' && c <= '9') || c == ' ' || c == '\n');
        now.size = schedOk ? std::uint8_t(n) : 0;
        if (schedOk && f.seenValid && f.threads == 1 && now == f.seen) {
            out = f.last;
            if (f.quiet < kQuietCalls)
                ++f.quiet;
            if (f.kernel || !memoryDue(pid))
                return true;
            if (f.last.footprint < footprintFloor_ && !shown(pid))
                return true;
            if (!readStatm(f, out))
                return false;
            f.last.footprint = out.footprint;
            return true;
        }
    }
    const ssize_t n = f.stat >= 0 ? preadAll(f.stat, buf, sizeof buf - 1) : -1;
    if (n <= 0)
        return false;
    ProcStat st;
    if (!parseProcStat(std::string_view(buf, std::size_t(n)), st))
        return false;
    f.kernel = (st.flags & kKernelThreadFlag) != 0;
    if (f.kernel) {
        if (f.statm >= 0)
            ::close(f.statm);
        f.statm = -1;
        out.footprint = 0;
    } else if (!readStatm(f, out)) {
        return false;
    }
    out.startTicks = st.startTicks;
    out.cpuTicks = st.utime + st.stime;
    f.last = out;
    f.threads = st.threads;
    f.seen = now;
    f.seenValid = schedOk;
    f.quiet = 0;
    return true;
}

std::optional<ProcReader::Usage> ProcReader::usage(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    Usage u;
    auto it = fds_.find(pid);
    if (it != fds_.end()) {
        const bool counted = it->second.generation != generation_;
        if (counted)
            ++touched_;
        it->second.generation = generation_;
        if (readInto(it->second, pid, u))
            return u;
        // The process behind the descriptors is gone; the pid may belong to
        // a newer process now.
        closeFds(it->second);
        fds_.erase(it);
        if (counted)
            --touched_;
    }
    char path[512];
    Fds f;
    pathFor(path, sizeof path, pid, "stat");
    f.stat = ::open(path, O_RDONLY | O_CLOEXEC);
    if (f.stat < 0)
        return std::nullopt; // gone (or not ours to read): its other files neither
    pathFor(path, sizeof path, pid, "statm");
    f.statm = ::open(path, O_RDONLY | O_CLOEXEC);
    const bool keep = fds_.size() < fdBudget_;
    if (keep && reads_ == Reads::OnlyChanged) {
        pathFor(path, sizeof path, pid, "schedstat");
        f.sched = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    const bool ok = readInto(f, pid, u);
    if (ok && keep) {
        f.generation = generation_;
        fds_.emplace(pid, f);
        ++touched_;
    } else {
        closeFds(f);
    }
    if (!ok)
        return std::nullopt;
    return u;
}

void ProcReader::closeAll()
{
    for (auto& [pid, f] : fds_)
        closeFds(f);
    std::unordered_map<pid_t, Fds>().swap(fds_);
    touched_ = 0;
}

void ProcReader::sweep()
{
    // Every kept process was read since the last call: none to close.
    const bool allRead = touched_ == fds_.size();
    touched_ = 0;
    for (auto it = fds_.begin(); !allRead && it != fds_.end();) {
        if (it->second.generation != generation_) {
            closeFds(it->second);
            it = fds_.erase(it);
        } else {
            ++it;
        }
    }
    ++generation_;
}

QString ProcReader::exePath(pid_t pid) const
{
    char path[512];
    pathFor(path, sizeof path, pid, "exe");
    char target[4096];
    ssize_t n = ::readlink(path, target, sizeof target);
    if (n <= 0 || n >= ssize_t(sizeof target))
        return {};
    std::string_view s(target, std::size_t(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (s.size() > kDeleted.size() && s.substr(s.size() - kDeleted.size()) == kDeleted)
        s.remove_suffix(kDeleted.size());
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString ProcReader::commandName(pid_t pid) const
{
    char path[512];
    pathFor(path, sizeof path, pid, "comm");
    char buf[256];
    ssize_t n = readFile(path, buf, sizeof buf);
    if (n <= 0)
        return {};
    std::string_view s(buf, std::size_t(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
        s.remove_suffix(1);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
