/*
 * Turns the text of /proc/meminfo into optional byte counts. parse() looks up each line's key in a
 * table that ties the kernel's name to a member, so another size field needs only a member and a
 * row. read() supplies the text, and physicalMemoryBytes() builds on read() with sysconf as its
 * fallback.
 */
#include "MemInfo.h"

#include "TextLines.h"

#include <charconv>
#include <unistd.h>

namespace {
struct Key {
    std::string_view name;
    std::optional<std::uint64_t> MemInfo::*field;
};
constexpr Key kKeys[] = {
    {"MemTotal", &MemInfo::memTotal},       {"MemFree", &MemInfo::memFree},
    {"MemAvailable", &MemInfo::memAvailable}, {"AnonPages", &MemInfo::anonPages},
    {"Unevictable", &MemInfo::unevictable}, {"SUnreclaim", &MemInfo::sUnreclaim},
    {"KernelStack", &MemInfo::kernelStack}, {"PageTables", &MemInfo::pageTables},
    {"Zswap", &MemInfo::zswap},             {"Active(file)", &MemInfo::activeFile},
    {"Inactive(file)", &MemInfo::inactiveFile}, {"SwapTotal", &MemInfo::swapTotal},
    {"SwapFree", &MemInfo::swapFree},
};
} // namespace

MemInfo MemInfo::parse(std::string_view text)
{
    MemInfo m;
    for (std::string_view line : TextLines(text)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, colon);
        // The whole key up to the colon must match, parentheses included, so "Active" does not
        // fill the field of "Active(file)".
        for (const Key& k : kKeys) {
            if (k.name != key)
                continue;
            std::string_view rest = line.substr(colon + 1);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            std::uint64_t v = 0;
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
            // A value that does not parse leaves the field absent, which callers can tell apart
            // from a real 0.
            if (ec != std::errc() || p == rest.data())
                break;
            // For "MemTotal:   16384 kB" v is 16384 and the unit is "kB", so the field becomes
            // 16777216 bytes.
            std::string_view unit(p, std::size_t(rest.data() + rest.size() - p));
            while (!unit.empty() && unit.front() == ' ')
                unit.remove_prefix(1);
            // Every size line of meminfo is in KiB ("kB"); counts without a
            // unit are not among the keys above.
            m.*(k.field) = unit.starts_with("kB") ? v * 1024 : v;
            break;
        }
    }
    return m;
}

std::optional<MemInfo> MemInfo::read(const FsRoot& root)
{
    auto text = root.read("/proc/meminfo");
    if (!text)
        return std::nullopt;
    return parse(*text);
}

std::uint64_t physicalMemoryBytes(const FsRoot& root)
{
    if (auto m = MemInfo::read(root); m && m->memTotal && *m->memTotal > 0)
        return *m->memTotal;
    // sysconf describes the running machine, which would be wrong for a substitute root.
    if (!root.isReal())
        return 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, hence the sign tests. Casting before multiplying keeps the
    // product in 64 bits even where long has 32.
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}
