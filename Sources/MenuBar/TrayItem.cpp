#include "TrayItem.h"

#include "AppIdentity.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "MenuBarLabel.h"
#include "MenuBarNumbers.h"
#include "XEmbedTray.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <atomic>
#include <unistd.h>

namespace {
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kTitle = QStringLiteral("Velmaris");

QString nextServiceName()
{
    static std::atomic<int> n{0};
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++n);
}
} // namespace

TrayItem::TrayItem(Config config, QObject* parent) : QObject(parent), cfg_(std::move(config))
{
    registerSniTypes();
    if (!cfg_.defaults)
        cfg_.defaults = &Defaults::standard();
    service_ = nextServiceName();
    state_.id = AppIdentity::bundleIdentifier();
    state_.title = kTitle;
    // Drawn on a host's read, once per change of the figures: where no
    // host reads (an XEmbed tray, no tray at all) nothing is drawn for it.
    state_.icon = [this] {
        if (!pixmapsFresh_) {
            pixmaps_ = iconPixmaps(drawn_);
            pixmapsFresh_ = true;
        }
        return pixmaps_;
    };
    state_.activate = [this](int x, int y) {
        // Hosts that do not know where the click was send (0, 0).
        openAt(x == 0 && y == 0 ? std::nullopt : std::optional<QRect>(QRect(x, y, 1, 1)));
    };
    state_.contextMenu = [this](int x, int y) {
        if (!menu_)
            menu_ = std::make_unique<QMenu>();
        fillMenu(menu_.get());
        menu_->popup(QPoint(x, y));
    };

    watcher_ = new QDBusServiceWatcher(kWatcher, cfg_.bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { onWatcherOwner(newOwner); });
    cfg_.bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"), this,
                     SLOT(onHostSignal()));
    cfg_.bus.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostUnregistered"), this,
                     SLOT(onHostSignal()));

    if (cfg_.xembed) {
        xtray_ = new XEmbedTray([this](QSize size) { return MenuBarLabel::numbersIcon(drawn_, size); }, nullptr, this);
        if (!xtray_->connected()) {
            delete xtray_;
            xtray_ = nullptr;
        } else {
            connect(xtray_, &XEmbedTray::trayPresenceChanged, this, &TrayItem::update);
            connect(xtray_, &XEmbedTray::dockedChanged, this, &TrayItem::update);
            connect(xtray_, &XEmbedTray::clicked, this, [this] {
                const QRect g = xtray_->geometry();
                openAt(g.isEmpty() ? std::nullopt : std::optional<QRect>(g));
            });
            connect(xtray_, &XEmbedTray::contextMenuRequested, this, [this](QPoint at) {
                if (!menu_)
                    menu_ = std::make_unique<QMenu>();
                fillMenu(menu_.get());
                menu_->popup(at);
            });
        }
    }

    if (cfg_.numbers)
        connect(cfg_.numbers, &MenuBarNumbers::textChanged, this, &TrayItem::onText);

    if (cfg_.bus.isConnected() && cfg_.bus.interface() && cfg_.bus.interface()->isServiceRegistered(kWatcher)) {
        watcherPresent_ = true;
        queryHost();
    }
}

TrayItem::~TrayItem()
{
    showXEmbed(false);
    releaseItem();
}

TrayItem& TrayItem::shared()
{
    static TrayItem* item = [] {
        Config c;
        c.numbers = &MenuBarNumbers::shared();
        c.xembed = QGuiApplication::platformName() == QLatin1String("xcb");
        return new TrayItem(std::move(c));
    }();
    return *item;
}

SniPixmapList TrayItem::iconPixmaps(const QStringList& figures)
{
    SniPixmapList out;
    for (int px : kIconSizes)
        out << SniPixmap::fromImage(figures.isEmpty() ? MenuBarLabel::glyph(px)
                                                      : MenuBarLabel::numbersIcon(figures, QSize(px, px)));
    return out;
}

QString TrayItem::labelGuide(const Defaults& d)
{
    QStringList parts;
    for (MenuBarItem item : MenuBarItems::allCases) {
        if (!MenuBarItems::isOn(item, d))
            continue;
        switch (item) {
        case MenuBarItem::cpu: parts << QStringLiteral("CPU 100%"); break;
        case MenuBarItem::memory: parts << QStringLiteral("MEM 100%"); break;
        case MenuBarItem::network: parts << QStringLiteral("↓0000 ↑0000"); break;
        case MenuBarItem::disk: parts << QStringLiteral("SSD 1000G"); break;
        }
    }
    return parts.join(QStringLiteral("  "));
}

void TrayItem::reconfigure()
{
    wanted_ = AppSettings::storedShowMenuBar(*cfg_.defaults);
    if (wanted_)
        exportItem();
    else
        releaseItem();
    update();
}

bool TrayItem::hostPresent() const
{
    return (watcherPresent_ && hostRegistered_) || (xtray_ && xtray_->trayPresent());
}

