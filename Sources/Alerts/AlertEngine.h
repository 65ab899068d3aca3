#pragma once
#include "AlertKind.h"
#include "DiskSampler.h"
#include "Panel.h"
#include "VolumeService.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Clock;
class Defaults;
class Scheduler;
class TimerSource;

// What a disappearing disk looked like just before it went: the parts of its
// description the removal filter reads.
struct DiskDescription {
    std::optional<QString> volumePath; // first mount point, when it was mounted
    bool network = false;
    bool internal = false;
    std::optional<QString> deviceModel;
    std::optional<QString> volumeName;
    std::optional<QString> bsdName; // kernel name, "sdb1"
};

// A live source of disappearing disks (the removal watch). Destroying it
// stops the events.
class DriveWatchSession {
public:
    virtual ~DriveWatchSession() = default;
};

// Everything the engine measures, behind functions so tests can feed values.
struct AlertProbes {
    struct WatchedVolume {
        QString id;   // UUID, else the mount path
        QString name; // label, else the last component of the mount path
        std::int64_t free = 0;
    };
    // Processor load in percent (user + system) since the previous call.
    std::function<double()> cpuPercent;
    // Memory-pressure level 1, 2 or 4; nothing when it cannot be read.
    std::function<std::optional<int>()> pressureLevel;
    // The startup volume's name and free space.
    std::function<VolumeResourceValues()> startupVolume;
    // The other mounted volumes worth watching for low space.
    std::function<std::vector<WatchedVolume>()> watchedVolumes;
    // Starts watching for disappearing disks; nothing when the disk service
    // cannot be reached. Called on the engine's queue; events arrive there.
    std::function<std::unique_ptr<DriveWatchSession>(std::function<void(const DiskDescription&)>)> startDriveWatch;

    // The real machine.
    static AlertProbes system();
    // The watched volumes of a mount table and a udisks listing (the real
    // machine's come from /proc/self/mountinfo and the daemon).
    static std::vector<WatchedVolume> watchedVolumesFrom(const std::vector<MountEntry>& mounts,
                                                         const std::optional<UDisks::Objects>& objects,
                                                         const VolumeService::CapacityReader& capacity);
};

// Background alerts: low free space on the startup volume and the other
// watched volumes, sustained processor load, critical memory pressure, and
// drives that disappear while mounted. Each timer rule must hold for a while,
// notifies at most once per cooldown and again only after the value has come
// back past its re-arm line. All state lives on the engine's serial queue;
// holds and the processor window run on the monotonic clock, cooldowns on
// the boot-time clock, which counts time asleep.
class AlertEngine {
public:
    using PostFn = std::function<void(AlertKind kind, const QString& title, const QString& body,
                                      const std::optional<QString>& identifier, std::optional<Panel> panel)>;
    using LogFn = std::function<void(const QString&)>;

    AlertEngine(Scheduler& queue, const Clock& clock, Defaults& defaults, AlertProbes probes, PostFn post, LogFn log);
    ~AlertEngine();
    AlertEngine(const AlertEngine&) = delete;
    AlertEngine& operator=(const AlertEngine&) = delete;

    // The program's engine: its own queue, the real machine, the shared
    // notifier and the alert log; wakes from logind reset its windows.
    static AlertEngine& shared();

    // Re-reads the switches (on the calling thread) and starts or stops the
    // evaluation timer and the removal watch on the queue. Any thread.
    void reconfigure();
    // After the machine woke: every hold and the processor window start
    // again. Any thread.
    void systemDidWake();
    // A volume of device disappeared while mounted. Any thread.
    void driveRemoved(const QString& volume, const QString& device);
    // Queues a check of the simulation file for a removal. Any thread.
    void pollSimulatedRemoval();

    struct RuleState {
        std::optional<double> since;   // monotonic seconds
        std::optional<double> firedAt; // boot-time seconds (time asleep counts)
        bool armed = true;
    };

    // --- queue only (tests drive the queue themselves)
    bool timerRunning() const;
    bool driveWatchRunning() const { return bool(session_); }
    std::optional<RuleState> state(const QString& key) const;
    QStringList stateKeys() const;
    std::size_t cpuWindowSize() const { return cpuWindow_.size(); }
    void diskDisappeared(const DiskDescription& d);

    static constexpr std::int64_t kFirstEvaluationMs = 2000;
    static constexpr std::int64_t kPeriodMs = 5000;
    static constexpr std::int64_t kLeewayMs = 1000;
    static constexpr std::int64_t kGatherMs = 2000;

private:
    struct Sample {
        double t;
        double v;
    };
    using WatchedVolume = AlertProbes::WatchedVolume;

    void evaluate();
    void resetWindows();
    void ruleStep(const QString& key, bool bad, bool rearm, double now, double hold, double cooldown,
                  const std::function<void()>& notify);
    void startDriveWatch();
    void announce(const QString& device, const QString& firstVolume);

    Scheduler& queue_;
    const Clock& clock_;
    Defaults& defaults_;
    AlertProbes probes_;
    PostFn post_;
    LogFn log_;

    std::unique_ptr<TimerSource> timer_;
    std::deque<Sample> cpuWindow_;
    double diskCheckedAt_ = 0;
    std::optional<std::int64_t> diskFree_;
    QString startupName_;
    std::vector<WatchedVolume> volumes_;
    std::map<QString, RuleState> states_;
    std::unique_ptr<DriveWatchSession> session_;
    std::map<QString, QStringList> pendingRemovals_;
    std::optional<QString> lastVolumeTrace_;
    std::shared_ptr<AlertEngine*> self_; // weak handle for timer and delayed tasks
};
