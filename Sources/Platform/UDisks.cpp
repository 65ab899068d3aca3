/*
 * Builds an in-memory picture of the udisks2 daemon's objects and sends the daemon requests to
 * release drives. Client::objects() fetches the whole listing in one blocking call, decodes it
 * with readInterfaces() and readProps(), and feeds each object to Objects::apply(), which fills
 * the blocks and drives maps. apply() and remove() can then keep that picture current from change
 * signals, and the lookups search it without asking the daemon. The release calls share
 * Client::call(), which is asynchronous and leaves the maps untouched.
 */
#include "UDisks.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <sys/sysmacros.h>

namespace UDisks {

namespace {

// "ay" arrives as a NUL-terminated byte string.
QString bytesText(const QVariant& v)
{
    QByteArray b = v.toByteArray();
    if (b.endsWith('\0'))
        b.chop(1);
    return QString::fromUtf8(b);
}

QStringList bytesList(const QVariant& v)
{
    QStringList out;
    if (!v.canConvert<QDBusArgument>())
        return out;
    const QDBusArgument a = v.value<QDBusArgument>();
    a.beginArray();
    while (!a.atEnd()) {
        QByteArray b;
        a >> b;
        if (b.endsWith('\0'))
            b.chop(1);
        out.push_back(QString::fromUtf8(b));
    }
    a.endArray();
    return out;
}

QString objectPath(const QVariant& v)
{
    return v.value<QDBusObjectPath>().path();
}

} // namespace

// Reads from the argument's current position and leaves it just past the map, so readInterfaces()
// can carry on after the nested call. The const reference matters: on a non-const QDBusArgument,
// beginMapEntry() is the overload that writes.
QVariantMap readProps(const QDBusArgument& a)
{
    QVariantMap m;
    a.beginMap();
    while (!a.atEnd()) {
        QString key;
        QDBusVariant value;
        a.beginMapEntry();
        a >> key >> value;
        a.endMapEntry();
        // Only the outer variant is unwrapped: an array of byte strings, such as Symlinks, stays a
        // QDBusArgument, which bytesList() then decodes.
        m.insert(key, value.variant());
    }
    a.endMap();
    return m;
}

std::map<QString, QVariantMap> readInterfaces(const QDBusArgument& arg)
{
    std::map<QString, QVariantMap> ifaces;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString name;
        arg.beginMapEntry();
        arg >> name;
        ifaces[name] = readProps(arg);
        arg.endMapEntry();
    }
    arg.endMap();
    return ifaces;
}

QString Block::kernelName() const
{
    const qsizetype slash = device.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? device : device.mid(slash + 1);
}

const Block* Objects::block(const QString& path) const
{
    // std::map keeps its nodes in place, so the pointer survives later apply() calls, though these
    // may change the Block behind it. It ends when remove() erases the entry or the Objects is
    // destroyed.
    auto it = blocks.find(path);
    return it == blocks.end() ? nullptr : &it->second;
}

const Drive* Objects::drive(const QString& path) const
{
    auto it = drives.find(path);
    return it == drives.end() ? nullptr : &it->second;
}

const Block* Objects::blockNamed(const QString& kernelName) const
{
    // An unbound loop device is listed under its name too; isPresent() keeps "loop3" from being
    // found while no file is attached.
    for (const auto& [path, b] : blocks)
        if (b.kernelName() == kernelName && b.isPresent())
            return &b;
    return nullptr;
}

// Each test runs over all blocks before the next one starts, so a mount point recorded on a later
// block still wins over a device number matching an earlier one.
const Block* Objects::blockForMount(const QString& mountPoint, quint64 deviceNumber, const QString& source) const
{
    for (const auto& [path, b] : blocks)
        if (b.mountPoints.contains(mountPoint))
            return &b;
    // Major 0 marks anonymous device numbers, which btrfs and network mounts report and which name
    // no block device. Skipping them also keeps 0 from matching blocks whose deviceNumber was
    // never filled in.
    if (major(deviceNumber) != 0)
        for (const auto& [path, b] : blocks)
            if (b.deviceNumber == deviceNumber)
                return &b;
    if (!source.isEmpty())
        for (const auto& [path, b] : blocks)
            if (b.device == source || b.preferredDevice == source || b.symlinks.contains(source))
                return &b;
    return nullptr;
}

std::vector<const Block*> Objects::blocksOnWhole(const QString& wholeName) const
{
    std::vector<const Block*> out;
    const Block* whole = blockNamed(wholeName);
    if (!whole)
        return out;
    // Partitions are matched by the object path of their table, not by name, so "sdb1" and
    // "loop0p1" need no separate naming rules. The address test works because blockNamed() returns
    // a pointer into this same map.
    for (const auto& [path, b] : blocks)
        if (&b == whole || (b.isPartition && b.partitionTable == whole->path))
            out.push_back(&b);
    return out;
}

