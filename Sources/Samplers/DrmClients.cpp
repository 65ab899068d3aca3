/*
 * Measures GPU memory and engine load per DRM device from the fdinfo text of processes holding
 * /dev/dri descriptors. Each sample walks the process list, reads the fdinfo of known DRM
 * descriptors, parses it into clients and merges duplicates by device and client id. Load is the
 * change in a client's counters since the previous sample, so the first sample yields only memory
 * and client counts. To bound the cost, descriptor tables are cached per process and listed again
 * in a rotating window.
 */
#include "DrmClients.h"

#include "Fraction.h"
#include "ProcessIdentity.h"

#include <charconv>
#include <dirent.h>
#include <memory>
#include <set>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Returns a view into the same buffer, so it is valid only while the parsed text lives.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Text after the digits is ignored, so "12345 ns" gives 12345. A sign, an empty value or a number
// beyond 64 bits gives nothing.
std::optional<std::uint64_t> number(std::string_view s)
{
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data())
        return std::nullopt;
    return v;
}

// "<n>", "<n> KiB", "<n> MiB", "<n> GiB" as bytes.
std::optional<std::uint64_t> memoryBytes(std::string_view s)
{
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p == s.data())
        return std::nullopt;
    // Whatever follows the digits is the unit: "512 KiB" is 512 << 10 = 524288 bytes. An unknown
    // unit gives nothing, so that a figure of the wrong scale never enters a sum.
    const std::string_view unit = trim(std::string_view(p, std::size_t(s.data() + s.size() - p)));
    if (unit.empty())
        return v;
    if (unit == "KiB")
        return v << 10;
    if (unit == "MiB")
        return v << 20;
    if (unit == "GiB")
        return v << 30;
    return std::nullopt;
}

// An absent sum means that no figure was seen, which differs from a sum of 0; the first value
// turns it into a number.
void add(std::optional<std::uint64_t>& sum, std::uint64_t v)
{
    sum = sum.value_or(0) + v;
}

} // namespace

DrmClients::DrmClients(FsRoot root, const Clock& clock) : root_(std::move(root)), clock_(clock), pids_(root_, 0) {}

std::optional<DrmClientInfo> DrmClients::parse(std::string_view text)
{
    DrmClientInfo c;
    bool haveId = false;
    std::optional<std::uint64_t> memory; // the older drm-memory-* keys
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !line.starts_with("drm-"))
            continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        // The rest of the key names the engine, as "render" in drm-engine-render. It is copied
        // because the maps outlive the text.
        auto suffix = [&](std::string_view prefix) { return std::string(key.substr(prefix.size())); };
        // The longer prefixes must be tested first: drm-total-cycles-* would otherwise match
        // drm-total-* and its cycles would be added as bytes.
        if (key == "drm-pdev") {
            c.pdev = std::string(value);
        } else if (key == "drm-client-id") {
            if (auto v = number(value)) {
                c.clientId = *v;
                haveId = true;
            }
        } else if (key.starts_with("drm-engine-capacity-")) {
            // how many engines of the class: not a busy figure
        } else if (key.starts_with("drm-engine-")) {
            // "<n> ns"
            if (auto v = number(value))
                c.engineNs[suffix("drm-engine-")] = *v;
        } else if (key.starts_with("drm-total-cycles-")) {
            if (auto v = number(value))
                c.totalCycles[suffix("drm-total-cycles-")] = *v;
        } else if (key.starts_with("drm-cycles-")) {
            if (auto v = number(value))
                c.cycles[suffix("drm-cycles-")] = *v;
        } else if (key.starts_with("drm-resident-")) {
            if (auto v = memoryBytes(value))
                add(c.resident, *v);
        } else if (key.starts_with("drm-total-")) {
            if (auto v = memoryBytes(value))
                add(c.total, *v);
        } else if (key.starts_with("drm-memory-")) {
            if (auto v = memoryBytes(value))
                add(memory, *v);
        }
    }
    // Device and id together form the key under which sample() merges clients. The separate flag
    // lets a client id of 0 count as present.
    if (!haveId || c.pdev.empty())
        return std::nullopt;
    // The older keys serve only when no resident figure was found; adding both could count the
    // same memory twice.
    if (!c.resident)
        c.resident = memory;
    return c;
}

