/*
 * Watches disk space, processor load, memory pressure and drive removals, and posts an alert when
 * a rule fires. Once reconfigure has started it, a repeating timer runs evaluate, which reads the
 * probes, lets the simulator step in and passes the readings through ruleStep, where the state
 * kept under a key decides whether a notice goes out. Removals take another path: diskDisappeared
 * filters the event, driveRemoved gathers the volumes of a device, and announce posts once for the
 * group. Work reaches the queue through weakTask, so tasks left over from a destroyed engine do
 * nothing.
 */
#include "AlertEngine.h"

#include "AlertSimulator.h"
#include "AppIdentity.h"
#include "ByteFormat.h"
#include "CFormat.h"
#include "Clock.h"
#include "Defaults.h"
#include "OutsideText.h"
#include "Scheduler.h"

#include <algorithm>
#include <cmath>

namespace {

// Decimal gigabytes, the unit of the threshold setting: 5,000,000,000 free bytes compare as 5.0.
constexpr double kGB = 1e9;

// A threshold or a minutes setting as a whole number: the fraction cut off
// (10.9 shows as 10). Printed through %.0f so a huge value stays a number.
QString wholeText(double v) { return cformat("%.0f", std::trunc(v)); }

// Wraps f so that it runs only while self_ exists. The weak pointer tracks a small cell holding
// the engine's address, not the engine, so it expires when the destructor resets self_.
template <class F>
auto weakTask(const std::shared_ptr<AlertEngine*>& self, F f)
{
    return [w = std::weak_ptr<AlertEngine*>(self), f = std::move(f)]() mutable {
        if (auto s = w.lock())
            f(**s);
    };
}

} // namespace

AlertEngine::AlertEngine(Scheduler& queue, const Clock& clock, Defaults& defaults, AlertProbes probes, PostFn post,
                         LogFn log)
    : queue_(queue), clock_(clock), defaults_(defaults), probes_(std::move(probes)), post_(std::move(post)),
      log_(std::move(log)), startupName_(DiskSampler::kFallbackVolumeName),
      self_(std::make_shared<AlertEngine*>(this))
{
}

AlertEngine::~AlertEngine()
{
    // Comes first so that tasks still waiting on the queue find their handle expired before the
    // members they would use are destroyed.
    self_.reset();
    if (timer_)
        timer_->cancel();
}

void AlertEngine::reconfigure()
{
    const bool rulesOn = isOn(AlertKind::lowDisk, defaults_) || isOn(AlertKind::highCPU, defaults_) ||
                         isOn(AlertKind::memoryPressure, defaults_);
    const bool driveOn = isOn(AlertKind::driveRemoved, defaults_);
    std::vector<AlertKind> off;
    for (AlertKind k : AlertKinds::allCases)
        if (!isOn(k, defaults_))
            off.push_back(k);

    queue_.async(weakTask(self_, [rulesOn, driveOn, off](AlertEngine& e) {
        // A timer that already runs is left alone, so changing some other setting does not restart
        // holds in progress. The reset before a start also gives the processor probe a fresh
        // baseline, since it measures from its previous call.
        if (rulesOn && !e.timer_) {
            e.resetWindows();
            e.timer_ = e.queue_.scheduleRepeating(kFirstEvaluationMs, kPeriodMs, kLeewayMs,
                                                  weakTask(e.self_, [](AlertEngine& e) { e.evaluate(); }));
        } else if (!rulesOn && e.timer_) {
            e.timer_->cancel();
            e.timer_.reset();
        }
        // A kind that is switched off loses its hold, cooldown and disarmed mark, so it starts
        // afresh when switched on again. The test with the colon catches per-volume keys: a raw
        // value "lowDisk" also covers "lowDisk:/".
        for (AlertKind k : off) {
            const QString raw = rawValue(k);
            for (auto& [key, st] : e.states_)
                if (key == raw || key.startsWith(raw + u':'))
                    st = RuleState{};
        }
        // An empty value makes the next evaluation read the disks at once, so changed volume
        // settings need not wait for the rest of the minute.
        e.diskFree_.reset();
        if (driveOn && !e.session_)
            e.startDriveWatch();
        else if (!driveOn && e.session_)
            e.session_.reset();
    }));
}

