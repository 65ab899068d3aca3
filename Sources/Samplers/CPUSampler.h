#pragma once
#include "FsRoot.h"
#include "KeptFile.h"

#include <QHashFunctions>

#include <cstdint>
#include <string>
#include <vector>

// Processor load of one interval in percent; user includes nice time, idle
// is the rest. (0, 0) also stands for "no measurement yet".
struct CoreLoad {
    double user = 0;
    double system = 0;
    friend bool operator==(const CoreLoad&, const CoreLoad&) = default;
};
inline size_t qHash(const CoreLoad& c, size_t seed = 0) { return qHashMulti(seed, c.user, c.system); }

struct CPUSample {
    CoreLoad total;
    // One per online processor, in processor-number order.
    std::vector<CoreLoad> cores;
};

// Processor load between two successive calls, from the per-processor tick
// counters of /proc/stat. Not thread-safe: one owner, one queue.
class CPUSampler final {
public:
    explicit CPUSampler(FsRoot root = FsRoot::real());

    // The first call, and the first after the set of online processors
    // changed, only sets the baseline and reports zeros. An unreadable
    // /proc/stat gives a zero total and no cores and keeps the baseline.
    CPUSample sample();

    // The four tick counters of one processor, as the load arithmetic sees
    // them: system includes irq and softirq time, idle includes iowait and
    // steal time.
    struct Ticks {
        int cpu = -1;
        std::uint64_t user = 0, system = 0, idle = 0, nice = 0;
    };
    // The cpuN lines of a /proc/stat text, in file order; false when there
    // is none.
    static bool parse(std::string_view text, std::vector<Ticks>& out);
    // The counters as they stand, without touching the baseline; false when
    // /proc/stat cannot be read.
    bool readTicks(std::vector<Ticks>& out);

private:
    FsRoot root_;
    KeptFile stat_; // /proc/stat
    // The cpu lines of a machine whose lines run on past one read.
    std::string buffer_;
    std::vector<Ticks> previous_;
    std::vector<Ticks> current_;
};
