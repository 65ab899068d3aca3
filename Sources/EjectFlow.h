#pragma once
#include "AlertPresenter.h"
#include "LiveData.h"
#include "MonitorSources.h"
#include "Scheduler.h"
#include "VolumeService.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Defaults;
class SystemMonitor;

// Ejecting the monitor's external volumes: one volume (with the other
// volumes on its drive), or every drive in turn. Each failure is recorded
// under its mount paths in the monitor's volume errors and told in one
// warning dialog; each step is written to the eject log. Main thread only;
// owned by the monitor.
class EjectFlow {
public:
    EjectFlow(SystemMonitor& monitor, Scheduler& mainQueue, Defaults& defaults, EjectBackend& ejector,
              std::function<void(const QString&)> log);
    ~EjectFlow();
    EjectFlow(const EjectFlow&) = delete;
    EjectFlow& operator=(const EjectFlow&) = delete;

    void eject(const VolumeInfo& volume, std::function<void(bool)> completion);
    void ejectAll(std::function<void()> completion);
    // The test copy's hook: ejects the volume mounted at "SelfTestEjectPath".
    void runSelfTestIfRequested();

    // Names as a list literal: ["a", "b \"c\""].
    static QString bracketedList(const QStringList& items);
    // The flows' warning: the title as its message, the text and details
    // below it, one "OK" button.
    static AlertRequest warning(const QString& title, const QString& text, const std::optional<QString>& details);

private:
    struct Life {
        EjectFlow* self;
    };
    struct EjectAllRun;

    std::vector<VolumeInfo> siblings(const VolumeInfo& volume) const;
    void performEject(const QString& label, const std::optional<EjectPlan>& plan, const VolumeInfo& volume,
                      const QStringList& mounts, std::function<void(std::optional<VolumeError>)> completion);
    void presentAlert(const QString& title, const QString& text, const std::optional<QString>& details);
    void log(const QString& line) const;
    void ejectAllStep(std::shared_ptr<EjectAllRun> run, std::size_t index);

    std::weak_ptr<Life> weak() const { return life_; }

    SystemMonitor& monitor_;
    Scheduler& main_;
    Defaults& defaults_;
    EjectBackend& ejector_;
    std::function<void(const QString&)> log_;
    std::shared_ptr<Life> life_;
};
