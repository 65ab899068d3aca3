#include "ProcessSampler.h"

#include <algorithm>
#include <numeric>
#include <unistd.h>

QString lastPathComponent(const QString& path)
{
    const auto slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString processDisplayName(const QString& path)
{
    static const QString kMarker = QStringLiteral(".app/Contents/MacOS/");
    const auto at = path.indexOf(kMarker);
    if (at < 0)
        return lastPathComponent(path);
    const QString app = lastPathComponent(path.left(at));
    const QString exe = lastPathComponent(path);
    if (exe == app)
        return app;
    if (exe.startsWith(app))
        return exe;
    return app + QStringLiteral(" \u00B7 ") + exe;
}

ProcessSampler::ProcessSampler(FsRoot root, const Clock& clock, pid_t me, ProcReader::Reads reads,
                               std::optional<std::size_t> fdBudget)
    : reader_(std::move(root), fdBudget, reads), clock_(clock), ticksToNs_(reader_.nsPerTick()),
      me_(me > 0 ? me : ::getpid())
{
}

const ProcessSampler::Name& ProcessSampler::name(pid_t pid, std::uint64_t startTicks)
{
    auto it = names_.find(pid);
    if (it != names_.end() && it->second.startTicks == startTicks)
        return it->second;
    Name n;
    n.startTicks = startTicks;
    n.path = reader_.exePath(pid);
    if (!n.path.isEmpty())
        n.name = processDisplayName(n.path);
    if (n.name.isEmpty())
        n.name = reader_.commandName(pid);
    if (n.name.isEmpty())
        n.name = QStringLiteral("pid ") + QString::number(pid);
    if (it != names_.end()) {
        it->second = std::move(n);
        return it->second;
    }
    return names_.emplace(pid, std::move(n)).first->second;
}

ProcessSnapshot ProcessSampler::sample(int top)
{
    ProcessSnapshot snap;
    if (!reader_.listPids(pids_) || pids_.empty())
        return snap;
    const std::uint64_t now = std::uint64_t(clock_.monotonicNs());
    const double elapsed = previousTime_ != 0 ? double(now - previousTime_) : 0.0;

    next_.clear();
    next_.reserve(pids_.size());
    samples_.clear();
    samples_.reserve(pids_.size());

    for (pid_t pid : pids_) {
        if (pid <= 0)
            continue;
        auto u = reader_.usage(pid);
        if (!u) {
            ++snap.unreadable;
            continue;
        }
        ++snap.readable;
        const auto cpuNs = std::uint64_t(double(u->cpuTicks) * ticksToNs_);
        next_[pid] = Previous{u->startTicks, cpuNs};
        double cpu = 0;
        auto prev = previous_.find(pid);
        // A pid whose start time changed is another process: no baseline.
        if (elapsed > 0 && prev != previous_.end() && prev->second.startTicks == u->startTicks
            && cpuNs >= prev->second.cpuNs)
            cpu = double(cpuNs - prev->second.cpuNs) / elapsed * 100.0;
        if (pid == me_) {
            snap.selfCPU = cpu;
            snap.selfMemory = u->footprint;
        }
        const Name& n = name(pid, u->startTicks);
        samples_.push_back(ProcSample{pid, n.name, cpu, u->footprint, n.path});
    }

    // Rare, amortised pruning of names of processes that are gone.
    if (names_.size() > 2 * next_.size())
        std::erase_if(names_, [this](const auto& kv) { return !next_.contains(kv.first); });
    reader_.sweep();

    std::swap(previous_, next_);
    previousTime_ = now;

    const std::size_t n = std::min<std::size_t>(std::size_t(std::max(top, 0)), samples_.size());
    auto pick = [&](auto greater, std::vector<ProcSample>& out) {
        if (n == 0)
            return;
        order_.resize(samples_.size());
        std::iota(order_.begin(), order_.end(), std::size_t(0));
        // Stable on scan order: ties keep the order /proc listed them in.
        std::partial_sort(order_.begin(), order_.begin() + std::ptrdiff_t(n), order_.end(),
                          [&](std::size_t a, std::size_t b) {
                              if (greater(samples_[a], samples_[b]))
                                  return true;
                              if (greater(samples_[b], samples_[a]))
                                  return false;
                              return a < b;
                          });
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(samples_[order_[i]]);
    };
    pick([](const ProcSample& a, const ProcSample& b) { return a.cpu > b.cpu; }, snap.topCPU);
    pick([](const ProcSample& a, const ProcSample& b) { return a.memory > b.memory; }, snap.topMemory);
    return snap;
}
