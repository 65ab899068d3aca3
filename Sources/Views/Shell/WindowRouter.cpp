/*
 * Builds windows on demand from registered factories, at most one live window per identifier.
 * open() reuses that window or builds, fits and shows a new one. Closing deletes the window, which
 * nulls its QPointer in the map, so the stale entry counts as not open.
 */
#include "WindowRouter.h"

#include <QGuiApplication>
#include <QScreen>

WindowRouter& WindowRouter::shared()
{
    static WindowRouter router;
    return router;
}

void WindowRouter::registerWindow(const QString& id, Factory factory)
{
    factories_.insert(id, std::move(factory));
}

QWidget* WindowRouter::window(const QString& id) const
{
    return open_.value(id).data();
}

QStringList WindowRouter::openIdentifiers() const
{
    QStringList out;
    for (auto it = open_.cbegin(); it != open_.cend(); ++it)
        if (it.value())
            out << it.key();
    // QHash has no fixed order; sorting makes the result repeatable.
    out.sort();
    return out;
}

QWidget* WindowRouter::open(const QString& id)
{
    if (QWidget* w = window(id)) {
        bringForward(w);
        return w;
    }
    auto f = factories_.constFind(id);
    if (f == factories_.constEnd() || !*f)
        return nullptr;
    QWidget* w = (*f)();
    if (!w)
        return nullptr;
    w->setAttribute(Qt::WA_DeleteOnClose);
    fitToScreen(w);
    open_.insert(id, w);
    bringForward(w);
    // Sent only for a newly built window, after it is shown.
    Q_EMIT windowOpened(id, w);
    return w;
}

void fitToScreen(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize room = screen->availableGeometry().size();
    const QSize size = window->size();
    // Each side is capped on its own: 1500x600 in a 1366x728 area becomes 1366x600.
    if (size.width() > room.width() || size.height() > room.height())
        window->resize(size.boundedTo(room));
}

void bringForward(QWidget* window)
{
    if (!window)
        return;
    // Only the minimised flag is cleared, so a maximised window comes back maximised.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
