#pragma once
#include "FsRoot.h"

#include <QString>
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

// Per-process figures from /proc, in place of the kernel's process
// information calls: the pid list, processor time and footprint (per tick),
// executable path and command name (once per process).
//
// stat and statm are read through file descriptors kept open per process and
// re-read with pread: measured on a loaded machine (bench/processes.cpp) this
// halves the cost against opening both files on every tick. The descriptors
// pin the process they were opened on, so a pid reused by a newer process
// makes the old descriptor fail and the files are opened afresh. Only part of
// the descriptor limit is used; beyond it a process is read by open/read/close.
// The first reader raises the soft descriptor limit towards the hard one
// (desktop sessions start programs at 1024): nothing in this program uses
// select(), the one interface that limit still protects.
//
// Reads::OnlyChanged (the default) reads as little as the figures need.
// A kept process whose last stat showed one thread also keeps schedstat
// open (1 µs against 5 µs for stat): when its three numbers (run time, wait
// time, times scheduled) are unchanged, its only thread has not run, so
// nothing could have moved its utime + stime or its thread count, and the
// figures of the last read are answered without reading stat. schedstat
// serves as a detector only: it covers the main thread alone, and its
// nanoseconds would not match utime + stime, so processes with several
// threads, kernels without schedstat ("0 0 0" or no file) and processes
// beyond the descriptor budget read stat every call. statm is read with
// every stat; for a process that has not run it is re-read only every
// kMemoryEvery-th call (staggered by pid), so a footprint moved by reclaim
// or by shared pages is at most kMemoryEvery − 1 calls old. Reads::Everything
// reads stat and statm of every process on every call. Kernel threads
// (PF_KTHREAD in stat's flags) have no memory of their own: their footprint is 0
// without reading statm, in both modes.
//
// Skimming (setSkim(), OnlyChanged only): a kept single-threaded process
// whose schedstat was unchanged at its last kQuietCalls reads, and that is
// not in a shown list, is not read at all on most calls: it is answered as
// not having run (Usage::assumed) and read every kSkimEvery-th call,
// staggered by pid so that the calls share the reads (and the footprint
// re-reads above fall on those calls). Whether that may be assumed is the
// census's to judge (ProcessSampler skims only while the machine's
// processor time is accounted for by the processes it read).
class ProcReader {
public:
    enum class Reads { OnlyChanged, Everything };
    // A footprint of a process that has not run is re-read at least every
    // this many calls of sweep() (one per census).
    static constexpr std::uint32_t kMemoryEvery = 8;

    struct Usage {
        std::uint64_t startTicks = 0; // identity together with the pid
        std::uint64_t cpuTicks = 0;   // utime + stime
        std::uint64_t footprint = 0;  // (resident − shared) × page size, bytes
        // Skimmed: not read in this call; the figures of its last read.
        bool assumed = false;
    };
    // Reads of a skimmed process (see above).
    static constexpr std::uint32_t kSkimEvery = 4;
    static constexpr std::uint8_t kQuietCalls = 3;
    static_assert(kMemoryEvery % kSkimEvery == 0, "a footprint re-read falls on a call that reads the process");

    // fdBudget: how many processes may keep their descriptors (three each);
    // by default budgetFor() the descriptor limit.
    explicit ProcReader(FsRoot root = {}, std::optional<std::size_t> fdBudget = std::nullopt,
                        Reads reads = Reads::OnlyChanged);
    ~ProcReader();
    ProcReader(const ProcReader&) = delete;
    ProcReader& operator=(const ProcReader&) = delete;

    // The numeric entries of /proc in directory order; false when /proc
    // cannot be listed.
    bool listPids(std::vector<pid_t>& out) const;
    std::optional<Usage> usage(pid_t pid);
    // The pid the kernel handed out last in this program's pid namespace
    // (the last field of /proc/loadavg): while it stays the same, no
    // process or thread was created, so no pid can have appeared. Nothing
    // when it cannot be read.
    std::optional<std::uint64_t> lastPid();
    // Whether /proc lists the pids of the namespace lastPid() speaks of:
    // /proc/self is the process me.
    bool listsNamespaceOf(pid_t me) const;
    // Whether /proc still has an entry for pid.
    bool exists(pid_t pid) const;
    // Whether pid is a process, the leader of its thread group, and not one
    // of another process's threads (those have entries /proc never lists but
    // finds by number). Nothing when pid has no entry (from status's Tgid).
    std::optional<bool> isProcess(pid_t pid) const;
    // readlink of exe without the " (deleted)" suffix; empty when refused.
    QString exePath(pid_t pid) const;
    // The comm file without its line feed; empty when unreadable.
    QString commandName(pid_t pid) const;
    // Closes the descriptors of pids not read since the previous call.
    void sweep();
    // A process that has not run since its last read, with a footprint below
    // bytes, keeps that footprint without the periodic statm re-read: while
    // it does not run its footprint can only shrink (reclaim), so it stays
    // below. The census sets the least footprint its memory list showed;
    // the processes in shown lists (shown), whose footprints are on screen,
    // are re-read all the same.
    void setFootprintFloor(std::uint64_t bytes, std::vector<pid_t> shown)
    {
        footprintFloor_ = bytes;
        shown_ = std::move(shown);
    }
    void setSkim(bool on) { skim_ = on; }
    // Closes every kept descriptor and gives back the table that held them.
    void closeAll();

    // The default budget under a descriptor limit: what is left of it after
    // 4096 descriptors kept for the rest of the program, in threes, and at
    // least a sixth of it.
    static std::size_t budgetFor(std::size_t limit);

    double nsPerTick() const { return nsPerTick_; }
    const FsRoot& root() const { return root_; }
    std::size_t openProcessCount() const { return fds_.size(); }

private:
    // schedstat's text as read: the kernel prints its three numbers in one
    // way, so the same text is the same numbers (compared without parsing).
    struct Sched {
        static constexpr std::size_t kCap = 64; // three 20-digit numbers, spaces, line feed
        char text[kCap];
        std::uint8_t size = 0;
        bool operator==(const Sched& o) const { return size == o.size && std::memcmp(text, o.text, size) == 0; }
    };
    struct Fds {
        int stat = -1;
        int statm = -1;
        int sched = -1;
        std::uint32_t generation = 0;
        // From the last read of stat, for Reads::OnlyChanged.
        Usage last;
        std::uint64_t threads = 0;
        Sched seen;
        bool seenValid = false; // seen was read just before that stat
        std::uint8_t quiet = 0;  // reads in a row that found seen unchanged (capped)
        // A kernel thread has no memory of its own: its statm is all zeros,
        // so it is not read (and its descriptor is closed).
        bool kernel = false;
    };
    bool readInto(Fds& f, pid_t pid, Usage& out);
    bool readStatm(Fds& f, Usage& out) const;
    bool memoryDue(pid_t pid) const;
    bool shown(pid_t pid) const { return std::find(shown_.begin(), shown_.end(), pid) != shown_.end(); }
    void closeFds(Fds& f);
    std::size_t pathFor(char* buf, std::size_t cap, pid_t pid, const char* leaf) const;

    FsRoot root_;
    double nsPerTick_;
    std::uint64_t pageSize_;
    std::size_t fdBudget_; // processes that may keep their descriptors
    Reads reads_;
    std::uint32_t generation_ = 1;
    std::size_t touched_ = 0; // kept processes read since the last sweep()
    std::unordered_map<pid_t, Fds> fds_;
    int loadavg_ = -1; // /proc/loadavg, kept open; -2 once it failed
    bool skim_ = false;
    std::uint64_t footprintFloor_ = 0;
    std::vector<pid_t> shown_;
};
