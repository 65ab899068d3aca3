#include "MemorySampler.h"

#include "MemInfo.h"
#include "MemoryPressure.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <memory>

MemorySampler::MemorySampler(FsRoot root) : root_(std::move(root)), total_(physicalMemoryBytes(root_)) {}

std::uint64_t MemorySampler::zramBytes()
{
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> dir(::opendir(root_.path("/sys/block").c_str()));
    if (!dir)
        return 0;
    std::uint64_t sum = 0;
    while (dirent* e = ::readdir(dir.get())) {
        if (std::string_view(e->d_name).substr(0, 4) != "zram")
            continue;
        // mm_stat: orig_data_size compr_data_size mem_used_total ...
        auto text = root_.read("/sys/block/" + std::string(e->d_name) + "/mm_stat", 4096);
        if (!text)
            continue;
        const char* p = text->data();
        const char* end = p + text->size();
        std::uint64_t f = 0;
        int field = 0;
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
    const std::optional<MemInfo> info = MemInfo::read(root_);
    if (info) {
        auto v = [](const std::optional<std::uint64_t>& f) { return f.value_or(0); };
        // Locked anonymous pages count both as anonymous and as unevictable,
        // so the three "used" parts are capped one after another to keep
        // their sum within physical memory.
        std::uint64_t room = total_;
        s.app = std::min(v(info->anonPages), room);
        room -= s.app;
        s.wired = std::min(v(info->unevictable) + v(info->sUnreclaim) + v(info->kernelStack) + v(info->pageTables), room);
        room -= s.wired;
        s.compressed = std::min(v(info->zswap) + zramBytes(), room);
        s.cached = v(info->activeFile) + v(info->inactiveFile);
        s.free = v(info->memFree);
        if (info->swapTotal && info->swapFree) {
            s.swapTotal = *info->swapTotal;
            s.swapUsed = *info->swapTotal > *info->swapFree ? *info->swapTotal - *info->swapFree : 0;
        }
    }
    const MemoryPressure pressure = MemoryPressure::evaluate(info, MemoryStall::read(root_));
    s.pressureLevel = pressure.level.value_or(MemoryPressure::kNormal);
    s.availablePercent = pressure.availablePercent;
    return s;
}
