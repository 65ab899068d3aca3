/*
 * Spawns a program and reads its stdout through a pipe. The constructor sets pid_ and out_, which
 * the other methods share; a failed spawn shows as a pid_ of -1. Polling leaves the exit status
 * uncollected for the destructor's waitpid.
 */
#include "ChildProcess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

ChildProcess::ChildProcess(const std::string& program)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on descriptor 1 lacks the
    // flag and survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !reaped_) {
        // Our own unreaped child: its pid cannot have been reused.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string ChildProcess::readLine()
{
    std::string line;
    char c;
    // Reading single bytes leaves the next line in the pipe for the next call.
    while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

bool ChildProcess::waitExitedNoReap(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (!running())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

bool ChildProcess::running()
{
    siginfo_t info{};
    // WNOHANG leaves si_pid zero while the child runs; WNOWAIT keeps an exited child waitable.
    if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    return info.si_pid == 0;
}
