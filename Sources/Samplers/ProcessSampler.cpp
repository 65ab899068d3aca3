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
      me_(me > 0 ? me : ::getpid()), listsOwnPids_(reader_.listsNamespaceOf(me_)), processorTicks_(reader_.root()),
      skims_(reads == ProcReader::Reads::OnlyChanged)
{
}

std::optional<std::pair<std::uint64_t, std::size_t>> ProcessSampler::busyTicks()
{
    if (!processorTicks_.readTicks(ticks_))
        return std::nullopt;
    std::uint64_t busy = 0;
    for (const CPUSampler::Ticks& t : ticks_)
        busy += t.user + t.nice + t.system; // system holds irq and softirq
    return std::pair(busy, ticks_.size());
}

void ProcessSampler::readSkimmed(ProcessSnapshot& snap, double elapsed, std::size_t& kept)
{
    reader_.setSkim(false);
    bool anyGone = false;
    for (const std::size_t i : skimmed_) {
        Entry& e = samples_[i];
        Previous& prev = previous_.at(e.pid);
        const auto u = reader_.usage(e.pid);
        if (!u || u->startTicks != prev.startTicks) {
            // Ended since the first read; the next call finds out what is there now.
            prev.census = 0;
            --kept;
            --snap.readable;
            e.pid = 0;
            anyGone = true;
            continue;
        }
        const auto cpuNs = std::uint64_t(double(u->cpuTicks) * ticksToNs_);
        e.cpu = cpuNs >= prev.cpuNs ? double(cpuNs - prev.cpuNs) / elapsed * 100.0 : 0.0;
        e.memory = u->footprint;
        prev.cpuNs = cpuNs;
        if (e.pid == me_) {
            snap.selfCPU = e.cpu;
            snap.selfMemory = e.memory;
        }
    }
    if (anyGone)
        std::erase_if(samples_, [](const Entry& e) { return e.pid == 0; });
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

bool ProcessSampler::addHandedOut(std::uint64_t after, std::uint64_t last)
{
    // A lookup of a pid with no entry is one failed open, about two
    // processes' worth of a listing; of a live one a read of its status,
    // about eight times that. Once the lookups cost more than a listing
    // would, the listing is made instead.
    const std::uint64_t budget = std::max<std::uint64_t>(kLookUpAtLeast, pids_.size() / 2);
    if (last < after || last - after > budget)
        return false;
    std::uint64_t cost = 0;
    for (std::uint64_t n = after + 1; n <= last; ++n) {
        const auto pid = pid_t(n);
        const std::optional<bool> process = reader_.isProcess(pid);
        cost += process ? 8 : 1;
        if (cost > budget)
            return false;
        if (!process.value_or(false))
            continue; // no entry, or a thread of a process
        // In the listing's order (by pid); a pid handed out again is there
        // already, and its new process is told by its start time.
        const auto at = std::lower_bound(pids_.begin(), pids_.end(), pid);
        if (at == pids_.end() || *at != pid)
            pids_.insert(at, pid);
    }
    return true;
}

void ProcessSampler::forget()
{
    reader_.closeAll();
    // Swapped with empty ones: clear() would keep the buckets and capacity.
    std::unordered_map<pid_t, Previous>().swap(previous_);
    std::unordered_map<pid_t, Name>().swap(names_);
    std::vector<pid_t>().swap(pids_);
    std::vector<Entry>().swap(samples_);
    std::vector<std::size_t>().swap(order_);
    std::vector<CPUSampler::Ticks>().swap(ticks_);
    processorTicks_ = CPUSampler(reader_.root()); // and its read buffer
    std::vector<std::size_t>().swap(skimmed_);
    busyBefore_.reset();
    lastPidBefore_.reset();
    previousTime_ = 0;
}

ProcessSnapshot ProcessSampler::sample(int top)
{
    ProcessSnapshot snap;
    // Listing /proc costs about as much as reading every process. The pids
    // the kernel handed out since the last call are known from loadavg's
    // last pid: while none was, no process can have appeared; while they are
    // few next to the processes listed, each is looked up by number. A
    // process that ended drops out when its entry is found gone. Listed
    // afresh when many pids were handed out, when they wrapped around, and at
    // least every kListEvery-th call all the same.
    const std::optional<std::uint64_t> last = listsOwnPids_ ? reader_.lastPid() : std::nullopt;
    bool listed = !last || pids_.empty() || ++sinceListing_ >= kListEvery;
    if (!listed && *last != listedAt_)
        listed = !addHandedOut(listedAt_, *last);
    if (listed) {
        if (!reader_.listPids(pids_) || pids_.empty())
            return snap;
        sinceListing_ = 0;
    }
    listedAt_ = last.value_or(0);
    const std::uint64_t now = std::uint64_t(clock_.monotonicNs());
    const double elapsed = previousTime_ != 0 ? double(now - previousTime_) : 0.0;

    ++census_;
    std::size_t kept = 0; // baselines read in this call
    samples_.clear();
    samples_.reserve(pids_.size());
    skimmed_.clear();

    const auto busy = skims_ ? busyTicks() : std::nullopt;
    const bool skim = busy && busyBefore_ && busy->second == busyBefore_->second && busy->first >= busyBefore_->first
                      && elapsed > 0;
    reader_.setSkim(skim);
    // Pids handed out since the last call belong to processes started since.
    const bool handedOutKnown = last && lastPidBefore_ && *last >= *lastPidBefore_;
    bool accountable = true;     // every process read has a baseline
    std::uint64_t accountedNs = 0; // what they used since the last call

    bool anyGone = false;
    for (pid_t& pid : pids_) {
        if (pid <= 0)
            continue;
        auto u = reader_.usage(pid);
        if (!u) {
            if (!listed && !reader_.exists(pid)) {
                pid = 0; // ended since the listing
                anyGone = true;
                continue;
            }
            ++snap.unreadable;
            continue;
        }
        ++snap.readable;
        const auto cpuNs = std::uint64_t(double(u->cpuTicks) * ticksToNs_);
        // A baseline counts only if the previous call read it; a pid whose
        // start time changed is another process: no baseline.
        auto [at, fresh] = previous_.try_emplace(pid);
        Previous& prev = at->second;
        const bool same = !fresh && prev.census + 1 == census_ && prev.startTicks == u->startTicks;
        double cpu = 0;
        if (elapsed > 0 && same && cpuNs >= prev.cpuNs) {
            cpu = double(cpuNs - prev.cpuNs) / elapsed * 100.0;
            accountedNs += cpuNs - prev.cpuNs;
        } else if (handedOutKnown && std::uint64_t(pid) > *lastPidBefore_ && std::uint64_t(pid) <= *last) {
            accountedNs += cpuNs; // all of its time is since the last call
        } else {
            accountable = false;
        }
        if (u->assumed)
            skimmed_.push_back(samples_.size());
        if (pid == me_) {
            snap.selfCPU = cpu;
            snap.selfMemory = u->footprint;
        }
        const Name* n = same && prev.name ? prev.name : &name(pid, u->startTicks);
        prev = Previous{u->startTicks, cpuNs, census_, n};
        ++kept;
        samples_.push_back(Entry{cpu, u->footprint, pid, n});
    }
    if (anyGone)
        std::erase(pids_, pid_t(0));
    if (!skimmed_.empty()) {
        const double unaccounted = double(busy->first - busyBefore_->first) * ticksToNs_ - double(accountedNs);
        if (!accountable || unaccounted > kUnaccountedShare * elapsed)
            readSkimmed(snap, elapsed, kept);
    }
    reader_.setSkim(false);
    reader_.sweep();
    // Baselines of processes not read in this call are gone.
    if (kept != previous_.size())
        std::erase_if(previous_, [this](const auto& kv) { return kv.second.census != census_; });
    previousTime_ = now;
    busyBefore_ = busy;
    lastPidBefore_ = last;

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
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = samples_[order_[i]];
            out.push_back(ProcSample{e.pid, e.name->name, e.cpu, e.memory, e.name->path});
        }
    };
    pick([](const Entry& a, const Entry& b) { return a.cpu > b.cpu; }, snap.topCPU);
    pick([](const Entry& a, const Entry& b) { return a.memory > b.memory; }, snap.topMemory);
    // A process below the memory list that does not run cannot grow into it
    // (those in the processor list show their footprints too). Shown
    // processes are never skimmed.
    std::vector<pid_t> shown;
    for (const auto* list : {&snap.topCPU, &snap.topMemory})
        for (const ProcSample& p : *list)
            shown.push_back(p.id);
    reader_.setFootprintFloor(n > 0 && n < samples_.size() ? snap.topMemory.back().memory : 0, std::move(shown));

    // Rare, amortised pruning of names of processes that are gone (after
    // the lists above are made: they point into the names).
    if (names_.size() > 2 * previous_.size())
        std::erase_if(names_, [this](const auto& kv) { return !previous_.contains(kv.first); });
    return snap;
}
