#pragma once
#include "TempReading.h"

#include <QObject>

// The temperature plug-in's status as the views see it. Touched only on the
// main thread; publishes only on change, so views do not redraw every tick.
class PluginState : public QObject {
    Q_OBJECT
public:
    static PluginState& shared();

    const TempPluginStatus& temps() const { return temps_; }
    // Main thread only. Equal to the current status: nothing happens;
    // otherwise temps becomes status and tempsChanged is emitted.
    void update(const TempPluginStatus& status);

    explicit PluginState(QObject* parent = nullptr) : QObject(parent) {}

Q_SIGNALS:
    void tempsChanged();

private:
    TempPluginStatus temps_ = TempPluginStatus::notInstalled();
};