void AlertEngine::systemDidWake()
{
    queue_.async(weakTask(self_, [](AlertEngine& e) { e.resetWindows(); }));
}

bool AlertEngine::timerRunning() const { return timer_ && timer_->isActive(); }

std::optional<AlertEngine::RuleState> AlertEngine::state(const QString& key) const
{
    auto it = states_.find(key);
    if (it == states_.end())
        return std::nullopt;
    return it->second;
}

QStringList AlertEngine::stateKeys() const
{
    QStringList keys;
    for (const auto& [k, st] : states_)
        keys << k;
    return keys;
}

void AlertEngine::resetWindows()
{
    cpuWindow_.clear();
    // Only the holds restart. firedAt and armed stay, so a wake does not bring back a notice that
    // was already given.
    for (auto& [key, st] : states_)
        st.since.reset();
    // The next sample then covers only the time after the reset, not a
    // whole sleep.
    if (probes_.cpuPercent)
        probes_.cpuPercent();
}

void AlertEngine::ruleStep(const QString& key, bool bad, bool rearm, double now, double hold, double cooldown,
                           const std::function<void()>& notify)
{
    // Cooldowns of hours count real time, asleep or not; holds are short
    // waits on the monotonic clock.
    const double bootNow = clock_.boottimeSeconds();
    // Steps one rule. With a hold of 60, a value that turns bad at 100 fires at the first step
    // from 160 on, if the rule is armed and past its cooldown. Firing disarms it. A value that is
    // neither bad nor past the re-arm line ends the hold but leaves the rule disarmed. If the
    // value is bad again during the cooldown, since keeps its start, so the notice goes out as
    // soon as the cooldown ends.
    RuleState st = states_.count(key) ? states_[key] : RuleState{};
    if (bad) {
        if (!st.since)
            st.since = now;
        if (st.armed && now - *st.since >= hold && (!st.firedAt || bootNow - *st.firedAt >= cooldown)) {
            notify();
            st.firedAt = bootNow;
            st.armed = false;
        }
    } else {
        st.since.reset();
        if (rearm) {
            if (!st.armed)
                log_(key + QStringLiteral(" re-armed (value recovered)"));
            st.armed = true;
        }
    }
    states_[key] = st;
}

