/*
 * Reads small files below a configurable root. The readers build on each other: readInt parses
 * what readLine gives, readLine cuts what read gives, and read adds the root before calling
 * readWholeFile. A failure at the bottom comes up through each as an empty optional.
 */
#include "FsRoot.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readWholeFile(const std::string& path, std::size_t limit)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data came; try again.
            if (errno == EINTR)
                continue;
            ::close(fd);
            // An error midway discards what was already read, so a partial text is not taken for a
            // whole one.
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, std::size_t(n));
        if (out.size() >= limit)
            break;
    }
    ::close(fd);
    return out;
}

std::optional<std::string> FsRoot::read(std::string_view abs, std::size_t limit) const
{
    return readWholeFile(path(abs), limit);
}

std::optional<std::string> FsRoot::readLine(std::string_view abs) const
{
    auto s = read(abs, 64 * 1024);
    if (!s)
        return std::nullopt;
    auto nl = s->find('\n');
    if (nl != std::string::npos)
        s->resize(nl);
    while (!s->empty() && (s->back() == ' ' || s->back() == '\t' || s->back() == '\r'))
        s->pop_back();
    // An empty file gives an empty string, not nothing.
    return s;
}

std::optional<long long> FsRoot::readInt(std::string_view abs) const
{
    auto s = readLine(abs);
    if (!s)
        return std::nullopt;
    const char* b = s->data();
    const char* e = b + s->size();
    // from_chars does not skip leading white space itself.
    while (b < e && (*b == ' ' || *b == '\t'))
        ++b;
    long long v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    // Text after the digits is accepted: "42 kB" gives 42. No digits, or a value too large for
    // long long, gives nothing.
    if (ec != std::errc() || p == b)
        return std::nullopt;
    return v;
}

bool FsRoot::exists(std::string_view abs) const
{
    struct stat st {};
    return ::stat(path(abs).c_str(), &st) == 0;
}
