#include "CPUSampler.h"

#include "TextLines.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace {
// A counter that went backwards (iowait and idle move between each other on
// tickless kernels) adds nothing instead of a huge unsigned difference.
double delta(std::uint64_t now, std::uint64_t before) { return now >= before ? double(now - before) : 0.0; }

bool sameProcessors(const std::vector<CPUSampler::Ticks>& a, const std::vector<CPUSampler::Ticks>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].cpu != b[i].cpu)
            return false;
    return true;
}
} // namespace

CPUSampler::CPUSampler(FsRoot root) : root_(std::move(root)), stat_(root_.path("/proc/stat")) {}

bool CPUSampler::parse(std::string_view text, std::vector<Ticks>& out)
{
    out.clear();
    for (std::string_view line : TextLines(text)) {
        if (!line.starts_with("cpu")) {
            // The per-processor lines come first and together.
            if (!out.empty())
                break;
            continue;
        }
        const char* p = line.data() + 3;
        const char* end = line.data() + line.size();
        Ticks t;
        auto [q, ec] = std::from_chars(p, end, t.cpu);
        if (ec != std::errc() || q == p)
            continue; // the "cpu " sum over all processors
        p = q;
        // user nice system idle iowait irq softirq steal (guest time is
        // already part of user and nice); older kernels print fewer.
        std::uint64_t f[8] = {};
        int n = 0;
        while (n < 8) {
            while (p < end && *p == ' ')
                ++p;
            auto [r, ec2] = std::from_chars(p, end, f[n]);
            if (ec2 != std::errc() || r == p)
                break;
            p = r;
            ++n;
        }
        if (n < 4)
            continue;
        t.user = f[0];
        t.nice = f[1];
        t.system = f[2] + f[5] + f[6];
        t.idle = f[3] + f[4] + f[7];
        out.push_back(t);
    }
    return !out.empty();
}

namespace {
// Whether text runs past the cpu lines it starts with (a line that starts
// otherwise is all here). scan: the first line feed not yet looked past,
// moved on as far as the text allows.
bool pastCpuLines(std::string_view text, std::size_t& scan)
{
    for (std::size_t i = text.find('\n', scan); i != std::string_view::npos; i = text.find('\n', i + 1)) {
        if (i + 4 > text.size()) {
            scan = i; // the next line's start is not all here yet
            return false;
        }
        if (text.compare(i + 1, 3, "cpu") != 0)
            return true;
        scan = i + 1;
    }
    return false;
}
} // namespace

bool CPUSampler::readTicks(std::vector<Ticks>& out)
{
    // The cpu lines come first; stop once the text is past them, so the long
    // interrupt line of a big machine is not copied every tick. Where they
    // end within the first read, as on all but the biggest machines, they
    // are parsed where they were read: a sampler keeps no copy between
    // ticks (the program runs several).
    char chunk[8192];
    const ssize_t first = stat_.readAt(chunk, sizeof chunk, 0);
    if (first < 0)
        return false;
    std::size_t scan = 0;
    if (pastCpuLines(std::string_view(chunk, std::size_t(first)), scan))
        return parse(std::string_view(chunk, std::size_t(first)), out);
    buffer_.assign(chunk, std::size_t(first));
    for (ssize_t n = first; n > 0;) {
        n = stat_.readAt(chunk, sizeof chunk, off_t(buffer_.size()));
        if (n < 0)
            return false;
        buffer_.append(chunk, std::size_t(n));
        if (pastCpuLines(buffer_, scan))
            break;
    }
    return parse(buffer_, out);
}

CPUSample CPUSampler::sample()
{
    CPUSample result;
    if (!readTicks(current_))
        return result;

    const std::size_t n = current_.size();
    result.cores.assign(n, CoreLoad{});
    if (sameProcessors(current_, previous_)) {
        double sumUser = 0, sumSystem = 0, sumTotal = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const Ticks& c = current_[k];
            const Ticks& p = previous_[k];
            const double dUser = delta(c.user, p.user);
            const double dSystem = delta(c.system, p.system);
            const double dIdle = delta(c.idle, p.idle);
            const double dNice = delta(c.nice, p.nice);
            const double userTicks = dNice + dUser;
            const double totalTicks = userTicks + dSystem + dIdle;
            if (totalTicks > 0)
                result.cores[k] = {userTicks / totalTicks * 100.0, dSystem / totalTicks * 100.0};
            sumUser += userTicks;
            sumSystem += dSystem;
            sumTotal += totalTicks;
        }
        if (sumTotal > 0)
            result.total = {sumUser / sumTotal * 100.0, sumSystem / sumTotal * 100.0};
    }
    previous_.swap(current_);
    return result;
}
