/*
 * Holds the shared temperature plug-in status and signals its observers only when an update
 * differs from it.
 */
#include "PluginState.h"

#include <QCoreApplication>
#include <QThread>

PluginState& PluginState::shared()
{
    // Never deleted, so references to it stay valid during static destruction at exit.
    static PluginState* s = [] {
        auto* p = new PluginState;
        // Published state lives on the main thread, whoever asks first.
        if (auto* app = QCoreApplication::instance())
            p->moveToThread(app->thread());
        return p;
    }();
    return *s;
}

void PluginState::update(const TempPluginStatus& status)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (status == temps_)
        return;
    temps_ = status;
    Q_EMIT tempsChanged();
}
