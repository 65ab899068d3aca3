/*
 * Turns a request for a panel into ordered steps: settings are changed so that the panel can be
 * seen, the window is opened and activated through callbacks, then the target and later the token
 * are published. Callbacks that are not installed are skipped.
 */
#include "AlertNav.h"

#include "AppSettings.h"
#include "DispatchQueue.h"
#include "SystemMonitor.h"
#include "WindowId.h"

AlertNav::AlertNav(Scheduler& mainQueue, QObject* parent) : QObject(parent), main_(mainQueue) {}

AlertNav& AlertNav::shared()
{
    // Main-thread object even when first asked for from another thread (the
    // notifier's creation on the alert queue).
    static AlertNav* nav = [] {
        auto* n = new AlertNav(DispatchQueue::main());
        n->moveToThread(DispatchQueue::main().context()->thread());
        return n;
    }();
    return *nav;
}

AlertNavHooks& AlertNav::hooks()
{
    static AlertNavHooks h;
    return h;
}

void AlertNav::showDashboard()
{
    if (SystemMonitor::hooks().dashboardWindowOpened)
        SystemMonitor::hooks().dashboardWindowOpened();
    if (openWindow)
        openWindow(WindowId::kMain);
    if (hooks().activateApplication)
        hooks().activateApplication();
}

void AlertNav::reveal(Panel panel)
{
    if (AppSettings* s = settings.data()) {
        if (s->compactMode())
            s->setCompactMode(false);
        // A copy is edited and written back only if the panel was in it, so a visible panel causes
        // no settings write.
        QSet<Panel> hidden = s->hidden();
        if (hidden.remove(panel))
            s->setHidden(hidden);
    }
    showDashboard();

    target_ = panel;
    Q_EMIT targetChanged();
    QPointer<AlertNav> self(this);
    // Two quick calls bump the token twice, both times with the later target.
    main_.asyncAfter(kTokenDelayMs, [self] {
        if (!self)
            return;
        ++self->token_;
        Q_EMIT self->tokenChanged();
    });
}
