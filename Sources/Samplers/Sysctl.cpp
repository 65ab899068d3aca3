/*
 * Answers sysctl-style names from Linux's /proc and /sys. integer() and string() match the name
 * against a fixed set and work the value out again on each call, keeping no state here; an unknown
 * name and a fact that cannot be read both give nullopt. The hw.nperflevels and hw.perflevel<i>
 * answers all come from perfLevels(), so they agree on the numbering as long as the files below do
 * not change between calls. Processor lists pass through parseCpuList(), whose sorted result the
 * binary searches rely on.
 */
#include "Sysctl.h"

#include "MemoryPressure.h"
#include "TextLines.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <sys/utsname.h>

namespace {
// The cut at the NUL comes first, so that blanks standing before it are at the end and get
// stripped too. The result is a view into s and lives no longer than its buffer.
std::string_view trimmed(std::string_view s)
{
    // Device-tree strings end in NUL; sysfs lines in a line feed.
    if (auto nul = s.find('\0'); nul != std::string_view::npos)
        s = s.substr(0, nul);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Turns a failed read and a blank file into the same nullopt, which lets callers chain fallbacks.
// The view t points into the parameter s, so it is copied into the QString before returning.
std::optional<QString> nonEmpty(std::optional<std::string> s)
{
    if (!s)
        return std::nullopt;
    const std::string_view t = trimmed(*s);
    if (t.empty())
        return std::nullopt;
    return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

std::string cpuDir(int cpu) { return "/sys/devices/system/cpu/cpu" + std::to_string(cpu); }

std::optional<std::int64_t> physicalCPUs(const FsRoot& root)
{
    // A core is the set of hardware threads it runs: every thread of one
    // core prints the same sibling list. Core ids alone are not unique on
    // ARM, where they restart in every cluster; kernels before 5.16 name the
    // list thread_siblings_list, and without either the (package, core)
    // pair has to do.
    std::set<std::string> siblings;
    // Filled only for processors without a sibling list, so no processor is counted in both sets
    // and their sizes can be added.
    std::set<std::pair<long long, long long>> cores;
    for (int cpu : Sysctl::onlineCPUs(root)) {
        const std::string topo = cpuDir(cpu) + "/topology/";
        auto list = root.readLine(topo + "core_cpus_list");
        if (!list)
            list = root.readLine(topo + "thread_siblings_list");
        if (list) {
            // The list's text serves as the core's identity. Four processors printing "0,2",
            // "1,3", "0,2" and "1,3" leave two entries, hence two cores.
            siblings.insert(*list);
            continue;
        }
        auto pkg = root.readInt(topo + "physical_package_id");
        auto core = root.readInt(topo + "core_id");
        if (pkg && core)
            cores.emplace(*pkg, *core);
    }
    const std::size_t n = siblings.size() + cores.size();
    // Zero means the topology could not be read, not that there are no cores; nullopt lets the
    // caller use its own fallback.
    if (n == 0)
        return std::nullopt;
    return std::int64_t(n);
}

// The first "model name" line with a colon decides, as each processor repeats the line. If its
// value is blank the result is nullopt and later lines are not tried.
std::optional<QString> brandString(const FsRoot& root)
{
    auto text = root.read("/proc/cpuinfo", 4 << 20);
    if (!text)
        return std::nullopt;
    for (std::string_view line : TextLines(*text)) {
        if (!line.starts_with("model name"))
            continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        return nonEmpty(std::string(line.substr(colon + 1)));
    }
    return std::nullopt;
}

std::optional<QString> osRelease(const FsRoot& root)
{
    if (auto r = nonEmpty(root.read("/proc/sys/kernel/osrelease", 4096)))
        return r;
    // uname() describes the running kernel, so under any other root the release stays unknown
    // rather than being taken from the wrong system.
    if (!root.isReal())
        return std::nullopt;
    utsname u{};
    if (::uname(&u) != 0)
        return std::nullopt;
    return nonEmpty(std::string(u.release));
}

// The device tree is asked only when DMI has no product name, as on many ARM boards.
std::optional<QString> hwModel(const FsRoot& root)
{
    if (auto m = nonEmpty(root.read("/sys/class/dmi/id/product_name", 4096)))
        return m;
    return nonEmpty(root.read("/sys/firmware/devicetree/base/model", 4096));
}

// "hw.perflevel<i>.<field>" → (i, field).
std::optional<std::pair<int, std::string_view>> perfLevelName(std::string_view name)
{
    constexpr std::string_view prefix = "hw.perflevel";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    int i = 0;
    auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), i);
    // from_chars accepts a minus sign, hence the test for i < 0. The test for the end of the text
    // must come before *p is read. "hw.perflevel1.name" gives (1, "name"), while "hw.perflevel1"
    // is refused.
    if (ec != std::errc() || p == name.data() || i < 0 || p == name.data() + name.size() || *p != '.')
        return std::nullopt;
    // The field is a view into the caller's name, not a copy.
    return std::pair<int, std::string_view>(i, std::string_view(p + 1, std::size_t(name.data() + name.size() - p - 1)));
}
} // namespace