const Block* Objects::cleartextOf(const QString& encryptedPath) const
{
    // encryptedPath must be a real block path: "/" is what blocks without a backing device hold,
    // so it would match one of them.
    for (const auto& [path, b] : blocks)
        if (b.cryptoBackingDevice == encryptedPath)
            return &b;
    return nullptr;
}

void Objects::apply(const QString& p, const std::map<QString, QVariantMap>& ifaces)
{
    // Only the properties present are taken, so a PropertiesChanged map
    // merges into what is known.
    auto take = [](const QVariantMap& m, const char* key, auto&& set) {
        auto it = m.find(QLatin1String(key));
        if (it != m.end())
            set(*it);
    };
    const auto blockIt = ifaces.find(QString::fromLatin1(kBlockIface));
    // A change to Filesystem alone, for example new MountPoints, comes without the Block interface
    // and still has to reach a known block. For an unknown path such a map creates no block entry.
    if (blockIt != ifaces.end() || blocks.count(p)) {
        Block& b = blocks[p];
        b.path = p;
        if (blockIt != ifaces.end()) {
            const QVariantMap& m = blockIt->second;
            take(m, "Device", [&](const QVariant& v) { b.device = bytesText(v); });
            take(m, "PreferredDevice", [&](const QVariant& v) { b.preferredDevice = bytesText(v); });
            take(m, "Symlinks", [&](const QVariant& v) { b.symlinks = bytesList(v); });
            take(m, "DeviceNumber", [&](const QVariant& v) { b.deviceNumber = v.toULongLong(); });
            take(m, "Drive", [&](const QVariant& v) { b.drive = objectPath(v); });
            take(m, "IdType", [&](const QVariant& v) { b.idType = v.toString(); });
            take(m, "IdVersion", [&](const QVariant& v) { b.idVersion = v.toString(); });
            take(m, "IdLabel", [&](const QVariant& v) { b.idLabel = v.toString(); });
            take(m, "IdUUID", [&](const QVariant& v) { b.idUUID = v.toString(); });
            take(m, "HintSystem", [&](const QVariant& v) { b.hintSystem = v.toBool(); });
            take(m, "ReadOnly", [&](const QVariant& v) { b.readOnly = v.toBool(); });
            take(m, "Size", [&](const QVariant& v) { b.size = v.toULongLong(); });
            take(m, "CryptoBackingDevice", [&](const QVariant& v) { b.cryptoBackingDevice = objectPath(v); });
        }
        if (auto pi = ifaces.find(QString::fromLatin1(kPartitionIface)); pi != ifaces.end()) {
            // The interface being listed is enough to set the flag, even with no Table among its
            // properties. apply() never clears it; remove() does.
            b.isPartition = true;
            take(pi->second, "Table", [&](const QVariant& v) { b.partitionTable = objectPath(v); });
        }
        if (auto fi = ifaces.find(QString::fromLatin1(kFilesystemIface)); fi != ifaces.end()) {
            b.hasFilesystem = true;
            take(fi->second, "MountPoints", [&](const QVariant& v) { b.mountPoints = bytesList(v); });
        }
        if (ifaces.count(QString::fromLatin1(kEncryptedIface)))
            b.isEncrypted = true;
        if (auto li = ifaces.find(QString::fromLatin1(kLoopIface)); li != ifaces.end()) {
            b.isLoop = true;
            take(li->second, "BackingFile", [&](const QVariant& v) { b.loopBackingFile = bytesText(v); });
        }
    }
    const auto driveIt = ifaces.find(QString::fromLatin1(kDriveIface));
    if (driveIt != ifaces.end()) {
        Drive& d = drives[p];
        d.path = p;
        const QVariantMap& m = driveIt->second;
        take(m, "Vendor", [&](const QVariant& v) { d.vendor = v.toString(); });
        take(m, "Model", [&](const QVariant& v) { d.model = v.toString(); });
        take(m, "ConnectionBus", [&](const QVariant& v) { d.connectionBus = v.toString(); });
        take(m, "Removable", [&](const QVariant& v) { d.removable = v.toBool(); });
        take(m, "MediaRemovable", [&](const QVariant& v) { d.mediaRemovable = v.toBool(); });
        take(m, "Ejectable", [&](const QVariant& v) { d.ejectable = v.toBool(); });
        take(m, "CanPowerOff", [&](const QVariant& v) { d.canPowerOff = v.toBool(); });
        take(m, "RotationRate", [&](const QVariant& v) { d.rotationRate = v.toInt(); });
    }
    // The health interfaces come with the drive or on their own (a change).
    for (auto [iface, member] : {std::pair{kDriveAtaIface, &Drive::ata}, std::pair{kNvmeControllerIface, &Drive::nvmeController}}) {
        const auto it = ifaces.find(QString::fromLatin1(iface));
        if (it == ifaces.end())
            continue;
        // Health properties are merged key by key, so a change carrying one value keeps the
        // others. Unlike the partition or filesystem parts above, they create their entry if the
        // path is not known yet.
        Drive& d = drives[p];
        d.path = p;
        for (auto k = it->second.begin(); k != it->second.end(); ++k)
            (d.*member).insert(k.key(), k.value());
    }
}

