/*
 * Converts images and menu data to and from the D-Bus structures a tray host exchanges with the
 * program. Each operator pair must write and read its fields in the same order, since that order
 * forms the wire signature. registerSniTypes() has to run before such values travel inside
 * variants or calls, because QtDBus finds these operators through the registration.
 */
#include "SniTypes.h"

#include <QDBusMetaType>
#include <QtEndian>

SniPixmap SniPixmap::fromImage(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    SniPixmap p;
    p.width = img.width();
    p.height = img.height();
    // Widened to qsizetype before multiplying, so large sizes do not overflow int. A 22 x 22 image
    // takes 1936 bytes; a null image has size 0 x 0 and yields no bytes.
    p.bytes.resize(qsizetype(img.width()) * img.height() * 4);
    auto* out = reinterpret_cast<uchar*>(p.bytes.data());
    for (int y = 0; y < img.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // QRgb is a native integer 0xAARRGGBB; writing it big-endian puts alpha first on any
            // machine. 0x80FF0000 becomes the bytes 80 FF 00 00.
            qToBigEndian<quint32>(line[x], out);
            out += 4;
        }
    }
    return p;
}

QDBusArgument& operator<<(QDBusArgument& a, const SniPixmap& v)
{
    a.beginStructure();
    a << v.width << v.height << v.bytes;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, SniPixmap& v)
{
    a.beginStructure();
    a >> v.width >> v.height >> v.bytes;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const SniToolTip& v)
{
    a.beginStructure();
    a << v.iconName << v.pixmaps << v.title << v.text;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, SniToolTip& v)
{
    a.beginStructure();
    a >> v.iconName >> v.pixmaps >> v.title >> v.text;
    a.endStructure();
    return a;
}

// A D-Bus signature cannot refer to itself, so children travel as variants. Marshalling each one
// comes back to this operator and so descends the tree; an entry without children still writes an
// empty array.
QDBusArgument& operator<<(QDBusArgument& a, const DBusMenuLayoutItem& v)
{
    a.beginStructure();
    a << v.id << v.properties;
    a.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : v.children)
        a << QDBusVariant(QVariant::fromValue(child));
    a.endArray();
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, DBusMenuLayoutItem& v)
{
    a.beginStructure();
    a >> v.id >> v.properties;
    // Without this, reading into a used item would append to its old children.
    v.children.clear();
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant var;
        a >> var;
        DBusMenuLayoutItem child;
        // A structure inside a received variant arrives as a still packed QDBusArgument, so it is
        // unpacked here, recursively for deeper levels.
        qvariant_cast<QDBusArgument>(var.variant()) >> child;
        v.children << child;
    }
    a.endArray();
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const DBusMenuItem& v)
{
    a.beginStructure();
    a << v.id << v.properties;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, DBusMenuItem& v)
{
    a.beginStructure();
    a >> v.id >> v.properties;
    a.endStructure();
    return a;
}

QDBusArgument& operator<<(QDBusArgument& a, const DBusMenuEvent& v)
{
    a.beginStructure();
    a << v.id << v.eventId << v.data << v.timestamp;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, DBusMenuEvent& v)
{
    a.beginStructure();
    a >> v.id >> v.eventId >> v.data >> v.timestamp;
    a.endStructure();
    return a;
}

void registerSniTypes()
{
    // The static initialiser runs once, on the first call, even when several threads arrive
    // together.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItemList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        return true;
    }();
    (void)done;
}
