#pragma once
#include <QTemporaryDir>
#include <cstdint>
#include <string>
#include <sys/types.h>

// A writable /proc tree for tests that change processes between samples.
// Files are rewritten in place (same inode), as procfs files behave for a
// reader that keeps them open.
struct FakeProc {
    std::string comm = "prog";
    char state = 'S';
    pid_t ppid = 1;
    std::uint64_t utime = 0, stime = 0, start = 1000;
    std::uint64_t resident = 10, shared = 0;
    std::uint64_t threads = 1;
    std::uint64_t flags = 0; // PF_* flags (field 9)
    std::string schedstat{}; // "run wait slices"; empty: no schedstat file
    std::string exe{};    // symlink target; empty: no exe link
    long uid = -1;        // status has a Uid line when >= 0
    pid_t tgid = 0;       // status's Tgid; 0: the pid itself (a process, not a thread)
};

class ProcTree {
public:
    ProcTree();
    std::string root() const { return dir_.path().toStdString(); }
    void write(pid_t pid, const FakeProc& p);
    void remove(pid_t pid);
    // One file of a process, written as given (in place); the exe link.
    void writeFile(pid_t pid, const std::string& leaf, const std::string& text);
    void writeExe(pid_t pid, const std::string& target);

private:
    QTemporaryDir dir_;
};
