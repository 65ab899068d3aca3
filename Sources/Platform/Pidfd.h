#pragma once
#include <sys/types.h>
#include <optional>

// A process handle that can only ever reach the process it was opened for:
// a pid may be reused once its process is reaped, a pidfd may not. Signals
// go through pidfd_send_signal; a signal to a process that has gone yields
// ESRCH instead of hitting a newcomer with the same pid.
class Pidfd {
public:
    Pidfd() = default;
    ~Pidfd();
    Pidfd(Pidfd&& o) noexcept : fd_(o.fd_), pid_(o.pid_) { o.fd_ = -1; o.pid_ = 0; }
    Pidfd& operator=(Pidfd&& o) noexcept;
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;

    // Opens a handle for pid; refuses pid <= 1. Meant for children of this
    // process that have not been reaped yet: their pid cannot have been
    // reused. For any other process use ProcessIdentity (pid + start time).
    static std::optional<Pidfd> open(pid_t pid);

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    pid_t pid() const { return pid_; }

    // false when the process has already exited (or the handle is empty).
    bool sendSignal(int sig) const;
    // The process has exited (it may still be waiting to be reaped).
    bool hasExited() const;
    // Waits up to timeoutMs (< 0: for ever) for the process to exit.
    bool waitExited(int timeoutMs) const;

private:
    int fd_ = -1;
    pid_t pid_ = 0;
};
