#include "Subprocess.h"
#include "UniqueFd.h"

#include "Clock.h"
#include "DescriptorLimit.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace {

int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
void pidfdSignal(int pidfd, int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

// Reads what is there without blocking; false at end of file. Past limit
// (when above 0) the bytes are dropped and truncated is set.
bool drain(int fd, QByteArray& out, std::size_t limit, bool& truncated)
{
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            std::size_t take = std::size_t(n);
            if (limit > 0) {
                const std::size_t room = limit > std::size_t(out.size()) ? limit - std::size_t(out.size()) : 0;
                if (take > room) {
                    take = room;
                    truncated = true;
                }
            }
            out.append(buf, qsizetype(take));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return true; // EAGAIN
    }
}

// The child after a fork of this threaded program, so only
// async-signal-safe calls: signals unblocked and at their defaults, the
// original descriptor limit, stdin and stderr on /dev/null, stdout on out
// (-1: /dev/null too), working folder "/" (so that the program never keeps a
// volume busy), then exec. A failure leaves its errno on errPipe.
[[noreturn]] void execInChild(char* const* args, int out, int errPipe, const std::optional<rlimit>& limit)
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr);
    DescriptorLimit::restoreInChild(limit);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in >= 0 && null >= 0 && ::dup2(in, 0) >= 0 && ::dup2(out >= 0 ? out : null, 1) >= 0 && ::dup2(null, 2) >= 0 &&
        ::chdir("/") == 0)
        ::execve(args[0], args, environ);
    const int code = errno;
    [[maybe_unused]] const auto n = ::write(errPipe, &code, sizeof code);
    ::_exit(127);
}

} // namespace

SubprocessResult runProgram(const std::vector<std::string>& argv, std::int64_t deadlineMs, std::int64_t graceMs,
                            std::size_t outputLimit)
{
    SubprocessResult r;
    if (argv.empty())
        return r;
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return r;
    UniqueFd readEnd(p[0]), writeEnd(p[1]);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The child's stdout is a non-blocking pipe end; the tools we run cope
    // with short writes, but give it a blocking one to be safe.
    ::fcntl(writeEnd.fd, F_SETFL, 0);
    int e[2];
    if (::pipe2(e, O_CLOEXEC) != 0)
        return r;
    UniqueFd errRead(e[0]), errWrite(e[1]);
    const std::optional<rlimit> limit = DescriptorLimit::beforeRaise();
    const pid_t pid = ::fork();
    if (pid < 0)
        return r;
    if (pid == 0) {
        execInChild(args.data(), writeEnd.fd, errWrite.fd, limit);
    }
    writeEnd.reset();
    errWrite.reset();
    // The error pipe closes at the exec; a number on it means exec failed.
    int code = 0;
    ssize_t got;
    while ((got = ::read(errRead.fd, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof code)) {
        int st = 0;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return r;
    }
    r.started = true;

    UniqueFd pidfd(pidfdOpen(pid));
    const Clock& clock = Clock::system();
    std::int64_t deadline = clock.monotonicNs() + deadlineMs * 1'000'000;
    int stage = 0; // 0 running, 1 SIGTERM sent, 2 SIGKILL sent
    bool eof = false, exited = false;
    while (!exited) {
        const std::int64_t left = (deadline - clock.monotonicNs()) / 1'000'000;
        if (left <= 0) {
            if (stage == 2)
                break; // not even SIGKILL ended it (stuck in the kernel)
            if (pidfd.fd >= 0)
                pidfdSignal(pidfd.fd, stage == 0 ? SIGTERM : SIGKILL);
            r.timedOut = true;
            ++stage;
            deadline = clock.monotonicNs() + graceMs * 1'000'000;
            continue;
        }
        pollfd fds[2] = {{eof ? -1 : readEnd.fd, POLLIN, 0}, {pidfd.fd, POLLIN, 0}};
        const int timeout = int(std::max<std::int64_t>(left, 1));
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (!eof && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            eof = !drain(readEnd.fd, r.output, outputLimit, r.truncated);
        if (fds[1].revents & POLLIN)
            exited = true;
        if (pidfd.fd < 0 && eof)
            exited = true; // no pidfd: end of output stands for the exit
    }
    // Whatever is still in the pipe; a grandchild holding the pipe open does
    // not keep us waiting.
    if (!eof)
        drain(readEnd.fd, r.output, outputLimit, r.truncated);
    if (!exited) {
        // Reap it whenever the kernel lets it go, without holding up the caller.
        std::thread([pid] {
            int st = 0;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return r;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitStatus = status;
    return r;
}

bool launchDetached(const QStringList& argv, QString* error)
{
    if (argv.isEmpty())
        return false;
    std::vector<std::string> store;
    for (const QString& a : argv)
        store.push_back(QFile::encodeName(a).toStdString());
    std::vector<char*> args;
    for (std::string& a : store)
        args.push_back(a.data());
    args.push_back(nullptr);
    int e[2];
    if (::pipe2(e, O_CLOEXEC) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    UniqueFd errRead(e[0]), errWrite(e[1]);
    const std::optional<rlimit> limit = DescriptorLimit::beforeRaise();
    // Two forks: the program is re-parented at once and never becomes a
    // child this process would have to reap.
    const pid_t middle = ::fork();
    if (middle < 0) {
        if (error)
            *error = QString::fromLocal8Bit(::strerror(errno));
        return false;
    }
    if (middle == 0) {
        // Only async-signal-safe calls until exec.
        ::setsid();
        const pid_t program = ::fork();
        if (program < 0) {
            const int code = errno;
            [[maybe_unused]] const auto n = ::write(errWrite.fd, &code, sizeof code);
            ::_exit(127);
        }
        if (program > 0)
            ::_exit(0);
        execInChild(args.data(), -1, errWrite.fd, limit);
    }
    errWrite.reset();
    int st = 0;
    while (::waitpid(middle, &st, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes at the exec (or when the second fork failed).
    int code = 0;
    ssize_t got;
    while ((got = ::read(errRead.fd, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    if (got == ssize_t(sizeof code)) {
        if (error)
            *error = QString::fromLocal8Bit(::strerror(code));
        return false;
    }
    return true;
}
