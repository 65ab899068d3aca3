#include "TrayItem.h"

#include "AppIdentity.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "MenuBarLabel.h"
#include "MenuBarNumbers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <unistd.h>

namespace {
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kTitle = QStringLiteral("Velmaris");
constexpr int kIconSizes[] = {16, 22, 24, 32, 48};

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
    state_.icon = iconPixmaps();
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

    poll_ = new QTimer(this);
    poll_->setInterval(cfg_.xembedPollMs);
    connect(poll_, &QTimer::timeout, this, &TrayItem::update);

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

SniPixmapList TrayItem::iconPixmaps()
{
    SniPixmapList out;
    for (int px : kIconSizes)
        out << SniPixmap::fromImage(MenuBarLabel::glyph(px));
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
    return (watcherPresent_ && hostRegistered_) || (cfg_.xembed && QSystemTrayIcon::isSystemTrayAvailable());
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
        // A watcher that has just taken its name may not serve its object
        // yet: ask again a little later.
        if (call->isError() && attempt < kRetries)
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

void TrayItem::update()
{
    const bool sniHost = watcherPresent_ && hostRegistered_;
    const bool xembedTray = cfg_.xembed && QSystemTrayIcon::isSystemTrayAvailable();
    const Mode m = !wanted_ ? Mode::none : sniHost ? Mode::statusNotifier : xembedTray ? Mode::xembed : Mode::none;
    showXEmbed(m == Mode::xembed);
    if (wanted_ && !sniHost && cfg_.xembed) {
        if (!poll_->isActive())
            poll_->start();
    } else {
        poll_->stop();
    }
    if (m != mode_) {
        mode_ = m;
        Q_EMIT modeChanged(m);
    }
    const bool present = hostPresent();
    if (present != lastPresent_) {
        lastPresent_ = present;
        Q_EMIT hostPresenceChanged(present);
    }
}

void TrayItem::onText()
{
    showText(cfg_.numbers ? cfg_.numbers->text() : QString());
}

void TrayItem::showText(const QString& text)
{
    state_.text = text;
    state_.guide = labelGuide(*cfg_.defaults);
    if (sni_)
        sni_->announceText();
    if (xembed_)
        xembed_->setToolTip(state_.text.isEmpty() ? kTitle : kTitle + u'\n' + state_.text);
}

void TrayItem::showXEmbed(bool show)
{
    if (!show) {
        if (xembed_)
            xembed_->hide();
        return;
    }
    if (!xembed_) {
        QIcon icon;
        for (int px : kIconSizes)
            icon.addPixmap(QPixmap::fromImage(MenuBarLabel::glyph(px)));
        if (!menu_)
            menu_ = std::make_unique<QMenu>();
        connect(menu_.get(), &QMenu::aboutToShow, this, [this] { fillMenu(menu_.get()); });
        xembed_ = new QSystemTrayIcon(icon, this);
        xembed_->setContextMenu(menu_.get());
        connect(xembed_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r != QSystemTrayIcon::Trigger && r != QSystemTrayIcon::DoubleClick)
                return;
            const QRect g = xembed_->geometry();
            openAt(g.isValid() && !g.isEmpty() ? std::optional<QRect>(g) : std::nullopt);
        });
    }
    onText();
    xembed_->show();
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
