#include "VolumeSource.h"

#include "SystemMonitor.h"

#include <QPointer>

bool VolumeSource::eject(const VolumeInfo& volume)
{
    const QString path = volume.id();
    if (busy_.contains(path))
        return false;
    busy_.insert(path);
    Q_EMIT busyChanged();
    // The success flag is not needed: the outcome arrives as the published
    // volume list and errors.
    startEject(volume, [self = QPointer<VolumeSource>(this), path](bool) {
        if (self)
            self->unmark({path});
    });
    return true;
}

bool VolumeSource::ejectAll()
{
    if (volumes().empty() || !busy_.isEmpty())
        return false;
    QSet<QString> paths;
    for (const VolumeInfo& v : volumes())
        paths.insert(v.id());
    busy_ = paths;
    Q_EMIT busyChanged();
    // Only the marks of this run are taken back: a volume mounted meanwhile
    // may have an eject of its own running.
    startEjectAll([self = QPointer<VolumeSource>(this), paths] {
        if (self)
            self->unmark(paths);
    });
    return true;
}

void VolumeSource::unmark(const QSet<QString>& paths)
{
    const qsizetype before = busy_.size();
    busy_.subtract(paths);
    if (busy_.size() != before)
        Q_EMIT busyChanged();
}

// ---- MonitorVolumeSource ----------------------------------------------------

MonitorVolumeSource::MonitorVolumeSource(SystemMonitor& monitor, QObject* parent)
    : VolumeSource(parent), monitor_(monitor), disk_(monitor.live().disk)
{
    connect(&monitor_, &SystemMonitor::volumesChanged, this, &VolumeSource::volumesChanged);
    connect(&monitor_, &SystemMonitor::volumeErrorsChanged, this, &VolumeSource::volumeErrorsChanged);
    connect(&monitor_, &SystemMonitor::liveChanged, this, &MonitorVolumeSource::liveChanged);
}

MonitorVolumeSource& MonitorVolumeSource::of(SystemMonitor& monitor)
{
    if (auto* s = monitor.findChild<MonitorVolumeSource*>(QString(), Qt::FindDirectChildrenOnly))
        return *s;
    return *new MonitorVolumeSource(monitor, &monitor);
}

const std::vector<VolumeInfo>& MonitorVolumeSource::volumes() const { return monitor_.volumes(); }

const QHash<QString, VolumeError>& MonitorVolumeSource::volumeErrors() const { return monitor_.volumeErrors(); }

void MonitorVolumeSource::dismissVolumeError(const QString& mountPath) { monitor_.dismissVolumeError(mountPath); }

void MonitorVolumeSource::startEject(const VolumeInfo& volume, std::function<void(bool)> completion)
{
    monitor_.ejects().eject(volume, std::move(completion));
}

void MonitorVolumeSource::startEjectAll(std::function<void()> completion) { monitor_.ejects().ejectAll(std::move(completion)); }

// Every tick publishes a reading; the tiles show only the startup volume's
// name and space, so only a change of those is passed on.
void MonitorVolumeSource::liveChanged()
{
    const DiskSnapshot& d = monitor_.live().disk;
    if (d.volumeName == disk_.volumeName && d.total == disk_.total && d.available == disk_.available)
        return;
    disk_ = d;
    Q_EMIT startupDiskChanged();
}
