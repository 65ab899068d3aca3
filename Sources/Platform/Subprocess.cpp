#include "Subprocess.h"

#include "Clock.h"

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

extern char** environ;

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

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
    Fd readEnd(p[0]), writeEnd(p[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, writeEnd.fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // Started in "/" so that the tool itself never keeps a volume busy.
    posix_spawn_file_actions_addchdir_np(&fa, "/");
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The child's stdout is a non-blocking pipe end; the tools we run cope
    // with short writes, but give it a blocking one to be safe.
    ::fcntl(writeEnd.fd, F_SETFL, 0);
    const int rc = ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    writeEnd.reset();
    if (rc != 0)
        return r;
    r.started = true;

    Fd pidfd(pidfdOpen(pid));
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
    QProcess p;
    p.setProgram(argv.first());
    p.setArguments(argv.mid(1));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setWorkingDirectory(QStringLiteral("/"));
    const bool ok = p.startDetached();
    if (!ok && error)
        *error = p.errorString();
    return ok;
}