// Reads the kernel's list format: "0-3,8" gives 0, 1, 2, 3, 8. An empty text is a valid empty
// list, but one malformed part makes the whole result nullopt, so a caller does not act on half a
// list.
std::optional<std::vector<int>> Sysctl::parseCpuList(std::string_view text)
{
    std::vector<int> out;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty())
        return out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto comma = text.find(',', pos);
        if (comma == std::string_view::npos)
            comma = text.size();
        std::string_view part = text.substr(pos, comma - pos);
        pos = comma + 1;
        int a = 0, b = 0;
        auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), a);
        // An empty part fails here too, so "0,,2" and a trailing comma are refused.
        if (ec != std::errc() || p == part.data() || a < 0)
            return std::nullopt;
        // A single number is treated as a range of one.
        b = a;
        if (p != part.data() + part.size()) {
            if (*p != '-')
                return std::nullopt;
            auto [q, ec2] = std::from_chars(p + 1, part.data() + part.size(), b);
            // The range must use up the whole part and must not run backwards. The cap holds one
            // range to 65536 numbers, so a corrupt file cannot make the list grow without bound; b
            // - a cannot overflow, as both are non-negative by then.
            if (ec2 != std::errc() || q != part.data() + part.size() || b < a || b - a > 65535)
                return std::nullopt;
        }
        for (int c = a; c <= b; ++c)
            out.push_back(c);
        if (comma == text.size())
            break;
    }
    // Overlapping parts such as "0-2,1" would otherwise repeat a processor and inflate the counts
    // taken from the size.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A missing file and a malformed one both give an empty list, which callers must read as
// "unknown".
std::vector<int> Sysctl::onlineCPUs(const FsRoot& root)
{
    auto text = root.readLine("/sys/devices/system/cpu/online");
    if (!text)
        return {};
    return parseCpuList(*text).value_or(std::vector<int>{});
}

