#pragma once
#include <string>
#include <sys/types.h>

// A helper program run as a child with its stdout on a pipe. The child is
// killed and reaped when the object goes away.
class ChildProcess {
public:
    explicit ChildProcess(const std::string& program);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // One line of the child's output without the line feed ("" at EOF).
    std::string readLine();
    // Blocks until the child has exited, without reaping it (it stays a
    // zombie until the destructor), up to timeoutMs. True when it exited.
    bool waitExitedNoReap(int timeoutMs);
    // True while the child has not exited (does not reap).
    bool running();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};
