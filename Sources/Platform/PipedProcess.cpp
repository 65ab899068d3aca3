#include "PipedProcess.h"

#include "DescriptorLimit.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <thread>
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
[[noreturn]] void execChild(const char* path, char* const* argv, char* const* envp, int in, int out, int devNull,
                            int errPipe, pid_t parent, const std::optional<rlimit>& limit)
{
    DescriptorLimit::restoreInChild(limit);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    // The parent may have gone before prctl took effect.
    if (::getppid() != parent)
        ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(devNull, 2) < 0)
        goto fail;
    // Keep only the three standard descriptors and the error pipe (close-on-exec).
    if (errPipe > 3)
        ::close_range(3, unsigned(errPipe) - 1, 0);
    ::close_range(unsigned(errPipe) + 1, ~0U, 0);
    ::execve(path, argv, envp);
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

    // This environment plus the family token, built before the fork (the
    // child may only make async-signal-safe calls).
    const QByteArray token = QByteArray::number(QRandomGenerator::system()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QByteArray prefix = QByteArray(kFamilyVariable) + '=';
    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e)
        if (!QByteArray(*e).startsWith(prefix))
            envStore.emplace_back(*e);
    envStore.push_back(QByteArray(prefix + token).toStdString());
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    OwnedFd inR, inW, outR, outW, errR, errW;
    if (!makePipe(inR, inW) || !makePipe(outR, outW) || !makePipe(errR, errW))
        return errnoText(errno);
    OwnedFd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!devNull.valid())
        return errnoText(errno);

    const pid_t parent = ::getpid();
    const std::optional<rlimit> limit = DescriptorLimit::beforeRaise();
    const pid_t pid = ::fork();
    if (pid < 0)
        return errnoText(errno);
    if (pid == 0)
        execChild(path.c_str(), argv.data(), envp.data(), inR.get(), outW.get(), devNull.get(), errW.get(), parent, limit);

    errW.reset();
    inR.reset();
    outW.reset();
    int childErrno = 0;
    ssize_t n;
    do
        n = ::read(errR.get(), &childErrno, sizeof childErrno);
    while (n < 0 && errno == EINTR);

    std::shared_ptr<PipedProcess> child(new PipedProcess);
    child->token_ = token;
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

namespace {
// Whether the process's environment holds exactly this entry.
bool carries(const QString& procDir, const QByteArray& entry)
{
    QFile f(procDir + QStringLiteral("/environ"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray env = f.readAll();
    for (qsizetype at = 0; (at = env.indexOf(entry, at)) >= 0; at += entry.size())
        if ((at == 0 || env[at - 1] == '\0') && (at + entry.size() == env.size() || env[at + entry.size()] == '\0'))
            return true;
    return false;
}

// SIGKILL to every process that carries the entry; how many were found.
int killCarriers(const QByteArray& entry, pid_t except)
{
    int found = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const pid_t pid = pid_t(name.toInt(&ok));
        if (!ok || pid <= 1 || pid == except || pid == ::getpid())
            continue;
        const QString dir = QStringLiteral("/proc/") + name;
        if (!carries(dir, entry))
            continue;
        // The handle first, then the check again: the handle reaches the
        // process that was checked, never one that took over its pid.
        auto fd = Pidfd::open(pid);
        if (!fd || !carries(dir, entry))
            continue;
        if (fd->sendSignal(SIGKILL))
            ++found;
    }
    return found;
}
} // namespace

void PipedProcess::killFamily()
{
    {
        std::lock_guard g(mutex_);
        // While the leader is not reaped its pid cannot be reused, so the
        // group id still names its group.
        if (!reaped_ && pidfd_.valid())
            ::kill(-pidfd_.pid(), SIGKILL);
    }
    if (token_.isEmpty())
        return;
    const QByteArray entry = QByteArray(kFamilyVariable) + '=' + token_;
    // A member may fork while the list is read: look again until a pass
    // finds nobody (a killed process no longer shows its environment).
    for (int pass = 0; pass < 20 && killCarriers(entry, pidfd_.pid()) > 0; ++pass)
        std::this_thread::sleep_for(std::chrono::milliseconds(pass < 5 ? 1 : 10));
}

void PipedProcess::killAndReap()
{
    killFamily();
    {
        std::lock_guard g(mutex_);
        if (reaped_ || !pidfd_.valid())
            return;
    }
    pidfd_.sendSignal(SIGKILL);
    waitForExit(-1);
}

void PipedProcess::terminate(int graceMs)
{
    closeStdin();
    if (signal(SIGTERM))
        pidfd_.waitExited(graceMs);
    killAndReap();
}
