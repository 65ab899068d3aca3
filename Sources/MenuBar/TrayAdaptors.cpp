/*
 * Answers a tray host's D-Bus calls for the icon and for its menu. The icon side reads a
 * TrayItemState, while the menu side asks its entries function for a fresh list when called, so it
 * keeps no copy of the menu, only a signature of the last layout sent. Menu ids are positions: 0
 * is the root and id n is entry n - 1. User actions are queued to the event loop instead of
 * running inside the host's call.
 */
#include "TrayAdaptors.h"

#include <QTimer>

SniAdaptor::SniAdaptor(QObject* holder, const TrayItemState& state) : QDBusAbstractAdaptor(holder), s_(state) {}

// Icon name and pictures stay empty; only the two texts are filled.
SniToolTip SniAdaptor::toolTip() const
{
    SniToolTip t;
    t.title = s_.title;
    t.text = s_.toolTip;
    return t;
}

void SniAdaptor::announceText()
{
    Q_EMIT XAyatanaNewLabel(label(), guide());
    Q_EMIT NewToolTip();
}

// The calls return first; what they open runs from the event loop, so a
// host's call never waits for a window.
void SniAdaptor::Activate(int x, int y)
{
    // With this as the context object, Qt drops the queued call if the adaptor is destroyed first.
    if (s_.activate)
        QTimer::singleShot(0, this, [this, x, y] { s_.activate(x, y); });
}

void SniAdaptor::SecondaryActivate(int x, int y)
{
    Activate(x, y);
}

void SniAdaptor::ContextMenu(int x, int y)
{
    if (s_.contextMenu)
        QTimer::singleShot(0, this, [this, x, y] { s_.contextMenu(x, y); });
}

void SniAdaptor::Scroll(int, const QString&) {}

// ---- dbusmenu ---------------------------------------------------------------

DBusMenuAdaptor::DBusMenuAdaptor(QObject* holder, std::function<QList<TrayMenuEntry>()> entries)
    : QDBusAbstractAdaptor(holder), entries_(std::move(entries))
{
}

// The revision rises before the signal, so the number sent is the one GetLayout will return.
// Parent 0 marks the whole menu as changed.
void DBusMenuAdaptor::invalidate()
{
    ++revision_;
    Q_EMIT LayoutUpdated(revision_, 0);
}

// Separators get a type instead of label and enabled. An id outside the list gives an empty map.
QVariantMap DBusMenuAdaptor::properties(int id, const QList<TrayMenuEntry>& entries, const QStringList& names) const
{
    QVariantMap m;
    if (id == 0) {
        m.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (id >= 1 && id <= entries.size()) {
        const TrayMenuEntry& e = entries[id - 1];
        if (e.separator) {
            m.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            m.insert(QStringLiteral("label"), e.label);
            m.insert(QStringLiteral("enabled"), true);
        }
        m.insert(QStringLiteral("visible"), e.visible);
    }
    // An empty name list means no filter. erase() returns the next iterator, so the loop steps on
    // by itself only when it keeps an entry.
    if (!names.isEmpty())
        for (auto it = m.begin(); it != m.end();)
            it = names.contains(it.key()) ? std::next(it) : m.erase(it);
    return m;
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout)
{
    const QList<TrayMenuEntry> entries = entries_();
    // Remembers what the host is about to see; AboutToShow() compares against it.
    laidOut_ = signature(entries);
    layout = DBusMenuLayoutItem{};
    layout.id = parentId;
    layout.properties = properties(parentId, entries, propertyNames);
    // The menu is one level deep, so only the root has children, and any depth but 0, including
    // -1, returns them all.
    if (parentId == 0 && recursionDepth != 0)
        for (int i = 1; i <= entries.size(); ++i)
            layout.children << DBusMenuLayoutItem{i, properties(i, entries, propertyNames), {}};
    return revision_;
}

DBusMenuItemList DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames)
{
    const QList<TrayMenuEntry> entries = entries_();
    DBusMenuItemList out;
    // Unknown ids are left out of the answer.
    for (int id : ids)
        if (id >= 0 && id <= entries.size())
            out << DBusMenuItem{id, properties(id, entries, propertyNames)};
    return out;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name)
{
    return QDBusVariant(properties(id, entries_(), {name}).value(name));
}

// Checks against the current entries, so a click on one hidden since the last layout is refused.
// The timer stores its own copy of run, which outlives the local list.
bool DBusMenuAdaptor::click(int id)
{
    const QList<TrayMenuEntry> entries = entries_();
    if (id < 1 || id > entries.size())
        return false;
    const TrayMenuEntry& e = entries[id - 1];
    if (e.separator || !e.visible || !e.run)
        return false;
    // After the reply: quitting must not cut the host's call short.
    QTimer::singleShot(0, this, e.run);
    return true;
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    if (eventId == QLatin1String("clicked"))
        click(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEventList& events)
{
    QList<int> errors;
    const int count = int(entries_().size());
    for (const DBusMenuEvent& e : events) {
        // Id 0, the root, is valid and not reported, though click() does nothing for it.
        if (e.id < 0 || e.id > count)
            errors << e.id;
        else if (e.eventId == QLatin1String("clicked"))
            click(e.id);
    }
    return errors;
}

// Example: a visible "Quit" followed by a separator gives "Quit+;+|".
QString DBusMenuAdaptor::signature(const QList<TrayMenuEntry>& entries)
{
    QString sig;
    for (const TrayMenuEntry& e : entries)
        sig += e.label + (e.visible ? u'+' : u'-') + (e.separator ? u'|' : u';');
    return sig;
}

bool DBusMenuAdaptor::AboutToShow(int)
{
    // Entries whose label or visibility changed since the host last laid
    // the menu out ask for a new layout.
    if (signature(entries_()) == laidOut_)
        return false;
    // laidOut_ is left alone here; until the host fetches the layout again, further calls keep
    // raising the revision.
    invalidate();
    return true;
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    const int count = int(entries_().size());
    idErrors.clear();
    for (int id : ids)
        if (id < 0 || id > count)
            idErrors << id;
    return {};
}
