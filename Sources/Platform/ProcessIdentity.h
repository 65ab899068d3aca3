#pragma once
#include "FsRoot.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

// The fields of /proc/<pid>/stat this program uses.
struct ProcStat {
    char state = '?';            // field 3: R, S, D, Z (zombie), X (dead), I, T, t, ...
    pid_t ppid = 0;              // field 4
    std::uint64_t utime = 0;     // field 14, clock ticks
    std::uint64_t stime = 0;     // field 15, clock ticks
    std::uint64_t threads = 0;   // field 20
    std::uint64_t startTicks = 0; // field 22, clock ticks after boot
    std::uint64_t flags = 0;      // field 9, the kernel's PF_* flags
};

// PF_KTHREAD in ProcStat::flags: the task is a kernel thread (no memory of
// its own), whatever pid namespace /proc shows.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// Parses the text of /proc/<pid>/stat. The command name in field 2 may hold
// spaces and parentheses, so the fields after it are found from the last ')'.
bool parseProcStat(std::string_view text, ProcStat& out);

// A process is (pid, start time): a pid alone may already belong to a newer
// process. The start time is field 22 of /proc/<pid>/stat in clock ticks.
struct ProcIdentity {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    friend bool operator==(const ProcIdentity&, const ProcIdentity&) = default;
};

namespace ProcessIdentity {

std::optional<ProcStat> readStat(pid_t pid, const FsRoot& root = FsRoot::real());
// The identity of whatever process holds pid now.
std::optional<ProcIdentity> current(pid_t pid, const FsRoot& root = FsRoot::real());
// Alive: the pid's record is readable, has the same start time and is not a
// zombie or dead task. Anything else counts as gone.
bool isAlive(const ProcIdentity& id, const FsRoot& root = FsRoot::real());
// Real user id from /proc/<pid>/status.
// The first number on the line "key:" of a /proc/<pid>/status text (after
// its first line); nothing when the line is missing or holds no number.
std::optional<std::uint64_t> statusNumber(std::string_view status, std::string_view key);
std::optional<uid_t> ownerUid(pid_t pid, const FsRoot& root = FsRoot::real());
// Kernel threads are pid 2 (kthreadd) and its children.
bool isKernelThread(pid_t pid, const ProcStat& st);

// Sends sig to the process only if it still is the process named by id: a
// pidfd is opened first, the start time is checked again through the pidfd's
// pid, then the signal goes to the pidfd (so a pid reused after the check
// cannot receive it). Returns 0 on success, else an errno value: ESRCH when
// the process is gone or the pid now belongs to another process, EPERM for
// pid <= 1 (never signalled).
int sendSignal(const ProcIdentity& id, int sig);

} // namespace ProcessIdentity
