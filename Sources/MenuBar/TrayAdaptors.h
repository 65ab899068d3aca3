#pragma once
#include "SniTypes.h"

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>

#include <functional>

// What the two exported objects read and call; kept by the tray item.
struct TrayItemState {
    QString id;
    QString title;
    QString text;  // the live numbers, possibly empty
    QString guide; // the text's widest form
    QString toolTip; // every figure with its unit, possibly empty
    // The icon's pictures, drawn when a host asks for them.
    std::function<SniPixmapList()> icon;
    // Activation at a screen point, the context menu at one.
    std::function<void(int x, int y)> activate;
    std::function<void(int x, int y)> contextMenu;
};

// org.kde.StatusNotifierItem at /StatusNotifierItem, with the label
// extension (XAyatanaLabel) the AppIndicator hosts show beside the icon.
class SniAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ guide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)
public:
    SniAdaptor(QObject* holder, const TrayItemState& state);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return s_.id; }
    QString title() const { return s_.title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    SniPixmapList iconPixmap() const { return s_.icon ? s_.icon() : SniPixmapList{}; }
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/MenuBar")); }
    QString label() const { return s_.text; }
    QString guide() const { return s_.text.isEmpty() ? QString() : s_.guide; }
    uint orderingIndex() const { return 0; }

    // A new text: the label and the tooltip signals, nothing else.
    void announceText();
    // A new picture.
    void announceIcon() { Q_EMIT NewIcon(); }

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    const TrayItemState& s_;
};

// One entry of the tray menu.
struct TrayMenuEntry {
    QString label;
    bool visible = true;
    bool separator = false;
    std::function<void()> run;
};

// com.canonical.dbusmenu at /MenuBar: a flat menu whose entries are asked
// for afresh each time a host lays it out. Entry ids are 1-based positions;
// 0 is the root.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    DBusMenuAdaptor(QObject* holder, std::function<QList<TrayMenuEntry>()> entries);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The entries changed (a host lays the menu out again).
    void invalidate();

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout);
    DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    QVariantMap properties(int id, const QList<TrayMenuEntry>& entries, const QStringList& names) const;
    bool click(int id);
    static QString signature(const QList<TrayMenuEntry>& entries);

    std::function<QList<TrayMenuEntry>()> entries_;
    uint revision_ = 1;
    QString laidOut_;
};
