#pragma once
#include <cstddef>
#include <optional>
#include <sys/resource.h>

// The process-wide limit on open descriptors. The process sampler keeps one
// descriptor open per process it watches, so the monitor raises its soft
// limit; the programs it starts must not inherit that (a program using
// select() breaks on descriptors past 1024), so every launcher puts the
// original soft limit back in the child before exec.
namespace DescriptorLimit {

// Raises the soft limit towards 65536 (within the hard limit) on the first
// call; returns the soft limit in force.
std::size_t raiseForSampling();
// The limits as they were before the raise; nothing when nothing was raised.
std::optional<rlimit> beforeRaise();
// In a child between fork and exec (async-signal-safe): puts back saved,
// taken with beforeRaise() before the fork.
inline void restoreInChild(const std::optional<rlimit>& saved)
{
    if (saved)
        ::setrlimit(RLIMIT_NOFILE, &*saved);
}

} // namespace DescriptorLimit