void AlertEngine::evaluate()
{
    const double now = clock_.monotonicSeconds();
    // Divides the holds, cooldowns and windows below: a scale of 60 turns a 60-second hold into
    // one second. The timer period is not scaled.
    const double ts = AlertConfig::timeScale(defaults_);
    const bool testCopy = AppIdentity::isTestCopy();

    // A reading stays empty when its alert is off or its probe is missing, and an empty reading
    // does not step its rule.
    std::optional<double> cpu;
    std::optional<int> pressure;
    std::optional<std::int64_t> startupFree;

    if (isOn(AlertKind::highCPU, defaults_) && probes_.cpuPercent)
        cpu = std::min(probes_.cpuPercent(), 100.0);
    if (isOn(AlertKind::memoryPressure, defaults_) && probes_.pressureLevel)
        pressure = probes_.pressureLevel();

    bool diskRead = false;
    const bool watchStartup = AlertConfig::lowDiskStartup(defaults_);
    if (isOn(AlertKind::lowDisk, defaults_)) {
        // The disks are read about once a minute, while the startup rule steps on each tick with
        // the value kept from the last read. If diskFree_ ends up empty, the next tick reads
        // again.
        if (!diskFree_ || now - diskCheckedAt_ >= 60 / ts) {
            diskCheckedAt_ = now;
            diskRead = true;
            if (watchStartup) {
                const VolumeResourceValues v = probes_.startupVolume ? probes_.startupVolume() : VolumeResourceValues{};
                if (v.availableForImportantUsage)
                    diskFree_ = v.availableForImportantUsage;
                else
                    diskFree_ = v.available;
                startupName_ = v.name && !v.name->isEmpty() ? *v.name : DiskSampler::kFallbackVolumeName;
            } else {
                // Marks a read that was done without the startup disk. An empty value would cause
                // a new read on every tick; the negative one is filtered out below.
                diskFree_ = -1;
            }
            volumes_.clear();
            if (defaults_.boolConverted(QStringLiteral("alert.lowDisk.external")).value_or(false) &&
                probes_.watchedVolumes)
                volumes_ = probes_.watchedVolumes();
            if (testCopy) {
                QStringList names;
                for (const auto& v : volumes_)
                    names << v.name;
                const QString text = names.join(QStringLiteral(", "));
                if (!lastVolumeTrace_ || *lastVolumeTrace_ != text) {
                    lastVolumeTrace_ = text;
                    log_(QStringLiteral("trace: watched volumes: [") + text + u']');
                }
            }
        }
        if (watchStartup && diskFree_ && *diskFree_ >= 0)
            startupFree = diskFree_;
    }

    // Runs before any rule, so whatever the simulator changes in the readings passes through the
    // same holds and cooldowns as measured values.
    if (AlertSimulator::apply(cpu, pressure, startupFree))
        pollSimulatedRemoval();

    const double threshold = AlertConfig::lowDiskGB(defaults_);
    // The gap stops a value hovering at the threshold from alerting again and again: a threshold
    // of 10 GB re-arms at 12, one of 50 GB at 55.
    const double rearmGB = threshold + std::max(0.1 * threshold, 2.0);
    const QString thresholdText = wholeText(threshold);

    if (startupFree) {
        const double gb = double(*startupFree) / kGB;
        const std::int64_t bytes = *startupFree;
        ruleStep(QStringLiteral("lowDisk:/"), gb < threshold, gb >= rearmGB, now, 60 / ts, 21600 / ts, [&] {
            post_(AlertKind::lowDisk, QStringLiteral("Startup disk almost full"),
                  QStringLiteral("Only ") + formatFileBytes(bytes) + QStringLiteral(" free on ") + startupName_ +
                      QStringLiteral(" (alert below ") + thresholdText +
                      QStringLiteral(" GB). Click to open Startup Disk."),
                  QStringLiteral("lowDisk:/"), Panel::storage);
        });
    }

    // Other volumes step only on a fresh read or under simulation, not on every tick. At normal
    // scale the first bad read starts the 60-second hold and the next read, a minute later, can
    // fire.
    if (diskRead || AlertSimulator::url()) {
        const QHash<QString, double> overrides = AlertSimulator::volumeOverrides();
        QSet<QString> seen;
        for (const WatchedVolume& v : volumes_) {
            const QString key = QStringLiteral("lowDisk:") + v.id;
            seen.insert(key);
            std::int64_t free = v.free;
            if (auto it = overrides.constFind(v.name); it != overrides.constEnd())
                if (auto b = AlertSimulator::gigabytesToBytes(*it))
                    free = *b;
            const double gb = double(free) / kGB;
            ruleStep(key, gb < threshold, gb >= rearmGB, now, 60 / ts, 21600 / ts, [&] {
                post_(AlertKind::lowDisk, OutsideText::quoted(v.name) + QStringLiteral(" almost full"),
                      QStringLiteral("Only ") + formatFileBytes(free) + QStringLiteral(" free on ") + OutsideText::quoted(v.name) +
                          QStringLiteral(" (alert below ") + thresholdText +
                          QStringLiteral(" GB). Click to open Connected Volumes."),
                      key, Panel::volumes);
            });
        }
        // Forgets volumes that are no longer listed, so one that returns starts armed and without
        // a cooldown. The startup key shares the prefix but is not in seen, so it has to be spared
        // by name.
        for (auto it = states_.begin(); it != states_.end();) {
            const QString& k = it->first;
            if (k.startsWith(QLatin1String("lowDisk:")) && k != QLatin1String("lowDisk:/") && !seen.contains(k))
                it = states_.erase(it);
            else
                ++it;
        }
    }

    if (cpu) {
        const double minutes = AlertConfig::cpuMinutes(defaults_);
        const double percent = AlertConfig::cpuPercent(defaults_);
        const double window = minutes * 60 / ts;
        cpuWindow_.push_back({now, *cpu});
        // The sample just added carries the time now, so with a window of zero or more it stays
        // and the mean has something to divide by.
        while (!cpuWindow_.empty() && cpuWindow_.front().t < now - window)
            cpuWindow_.pop_front();
        double sum = 0;
        for (const Sample& s : cpuWindow_)
            sum += s.v;
        const double mean = sum / double(cpuWindow_.size());
        const double span = cpuWindow_.back().t - cpuWindow_.front().t;
        // Pruning keeps the span from exceeding the window, and ticks seldom land exactly on its
        // edge, hence the slack of one and a half ticks. A 300-second window counts as full from
        // 292.5, which samples from 0 to 295 reach.
        const bool full = span >= window - 7.5;
        // The number of five-second samples in the last minute: 12 at normal scale, at least one,
        // and no more than the window holds.
        const std::size_t k =
            std::min(cpuWindow_.size(), std::size_t(std::max(1.0, std::trunc((60 / ts) / 5))));
        double recentSum = 0;
        for (std::size_t i = cpuWindow_.size() - k; i < cpuWindow_.size(); ++i)
            recentSum += cpuWindow_[i].v;
        const double recentMean = recentSum / double(k);
        const QString m = wholeText(minutes);
        // The hold is zero because the full window already proves the duration. Re-arming looks at
        // the last minute alone: with a limit of 80 its mean must fall below 70, so old high
        // samples do not delay it.
        ruleStep(QStringLiteral("highCPU"), full && mean >= percent, recentMean < percent - 10, now, 0, 1800 / ts,
                 [&] {
                     post_(AlertKind::highCPU, QStringLiteral("CPU busy for ") + m + QStringLiteral(" minutes"),
                           QStringLiteral("CPU has averaged ") + cformat("%.0f", std::round(mean)) +
                               QStringLiteral("% for the last ") + m + QStringLiteral(" minutes (alert at ") +
                               wholeText(percent) + QStringLiteral("%). Click to see the top processes."),
                           std::nullopt, std::nullopt);
                 });
    }

    if (pressure) {
        // Level 2 is neither bad nor recovered: it ends a hold but does not re-arm the rule.
        ruleStep(QStringLiteral("memoryPressure"), *pressure >= 4, *pressure <= 1, now, 30 / ts, 1800 / ts, [&] {
            post_(AlertKind::memoryPressure, QStringLiteral("Memory pressure is red"),
                  QStringLiteral("The system reports critical memory pressure. Quitting a large app frees memory. "
                                 "Click to open Memory."),
                  std::nullopt, std::nullopt);
        });
    }
}

