#include "WindowRouter.h"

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
    open_.insert(id, w);
    bringForward(w);
    Q_EMIT windowOpened(id, w);
    return w;
}

void bringForward(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}
