// The alert engine's measurements on the real machine, and the program's
// engine built from them.
#include "AlertEngine.h"
#include "AlertLog.h"
#include "AlertNotifier.h"
#include "AppIdentity.h"
#include "CPUSampler.h"
#include "Clock.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "DriveRemovalWatch.h"
#include "MemoryPressure.h"
#include "MountInfo.h"
#include "SleepWatcher.h"
#include "UDisks.h"
#include "VolumeService.h"

#include <sys/sysmacros.h>

// The mounted volumes other than the startup volume that can run low and
// can be told apart: local, writable, not the system's own mounts, not a
// disk image, with a known capacity; internal fixed disks (a separate /home
// or data partition) included. Without the disk service no volume can be
// described, and none is watched.
std::vector<AlertProbes::WatchedVolume> AlertProbes::watchedVolumesFrom(const std::vector<MountEntry>& table,
                                                                        const std::optional<UDisks::Objects>& objects,
                                                                        const VolumeService::CapacityReader& capacity)
{
    std::vector<AlertProbes::WatchedVolume> out;
    if (!objects)
        return out;
    std::vector<MountEntry> mounts;
    for (const MountEntry& m : table)
        if (!MountInfo::isNetwork(m.fsType) && !m.readOnly)
            mounts.push_back(m);
    for (const VolumeInfo& v : VolumeService::build(mounts, objects, capacity, /*includeInternal=*/true)) {
        if (v.connection == QLatin1String("Disk Image") || v.total <= 0)
            continue;
        QString id = v.id();
        for (const MountEntry& m : mounts) {
            if (m.mountPoint != v.id())
                continue;
            if (const UDisks::Block* b = objects->blockForMount(m.mountPoint, makedev(m.major, m.minor), m.source);
                b && !b->idUUID.isEmpty())
                id = b->idUUID;
            break;
        }
        out.push_back({id, v.name, v.available});
    }
    return out;
}

namespace {

std::vector<AlertProbes::WatchedVolume> listWatchedVolumes()
{
    return AlertProbes::watchedVolumesFrom(MountInfo::read(), UDisks::Client().objects(),
                                           [](const MountEntry& e) { return VolumeService::statCapacity(e); });
}

} // namespace

AlertProbes AlertProbes::system()
{
    AlertProbes p;
    // The engine's own sampler: its baseline is apart from the live view's.
    auto cpu = std::make_shared<CPUSampler>();
    p.cpuPercent = [cpu] {
        const CPUSample s = cpu->sample();
        return s.total.user + s.total.system;
    };
    p.pressureLevel = [] { return MemoryPressure::read().level; };
    p.startupVolume = [] { return DiskSampler::queryRootVolume(); };
    p.watchedVolumes = listWatchedVolumes;
    p.startDriveWatch = [](std::function<void(const DiskDescription&)> cb) -> std::unique_ptr<DriveWatchSession> {
        return DriveRemovalWatch::start(QDBusConnection::systemBus(), std::move(cb));
    };
    return p;
}

AlertEngine& AlertEngine::shared()
{
    // Never destroyed: queued work may still refer to it while the program
    // ends.
    static AlertEngine* engine = [] {
        auto* queue = new DispatchQueue(QStringLiteral("org.velmaris.velmaris.alerts"), DispatchQueue::background());
        auto* e = new AlertEngine(
            *queue, Clock::system(), Defaults::standard(), AlertProbes::system(),
            [](AlertKind kind, const QString& title, const QString& body, const std::optional<QString>& identifier,
               std::optional<Panel> panel) { AlertNotifier::shared().post(kind, title, body, identifier, panel, false); },
            [](const QString& line) { AlertLog::write(line); });
        // Wake from logind: every hold and the processor window start again.
        // Nothing needs doing before a sleep, so the sleep is not delayed.
        queue->async([queue, e] {
            new SleepWatcher(QDBusConnection::systemBus(), QString::fromLatin1(AppIdentity::kAppName),
                             QStringLiteral("Alert timing restarts after a sleep"), nullptr,
                             [e] { e->systemDidWake(); }, queue->context());
        });
        return e;
    }();
    return *engine;
}