void AlertEngine::pollSimulatedRemoval()
{
    // Goes straight to driveRemoved, past the filters of diskDisappeared, and from there shares
    // the gathering and the announcement.
    queue_.async(weakTask(self_, [](AlertEngine& e) {
        if (auto r = AlertSimulator::takeRemoval())
            e.driveRemoved(r->first, r->second);
    }));
}

void AlertEngine::startDriveWatch()
{
    std::unique_ptr<DriveWatchSession> s;
    if (probes_.startDriveWatch)
        s = probes_.startDriveWatch([w = std::weak_ptr<AlertEngine*>(self_)](const DiskDescription& d) {
            if (auto e = w.lock())
                (*e)->diskDisappeared(d);
        });
    // session_ stays empty on failure, so the next reconfigure with this alert on tries again; no
    // timer does.
    if (!s) {
        log_(QStringLiteral("UDisks2 unavailable"));
        return;
    }
    session_ = std::move(s);
}

void AlertEngine::diskDisappeared(const DiskDescription& d)
{
    // Drops an event that is delivered after the watch was switched off.
    if (!session_)
        return;
    const bool testCopy = AppIdentity::isTestCopy();
    if (testCopy)
        log_(QStringLiteral("trace: ") + d.bsdName.value_or(QStringLiteral("?")) +
             QStringLiteral(" disappeared, still mounted: ") +
             (d.volumePath ? QStringLiteral("true") : QStringLiteral("false")));
    // No mount path means the volume was already unmounted when its disk went, which is the proper
    // way to remove it.
    if (!d.volumePath || d.network || d.internal)
        return;
    const QString model = d.deviceModel ? d.deviceModel->trimmed() : QString();
    if (d.deviceModel && model == QLatin1String("Disk Image") &&
        !(testCopy && defaults_.boolConverted(QStringLiteral("AlertsIncludeDiskImages")).value_or(false)))
        return;

    QString volume;
    if (d.volumeName && !d.volumeName->isEmpty())
        volume = *d.volumeName;
    else {
        // Falls back to the last part of the mount path: "/media/USB/" gives "USB". The root path
        // "/" leaves nothing, so the general wording is used.
        QString path = *d.volumePath;
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        volume = path.mid(path.lastIndexOf(u'/') + 1);
        if (volume.isEmpty())
            volume = QStringLiteral("A drive");
    }
    // This name is also the key for gathering. The model comes first because partitions of one
    // drive share it, while their kernel names differ.
    QString device;
    if (d.deviceModel && !model.isEmpty())
        device = model;
    else if (d.bsdName && !d.bsdName->isEmpty())
        device = *d.bsdName;
    else
        device = QStringLiteral("disk");
    driveRemoved(volume, device);
}

