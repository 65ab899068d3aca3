#pragma once
#include "Pidfd.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

// An owned file descriptor, closed on destruction.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    OwnedFd& operator=(OwnedFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

// A child process started with an argument vector (never a shell) whose
// standard input and output are pipes to this process and whose standard
// error goes to /dev/null. Every other descriptor is closed in the child, and
// the child gets SIGKILL when the thread that started it ends
// (PR_SET_PDEATHSIG). It is signalled only through its pidfd and always
// reaped: at the latest the destructor kills and reaps it.
//
// The child leads a process group of its own and carries a token in its
// environment (kFamilyVariable) that its descendants inherit. Killing it ends
// its whole family: the group, and every process that still carries the
// token, also one that started a session of its own and was re-parented when
// its parent ended. A descendant that drops its environment and leaves the
// group cannot be told from any other process and is not reached.
// Thread-safe.
class PipedProcess {
public:
    struct Started {
        std::shared_ptr<PipedProcess> process;
        OwnedFd stdoutRead; // read end of the child's standard output
    };
    // Starts program with args (argv[0] is the program path). Failure: the
    // reason as the system gives it (the errno text of fork, pipe or exec).
    static std::variant<Started, QString> start(const QString& program, const QStringList& args = {});

    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    pid_t pid() const { return pidfd_.pid(); }
    bool isRunning() const { return !pidfd_.hasExited(); }
    // Through the pidfd; false once the process has exited.
    bool signal(int sig) const;

    // Writes all bytes to the child's standard input. false on a write
    // error (a child that has gone gives EPIPE; SIGPIPE must be ignored by
    // the caller's process) or when the input is closed.
    bool writeStdin(const QByteArray& bytes);
    void closeStdin();

    // Waits up to timeoutMs (< 0: for ever) for the child to exit and reaps
    // it. The wait status, or none on time-out.
    std::optional<int> waitForExit(int timeoutMs);
    // SIGKILL to the child and every descendant (see above), then reap.
    void killAndReap();
    // Ends it gently: closes its input, SIGTERM, and after graceMs (or as
    // soon as it has exited) killAndReap(), which also ends the descendants
    // that outlived it. Blocks for up to graceMs.
    void terminate(int graceMs);

    static constexpr const char* kFamilyVariable = "VELMARIS_HELPER_FAMILY";
    // The token's value in this child's environment.
    const QByteArray& familyToken() const { return token_; }

private:
    PipedProcess() = default;
    std::optional<int> reapIfExited(); // caller holds mutex_
    void killFamily();

    Pidfd pidfd_;
    std::mutex mutex_;
    OwnedFd stdinWrite_;
    bool reaped_ = false;
    int status_ = 0;
    QByteArray token_;
};
