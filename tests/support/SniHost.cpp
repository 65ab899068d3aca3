/*
 * Plays the panel's side of the status-notifier protocol: it starts a watcher process, registers
 * as a host with it, and reads and drives items over D-Bus. Method calls go through call(), which
 * sends asynchronously and runs the event loop until the reply is in, so an item in the same
 * thread can answer. Properties come back through property(), and the structured ones are then
 * decoded by hand in wire order. Signals arrive separately, through the slots that follow()
 * connects, and need the event loop to run.
 */
#include "SniHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <unistd.h>

namespace testenv {

namespace {
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemIface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// Properties.Get answers with a variant around the value. This takes off one such layer and
// returns a value without one as it is.
QVariant unwrap(const QVariant& v)
{
    if (v.canConvert<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// Reads an array of (width, height, bytes) structures and appends to out. Each read moves the
// argument forward, so a caller can go on with the field after the array.
void readPixmaps(const QDBusArgument& a, QList<SniHost::Pixmap>& out)
{
    a.beginArray();
    while (!a.atEnd()) {
        SniHost::Pixmap p;
        a.beginStructure();
        a >> p.width >> p.height >> p.bytes;
        a.endStructure();
        out << p;
    }
    a.endArray();
}

// A menu node is (id, properties, children), each child wrapped in a variant. The tree is
// flattened depth first, a parent before its children: root 0 with items 1 and 2, where 1 holds 3,
// gives 1, 3, 2. The root itself is left out. Properties missing from the reply take the defaults
// "standard" and visible.
void readLayout(const QDBusArgument& a, QList<SniHost::MenuEntry>& out, bool root)
{
    int id = 0;
    QVariantMap props;
    a.beginStructure();
    a >> id >> props;
    if (!root) {
        SniHost::MenuEntry e;
        e.id = id;
        e.label = props.value(QStringLiteral("label")).toString();
        e.type = props.value(QStringLiteral("type"), QStringLiteral("standard")).toString();
        e.visible = props.value(QStringLiteral("visible"), true).toBool();
        out << e;
    }
    a.beginArray();
    while (!a.atEnd()) {
        QDBusVariant child;
        a >> child;
        readLayout(child.variant().value<QDBusArgument>(), out, false);
    }
    a.endArray();
    a.endStructure();
}
} // namespace

// ---- SniWatcher ---------------------------------------------------------------

SniWatcher::SniWatcher(const QString& busAddress) : address_(busAddress) {}

SniWatcher::~SniWatcher()
{
    stop();
}

bool SniWatcher::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("status-notifier-watcher")).isEmpty();
}

bool SniWatcher::start(const QDBusConnection& bus)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    process_.setProcessEnvironment(env);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("status-notifier-watcher"), {});
    if (!process_.waitForStarted(5000))
        return false;
    // Owning the name comes before serving the object: wait until it
    // answers (a loaded machine starts the watcher's runtime slowly).
    SniHost probe(bus);
    return SniHost::waitFor(
        [&] {
            // The name is checked first, so no Get is sent until somebody owns it. Any reply to
            // Get will do; the version itself is not looked at.
            return bus.interface()->isServiceRegistered(kWatcher).value() &&
                   probe.call(kWatcher, kWatcherPath, kProps, QStringLiteral("Get"),
                              {kWatcher, QStringLiteral("ProtocolVersion")})
                       .has_value();
        },
        20000);
}

// Does nothing when no process is running, so the destructor may call it after an explicit stop().
void SniWatcher::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

// ---- SniHost ------------------------------------------------------------------

SniHost::SniHost(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

// Tests cond before the clock, so it runs at least once even with ms 0. The limit is only checked
// between tests: a cond that itself waits, as call() does for up to 6000 ms, can carry the whole
// wait past ms. Slots and other handlers may run in here.
bool SniHost::waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

std::optional<QVariantList> SniHost::call(const QString& service, const QString& path, const QString& iface,
                                          const QString& method, const QVariantList& args)
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, iface, method);
    m.setArguments(args);
    // The item may live in this very thread: wait while serving events.
    QDBusPendingCall pending = bus_.asyncCall(m, 5000);
    // Longer than the 5000 ms given to the bus call, so that a timeout normally ends as an error
    // reply first.
    if (!waitFor([&] { return pending.isFinished(); }, 6000))
        return std::nullopt;
    const QDBusMessage reply = pending.reply();
    // Error replies count as failure. A method that returns nothing gives an empty list, which
    // still has a value; activate() and clickMenu() rely on that.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply.arguments();
}

bool SniHost::registerAsHost()
{
    if (hostName_.isEmpty()) {
        hostName_ = QStringLiteral("org.kde.StatusNotifierHost-%1-test").arg(::getpid());
        if (!bus_.registerService(hostName_))
            return false;
    }
    return waitFor(
        [&] {
            return call(kWatcher, kWatcherPath, kWatcher, QStringLiteral("RegisterStatusNotifierHost"), {hostName_})
                .has_value();
        },
        10000);
}

