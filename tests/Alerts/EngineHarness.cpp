/*
 * Builds an AlertEngine whose probes read the harness's own fields, so a test changes a
 * measurement by assigning to it. The processor, startup and volume probes also count their calls,
 * and notifications are stored with the virtual time at which they were posted. While a drive
 * watch is running, its callback sits in `disappeared` for the test to call.
 */
#include "EngineHarness.h"

namespace {
struct FakeSession final : DriveWatchSession {
    std::function<void(const DiskDescription&)>* slot;
    explicit FakeSession(std::function<void(const DiskDescription&)>* s) : slot(s) {}
    // Empties the callback once the engine drops the session, so a test can see that the watch has
    // ended.
    ~FakeSession() override { *slot = nullptr; }
};
} // namespace

EngineHarness::EngineHarness(std::int64_t freeBytes)
{
    startup.name = QStringLiteral("Data");
    startup.available = freeBytes;
    AlertProbes p;
    p.cpuPercent = [this] {
        ++cpuSamples;
        return cpu;
    };
    p.pressureLevel = [this] { return pressure; };
    p.startupVolume = [this] {
        ++startupReads;
        return startup;
    };
    p.watchedVolumes = [this] {
        ++volumeReads;
        return volumes;
    };
    p.startDriveWatch = [this](std::function<void(const DiskDescription&)> cb) -> std::unique_ptr<DriveWatchSession> {
        if (!watchAvailable)
            return nullptr;
        disappeared = std::move(cb);
        return std::make_unique<FakeSession>(&disappeared);
    };
    engine = std::make_unique<AlertEngine>(
        queue, clock, defaults, std::move(p),
        [this](AlertKind k, const QString& t, const QString& b, const std::optional<QString>& id,
               std::optional<Panel> panel) { posted.push_back({k, t, b, id, panel, elapsed()}); },
        [this](const QString& line) { log << line; });
}

void EngineHarness::only(AlertKind kind)
{
    for (AlertKind k : AlertKinds::allCases)
        defaults.setBool(switchKey(k), k == kind);
}

int EngineHarness::countKind(AlertKind k) const
{
    int n = 0;
    for (const auto& p : posted)
        n += p.kind == k;
    return n;
}