void TrayItem::exportItem()
{
    if (exported_ || !cfg_.bus.isConnected())
        return;
    itemHolder_ = new QObject(this);
    sni_ = new SniAdaptor(itemHolder_, state_);
    menuHolder_ = new QObject(this);
    dbusMenu_ = new DBusMenuAdaptor(menuHolder_, [this] { return entries_ ? entries_() : QList<TrayMenuEntry>{}; });
    const bool ok = cfg_.bus.registerObject(kItemPath, itemHolder_, QDBusConnection::ExportAdaptors) &&
                    cfg_.bus.registerObject(kMenuPath, menuHolder_, QDBusConnection::ExportAdaptors) &&
                    cfg_.bus.registerService(service_);
    exported_ = true;
    if (!ok) {
        releaseItem();
        return;
    }
    onText();
    if (watcherPresent_)
        registerWithWatcher();
}

void TrayItem::releaseItem()
{
    if (!exported_)
        return;
    exported_ = false;
    setRegistered(false);
    // Giving up the name is what tells the watcher and its hosts.
    cfg_.bus.unregisterService(service_);
    cfg_.bus.unregisterObject(kItemPath);
    cfg_.bus.unregisterObject(kMenuPath);
    delete itemHolder_;
    delete menuHolder_;
    itemHolder_ = menuHolder_ = nullptr;
    sni_ = nullptr;
    dbusMenu_ = nullptr;
}

void TrayItem::registerWithWatcher(int attempt)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                    QStringLiteral("RegisterStatusNotifierItem"));
    m << service_;
    auto* w = new QDBusPendingCallWatcher(cfg_.bus.asyncCall(m), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (!call->isError()) {
            if (exported_ && watcherPresent_)
                setRegistered(true);
            return;
        }
        // A watcher that has just taken its name may not serve its object
        // yet: ask again a little later.
        if (attempt < kRetries)
            QTimer::singleShot(kRetryMs, this, [this, attempt] {
                if (exported_ && watcherPresent_)
                    registerWithWatcher(attempt + 1);
            });
    });
}

void TrayItem::queryHost(int attempt)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
    m << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* w = new QDBusPendingCallWatcher(cfg_.bus.asyncCall(m), this);
    connect(w, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (reply.isError() && watcherPresent_ && attempt < kRetries)
            QTimer::singleShot(kRetryMs, this, [this, attempt] {
                if (watcherPresent_)
                    queryHost(attempt + 1);
            });
        setHostRegistered(!reply.isError() && reply.value().variant().toBool());
    });
}

void TrayItem::onHostSignal()
{
    queryHost();
}

void TrayItem::onWatcherOwner(const QString& newOwner)
{
    watcherPresent_ = !newOwner.isEmpty();
    // Whatever watcher there is now has not heard of the item yet.
    setRegistered(false);
    if (watcherPresent_) {
        // A new watcher (or a restarted one) knows nothing of us.
        if (exported_)
            registerWithWatcher();
        queryHost();
    } else {
        hostRegistered_ = false;
    }
    update();
}

void TrayItem::setHostRegistered(bool on)
{
    hostRegistered_ = on && watcherPresent_;
    update();
}

void TrayItem::setRegistered(bool on)
{
    if (on == registered_)
        return;
    registered_ = on;
    update();
}

void TrayItem::update()
{
    const bool sniHost = watcherPresent_ && hostRegistered_;
    const bool xembedTray = xtray_ && xtray_->trayPresent();
    const Mode m = !wanted_ ? Mode::none : sniHost ? Mode::statusNotifier : xembedTray ? Mode::xembed : Mode::none;
    showXEmbed(m == Mode::xembed);
    if (m != mode_) {
        mode_ = m;
        Q_EMIT modeChanged(m);
    }
    const bool present = hostPresent();
    if (present != lastPresent_) {
        lastPresent_ = present;
        Q_EMIT hostPresenceChanged(present);
    }
    const bool shown = (m == Mode::statusNotifier && exported_ && registered_) ||
                       (m == Mode::xembed && xtray_->docked());
    if (shown != lastShown_) {
        lastShown_ = shown;
        Q_EMIT iconShownChanged(shown);
    }
}

void TrayItem::onText()
{
    showReading(cfg_.numbers ? cfg_.numbers->reading() : MenuBarReading{});
}

void TrayItem::showReading(const MenuBarReading& reading)
{
    state_.text = reading.text;
    state_.toolTip = reading.toolTip;
    state_.guide = labelGuide(*cfg_.defaults);
    if (sni_)
        sni_->announceText();
    if (xtray_)
        xtray_->setToolTip(reading.toolTip.isEmpty() ? kTitle : kTitle + u'\n' + reading.toolTip);
    // A new picture only when what it shows changed.
    if (reading.figures != drawn_) {
        drawn_ = reading.figures;
        pixmapsFresh_ = false;
        pixmaps_.clear();
        if (sni_)
            sni_->announceIcon();
        if (xtray_)
            xtray_->refresh();
    }
}

void TrayItem::showXEmbed(bool show)
{
    if (xtray_)
        xtray_->setShown(show);
}

void TrayItem::fillMenu(QMenu* menu)
{
    menu->clear();
    if (!entries_)
        return;
    for (const TrayMenuEntry& e : entries_()) {
        if (!e.visible)
            continue;
        if (e.separator)
            menu->addSeparator();
        else
            menu->addAction(e.label, this, e.run);
    }
}

void TrayItem::openAt(std::optional<QRect> anchor)
{
    if (activate_)
        activate_(anchor);
}