QStringList SniHost::items()
{
    const auto r = call(kWatcher, kWatcherPath, kProps, QStringLiteral("Get"),
                        {kWatcher, QStringLiteral("RegisteredStatusNotifierItems")});
    if (!r || r->isEmpty())
        return {};
    const QVariant v = unwrap(r->first());
    if (v.canConvert<QDBusArgument>()) {
        QStringList out;
        v.value<QDBusArgument>() >> out;
        return out;
    }
    return v.toStringList();
}

// Cuts at the first slash: ":1.42/StatusNotifierItem" gives ":1.42", and an entry without a slash
// comes back whole.
QString SniHost::serviceOf(const QString& entry)
{
    return entry.section(u'/', 0, 0);
}

std::optional<QVariant> SniHost::property(const QString& service, const QString& name)
{
    const auto r = call(service, kItemPath, kProps, QStringLiteral("Get"), {kItemIface, name});
    if (!r || r->isEmpty())
        return std::nullopt;
    return unwrap(r->first());
}

// A failed read and an empty property both give an empty string; property() tells them apart.
QString SniHost::stringProperty(const QString& service, const QString& name)
{
    return property(service, name).value_or(QVariant()).toString();
}

std::optional<SniHost::ToolTip> SniHost::toolTip(const QString& service)
{
    const auto v = property(service, QStringLiteral("ToolTip"));
    if (!v || !v->canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument a = v->value<QDBusArgument>();
    ToolTip t;
    QList<Pixmap> pixmaps;
    a.beginStructure();
    a >> t.iconName;
    // The pictures are not kept, but they lie between the icon name and the title and must be read
    // to get past them.
    readPixmaps(a, pixmaps);
    a >> t.title >> t.text;
    a.endStructure();
    return t;
}

QList<SniHost::Pixmap> SniHost::iconPixmaps(const QString& service)
{
    QList<Pixmap> out;
    const auto v = property(service, QStringLiteral("IconPixmap"));
    if (v && v->canConvert<QDBusArgument>())
        readPixmaps(v->value<QDBusArgument>(), out);
    return out;
}

QImage SniHost::Pixmap::image() const
{
    // Four bytes a pixel: 24 by 24 needs exactly 2304. Widening the width first keeps the product
    // from overflowing int. Any mismatch gives a null image.
    if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
        return {};
    QImage img(width, height, QImage::Format_ARGB32);
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // The bytes come as A, R, G, B: 80 FF 00 00 becomes 0x80FF0000, a half-transparent red,
        // whatever the machine's byte order.
        for (int x = 0; x < width; ++x, in += 4)
            line[x] = qFromBigEndian<quint32>(in);
    }
    return img;
}

// Stops at the first signal that cannot be connected. The counters are not reset, so compare them
// with their values from before.
bool SniHost::follow(const QString& service)
{
    return bus_.connect(service, kItemPath, kItemIface, QStringLiteral("XAyatanaNewLabel"), this,
                        SLOT(onNewLabel(QString, QString))) &&
           bus_.connect(service, kItemPath, kItemIface, QStringLiteral("NewToolTip"), this, SLOT(onNewToolTip())) &&
           bus_.connect(service, kItemPath, kItemIface, QStringLiteral("NewIcon"), this, SLOT(onNewIcon()));
}

void SniHost::onNewLabel(const QString& label, const QString& guide)
{
    ++newLabelCount;
    lastLabel = label;
    lastGuide = guide;
}

void SniHost::onNewToolTip()
{
    ++newToolTipCount;
}

void SniHost::onNewIcon()
{
    ++newIconCount;
}

bool SniHost::activate(const QString& service, int x, int y)
{
    return call(service, kItemPath, kItemIface, QStringLiteral("Activate"), {x, y}).has_value();
}

QList<SniHost::MenuEntry> SniHost::menu(const QString& service)
{
    QList<MenuEntry> out;
    const auto path = property(service, QStringLiteral("Menu"));
    if (!path)
        return out;
    const QString menuPath = path->value<QDBusObjectPath>().path();
    // Asks from the root (0) to any depth (-1), with no names listed so that all properties come.
    // The reply holds a revision, then the layout.
    const auto r = call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                        {0, -1, QStringList()});
    if (!r || r->size() < 2)
        return out;
    readLayout(r->at(1).value<QDBusArgument>(), out, true);
    return out;
}

// The id is one that menu() listed. The last argument is a timestamp and must stay unsigned to
// match the method's signature. True means the item replied, not that the entry did anything.
bool SniHost::clickMenu(const QString& service, int id)
{
    const auto path = property(service, QStringLiteral("Menu"));
    if (!path)
        return false;
    return call(service, path->value<QDBusObjectPath>().path(), QStringLiteral("com.canonical.dbusmenu"),
                QStringLiteral("Event"),
                {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u})
        .has_value();
}

} // namespace testenv
