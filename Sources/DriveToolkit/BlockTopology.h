#pragma once
#include "FsRoot.h"

#include <optional>
#include <string>
#include <vector>

// How block devices stack, read from sysfs under a root.
namespace BlockTopology {
std::optional<std::string> linkTarget(const std::string& path);
// Entry names of a folder, sorted; none when it cannot be listed.
std::vector<std::string> listNames(const std::string& dir);
// The whole disks under a kernel block name: a partition's disk, the
// members of a device-mapper or md device, or the disk itself.
std::vector<std::string> wholeDisks(const FsRoot& root, const std::string& name);
// The same for a device number (/sys/dev/block/M:m).
std::vector<std::string> wholeDisksOf(const FsRoot& root, unsigned major, unsigned minor);
} // namespace BlockTopology
