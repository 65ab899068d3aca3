/*
 * Stands in for a volume source in tests: setters replace the data and emit the matching signal,
 * and eject requests are only queued until the test calls their completions.
 */
#pragma once
#include "VolumeSource.h"

#include <functional>
#include <vector>

// A volume source whose eject completions the test runs by hand.
class FakeVolumeSource final : public VolumeSource {
public:
    std::vector<VolumeInfo> list;
    QHash<QString, VolumeError> errors;
    DiskSnapshot disk;
    // Volume ids with their completions, in request order. The bool passed to a completion is the
    // test's to choose.
    std::vector<std::pair<QString, std::function<void(bool)>>> ejects;
    std::vector<std::function<void()>> ejectAlls;

    const std::vector<VolumeInfo>& volumes() const override { return list; }
    const QHash<QString, VolumeError>& volumeErrors() const override { return errors; }
    const DiskSnapshot& startupDisk() const override { return disk; }
    void dismissVolumeError(const QString& path) override
    {
        errors.remove(path);
        Q_EMIT volumeErrorsChanged();
    }
    // Stores the list before emitting, so a slot that calls volumes() already sees the new one.
    void setVolumes(std::vector<VolumeInfo> v)
    {
        list = std::move(v);
        Q_EMIT volumesChanged();
    }
    void setErrors(QHash<QString, VolumeError> e)
    {
        errors = std::move(e);
        Q_EMIT volumeErrorsChanged();
    }

protected:
    void startEject(const VolumeInfo& v, std::function<void(bool)> done) override
    {
        ejects.emplace_back(v.id(), std::move(done));
    }
    void startEjectAll(std::function<void()> done) override { ejectAlls.push_back(std::move(done)); }
};

// With a physical disk given, the eject plan lists that one disk; otherwise ejectPlan keeps its
// default.
inline VolumeInfo volume(const QString& path, const QString& name, std::optional<QString> physical = std::nullopt)
{
    VolumeInfo v;
    v.url = QUrl::fromLocalFile(path);
    v.name = name;
    if (physical)
        v.ejectPlan = EjectPlan{{*physical}, *physical};
    return v;
}
