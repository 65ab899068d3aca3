#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "ProcReader.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The figures one DRM client (an open device file) publishes in its fdinfo:
// busy nanoseconds per engine (i915, amdgpu, msm, …) or busy and total GPU
// cycles per engine (xe), and its memory per region.
struct DrmClientInfo {
    std::string pdev;          // drm-pdev, "0000:00:02.0"
    std::uint64_t clientId = 0; // drm-client-id
    std::map<std::string, std::uint64_t> engineNs;
    std::map<std::string, std::uint64_t> cycles;
    std::map<std::string, std::uint64_t> totalCycles;
    std::optional<std::uint64_t> resident; // Σ drm-resident-*, bytes
    std::optional<std::uint64_t> total;    // Σ drm-total-*, bytes
};

// Utilisation and memory of one device, summed over the clients this user
// can read.
struct DrmDeviceUsage {
    // The busiest engine's share of the interval since the previous reading,
    // in percent; absent on a first reading or when no client was in both.
    std::optional<double> utilization;
    std::optional<std::uint64_t> resident;
    std::optional<std::uint64_t> total;
    int clients = 0;
};

// The client statistics of every DRM file descriptor of the readable
// processes, per device (drm-pdev). Which fd numbers of a process are DRM
// nodes is remembered per process identity, and a process's fd table is
// listed again only when the process is new, when a remembered fd stopped
// being a DRM client, or in a bounded rotating pass over the others (which
// also finds DRM files a known process opened later). A tick therefore costs
// one listing of /proc, the pass's few fd tables and one read per DRM
// client; looking at every process's fd directory each tick (its size is the
// fd count) cost nearly as much as the process sampler's whole tick. Not
// thread-safe: one owner, one queue.
class DrmClients {
public:
    explicit DrmClients(FsRoot root = FsRoot::real(), const Clock& clock = Clock::system());

    std::map<std::string, DrmDeviceUsage> sample();

    // One fdinfo text; none when it is not a DRM client's.
    static std::optional<DrmClientInfo> parse(std::string_view fdinfo);

    // Processes whose fds are listed again per tick in the rotating pass.
    static constexpr std::size_t kRelistPerTick = 24;
    // fd listings made so far (the benchmark's and tests' measure of work).
    std::uint64_t fdListings() const { return listings_; }

private:
    struct Proc {
        std::uint64_t startTicks = 0;
        bool stale = false; // list the fds again at the next tick
        std::vector<int> drmFds;
        std::uint64_t seen = 0;
    };
    struct Counters {
        std::map<std::string, std::uint64_t> engineNs, cycles, totalCycles;
    };
    using ClientKey = std::pair<std::string, std::uint64_t>; // pdev, client id

    bool listFds(pid_t pid, Proc& p);

    FsRoot root_;
    const Clock& clock_;
    ProcReader pids_;
    std::unordered_map<pid_t, Proc> procs_;
    std::uint64_t generation_ = 0;
    std::size_t rotation_ = 0;
    std::uint64_t listings_ = 0;
    std::map<ClientKey, Counters> last_;
    std::optional<std::int64_t> lastNs_;
    std::vector<pid_t> pidList_;
};
