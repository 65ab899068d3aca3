/*
 * Raises the soft descriptor limit once per process and keeps the earlier limits, so that code
 * starting a child can fetch them and put them back.
 */
#include "DescriptorLimit.h"

#include <algorithm>
#include <atomic>

namespace {
rlimit g_original{};
std::atomic<bool> g_raised{false};
} // namespace

std::size_t DescriptorLimit::raiseForSampling()
{
    static const std::size_t limit = [] {
        rlimit rl{};
        if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
            return std::size_t(1024);
        constexpr rlim_t kWanted = 65536;
        if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < kWanted) {
            // A hard limit of 4096 gives a target of 4096; an unlimited one gives the full 65536.
            const rlim_t target = rl.rlim_max == RLIM_INFINITY ? kWanted : std::min(kWanted, rl.rlim_max);
            if (target > rl.rlim_cur) {
                rlimit raised{target, rl.rlim_max};
                // Stored before g_raised is set, so a thread that sees the flag also sees the
                // complete saved limits.
                g_original = rl;
                if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
                    g_raised = true;
                    rl.rlim_cur = target;
                }
            }
        }
        return rl.rlim_cur == RLIM_INFINITY ? std::size_t(kWanted) : std::size_t(rl.rlim_cur);
    }();
    return limit;
}

std::optional<rlimit> DescriptorLimit::beforeRaise()
{
    if (!g_raised)
        return std::nullopt;
    return g_original;
}
