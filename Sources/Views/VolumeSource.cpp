#include "VolumeSource.h"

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
