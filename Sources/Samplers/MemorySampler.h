#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "KeptFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One reading of memory use; sizes in bytes. Used memory is
// app + wired + compressed, which never exceeds total.
struct MemorySnapshot {
    std::uint64_t total = 0;
    std::uint64_t app = 0;
    std::uint64_t wired = 0;
    std::uint64_t compressed = 0;
    std::uint64_t cached = 0;
    std::uint64_t free = 0;
    std::uint64_t swapUsed = 0;
    std::uint64_t swapTotal = 0;
    // 1 normal, 2 warning, 4 critical; 1 when it cannot be determined.
    int pressureLevel = 1;
    std::optional<int> availablePercent;

    std::uint64_t used() const { return app + wired + compressed; }
    friend bool operator==(const MemorySnapshot&, const MemorySnapshot&) = default;
};

// Reads memory use on demand from /proc/meminfo, the zram devices and the
// memory pressure-stall figures. Keeps no history: every call is an
// independent reading. One owner, one queue.
//   app        AnonPages
//   wired      Unevictable + SUnreclaim + KernelStack + PageTables
//   compressed Zswap + the memory every zram device uses
//   cached     Active(file) + Inactive(file)
//   free       MemFree
class MemorySampler final {
public:
    explicit MemorySampler(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system());
    // zram devices are listed (in /sys/block) at most this often, and at the
    // next call after one stopped reading.
    static constexpr std::int64_t kRelistNs = 3'000'000'000LL;

    MemorySnapshot sample();
    std::uint64_t total() const { return total_; }

private:
    std::uint64_t zramBytes();

    FsRoot root_;
    std::uint64_t total_;
    KeptFile meminfo_, pressure_;
    std::string text_;
    const Clock& clock_;
    // mm_stat of each zram device by name, kept open while it is listed.
    std::vector<std::pair<std::string, KeptFile>> zram_;
    std::optional<std::int64_t> zramListedAt_;
    bool relistZram_ = false;
};