// Returns levels fastest first, or nothing when fewer than two kinds of core are found; a result
// with a single level does not occur.
std::vector<Sysctl::PerfLevel> Sysctl::perfLevels(const FsRoot& root)
{
    const std::vector<int> online = onlineCPUs(root);
    auto onlineOnly = [&](std::vector<int> cpus) {
        // The PMU lists may name processors that are offline. Dropping them keeps the level sizes
        // in step with hw.logicalcpu, which counts online ones.
        std::erase_if(cpus, [&](int c) { return !std::binary_search(online.begin(), online.end(), c); });
        return cpus;
    };

    // Intel hybrid: the performance cores and the efficiency cores each have
    // their own PMU with the processors it covers.
    auto core = root.readLine("/sys/devices/cpu_core/cpus");
    auto atom = root.readLine("/sys/devices/cpu_atom/cpus");
    if (core && atom) {
        auto p = parseCpuList(*core);
        auto e = parseCpuList(*atom);
        if (p && e) {
            std::vector<PerfLevel> levels;
            if (auto cpus = onlineOnly(*p); !cpus.empty())
                levels.push_back({QStringLiteral("Performance"), QStringLiteral("P"), std::move(cpus)});
            if (auto cpus = onlineOnly(*e); !cpus.empty())
                levels.push_back({QStringLiteral("Efficiency"), QStringLiteral("E"), std::move(cpus)});
            // If one kind is entirely offline this does not count as hybrid, and the capacities
            // are tried instead.
            if (levels.size() >= 2)
                return levels;
        }
    }

    // ARM (and other) asymmetric systems: the scheduler's relative capacity
    // of each processor; equal capacities form one level.
    std::map<long long, std::vector<int>, std::greater<>> byCapacity;
    for (int cpu : online) {
        auto cap = root.readInt(cpuDir(cpu) + "/cpu_capacity");
        // One processor without a capacity voids the whole answer, since levels built from the
        // rest would leave it out of every count.
        if (!cap)
            return {};
        byCapacity[*cap].push_back(cpu);
    }
    if (byCapacity.size() < 2)
        return {};
    std::vector<PerfLevel> levels;
    // Cannot wrap around, as there are at least two levels here.
    const std::size_t last = byCapacity.size() - 1;
    std::size_t i = 0;
    // The map runs from the highest capacity down. Capacities 1024, 768 and 446 become
    // Performance, Mid and Efficiency; with two there is no Mid, and with more than three all the
    // inner ones are named Mid.
    for (auto& [cap, cpus] : byCapacity) {
        if (i == 0)
            levels.push_back({QStringLiteral("Performance"), QStringLiteral("P"), std::move(cpus)});
        else if (i == last)
            levels.push_back({QStringLiteral("Efficiency"), QStringLiteral("E"), std::move(cpus)});
        else
            levels.push_back({QStringLiteral("Mid"), QStringLiteral("M"), std::move(cpus)});
        ++i;
    }
    return levels;
}

// The count of logical processors is that of the online ones, and an empty list gives nullopt
// rather than 0, so load() can fall back to sysconf.
std::optional<std::int64_t> Sysctl::integer(std::string_view name, const FsRoot& root)
{
    if (name == "hw.logicalcpu") {
        auto cpus = onlineCPUs(root);
        if (cpus.empty())
            return std::nullopt;
        return std::int64_t(cpus.size());
    }
    if (name == "hw.physicalcpu")
        return physicalCPUs(root);
    if (name == "hw.nperflevels") {
        auto levels = perfLevels(root);
        if (levels.empty())
            return std::nullopt;
        return std::int64_t(levels.size());
    }
    if (name == "kern.memorystatus_vm_pressure_level")
        return MemoryPressure::read(root).level;
    if (name == "kern.memorystatus_level")
        return MemoryPressure::read(root).availablePercent;
    if (auto pl = perfLevelName(name); pl && pl->second == "logicalcpu") {
        auto levels = perfLevels(root);
        // The cast is sound because perfLevelName() refuses negative numbers; an index past the
        // last level gives nullopt.
        if (std::size_t(pl->first) >= levels.size())
            return std::nullopt;
        return std::int64_t(levels[std::size_t(pl->first)].cpus.size());
    }
    return std::nullopt;
}

// Text counterpart of integer(); a name that only integer() knows gives nullopt here, and the
// other way round.
std::optional<QString> Sysctl::string(std::string_view name, const FsRoot& root)
{
    if (name == "hw.model")
        return hwModel(root);
    if (name == "machdep.cpu.brand_string")
        return brandString(root);
    if (name == "kern.osversion")
        return osRelease(root);
    if (auto pl = perfLevelName(name); pl && pl->second == "name") {
        auto levels = perfLevels(root);
        if (std::size_t(pl->first) >= levels.size())
            return std::nullopt;
        return levels[std::size_t(pl->first)].name;
    }
    return std::nullopt;
}
