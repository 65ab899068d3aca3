#pragma once
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace testenv {

// Runs Debian's status-notifier-watcher on a bus for the object's lifetime.
class SniWatcher {
public:
    explicit SniWatcher(const QString& busAddress);
    ~SniWatcher();
    static bool available();
    // Waits until the watcher owns its name on bus.
    bool start(const QDBusConnection& bus);
    void stop();

private:
    QString address_;
    QProcess process_;
};

// A status-notifier host as a panel would be, without the drawing: it
// registers with the watcher, lists the items, reads their properties,
// follows their signals and calls Activate and the menu's Event. Everything
// goes over the bus; the values are decoded here from the wire types, not
// through the item's own marshalling code.
class SniHost : public QObject {
    Q_OBJECT
public:
    explicit SniHost(QDBusConnection bus, QObject* parent = nullptr);

    // Owns a host name and registers it with the watcher.
    bool registerAsHost();
    // The watcher's RegisteredStatusNotifierItems.
    QStringList items();
    // The bus name part of a registered item entry.
    static QString serviceOf(const QString& entry);

    std::optional<QVariant> property(const QString& service, const QString& name);
    QString stringProperty(const QString& service, const QString& name);
    struct ToolTip {
        QString iconName, title, text;
    };
    std::optional<ToolTip> toolTip(const QString& service);
    struct Pixmap {
        int width = 0, height = 0;
        QByteArray bytes;
        QImage image() const; // ARGB32 from network byte order
    };
    QList<Pixmap> iconPixmaps(const QString& service);

    // Counts the item's signals from now on.
    bool follow(const QString& service);
    int newLabelCount = 0, newToolTipCount = 0, newIconCount = 0;
    QString lastLabel, lastGuide;

    bool activate(const QString& service, int x, int y);

    struct MenuEntry {
        int id = 0;
        QString label, type;
        bool visible = true;
    };
    QList<MenuEntry> menu(const QString& service);
    bool clickMenu(const QString& service, int id);

    // Processes events until cond holds or ms pass.
    static bool waitFor(const std::function<bool()>& cond, int ms = 10000);

private Q_SLOTS:
    void onNewLabel(const QString& label, const QString& guide);
    void onNewToolTip();
    void onNewIcon();

private:
    friend class SniWatcher;
    std::optional<QVariantList> call(const QString& service, const QString& path, const QString& iface,
                                     const QString& method, const QVariantList& args);

    QDBusConnection bus_;
    QString hostName_;
};

} // namespace testenv
