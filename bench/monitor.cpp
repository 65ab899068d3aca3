// One live tick of the monitor with its histories full: sampling is faked,
// so this measures the model's own work (copies of the reading, history
// trimming, the hop to the main side and the periodic chores).
#include "Defaults.h"
#include "SystemMonitor.h"
#include "ThermalState.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Runs every task at once on the caller's thread; the timer fires only when
// told to.
class InlineScheduler final : public Scheduler {
public:
    void async(Task task) override { task(); }
    // The delay is ignored and the task runs inside the call, so a task that scheduled itself
    // again this way would recurse without end.
    void asyncAfter(std::int64_t, Task task) override { task(); }
    // Keeps one handler: a second call replaces the first. fire() needs this to have been called
    // before.
    std::unique_ptr<TimerSource> scheduleRepeating(std::int64_t, std::int64_t, std::int64_t, Task handler) override
    {
        handler_ = std::move(handler);
        return std::make_unique<Handle>();
    }
    bool isCurrent() const override { return true; }
    void fire() { handler_(); }

private:
    // Cancelling does nothing. The scheduler still holds the handler, and fire() would go on
    // calling it.
    struct Handle final : TimerSource {
        void cancel() override {}
        bool isActive() const override { return true; }
    };
    Task handler_;
};

// Returns the same fixed readings on each tick. GPU and temperature are absent, so the timed tick
// does not include handling such readings when they are present.
struct Machine final : MonitorSources {
    StaticInfo loadStaticInfo() override { return {}; }
    void watchVolumes(QObject*, std::function<void()>) override {}
    CPUSample sampleCPU() override { return {CoreLoad{20, 5}, std::vector<CoreLoad>(16, CoreLoad{30, 10})}; }
    // Sizes are in bytes, written as shifts: 16ull << 30 is 16 GiB and 1ull << 29 is 512 MiB.
    MemorySnapshot sampleMemory() override { return MemorySnapshot{16ull << 30, 4ull << 30, 1ull << 30, 1ull << 29, 0, 0, 0, 0, 1, std::nullopt}; }
    std::optional<GPUSnapshot> sampleGPU() override { return std::nullopt; }
    NetworkSnapshot sampleNetwork() override { return LiveData::emptyNetwork(); }
    DiskSnapshot sampleDisk() override { return LiveData::emptyDisk(); }
    ProcessSnapshot sampleProcesses(int) override { return {}; }
    ThermalState thermalState() override { return ThermalState::nominal; }
    void discoverPlugins() override {}
    std::optional<TempReading> sampleTemperatures() override { return std::nullopt; }
    TempPluginStatus pluginStatus() override { return TempPluginStatus::notInstalled(); }
    std::vector<VolumeInfo> externalVolumes() override { return {}; }
    std::optional<QString> friendlyModelName() override { return std::nullopt; }
    void killTemperatureHelper() override {}
    void publishPluginStatus(const TempPluginStatus&) override {}
};

// Offers no plan for any volume, and calls back at once with no failure and no blockers, so no
// caller is left waiting.
struct NoEjector final : EjectBackend {
    std::optional<EjectPlan> plan(const QUrl&) override { return std::nullopt; }
    void eject(const EjectPlan&, const QString&, std::function<void(std::optional<EjectFailure>)> done) override
    {
        done(std::nullopt);
    }
    void findBlockers(const QStringList&, double, std::function<void(std::vector<BlockerFinder::Blocker>)> done) override
    {
        done({});
    }
};

void LiveTick(benchmark::State& state)
{
    int argc = 1;
    char arg0[] = "bench";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    Defaults defaults(dir.path() + "/defaults.json");
    InlineScheduler sched;
    SystemMonitor::Config c;
    // One scheduler plays both queues, so a single fire() carries the tick through sampling and
    // the hop to the main side before it returns.
    c.samplerQueue = &sched;
    c.mainQueue = &sched;
    c.clock = &Clock::system();
    c.defaults = &defaults;
    c.sources = std::make_unique<Machine>();
    c.ejector = std::make_unique<NoEjector>();
    c.watchWindows = false;
    // The configuration is moved because it owns the sources and the ejector. The scheduler and
    // defaults are only pointed to, and being declared earlier they outlive the monitor.
    SystemMonitor m(std::move(c));
    // Has to precede the first fire(), which calls the handler registered with the scheduler.
    m.start(1, false);
    for (int i = 0; i < 60; ++i)
        sched.fire(); // histories full
    for (auto _ : state) {
        sched.fire();
        // back() needs a history that is not empty, which the 60 ticks above have seen to.
        benchmark::DoNotOptimize(m.live().cpuHistory.back());
    }
}
BENCHMARK(LiveTick);

// Times the real thermal reading by itself, as LiveTick gets a fixed state from Machine.
void ThermalRead(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Thermal::read());
}
BENCHMARK(ThermalRead);

} // namespace

BENCHMARK_MAIN();
