#pragma once
#include "FsRoot.h"
#include "MemInfo.h"

#include <optional>

// Pressure-stall figures of /proc/pressure/memory: the share of the last
// 10 s in which some (or all) runnable tasks were stalled on memory, in
// percent.
struct MemoryStall {
    double someAvg10 = 0;
    double fullAvg10 = 0;

    static std::optional<MemoryStall> parse(std::string_view text);
    static std::optional<MemoryStall> read(const FsRoot& root = FsRoot::real());
};

// The memory-pressure level in the kernel's three steps (1 normal,
// 2 warning, 4 critical) and the percentage of memory still available.
// Either is absent when nothing it depends on could be read; the caller's
// default applies then.
struct MemoryPressure {
    std::optional<int> level;
    std::optional<int> availablePercent;

    static constexpr int kNormal = 1;
    static constexpr int kWarning = 2;
    static constexpr int kCritical = 4;

    // The one rule, shared by the memory sampler and the alert engine:
    // available % = MemAvailable × 100 / MemTotal; critical when tasks were
    // fully stalled ≥ 10 % of the last 10 s or less than 5 % is available;
    // warning when some were stalled ≥ 10 % or less than 15 % is available;
    // else normal. Without stall figures the percentage decides alone.
    static MemoryPressure evaluate(const std::optional<MemInfo>& info, const std::optional<MemoryStall>& stall);
    // Reads /proc/meminfo and /proc/pressure/memory and evaluates them.
    static MemoryPressure read(const FsRoot& root = FsRoot::real());
};
