/*
 * Wraps a kernel process descriptor: open() obtains it, signals go through it and exit queries
 * poll it, so the pid is looked up only once.
 */
#include "Pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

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
        // Emptied so the source's destructor cannot close the descriptor now owned here.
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

bool Pidfd::sendSignal(int sig) const
{
    if (fd_ < 0)
        return false;
    return sysPidfdSendSignal(fd_, sig) == 0;
}

bool Pidfd::hasExited() const { return waitExited(0); }

bool Pidfd::waitExited(int timeoutMs) const
{
    // poll() skips negative descriptors, so an empty handle with timeoutMs -1 would block for
    // ever.
    if (fd_ < 0)
        return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        // A pidfd turns readable on exit; a time-out (0) or poll error counts as still running.
        return r > 0;
    }
}
