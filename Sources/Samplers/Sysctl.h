#pragma once
#include "FsRoot.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Named kernel values. The names are those the rest of the program asks for;
// each is answered from procfs or sysfs under the given root. A name that is
// not in the table, or whose source cannot be read, gives nothing (never 0).
//
//   hw.logicalcpu                online processors (/sys/devices/system/cpu/online)
//   hw.physicalcpu               physical cores of the online processors (distinct sibling lists)
//   hw.model                     DMI product name, or the device-tree model on ARM boards
//   machdep.cpu.brand_string     first "model name" of /proc/cpuinfo
//   kern.osversion               the kernel release
//   hw.nperflevels               number of performance levels (absent on uniform machines)
//   hw.perflevel<i>.name         Performance / Mid / Efficiency
//   hw.perflevel<i>.logicalcpu   online processors in level i
//   kern.memorystatus_vm_pressure_level, kern.memorystatus_level
//                                the memory-pressure level and available percent
class Sysctl {
public:
    Sysctl() = delete;

    static std::optional<std::int64_t> integer(std::string_view name, const FsRoot& root = FsRoot::real());
    static std::optional<QString> string(std::string_view name, const FsRoot& root = FsRoot::real());

    // Processor numbers in a kernel CPU list such as "0-3,6,8-9", ascending;
    // nothing for text that is not such a list.
    static std::optional<std::vector<int>> parseCpuList(std::string_view text);
    // The online processors, ascending; empty when the list cannot be read.
    static std::vector<int> onlineCPUs(const FsRoot& root = FsRoot::real());

    // One performance level: the processors it holds (online ones, ascending)
    // and its cluster letter ("P", "M" or "E").
    struct PerfLevel {
        QString name;
        QString clusterType;
        std::vector<int> cpus;
    };
    // The machine's performance levels, fastest first. Intel hybrid parts
    // expose their core and atom PMUs; ARM systems are grouped by the
    // scheduler's cpu_capacity. A machine with one kind of core has none.
    static std::vector<PerfLevel> perfLevels(const FsRoot& root = FsRoot::real());
};
