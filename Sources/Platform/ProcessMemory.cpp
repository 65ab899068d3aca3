#include "ProcessMemory.h"

#include <QFile>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ProcessMemory {

namespace {
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr std::string_view kThreadCacheSize = "glibc.malloc.tcache_count=";
// Set for the second start only: the tunables the first one found, after a
// '=' (nothing when there were none).
constexpr const char* kInherited = "VELMARIS_INHERITED_TUNABLES";
// GLib's slice allocator, read as the library loads. Its own magazines and
// slabs keep freed chunks per thread; given to malloc, they merge like any.
constexpr const char* kSlice = "G_SLICE";
constexpr const char* kSliceToMalloc = "always-malloc";
// Set for the second start only, when the first one set G_SLICE itself.
constexpr const char* kSliceSet = "VELMARIS_SET_SLICE";

void putBackInherited(const char* inherited)
{
    if (inherited[0] == '=')
        ::setenv(kTunables, inherited + 1, 1);
    else
        ::unsetenv(kTunables);
    if (std::getenv(kSliceSet)) {
        ::unsetenv(kSliceSet);
        ::unsetenv(kSlice);
    }
}
} // namespace

bool setsThreadCache(const char* tunables)
{
    return tunables && std::string_view(tunables).find(kThreadCacheSize) != std::string_view::npos;
}

void startWithLeanAllocators(char** argv)
{
    if (const char* inherited = std::getenv(kInherited)) {
        // The second start: the loader has read the setting; programs
        // started from here get the environment the first start had.
        const std::string kept = inherited;
        ::unsetenv(kInherited);
        putBackInherited(kept.c_str());
        return;
    }
    const char* tunables = std::getenv(kTunables);
    // A setting of the caller's own wins; under valgrind the new image would
    // run outside it.
    if (setsThreadCache(tunables) || std::getenv("VALGRIND_LAUNCHER") || !argv || !argv[0])
        return;
    // By its own name: the process's name (ps, top, the window list) is the
    // file name it was started from.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || n >= ssize_t(sizeof self - 1))
        return;
    self[n] = '\0';
    if (std::string_view(self).ends_with(" (deleted)"))
        return;
    const std::string inherited = tunables ? "=" + std::string(tunables) : std::string();
    std::string tuned = tunables && *tunables ? std::string(tunables) + ":" : std::string();
    tuned += kThreadCacheSize;
    tuned += '0';
    ::setenv(kInherited, inherited.c_str(), 1);
    ::setenv(kTunables, tuned.c_str(), 1);
    // A setting of the caller's own stands here too.
    if (!std::getenv(kSlice)) {
        ::setenv(kSlice, kSliceToMalloc, 1);
        ::setenv(kSliceSet, "1", 1);
    }
    ::execv(self, argv);
    // Not started again (no /proc, an exec limit): run on as we are.
    ::unsetenv(kInherited);
    putBackInherited(inherited.c_str());
}

void limitArenas(int arenas)
{
    ::mallopt(M_ARENA_MAX, arenas);
}

void returnFreeHeap()
{
    ::malloc_trim(0);
}

namespace {
// Kept below the caller's frame: the advice call, and a signal handler that
// may run on this stack meanwhile, write there.
constexpr std::uintptr_t kStackMargin = 16 * 1024;
} // namespace

std::size_t dropUnusedStack()
{
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0)
        return 0;
    void* base = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
    ::pthread_attr_getguardsize(&attr, &guard);
    ::pthread_attr_destroy(&attr);
    if (!known || !base)
        return 0;
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    volatile char here = 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(&here);
    // The stack grows down from base + size; the guard pages sit at base
    // (for the main thread the range runs down to its size limit, most of it
    // never mapped, which the advice skips).
    const std::uintptr_t low = (reinterpret_cast<std::uintptr_t>(base) + guard + page - 1) & ~(page - 1);
    if (frame < low + kStackMargin)
        return 0;
    const std::uintptr_t high = (frame - kStackMargin) & ~(page - 1);
    if (high <= low)
        return 0;
    // Unmapped parts of the range make the call report ENOMEM after it has
    // advised the mapped ones.
    ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
    return high - low;
}

namespace {
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The next field of s up to a space (s loses it and the spaces after it).
std::string_view field(std::string_view& s)
{
    const std::size_t end = std::min(s.find(' '), s.size());
    const std::string_view f = s.substr(0, end);
    s = trimmed(s.substr(end));
    return f;
}

std::optional<std::uintptr_t> hex(std::string_view s)
{
    std::uintptr_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

std::size_t leadingNumber(std::string_view s)
{
    std::size_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}
} // namespace

std::vector<Mapping> parseSmaps(const QByteArray& text, const QByteArray& exe)
{
    // Read with views over the text: the list runs to thousands of lines
    // and is read when the program should be using least.
    std::vector<Mapping> out;
    const std::string_view all(text.constData(), std::size_t(text.size()));
    const std::string_view self(exe.constData(), std::size_t(exe.size()));
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t nl = std::min(all.find('\n', at), all.size());
        std::string_view line = trimmed(all.substr(at, nl - at));
        at = nl + 1;
        if (line.empty())
            continue;
        const std::size_t colon = line.find(':');
        const std::size_t dash = line.find('-');
        // A mapping's header starts "start-end perms ..."; a field "Name: value".
        if (dash != std::string_view::npos && dash > 0 && (colon == std::string_view::npos || dash < colon)) {
            std::string_view rest = line;
            const std::string_view range = field(rest);
            const std::string_view perms = field(rest);
            field(rest); // offset
            field(rest); // device
            const std::string_view inode = field(rest);
            const auto start = hex(range.substr(0, range.find('-')));
            const auto end = hex(range.substr(range.find('-') + 1));
            if (!start || !end || inode.empty())
                continue;
            Mapping m;
            m.start = *start;
            m.end = *end;
            m.writable = perms.size() > 1 && perms[1] == 'w';
            const std::string_view path = rest;
            const bool library = path.ends_with(".so") || path.find(".so.") != std::string_view::npos;
            m.code = path.starts_with('/') && !path.ends_with(" (deleted)") && (library || path == self);
            out.push_back(m);
            continue;
        }
        if (out.empty() || colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        Mapping& m = out.back();
        if (key == "Anonymous")
            m.anonymousKiB = leadingNumber(value);
        else if (key == "Rss")
            m.residentKiB = leadingNumber(value);
        else if (key == "Locked")
            m.locked = m.locked || leadingNumber(value) > 0;
        else if (key == "VmFlags") {
            std::string_view flags = value;
            while (!flags.empty())
                if (field(flags) == "lo")
                    m.locked = true;
        }
    }
    return out;
}

bool droppable(const Mapping& m)
{
    return m.code && !m.writable && m.anonymousKiB == 0 && !m.locked && m.end > m.start;
}

std::size_t dropCleanFilePages()
{
    QFile f(QStringLiteral("/proc/self/smaps"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toLocal8Bit();
    const std::vector<Mapping> maps = parseSmaps(f.readAll(), exe);
    std::size_t dropped = 0;
    for (const Mapping& m : maps) {
        if (!droppable(m) || m.residentKiB == 0)
            continue;
        // A private mapping without private copies reads its file again
        // on the next touch.
        if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            dropped += m.residentKiB;
    }
    return dropped;
}

} // namespace ProcessMemory