void Objects::remove(const QString& p, const QStringList& interfaces)
{
    if (interfaces.contains(QString::fromLatin1(kBlockIface)))
        blocks.erase(p);
    else if (auto it = blocks.find(p); it != blocks.end()) {
        Block& b = it->second;
        if (interfaces.contains(QString::fromLatin1(kFilesystemIface))) {
            b.hasFilesystem = false;
            // blockForMount() tests mountPoints without looking at hasFilesystem, so a leftover
            // entry would still match.
            b.mountPoints.clear();
        }
        if (interfaces.contains(QString::fromLatin1(kPartitionIface))) {
            b.isPartition = false;
            b.partitionTable.clear();
        }
        if (interfaces.contains(QString::fromLatin1(kEncryptedIface)))
            b.isEncrypted = false;
        if (interfaces.contains(QString::fromLatin1(kLoopIface))) {
            b.isLoop = false;
            b.loopBackingFile.clear();
        }
    }
    if (interfaces.contains(QString::fromLatin1(kDriveIface)))
        drives.erase(p);
}

QVariantMap Client::callOptions()
{
    // With this option an action that needs a password is refused instead of prompting, and the
    // refusal reaches the caller of an asynchronous request as an Error.
    return {{QStringLiteral("auth.no_user_interaction"), true}};
}

std::optional<Objects> Client::objects(int timeoutMs) const
{
    if (!bus_.isConnected())
        return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kRoot),
                                                      QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                      QStringLiteral("GetManagedObjects"));
    // Holds the calling thread for up to timeoutMs. A daemon error or a timeout comes back as an
    // error message and gives nothing, while a listing without objects gives an empty Objects.
    const QDBusMessage reply = bus_.call(msg, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
    Objects out;
    arg.beginMap();
    while (!arg.atEnd()) {
        arg.beginMapEntry();
        QDBusObjectPath path;
        arg >> path;
        const std::map<QString, QVariantMap> ifaces = readInterfaces(arg);
        arg.endMapEntry();

        out.apply(path.path(), ifaces);
    }
    arg.endMap();
    return out;
}

void Client::call(const QString& path, const char* iface, const char* method, QObject* context, Done done) const
{
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path, QString::fromLatin1(iface),
                                                      QString::fromLatin1(method));
    msg << callOptions();
    // Unmounting a slow drive flushes its caches first: allow minutes.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(msg, 5 * 60 * 1000), context);
    // The watcher is a child of context and the lambda is bound to context as well, so destroying
    // it drops the pending answer and done does not run; the request itself is not taken back. No
    // answer within 300000 ms ends as an Error.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         // Deletion is deferred because the watcher is the sender of the signal
                         // being handled and its reply is still read below.
                         w->deleteLater();
                         const QDBusMessage r = w->reply();
                         if (r.type() == QDBusMessage::ErrorMessage)
                             done(Error{r.errorName(), r.errorMessage()});
                         else
                             done(std::nullopt);
                     });
}

// Each of these sends a single request whose only argument is the options map, which is why they
// can share call(). None performs another step first: unmounting before a lock or power-off is up
// to the caller.
void Client::unmount(const QString& p, QObject* c, Done d) const { call(p, kFilesystemIface, "Unmount", c, std::move(d)); }
void Client::lock(const QString& p, QObject* c, Done d) const { call(p, kEncryptedIface, "Lock", c, std::move(d)); }
void Client::loopDelete(const QString& p, QObject* c, Done d) const { call(p, kLoopIface, "Delete", c, std::move(d)); }
void Client::driveEject(const QString& p, QObject* c, Done d) const { call(p, kDriveIface, "Eject", c, std::move(d)); }
void Client::drivePowerOff(const QString& p, QObject* c, Done d) const { call(p, kDriveIface, "PowerOff", c, std::move(d)); }

} // namespace UDisks
