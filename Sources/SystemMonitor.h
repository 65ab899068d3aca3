#pragma once
#include "EjectFlow.h"
#include "LiveData.h"
#include "MonitorSources.h"
#include "Scheduler.h"
#include "StaticInfo.h"
#include "VolumeService.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWindow>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Defaults;
class ExternalIPLookup;

// Calls the monitor makes into the application shell. The shell connects
// them at start-up; until then each is a no-op.
struct SystemMonitorHooks {
    // The dashboard window was found on screen (every such evaluation; the
    // receiver must be cheap and idempotent).
    std::function<void()> dashboardWindowOpened;
    // The dashboard window has closed (after demand was re-evaluated).
    std::function<void()> dashboardWindowClosed;
};

// The live model: samples the machine at the refresh interval while the
// dashboard window is on screen or the menu-bar popover is open, and
// publishes each reading on the main thread. Also keeps the external volume
// list with the errors its eject flow (ejects()) recorded, and the public
// address. Everything public is main-thread only.
class SystemMonitor : public QObject {
    Q_OBJECT
public:
    struct Config {
        Scheduler* samplerQueue = nullptr; // serial
        Scheduler* mainQueue = nullptr;    // the GUI thread's queue
        const Clock* clock = nullptr;
        Defaults* defaults = nullptr;
        std::unique_ptr<MonitorSources> sources;
        std::unique_ptr<EjectBackend> ejector;
        // Eject-log sink (EjectLog::write in the program).
        std::function<void(const QString&)> ejectLog;
        int externalIPTimeoutMs = 10'000;
        // The public-address helper program; empty: the one next to the
        // running program.
        QString addressHelper;
        // Watch window events of the whole application (shell and window tests).
        bool watchWindows = true;
    };

    explicit SystemMonitor(Config config, QObject* parent = nullptr);
    // The program's monitor lives until exit. Another instance (tests) is
    // destroyed only once its sampler queue has no task of it left.
    ~SystemMonitor() override;

    // The program's monitor: its own sampler queue and samplers.
    static SystemMonitor& shared();
    static SystemMonitorHooks& hooks();

    // --- published state
    const StaticInfo& info() const { return info_; }
    const LiveData& live() const { return live_; }
    const std::vector<VolumeInfo>& volumes() const { return volumes_; }
    const std::optional<QString>& externalIP() const { return externalIP_; }
    const QString& externalIPStatus() const { return externalIPStatus_; }
    const QHash<QString, VolumeError>& volumeErrors() const { return volumeErrors_; }
    // The volumes tile's dismissal of one error.
    void dismissVolumeError(const QString& mountPath);

    // --- the live loop
    // (Re)arms the live timer with the given period (seconds; anything below
    // 1 s counts as 1 s), rescans the volumes and, with autoExternalIP and no
    // lookup made yet, looks up the public address.
    void start(double interval, bool autoExternalIP);
    // Cancels the timer, kills a running temperature helper and waits (at
    // most 2 s) for the sampler queue to finish a tick under way or queued.
    void stop();
    void updateDemand();
    // The window whose being on screen counts as demand (the dashboard); a
    // QWidget's windowHandle(). Followed by updateDemand() by the caller.
    // Processes are only shown there: ticks take the process census while
    // it exists (on screen or not), and once it is destroyed the census's
    // tables are given back.
    void setDashboardWindow(QWindow* window);
    QWindow* dashboardWindow() const { return dashboardWindow_; }
    void setPopoverOpen(bool open) { popoverOpen_ = open; }
    bool popoverOpen() const { return popoverOpen_; }
    double interval() const { return interval_; }
    // Whether ticks sample now.
    bool hasDemand() const { return visibleFlag_.load(); }

    // Whether a window in this state counts as on screen.
    static bool windowOnScreen(bool visible, bool minimised, bool exposed) { return visible && !minimised && exposed; }

    // --- volumes and the public address
    void refreshVolumes();
    void fetchExternalIP();
    // The address-echo service ("externalIPService", default the ipify
    // service) and the host name the status texts show.
    QUrl externalIPService() const;

    // --- ejecting
    EjectFlow& ejects() { return *ejects_; }

    static inline const QString kNotFetchedYet = QStringLiteral("Not fetched yet");
    static inline const QString kFetching = QStringLiteral("Fetching…");

Q_SIGNALS:
    void infoChanged();
    void liveChanged();
    void volumesChanged();
    void externalIPChanged();
    void externalIPStatusChanged();
    void volumeErrorsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The eject flow records its failures in the published volume errors.
    friend class EjectFlow;

    struct Life {
        SystemMonitor* self;
    };

    void tick();
    void dashboardWindowDestroyed();
    // Sampler queue: gives back the census's tables unless they are wanted.
    void forgetProcessesUnlessWanted();
    void publish(LiveData d, TempPluginStatus status);
    void periodicChores();
    void applyVolumes(std::vector<VolumeInfo> list);
    void setVolumeErrors(QHash<QString, VolumeError> errors);
    void setExternalIPStatus(const QString& s);

    std::weak_ptr<Life> weak() const { return life_; }

    Config cfg_;
    std::shared_ptr<Life> life_;

    // Published (main thread).
    StaticInfo info_;
    LiveData live_;
    std::vector<VolumeInfo> volumes_;
    std::optional<QString> externalIP_;
    QString externalIPStatus_ = kNotFetchedYet;
    QHash<QString, VolumeError> volumeErrors_;

    // Main thread.
    std::unique_ptr<TimerSource> timer_;
    double interval_ = 1;
    std::optional<std::int64_t> lastExternalIPFetchNs_; // boot time: time asleep counts
    QPointer<QWindow> dashboardWindow_;
    bool popoverOpen_ = false;
    bool demandCheckQueued_ = false;
    ExternalIPLookup* lookup_ = nullptr;
    std::unique_ptr<EjectFlow> ejects_;

    // Written on main, read by each tick.
    std::atomic<bool> visibleFlag_{true};
    std::atomic<bool> processesWanted_{true};

    // Sampler queue.
    std::int64_t seq_ = 0;
    bool processesKept_ = false; // the census holds tables of an earlier tick
    std::optional<std::int64_t> lastPluginScanNs_; // monotonic; none: never scanned
    LiveData history_;
};