void AlertEngine::driveRemoved(const QString& volume, const QString& device)
{
    queue_.async(weakTask(self_, [volume, device](AlertEngine& e) {
        if (!isOn(AlertKind::driveRemoved, e.defaults_))
            return;
        // Only the first volume of a device schedules the announcement. Others that vanish within
        // the next two seconds join its list, so a drive with two mounted partitions gives one
        // notice.
        const bool first = !e.pendingRemovals_.count(device);
        e.pendingRemovals_[device].push_back(volume);
        e.log_(QStringLiteral("driveRemoved detected: ") + volume + QStringLiteral(" (") + device +
               QStringLiteral(") was still mounted when it disappeared"));
        if (first)
            e.queue_.asyncAfter(kGatherMs, weakTask(e.self_, [device, volume](AlertEngine& e) {
                                    e.announce(device, volume);
                                }));
    }));
}

void AlertEngine::announce(const QString& device, const QString& firstVolume)
{
    QStringList names;
    // Taking the list out lets a later removal of the same device count as first again and
    // schedule its own announcement.
    if (auto it = pendingRemovals_.find(device); it != pendingRemovals_.end()) {
        names = it->second;
        pendingRemovals_.erase(it);
    } else {
        names = {firstVolume};
    }
    QStringList list;
    for (const QString& n : names)
        list << OutsideText::quoted(n);
    const QString body = list.join(QStringLiteral(", ")) +
                         QStringLiteral(" was disconnected while still in use. Eject drives in Velmaris or the file "
                                        "manager before unplugging to avoid data loss.");
    // The time in the identifier tells this removal from a later one of the same device.
    const qint64 unixSeconds = clock_.wallMs() / 1000;
    post_(AlertKind::driveRemoved, QStringLiteral("Drive removed without ejecting"), body,
          QStringLiteral("driveRemoved-") + device + u'-' + QString::number(unixSeconds), std::nullopt);
}
