#pragma once
#include "CPUSampler.h"
#include "Clock.h"
#include "ProcReader.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

// One process in a top list.
struct ProcSample {
    std::int32_t id = 0;    // pid
    QString name;           // never empty
    double cpu = 0;         // percent of one logical processor since the previous call
    std::uint64_t memory = 0; // footprint in bytes
    QString path;           // executable, empty when the kernel does not give it
    friend bool operator==(const ProcSample&, const ProcSample&) = default;
};

struct ProcessSnapshot {
    std::vector<ProcSample> topCPU;
    std::vector<ProcSample> topMemory;
    int readable = 0;
    int unreadable = 0;
    double selfCPU = 0;
    std::uint64_t selfMemory = 0;
    friend bool operator==(const ProcessSnapshot&, const ProcessSnapshot&) = default;
};

// The part of a path after its last '/'.
QString lastPathComponent(const QString& path);

// Display name of an executable path: the last path component, or for a
// program inside an application bundle ("<App>.app/Contents/MacOS/<exe>")
// the bundle's name combined with the executable's.
QString processDisplayName(const QString& path);

// One census of every process per sample() call; /proc is listed again only
// when many pids were handed out since (a few are looked up by number), or
// every kListEvery-th call. A process is its pid
// together with its start time: a pid reused by a new process starts a new
// baseline and gets its name and path read afresh. Used from one thread at
// a time. reads chooses how much of /proc a call reads (see ProcReader);
// Reads::Everything, which reads stat and statm of every process, is kept as
// the reference the cheaper default is compared with.
//
// The default reads also skim long-idle processes (see ProcReader): the
// time the machine's processors gave to tasks since the last call
// (/proc/stat: user, nice, system, irq and softirq) is compared with what
// the processes read used (a process started since, told by its pid
// being among those handed out since, counts all of its time). While at
// most kUnaccountedShare of one processor is unaccounted for, the skimmed
// processes are taken as not having run; beyond it (a long-idle process
// woke up busy, or one that ended used time), or when a process read has
// no baseline to count from, they are read in the same call. So a
// long-idle process that wakes up for less than that share shows within
// ProcReader::kSkimEvery calls, with its time since its last read counted
// in the call that reads it; one that wakes up for more shows at once.
class ProcessSampler {
public:
    // fdBudget as ProcReader takes it (by default the program's one sampler
    // may use most of the descriptor table).
    explicit ProcessSampler(FsRoot root = {}, const Clock& clock = Clock::system(), pid_t me = 0 /* getpid() */,
                            ProcReader::Reads reads = ProcReader::Reads::OnlyChanged,
                            std::optional<std::size_t> fdBudget = std::nullopt);

    ProcessSnapshot sample(int top);
    // Gives back everything kept between calls (baselines, names, open
    // descriptors, reused buffers), for when no one looks at processes for a
    // while. The next call starts afresh, as the first one did.
    void forget();
    std::size_t openProcessCount() const { return reader_.openProcessCount(); }

    // State carried between calls (exposed for tests).
    struct Name {
        std::uint64_t startTicks = 0;
        QString name;
        QString path;
    };
    struct Previous {
        std::uint64_t startTicks = 0;
        std::uint64_t cpuNs = 0;
        std::uint64_t census = 0;     // the call that read it last
        const Name* name = nullptr;   // its entry in names(), for the same start time
    };
    const std::unordered_map<pid_t, Previous>& previous() const { return previous_; }
    const std::unordered_map<pid_t, Name>& names() const { return names_; }
    std::uint64_t previousTime() const { return previousTime_; }

    static constexpr double kUnaccountedShare = 0.02;

private:
    const Name& name(pid_t pid, std::uint64_t startTicks);
    // The processor time of every processor that tasks used (user, nice,
    // system, irq, softirq), in clock ticks, and the number of processors.
    std::optional<std::pair<std::uint64_t, std::size_t>> busyTicks();
    // Reads the processes skimmed in this call after all; entries of ones
    // that ended meanwhile are dropped.
    void readSkimmed(ProcessSnapshot& snap, double elapsed, std::size_t& kept);
    // Adds the processes among the pids handed out after `after` up to
    // `last`; false (nothing looked up) when a listing costs less or the
    // pids wrapped around.
    bool addHandedOut(std::uint64_t after, std::uint64_t last);

    ProcReader reader_;
    const Clock& clock_;
    std::unordered_map<pid_t, Previous> previous_;
    std::uint64_t previousTime_ = 0;
    std::uint64_t census_ = 0;
    std::unordered_map<pid_t, Name> names_;
    double ticksToNs_;
    pid_t me_;
    // The listing is kept while no pid was handed out (see sample()).
    static constexpr int kListEvery = 8;
    static constexpr std::uint64_t kLookUpAtLeast = 32;
    bool listsOwnPids_;
    std::uint64_t listedAt_ = 0; // the last pid handed out when /proc was listed
    int sinceListing_ = 0;
    // One read process; its strings are copied only into the top lists.
    struct Entry {
        double cpu;
        std::uint64_t memory;
        pid_t pid;
        const Name* name;
    };
    // Reused from call to call so that a tick allocates nothing for them
    // (the baselines above are updated in place).
    std::vector<pid_t> pids_;
    std::vector<Entry> samples_;
    std::vector<std::size_t> order_;
    // Skimming: what the previous call saw of the machine, and the entries
    // of samples_ skimmed in this one.
    CPUSampler processorTicks_;
    std::vector<CPUSampler::Ticks> ticks_;
    std::optional<std::pair<std::uint64_t, std::size_t>> busyBefore_;
    std::optional<std::uint64_t> lastPidBefore_;
    bool skims_;
    std::vector<std::size_t> skimmed_;
};
