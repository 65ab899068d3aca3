#include "PipedProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

void OwnedFd::reset()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {
QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

bool makePipe(OwnedFd& readEnd, OwnedFd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = OwnedFd(fds[0]);
    writeEnd = OwnedFd(fds[1]);
    return true;
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const char* path, char* const* argv, int in, int out, int devNull, int errPipe,
                            pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before prctl took effect.
    if (::getppid() != parent)
        ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(devNull, 2) < 0)
        goto fail;
    // Keep only the three standard descriptors and the error pipe (close-on-exec).
    if (errPipe > 3)
        ::close_range(3, unsigned(errPipe) - 1, 0);
    ::close_range(unsigned(errPipe) + 1, ~0U, 0);
    ::execv(path, argv);
fail:
    const int e = errno;
    [[maybe_unused]] auto n = ::write(errPipe, &e, sizeof e);
    ::_exit(127);
}
} // namespace

std::variant<PipedProcess::Started, QString> PipedProcess::start(const QString& program, const QStringList& args)
{
    const std::string path = program.toStdString();
    std::vector<std::string> argStore{path};
    for (const auto& a : args)
        argStore.push_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    OwnedFd inR, inW, outR, outW, errR, errW;
    if (!makePipe(inR, inW) || !makePipe(outR, outW) || !makePipe(errR, errW))
        return errnoText(errno);
    OwnedFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!devNull.valid())
        return errnoText(errno);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return errnoText(errno);
    if (pid == 0)
        execChild(path.c_str(), argv.data(), inR.get(), outW.get(), devNull.get(), errW.get(), parent);

    errW.reset();
    inR.reset();
    outW.reset();
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(errR.get(), &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);

    std::shared_ptr<PipedProcess> child(new PipedProcess);
    if (auto fd = Pidfd::open(pid))
        child->pidfd_ = std::move(*fd);
    if (n > 0 || !child->pidfd_.valid()) {
        const int e = n > 0 ? childErrno : errno;
        if (!child->pidfd_.valid()) {
            // Not reapable through the handle: reap by pid, which is still
            // ours (unreaped children keep their pid).
            if (n <= 0)
                ::kill(pid, SIGKILL);
            int st;
            while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
            child->reaped_ = true;
        } else {
            child->killAndReap();
        }
        return errnoText(e);
    }
    child->stdinWrite_ = std::move(inW);
    return Started{std::move(child), std::move(outR)};
}

PipedProcess::~PipedProcess() { killAndReap(); }

bool PipedProcess::signal(int sig) const { return pidfd_.sendSignal(sig); }

bool PipedProcess::writeStdin(const QByteArray& bytes)
{
    std::lock_guard g(mutex_);
    if (!stdinWrite_.valid())
        return false;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(stdinWrite_.get(), p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

void PipedProcess::closeStdin()
{
    std::lock_guard g(mutex_);
    stdinWrite_.reset();
}

std::optional<int> PipedProcess::reapIfExited()
{
    if (reaped_)
        return status_;
    if (!pidfd_.valid())
        return std::nullopt;
    siginfo_t info{};
    if (::waitid(idtype_t(P_PIDFD), id_t(pidfd_.fd()), &info, WEXITED | WNOHANG) != 0)
        return std::nullopt;
    if (info.si_pid == 0)
        return std::nullopt; // still running
    reaped_ = true;
    status_ = info.si_code == CLD_EXITED ? W_EXITCODE(info.si_status, 0) : info.si_status;
    return status_;
}

std::optional<int> PipedProcess::waitForExit(int timeoutMs)
{
    {
        std::lock_guard g(mutex_);
        if (reaped_)
            return status_;
    }
    if (!pidfd_.waitExited(timeoutMs))
        return std::nullopt;
    std::lock_guard g(mutex_);
    return reapIfExited();
}

void PipedProcess::killAndReap()
{
    {
        std::lock_guard g(mutex_);
        if (reaped_ || !pidfd_.valid())
            return;
    }
    pidfd_.sendSignal(SIGKILL);
    waitForExit(-1);
}
