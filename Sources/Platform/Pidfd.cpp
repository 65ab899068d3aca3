#include "Pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

namespace {
int sysPidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
int sysPidfdSendSignal(int fd, int sig) { return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }
} // namespace

Pidfd::~Pidfd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Pidfd& Pidfd::operator=(Pidfd&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.fd_;
        pid_ = o.pid_;
        o.fd_ = -1;
        o.pid_ = 0;
    }
    return *this;
}

std::optional<Pidfd> Pidfd::open(pid_t pid)
{
    if (pid <= 1)
        return std::nullopt;
    const int fd = sysPidfdOpen(pid);
    if (fd < 0)
        return std::nullopt;
    Pidfd p;
    p.fd_ = fd;
    p.pid_ = pid;
    return p;
}

std::optional<Pidfd> Pidfd::openMatching(pid_t pid, std::uint64_t startTicks, const FsRoot& root)
{
    auto p = open(pid);
    if (!p)
        return std::nullopt;
    const auto now = processStartTicks(pid, root);
    if (!now || *now != startTicks)
        return std::nullopt;
    return p;
}

bool Pidfd::sendSignal(int sig) const
{
    if (fd_ < 0)
        return false;
    return sysPidfdSendSignal(fd_, sig) == 0;
}

bool Pidfd::hasExited() const { return waitExited(0); }

bool Pidfd::waitExited(int timeoutMs) const
{
    if (fd_ < 0)
        return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

std::optional<std::uint64_t> processStartTicks(pid_t pid, const FsRoot& root)
{
    const auto stat = root.read("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat)
        return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: fields
    // are counted from the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::size_t pos = close + 1;
    // After ')' comes field 3; the start time is field 22.
    for (int field = 3; field < 22; ++field) {
        pos = stat->find(' ', pos + 1);
        if (pos == std::string::npos)
            return std::nullopt;
    }
    try {
        return std::stoull(stat->substr(pos + 1));
    } catch (...) {
        return std::nullopt;
    }
}
