#include "KeptFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

KeptFile::~KeptFile() { close(); }

KeptFile& KeptFile::operator=(KeptFile&& o) noexcept
{
    if (this != &o) {
        close();
        path_ = std::move(o.path_);
        text_ = o.text_;
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void KeptFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

ssize_t KeptFile::preadOnce(char* buf, std::size_t cap, off_t offset)
{
    if (fd_ < 0)
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::pread(fd_, buf, cap, offset);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

ssize_t KeptFile::readAt(char* buf, std::size_t cap, off_t offset)
{
    const bool wasOpen = fd_ >= 0;
    ssize_t n = preadOnce(buf, cap, offset);
    if (n < 0 && wasOpen) {
        close();
        n = preadOnce(buf, cap, offset);
    }
    if (n < 0)
        close();
    return n;
}

bool KeptFile::read(std::string& out, std::size_t limit)
{
    // Most of these files are a few KiB: one read into a buffer of the size
    // the string kept from last time, another only when it was filled (or,
    // for a text in pages, until a read gives nothing; read on from where
    // the last one ended, that costs no new making of the text).
    std::size_t room = std::min(std::max<std::size_t>(out.capacity(), 4096), limit);
    std::size_t have = 0;
    for (;;) {
        out.resize(room);
        const ssize_t n = readAt(out.data() + have, room - have, off_t(have));
        if (n < 0) {
            out.clear();
            return false;
        }
        have += std::size_t(n);
        if (have >= limit || (have < room && (text_ == Text::whole || n == 0)))
            break;
        if (have == room)
            room = std::min(room * 2, limit);
    }
    out.resize(have);
    return true;
}
