#include "MemoryPressure.h"

#include "TextLines.h"

#include <charconv>
#include <cmath>

namespace {
// "avg10=12.34" somewhere on the line that starts with prefix.
std::optional<double> avg10(std::string_view text, std::string_view prefix)
{
    for (std::string_view line : TextLines(text)) {
        if (!line.starts_with(prefix))
            continue;
        const auto at = line.find("avg10=");
        if (at == std::string_view::npos)
            return std::nullopt;
        const char* b = line.data() + at + 6;
        double v = 0;
        auto [p, ec] = std::from_chars(b, line.data() + line.size(), v);
        if (ec != std::errc() || p == b || !std::isfinite(v))
            return std::nullopt;
        return v;
    }
    return std::nullopt;
}
} // namespace

std::optional<MemoryStall> MemoryStall::parse(std::string_view text)
{
    auto some = avg10(text, "some ");
    if (!some)
        return std::nullopt;
    // Kernels before 5.13 print no "full" line for memory only in cgroups;
    // the system-wide file always has both, but a missing one counts as 0.
    return MemoryStall{*some, avg10(text, "full ").value_or(0.0)};
}

std::optional<MemoryStall> MemoryStall::read(const FsRoot& root)
{
    auto text = root.read("/proc/pressure/memory", 4096);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

MemoryPressure MemoryPressure::evaluate(const std::optional<MemInfo>& info, const std::optional<MemoryStall>& stall)
{
    MemoryPressure r;
    if (info && info->memTotal && *info->memTotal > 0 && info->memAvailable) {
        const std::uint64_t avail = std::min(*info->memAvailable, *info->memTotal);
        // Bytes × 100 stays far inside 64 bits for any real memory size.
        r.availablePercent = int(avail * 100 / *info->memTotal);
    }
    if (!r.availablePercent && !stall)
        return r;

    const bool critical = (stall && stall->fullAvg10 >= 10.0) || (r.availablePercent && *r.availablePercent < 5);
    const bool warning = (stall && stall->someAvg10 >= 10.0) || (r.availablePercent && *r.availablePercent < 15);
    r.level = critical ? kCritical : warning ? kWarning : kNormal;
    return r;
}

MemoryPressure MemoryPressure::read(const FsRoot& root)
{
    return evaluate(MemInfo::read(root), MemoryStall::read(root));
}
