#pragma once
#include "FsRoot.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The fields of /proc/meminfo the memory readings use, in bytes; a field the
// kernel does not print stays absent.
struct MemInfo {
    std::optional<std::uint64_t> memTotal;
    std::optional<std::uint64_t> memFree;
    std::optional<std::uint64_t> memAvailable;
    std::optional<std::uint64_t> anonPages;
    std::optional<std::uint64_t> unevictable;
    std::optional<std::uint64_t> sUnreclaim;
    std::optional<std::uint64_t> kernelStack;
    std::optional<std::uint64_t> pageTables;
    std::optional<std::uint64_t> zswap;
    std::optional<std::uint64_t> activeFile;
    std::optional<std::uint64_t> inactiveFile;
    std::optional<std::uint64_t> swapTotal;
    std::optional<std::uint64_t> swapFree;

    static MemInfo parse(std::string_view text);
    // Nothing when the file cannot be read.
    static std::optional<MemInfo> read(const FsRoot& root = FsRoot::real());
};

// The machine's physical memory in bytes: MemTotal, or for the real root the
// C library's page count when meminfo has none; 0 when neither is known.
std::uint64_t physicalMemoryBytes(const FsRoot& root = FsRoot::real());