bool DrmClients::listFds(pid_t pid, Proc& p)
{
    ++listings_;
    p.drmFds.clear();
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, DirCloser> d(::opendir(root_.path(dir).c_str()));
    if (!d)
        return false;
    // readlink adds no terminator, hence the explicit length below. A longer target is cut off,
    // which is harmless since only its prefix is compared.
    char target[64];
    while (dirent* e = ::readdir(d.get())) {
        int fd = 0;
        const std::string_view name(e->d_name);
        auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
        // The whole name must be a number, which skips "." and "..".
        if (ec != std::errc() || ptr != name.data() + name.size())
            continue;
        const ssize_t n = ::readlink(root_.path(dir + "/" + std::string(name)).c_str(), target, sizeof target);
        if (n > 0 && std::string_view(target, std::size_t(n)).starts_with("/dev/dri/"))
            p.drmFds.push_back(fd);
    }
    return true;
}

std::map<std::string, DrmDeviceUsage> DrmClients::sample()
{
    const std::int64_t now = clock_.monotonicNs();
    ++generation_;
    std::map<std::string, DrmDeviceUsage> out;
    // Leaves the previous counters and their time untouched, so the next successful sample
    // measures across the gap.
    if (!pids_.listPids(pidList_))
        return out;

    std::map<ClientKey, DrmClientInfo> current;
    const std::size_t n = pidList_.size();
    // The list may have shrunk since the last tick, so the start is brought back into range. The
    // window wraps around: with n = 10 and from = 8, index 1 is at distance (1 + 10 - 8) % 10 = 3.
    const std::size_t from = n ? rotation_ % n : 0;
    std::string base;
    for (std::size_t i = 0; i < n; ++i) {
        const pid_t pid = pidList_[i];
        // A known process is looked at again only in the rotating pass (a
        // bounded slice per tick), or when one of its DRM fds stopped being
        // one; a new one at once.
        const bool due = (i + n - from) % n < kRelistPerTick;
        auto it = procs_.find(pid);
        // The cheap path for processes without DRM descriptors: no file of theirs is read. One
        // that opens its first such descriptor later is noticed when the window reaches it.
        if (it != procs_.end() && !due && !it->second.stale && it->second.drmFds.empty()) {
            it->second.seen = generation_;
            continue;
        }
        base = "/proc/" + std::to_string(pid);
        if (it == procs_.end() || due || it->second.stale) {
            const std::optional<ProcStat> ps = ProcessIdentity::readStat(pid, root_);
            if (!ps) {
                if (it != procs_.end())
                    procs_.erase(it);
                continue;
            }
            // A different start time means that the pid now belongs to another process, so the
            // cached descriptors are thrown away.
            if (it == procs_.end() || it->second.startTicks != ps->startTicks)
                it = procs_.insert_or_assign(pid, Proc{ps->startTicks, false, {}, 0}).first;
            it->second.stale = false;
            if (!listFds(pid, it->second)) {
                procs_.erase(it); // not ours to read
                continue;
            }
        }
        Proc& p = it->second;
        p.seen = generation_;
        for (int fd : p.drmFds) {
            const std::optional<std::string> text = root_.read(base + "/fdinfo/" + std::to_string(fd), 16384);
            std::optional<DrmClientInfo> info = text ? parse(*text) : std::nullopt;
            if (!info) {
                p.stale = true; // the table changed under us: list it again
                continue;
            }
            // One client may be reachable through several fds and processes.
            ClientKey key{info->pdev, info->clientId};
            // The first reading of a client wins; a descriptor shared through fork or passing adds
            // neither memory nor load a second time.
            current.try_emplace(std::move(key), std::move(*info));
        }
    }
    // Entries not marked in this generation belong to processes that have left the list.
    for (auto it = procs_.begin(); it != procs_.end();)
        it = it->second.seen == generation_ ? std::next(it) : procs_.erase(it);
    // The next window begins where this one ended, so successive ticks cover the whole list.
    rotation_ = n ? (from + kRelistPerTick) % n : 0;

    // Per device: memory sums, and per engine the clients' busy shares of
    // the interval, counting only clients present at both ends whose
    // counters did not go back (a reused id starts again).
    const double dt = lastNs_ && now > *lastNs_ ? double(now - *lastNs_) : 0;
    std::map<std::string, std::map<std::string, double>> share;
    // Devices with at least one client comparable across the interval. The others get no
    // utilization, which keeps "not known yet" apart from 0 percent.
    std::set<std::string> compared;
    for (const auto& [key, c] : current) {
        DrmDeviceUsage& u = out[c.pdev];
        ++u.clients;
        if (c.resident)
            add(u.resident, *c.resident);
        if (c.total)
            add(u.total, *c.total);
        const auto prev = last_.find(key);
        if (dt <= 0 || prev == last_.end())
            continue;
        const Counters& was = prev->second;
        // A single counter that fell disqualifies the client for this interval on all engines. It
        // also keeps the unsigned subtractions below from wrapping.
        bool backwards = false;
        for (const auto& [engine, ns] : c.engineNs)
            if (auto w = was.engineNs.find(engine); w != was.engineNs.end() && ns < w->second)
                backwards = true;
        for (const auto& [engine, cyc] : c.cycles)
            if (auto w = was.cycles.find(engine); w != was.cycles.end() && cyc < w->second)
                backwards = true;
        for (const auto& [engine, tot] : c.totalCycles)
            if (auto w = was.totalCycles.find(engine); w != was.totalCycles.end() && tot < w->second)
                backwards = true;
        if (backwards)
            continue;
        compared.insert(c.pdev);
        auto& s = share[c.pdev];
        // Busy time over elapsed time: 5 ms busy in a 20 ms interval adds 0.25, and a second
        // client with 10 ms raises the engine to 0.75.
        for (const auto& [engine, ns] : c.engineNs)
            if (auto w = was.engineNs.find(engine); w != was.engineNs.end())
                s[engine] += double(ns - w->second) / dt;
        for (const auto& [engine, cyc] : c.cycles) {
            const auto w = was.cycles.find(engine);
            const auto t = c.totalCycles.find(engine);
            const auto wt = was.totalCycles.find(engine);
            // Cycles are measured against the engine's own total rather than the clock: 300 of
            // 1000 new cycles add 0.3. A total that did not advance is skipped, as it would divide
            // by zero.
            if (w == was.cycles.end() || t == c.totalCycles.end() || wt == was.totalCycles.end() || t->second <= wt->second)
                continue;
            s[engine] += double(cyc - w->second) / double(t->second - wt->second);
        }
    }
    for (const std::string& pdev : compared) {
        // The device is as busy as its busiest engine, not the sum: 0.75 on one and 0.3 on another
        // give 75. Counters are read slightly after the timestamp, so a sum can pass 1 and is
        // clamped.
        double busiest = 0;
        for (const auto& [engine, f] : share[pdev])
            busiest = std::max(busiest, f);
        out[pdev].utilization = clampFinite(busiest * 100, 0, 100);
    }

    // Rebuilt from this sample alone, so vanished clients drop out and new ones gain a baseline.
    // The maps are moved out of current, so this must follow the calculations above.
    last_.clear();
    for (auto& [key, c] : current)
        last_.emplace(key, Counters{std::move(c.engineNs), std::move(c.cycles), std::move(c.totalCycles)});
    // Must change together with last_: the counter differences are divided by the time between
    // these two samples.
    lastNs_ = now;
    return out;
}
