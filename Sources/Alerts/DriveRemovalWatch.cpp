/*
 * Follows the UDisks daemon's objects over D-Bus and reports a block device when it disappears, or
 * a loop device when its image is detached. A full listing fills the cache first, then three
 * signals keep it current. Each report is described from the cache before the change is applied
 * and delivered afterwards, so the callback sees the updated state. Drives that go before their
 * block devices are set aside until no cached block refers to them.
 */
#include "DriveRemovalWatch.h"

#include "VolumeService.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace {
const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kListTimeoutMs = 5000;

} // namespace

std::unique_ptr<DriveRemovalWatch> DriveRemovalWatch::start(const QDBusConnection& bus, Callback onDisappeared)
{
    // Without the initial listing no watch is created, so an existing watch has always started
    // from a full cache.
    std::optional<UDisks::Objects> objects = UDisks::Client(bus).objects(kListTimeoutMs);
    if (!objects)
        return nullptr;
    return std::unique_ptr<DriveRemovalWatch>(new DriveRemovalWatch(bus, std::move(*objects), std::move(onDisappeared)));
}

DriveRemovalWatch::DriveRemovalWatch(const QDBusConnection& bus, UDisks::Objects objects, Callback cb)
    : bus_(bus), objects_(std::move(objects)), callback_(std::move(cb))
{
    const QString service = QString::fromLatin1(UDisks::kService);
    const QString root = QString::fromLatin1(UDisks::kRoot);
    bus_.connect(service, root, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                 SLOT(onInterfacesAdded(QDBusMessage)));
    bus_.connect(service, root, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                 SLOT(onInterfacesRemoved(QDBusObjectPath, QStringList)));
    // Every object of the daemon: an empty path matches any.
    bus_.connect(service, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                 SLOT(onPropertiesChanged(QDBusMessage)));
}

DriveRemovalWatch::~DriveRemovalWatch()
{
    const QString service = QString::fromLatin1(UDisks::kService);
    const QString root = QString::fromLatin1(UDisks::kRoot);
    // D-Bus disconnects only a subscription with the same arguments, so these calls must mirror
    // those in the constructor.
    bus_.disconnect(service, root, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                    SLOT(onInterfacesAdded(QDBusMessage)));
    bus_.disconnect(service, root, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                    SLOT(onInterfacesRemoved(QDBusObjectPath, QStringList)));
    bus_.disconnect(service, QString(), kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(onPropertiesChanged(QDBusMessage)));
}

const UDisks::Drive* DriveRemovalWatch::drive(const QString& path) const
{
    // The live entry wins over a copy set aside at removal.
    if (const UDisks::Drive* d = objects_.drive(path))
        return d;
    auto it = goneDrives_.find(path);
    return it == goneDrives_.end() ? nullptr : &it->second;
}

DiskDescription DriveRemovalWatch::describe(const UDisks::Block& b) const
{
    // The drive may already be gone from the cache: look it up in both.
    UDisks::Objects view;
    // diskKind looks things up in an object set, so a small one is built with just the drive and,
    // for a partition, the whole disk it lies on. The live cache alone could lack the drive.
    if (const UDisks::Drive* d = drive(b.drive))
        view.drives.emplace(d->path, *d);
    if (b.isPartition)
        if (const UDisks::Block* whole = objects_.block(b.partitionTable))
            view.blocks.emplace(whole->path, *whole);
    const VolumeService::DiskKind kind = VolumeService::diskKind(&view, &b, false);

    DiskDescription d;
    if (!b.mountPoints.isEmpty())
        d.volumePath = b.mountPoints.first();
    // If it is unknown whether the disk is internal, it counts as not internal.
    d.internal = kind.internal.value_or(false);
    // An image takes precedence over any drive model, and a blank model leaves the field unset.
    if (kind.image)
        d.deviceModel = QStringLiteral("Disk Image");
    else if (const UDisks::Drive* dr = drive(b.drive); dr && !dr->model.trimmed().isEmpty())
        d.deviceModel = dr->model;
    if (!b.idLabel.isEmpty())
        d.volumeName = b.idLabel;
    if (!b.kernelName().isEmpty())
        d.bsdName = b.kernelName();
    return d;
}

void DriveRemovalWatch::onInterfacesAdded(const QDBusMessage& msg)
{
    if (msg.arguments().size() < 2)
        return;
    const QString path = msg.arguments().at(0).value<QDBusObjectPath>().path();
    objects_.apply(path, UDisks::readInterfaces(msg.arguments().at(1).value<QDBusArgument>()));
    // The path is live again, so a copy kept from an earlier removal would be stale.
    goneDrives_.erase(path);
}

void DriveRemovalWatch::onInterfacesRemoved(const QDBusObjectPath& objectPath, const QStringList& interfaces)
{
    const QString path = objectPath.path();
    // The copy must be taken before the cache entry is removed below. If a drive goes first and
    // its partition second, the partition's description still finds the model here.
    if (interfaces.contains(QString::fromLatin1(UDisks::kDriveIface)))
        if (const UDisks::Drive* d = objects_.drive(path))
            goneDrives_[path] = *d;
    const UDisks::Block* b = objects_.block(path);
    // Losing some other interface does not count: the block stays cached and nothing is reported.
    const bool blockGoes = b && interfaces.contains(QString::fromLatin1(UDisks::kBlockIface));
    // b points into the cache, so the description has to be made before remove; b must not be used
    // after it.
    const DiskDescription d = blockGoes ? describe(*b) : DiskDescription{};
    objects_.remove(path, interfaces);
    // This runs after the removal, so a drive whose last block has just gone is dropped at once.
    forgetUnusedDrives();
    if (blockGoes && callback_)
        callback_(d);
}

void DriveRemovalWatch::onPropertiesChanged(const QDBusMessage& msg)
{
    if (msg.arguments().size() < 2)
        return;
    const QString path = msg.path();
    const QString iface = msg.arguments().at(0).toString();
    const QVariantMap changed = UDisks::readProps(msg.arguments().at(1).value<QDBusArgument>());
    const UDisks::Block* b = objects_.block(path);
    // A loop device stays when its image is detached; only its backing file
    // goes. For the disk image that is the disappearance.
    std::optional<DiskDescription> detached;
    // Requiring a cached, non-empty backing file means that one detachment is reported once: after
    // the change is applied, a repeated empty value no longer passes.
    if (b && b->isLoop && !b->loopBackingFile.isEmpty() && iface == QLatin1String(UDisks::kLoopIface)) {
        const QVariant file = changed.value(QStringLiteral("BackingFile"));
        QByteArray bytes = file.toByteArray();
        if (file.isValid() && (bytes.isEmpty() || bytes == QByteArray(1, '\0')))
            detached = describe(*b);
    }
    // The subscription covers every object of the daemon, so changes for paths not cached as a
    // block or drive are dropped instead of creating partial entries.
    if (b || objects_.drive(path))
        objects_.apply(path, {{iface, changed}});
    if (detached && callback_)
        callback_(*detached);
}

void DriveRemovalWatch::forgetUnusedDrives()
{
    for (auto it = goneDrives_.begin(); it != goneDrives_.end();) {
        bool used = false;
        for (const auto& [p, b] : objects_.blocks)
            used = used || b.drive == it->first;
        // erase returns the next iterator, so the loop can go on after removing an entry.
        it = used ? std::next(it) : goneDrives_.erase(it);
    }
}
