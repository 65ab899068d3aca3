/*
 * Builds a memory snapshot from meminfo, the pressure-stall file and the mm_stat files of the zram
 * devices. The files are kept as KeptFile objects and read into one shared buffer, text_, so each
 * text must be parsed before the next read. sample() divides used memory into app, wired and
 * compressed parts, the last with help from zramBytes(), and hands the same meminfo figures to
 * MemoryPressure::evaluate().
 */
#include "MemorySampler.h"

#include "MemInfo.h"
#include "MemoryPressure.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <memory>

// The other members are initialised from root_ because the parameter has been moved from, so root_
// must be declared ahead of them. The total is determined once and caps every later sample.
MemorySampler::MemorySampler(FsRoot root, const Clock& clock)
    : root_(std::move(root)), total_(physicalMemoryBytes(root_)), meminfo_(root_.path("/proc/meminfo")),
      pressure_(root_.path("/proc/pressure/memory")), clock_(clock)
{
}

std::uint64_t MemorySampler::zramBytes()
{
    const std::int64_t now = clock_.monotonicNs();
    if (!zramListedAt_ || relistZram_ || now - *zramListedAt_ >= kRelistNs) {
        struct DirCloser {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        std::unique_ptr<DIR, DirCloser> dir(::opendir(root_.path("/sys/block").c_str()));
        std::vector<std::pair<std::string, KeptFile>> listed;
        // If the directory cannot be opened the loop does not run, and the list becomes empty.
        while (dirent* e = dir ? ::readdir(dir.get()) : nullptr) {
            const std::string_view name(e->d_name);
            if (name.substr(0, 4) != "zram")
                continue;
            // A device already known hands its KeptFile over to the new list; those no longer
            // present are dropped when zram_ is replaced.
            auto kept = std::find_if(zram_.begin(), zram_.end(), [&](const auto& z) { return z.first == name; });
            listed.emplace_back(std::string(name),
                                kept != zram_.end() ? std::move(kept->second)
                                                    : KeptFile(root_.path("/sys/block/" + std::string(name) + "/mm_stat")));
        }
        zram_ = std::move(listed);
        zramListedAt_ = now;
        relistZram_ = false;
    }
    std::uint64_t sum = 0;
    for (auto& [name, file] : zram_) {
        // mm_stat: orig_data_size compr_data_size mem_used_total ...
        if (!file.read(text_, 4096) || text_.empty()) {
            relistZram_ = true; // removed: listed afresh next time
            continue;
        }
        const char* p = text_.data();
        const char* end = p + text_.size();
        std::uint64_t f = 0;
        int field = 0;
        // Each pass overwrites f, so after three passes it holds mem_used_total: "4096 1200 8192"
        // adds 8192. A line with fewer numbers leaves field below 3 and adds nothing.
        for (; field < 3; ++field) {
            while (p < end && (*p == ' ' || *p == '\t'))
                ++p;
            auto [q, ec] = std::from_chars(p, end, f);
            if (ec != std::errc() || q == p)
                break;
            p = q;
        }
        if (field == 3)
            sum += f;
    }
    return sum;
}

MemorySnapshot MemorySampler::sample()
{
    MemorySnapshot s;
    s.total = total_;
    const std::optional<MemInfo> info =
        meminfo_.read(text_) ? std::optional<MemInfo>(MemInfo::parse(text_)) : std::nullopt;
    if (info) {
        auto v = [](const std::optional<std::uint64_t>& f) { return f.value_or(0); };
        // Locked anonymous pages count both as anonymous and as unevictable,
        // so the three "used" parts are capped one after another to keep
        // their sum within physical memory.
        std::uint64_t room = total_;
        // With a total of 100, 70 anonymous and 40 wired, app takes 70, wired is cut to 30 and
        // compressed gets 0.
        s.app = std::min(v(info->anonPages), room);
        room -= s.app;
        s.wired = std::min(v(info->unevictable) + v(info->sUnreclaim) + v(info->kernelStack) + v(info->pageTables), room);
        room -= s.wired;
        s.compressed = std::min(v(info->zswap) + zramBytes(), room);
        s.cached = v(info->activeFile) + v(info->inactiveFile);
        s.free = v(info->memFree);
        if (info->swapTotal && info->swapFree) {
            s.swapTotal = *info->swapTotal;
            // Free above total gives 0 here, where the unsigned subtraction would wrap around.
            s.swapUsed = *info->swapTotal > *info->swapFree ? *info->swapTotal - *info->swapFree : 0;
        }
    }
    // Overwriting text_ is fine at this point, since info holds parsed numbers and no views into
    // the buffer.
    const MemoryPressure pressure = MemoryPressure::evaluate(info, pressure_.read(text_, 4096) ? MemoryStall::parse(text_) : std::nullopt);
    s.pressureLevel = pressure.level.value_or(MemoryPressure::kNormal);
    s.availablePercent = pressure.availablePercent;
    return s;
}
