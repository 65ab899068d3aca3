#pragma once
#include "DiskSampler.h"
#include "LiveData.h"
#include "VolumeService.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>
#include <vector>

class SystemMonitor;

// The live model's volume part as the volume tiles use it: the published
// list, the eject errors, the startup disk, and the eject requests.
//
// Which volumes are being ejected is kept here, not in a tile: a tile is
// made anew when the theme changes or its panel is shown again, and a busy
// mark kept in the tile would be lost then, offering a second eject of a
// drive whose eject still runs. A request for a volume that is already
// being ejected is refused.
class VolumeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const std::vector<VolumeInfo>& volumes() const = 0;
    virtual const QHash<QString, VolumeError>& volumeErrors() const = 0;
    virtual const DiskSnapshot& startupDisk() const = 0;
    virtual void dismissVolumeError(const QString& mountPath) = 0;

    // Mount paths of the volumes whose eject runs.
    const QSet<QString>& busy() const { return busy_; }
    bool isBusy(const QString& mountPath) const { return busy_.contains(mountPath); }
    // Marks the volume busy and ejects it; false (nothing started) while it
    // is busy already.
    bool eject(const VolumeInfo& volume);
    // Marks every listed volume busy and ejects them all; false (nothing
    // started) with no volumes or while any eject runs.
    bool ejectAll();

Q_SIGNALS:
    void volumesChanged();
    void volumeErrorsChanged();
    void startupDiskChanged();
    void busyChanged();

protected:
    // The model's operations; each completion runs once, on the main thread.
    virtual void startEject(const VolumeInfo& volume, std::function<void(bool)> completion) = 0;
    virtual void startEjectAll(std::function<void()> completion) = 0;

private:
    void unmark(const QSet<QString>& paths);
    QSet<QString> busy_;
};

// The volume part of the live model.
class MonitorVolumeSource final : public VolumeSource {
    Q_OBJECT
public:
    explicit MonitorVolumeSource(SystemMonitor& monitor, QObject* parent = nullptr);
    // The one source of a monitor, made on first use as the monitor's child:
    // it lives as long as the monitor, so busy marks outlast every tile and
    // every dashboard window.
    static MonitorVolumeSource& of(SystemMonitor& monitor);

    const std::vector<VolumeInfo>& volumes() const override;
    const QHash<QString, VolumeError>& volumeErrors() const override;
    const DiskSnapshot& startupDisk() const override { return disk_; }
    void dismissVolumeError(const QString& mountPath) override;

protected:
    void startEject(const VolumeInfo& volume, std::function<void(bool)> completion) override;
    void startEjectAll(std::function<void()> completion) override;

private:
    void liveChanged();
    SystemMonitor& monitor_;
    DiskSnapshot disk_;
};
