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
        m.insert(key, value.variant());
    }
    a.endMap();
    return m;
}

} // namespace

QString Block::kernelName() const
{
    const qsizetype slash = device.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? device : device.mid(slash + 1);
}

const Block* Objects::block(const QString& path) const
{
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
    for (const auto& [path, b] : blocks)
        if (b.kernelName() == kernelName && b.isPresent())
            return &b;
    return nullptr;
}

const Block* Objects::blockForMount(const QString& mountPoint, quint64 deviceNumber, const QString& source) const
{
    for (const auto& [path, b] : blocks)
        if (b.mountPoints.contains(mountPoint))
            return &b;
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
    for (const auto& [path, b] : blocks)
        if (&b == whole || (b.isPartition && b.partitionTable == whole->path))
            out.push_back(&b);
    return out;
}

QVariantMap Client::callOptions()
{
    return {{QStringLiteral("auth.no_user_interaction"), true}};
}

std::optional<Objects> Client::objects(int timeoutMs) const
{
    if (!bus_.isConnected())
        return std::nullopt;
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kRoot),
                                                      QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                      QStringLiteral("GetManagedObjects"));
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
        arg.endMapEntry();

        const QString p = path.path();
        if (auto it = ifaces.find(QString::fromLatin1(kBlockIface)); it != ifaces.end()) {
            const QVariantMap& m = it->second;
            Block b;
            b.path = p;
            b.device = bytesText(m.value(QStringLiteral("Device")));
            b.preferredDevice = bytesText(m.value(QStringLiteral("PreferredDevice")));
            b.symlinks = bytesList(m.value(QStringLiteral("Symlinks")));
            b.deviceNumber = m.value(QStringLiteral("DeviceNumber")).toULongLong();
            b.drive = objectPath(m.value(QStringLiteral("Drive")));
            b.idType = m.value(QStringLiteral("IdType")).toString();
            b.idVersion = m.value(QStringLiteral("IdVersion")).toString();
            b.idLabel = m.value(QStringLiteral("IdLabel")).toString();
            b.hintSystem = m.value(QStringLiteral("HintSystem")).toBool();
            b.readOnly = m.value(QStringLiteral("ReadOnly")).toBool();
            b.size = m.value(QStringLiteral("Size")).toULongLong();
            b.cryptoBackingDevice = objectPath(m.value(QStringLiteral("CryptoBackingDevice")));
            if (auto pi = ifaces.find(QString::fromLatin1(kPartitionIface)); pi != ifaces.end()) {
                b.isPartition = true;
                b.partitionTable = objectPath(pi->second.value(QStringLiteral("Table")));
            }
            if (auto fi = ifaces.find(QString::fromLatin1(kFilesystemIface)); fi != ifaces.end()) {
                b.hasFilesystem = true;
                b.mountPoints = bytesList(fi->second.value(QStringLiteral("MountPoints")));
            }
            if (auto li = ifaces.find(QString::fromLatin1(kLoopIface)); li != ifaces.end()) {
                b.isLoop = true;
                b.loopBackingFile = bytesText(li->second.value(QStringLiteral("BackingFile")));
            }
            out.blocks.emplace(p, std::move(b));
        }
        if (auto it = ifaces.find(QString::fromLatin1(kDriveIface)); it != ifaces.end()) {
            const QVariantMap& m = it->second;
            Drive d;
            d.path = p;
            d.vendor = m.value(QStringLiteral("Vendor")).toString();
            d.model = m.value(QStringLiteral("Model")).toString();
            d.connectionBus = m.value(QStringLiteral("ConnectionBus")).toString();
            d.removable = m.value(QStringLiteral("Removable")).toBool();
            d.mediaRemovable = m.value(QStringLiteral("MediaRemovable")).toBool();
            d.ejectable = m.value(QStringLiteral("Ejectable")).toBool();
            d.canPowerOff = m.value(QStringLiteral("CanPowerOff")).toBool();
            out.drives.emplace(p, std::move(d));
        }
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
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusMessage r = w->reply();
                         if (r.type() == QDBusMessage::ErrorMessage)
                             done(Error{r.errorName(), r.errorMessage()});
                         else
                             done(std::nullopt);
                     });
}

void Client::unmount(const QString& p, QObject* c, Done d) const { call(p, kFilesystemIface, "Unmount", c, std::move(d)); }
void Client::loopDelete(const QString& p, QObject* c, Done d) const { call(p, kLoopIface, "Delete", c, std::move(d)); }
void Client::driveEject(const QString& p, QObject* c, Done d) const { call(p, kDriveIface, "Eject", c, std::move(d)); }
void Client::drivePowerOff(const QString& p, QObject* c, Done d) const { call(p, kDriveIface, "PowerOff", c, std::move(d)); }

} // namespace UDisks
