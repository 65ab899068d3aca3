#pragma once
#include "MenuBarNumbers.h"
#include "TrayAdaptors.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class QDBusServiceWatcher;
class QMenu;
class XEmbedTray;

// The program's tray icon. A StatusNotifierItem of our own on the session
// bus ("org.kde.StatusNotifierItem-<pid>-<n>", object /StatusNotifierItem,
// menu /MenuBar), registered with the StatusNotifierWatcher whenever one
// owns its name (it may appear, leave or change hands at any time); where no
// watcher with a host exists, an XEmbed icon docked in the tray that owns
// _NET_SYSTEM_TRAY_S<n>, again in each tray that takes it. The live numbers
// are drawn into the icon (most panels draw nothing else), travel as the
// label that AppIndicator hosts draw beside it, and with their units as the
// tooltip. iconShown() says at every moment whether a tray holds the icon.
// While "showMenuBarIcon" is off nothing is exported. Main thread.
class TrayItem : public QObject {
    Q_OBJECT
public:
    enum class Mode { none, statusNotifier, xembed };

    struct Config {
        QDBusConnection bus = QDBusConnection::sessionBus();
        Defaults* defaults = nullptr;   // standard store unless set
        MenuBarNumbers* numbers = nullptr;
        // Whether the XEmbed fallback may be used (needs an X display).
        bool xembed = true;
    };

    explicit TrayItem(Config config, QObject* parent = nullptr);
    ~TrayItem() override;

    // The program's item over the session bus and the shared numbers.
    static TrayItem& shared();

    // What a click opens: the popover at a screen rectangle (none: at the
    // cursor).
    void setActivate(std::function<void(std::optional<QRect> anchor)> activate) { activate_ = std::move(activate); }
    // The menu's entries, asked for each time a menu is shown.
    void setMenu(std::function<QList<TrayMenuEntry>()> entries) { entries_ = std::move(entries); }

    // Re-reads "showMenuBarIcon": exports or releases the item.
    void reconfigure();
    // Shows new numbers: label and tooltip signals to the hosts, the
    // XEmbed icon's tooltip, and a new picture when the drawn figures
    // changed. Called for every published reading.
    void showReading(const MenuBarReading& reading);

    // Whether a tray can show the icon now: a watcher with a registered
    // host, or an XEmbed tray.
    bool hostPresent() const;
    // Whether a tray shows the icon now: registered with a watcher that has
    // a host, or docked in an XEmbed tray.
    bool iconShown() const { return lastShown_; }
    Mode mode() const { return mode_; }
    bool wanted() const { return wanted_; }
    // The bus name while exported, else empty.
    QString serviceName() const { return exported_ ? service_ : QString(); }
    XEmbedTray* xembedTray() const { return xtray_; }
    QMenu* contextMenu() const { return menu_.get(); }

    // The widest form of the text with the items switched on ("CPU 100%",
    // "↓0000 ↑0000", …), which label hosts reserve room for.
    static QString labelGuide(const Defaults& d);
    // The icon for the figures (none: the glyph) in the sizes trays ask for.
    static SniPixmapList iconPixmaps(const QStringList& figures = {});
    static constexpr int kIconSizes[] = {16, 22, 24, 32, 44, 48};

    static inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString kItemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString kMenuPath = QStringLiteral("/MenuBar");
    // Calls to a watcher that failed are repeated this often, this far apart.
    static constexpr int kRetries = 20;
    static constexpr int kRetryMs = 500;

Q_SIGNALS:
    void hostPresenceChanged(bool present);
    void iconShownChanged(bool shown);
    void modeChanged(TrayItem::Mode mode);

private Q_SLOTS:
    // The watcher's host signals: ask it again whether a host is registered.
    void onHostSignal();

private:
    void exportItem();
    void releaseItem();
    void registerWithWatcher(int attempt = 0);
    void queryHost(int attempt = 0);
    void onWatcherOwner(const QString& newOwner);
    void setHostRegistered(bool on);
    void update();
    void onText();
    void showXEmbed(bool show);
    void setRegistered(bool on);
    void fillMenu(QMenu* menu);
    void openAt(std::optional<QRect> anchor);

    Config cfg_;
    TrayItemState state_;
    QString service_;
    bool wanted_ = false;
    bool exported_ = false;
    bool watcherPresent_ = false;
    bool hostRegistered_ = false;
    bool xembedAvailable_ = false;
    bool registered_ = false;
    bool lastPresent_ = false;
    bool lastShown_ = false;
    QStringList drawn_;
    SniPixmapList pixmaps_;     // the pictures of drawn_, once a host asked
    bool pixmapsFresh_ = false;
    Mode mode_ = Mode::none;
    QObject* itemHolder_ = nullptr;
    QObject* menuHolder_ = nullptr;
    SniAdaptor* sni_ = nullptr;
    DBusMenuAdaptor* dbusMenu_ = nullptr;
    QDBusServiceWatcher* watcher_ = nullptr;
    XEmbedTray* xtray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    std::function<void(std::optional<QRect>)> activate_;
    std::function<QList<TrayMenuEntry>()> entries_;
};
