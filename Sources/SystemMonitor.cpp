/*
 * Samples the machine on the sampler queue and publishes the results on the main queue. The
 * repeating timer calls tick(), which does nothing unless a view is on screen; otherwise it takes
 * the readings, extends history_ and sends a copy to publish(), which signals the views and runs
 * the periodic chores. Volume lists and the model name take the same route from one queue to the
 * other. Queued blocks hold a weak handle to life_ and do nothing once the monitor has gone.
 * Window events steer the demand through visibleFlag_ and processesWanted_, which the sampler
 * queue reads.
 */
#include "SystemMonitor.h"

#include "AppSettings.h"
#include "Clock.h"
#include "Defaults.h"
#include "ExternalIPLookup.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QSemaphore>
#include <QSet>
#include <cmath>

namespace {
const QString kExternalIPService = QStringLiteral("externalIPService");

// Intervals in nanoseconds: 30 s between plug-in scans and 1800 s, half an hour, between address
// fetches.
constexpr std::int64_t kPluginRescanNs = 30'000'000'000LL;
constexpr std::int64_t kExternalIPRefetchNs = 1'800'000'000'000LL;
constexpr int kTopProcesses = 5;
constexpr int kStopWaitMs = 2000;

} // namespace

SystemMonitorHooks& SystemMonitor::hooks()
{
    // One set for the whole process, created at the first call, so all monitors share the same
    // hooks.
    static SystemMonitorHooks h;
    return h;
}

SystemMonitor::SystemMonitor(Config config, QObject* parent)
    : QObject(parent), cfg_(std::move(config)), life_(std::make_shared<Life>(Life{this}))
{
    lookup_ = new ExternalIPLookup(cfg_.externalIPTimeoutMs, cfg_.addressHelper, this);
    ejects_ = std::make_unique<EjectFlow>(*this, *cfg_.mainQueue, *cfg_.defaults, *cfg_.ejector, cfg_.ejectLog);

    info_ = cfg_.sources->loadStaticInfo();

    // The marketing name needs a slower lookup; the facts above stand until
    // it answers.
    cfg_.samplerQueue->async([w = weak(), sources = cfg_.sources.get(), main = cfg_.mainQueue] {
        // Spares the slow lookup when the monitor went away while this block was queued.
        if (w.expired())
            return;
        auto name = sources->friendlyModelName();
        if (!name)
            return;
        // info_ is changed on the main queue, in the same turn as its signal, so a slot sees the
        // new name.
        main->async([w, name = *name] {
            if (auto l = w.lock()) {
                l->self->info_.modelName = name;
                Q_EMIT l->self->infoChanged();
            }
        });
    });

    // The sampler queue is serial, so this first listing waits behind the model name lookup.
    refreshVolumes();

    cfg_.sources->watchVolumes(this, [w = weak()] {
        if (auto l = w.lock())
            l->self->refreshVolumes();
    });
    if (cfg_.watchWindows && QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

SystemMonitor::~SystemMonitor()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    // The timer goes first so that no new ticks are queued; dropping life_ then turns blocks still
    // waiting in the queues into no-ops.
    timer_.reset();
    life_.reset();
}

// --- the live loop -------------------------------------------------------

void SystemMonitor::start(double interval, bool autoExternalIP)
{
    // A repeating timer below a second (or of 0 ms) would busy-loop the
    // sampler queue; the callers offer 1, 2 and 5 s.
    interval_ = std::isfinite(interval) && interval >= 1 ? interval : 1;
    // start() may be called again to change the interval; the old timer must go first or two would
    // run side by side.
    timer_.reset();
    const std::int64_t p = std::int64_t(interval_ * 1000);
    // The leeway is a tenth of the period: 2 s gives p = 2000 and 200 ms.
    const std::int64_t leeway = p < 500 ? 50 : p / 10;
    timer_ = cfg_.samplerQueue->scheduleRepeating(0, p, leeway, [w = weak()] {
        if (auto l = w.lock())
            l->self->tick();
    });
    refreshVolumes();
    // Fetches only when no fetch has been made yet, so changing the interval does not ask the
    // service again.
    if (autoExternalIP && !lastExternalIPFetchNs_)
        fetchExternalIP();
}

void SystemMonitor::stop()
{
    timer_.reset();
    // Called directly and not through the sampler queue, where it would have to wait behind a tick
    // under way.
    cfg_.sources->killTemperatureHelper();
    // At quit, a tick under way or queued by a change of demand must not
    // reach the main queue after the application object has gone: wait, a
    // bounded time, for the sampler queue to finish what it holds.
    if (!cfg_.samplerQueue->isCurrent()) {
        // On the sampler queue itself this wait would be for a block that cannot run until stop()
        // returns, hence the check above. The semaphore is shared because the block may release it
        // after the wait has timed out.
        auto done = std::make_shared<QSemaphore>();
        cfg_.samplerQueue->async([done] { done->release(); });
        done->tryAcquire(1, kStopWaitMs);
    }
}

void SystemMonitor::setDashboardWindow(QWindow* window)
{
    dashboardWindow_ = window;
    // Passing null ends the wish for processes; the next tick that samples then drops what the
    // source kept.
    processesWanted_ = window != nullptr;
    // Qt::UniqueConnection needs a member function, not a lambda, to recognise a repeat. An
    // earlier window stays connected, which is why the slot looks at dashboardWindow_ first.
    if (window)
        connect(window, &QObject::destroyed, this, &SystemMonitor::dashboardWindowDestroyed, Qt::UniqueConnection);
}

void SystemMonitor::dashboardWindowDestroyed()
{
    // Another window may have taken its place since.
    if (dashboardWindow_)
        return;
    processesWanted_ = false;
    // processesKept_ belongs to the sampler queue. Queued here because with nothing on screen
    // tick() returns early and would not get to it.
    cfg_.samplerQueue->async([w = weak()] {
        if (auto l = w.lock())
            l->self->forgetProcessesUnlessWanted();
    });
}

void SystemMonitor::forgetProcessesUnlessWanted()
{
    // The wish is read again at this point, as a new window may have been set while the block was
    // queued.
    if (processesWanted_.load() || !processesKept_)
        return;
    cfg_.sources->forgetProcesses();
    processesKept_ = false;
}

void SystemMonitor::updateDemand()
{
    const bool previous = visibleFlag_.load();
    QWindow* w = dashboardWindow_;
    if (w && windowOnScreen(w->isVisible(), w->windowStates().testFlag(Qt::WindowMinimized), w->isExposed())) {
        visibleFlag_ = true;
        // Called at each check that finds the window on screen, not just at the first, so the hook
        // must bear repeats.
        if (hooks().dashboardWindowOpened)
            hooks().dashboardWindowOpened();
    } else {
        visibleFlag_ = popoverOpen_;
    }
    // Only the change from hidden to visible asks for an extra tick, so a view opening between two
    // timer ticks need not wait for the next. Going hidden needs no action, since tick() checks
    // the flag.
    if (visibleFlag_ && !previous) {
        cfg_.samplerQueue->async([w = weak()] {
            if (auto l = w.lock())
                l->self->tick();
        });
    }
}

bool SystemMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // Only top-level windows' own events: shown or hidden, minimised or
    // restored, exposed or covered, focused, closing.
    if (!watched->isWindowType())
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Expose:
    case QEvent::WindowStateChange:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        // The window's state settles once the event has been handled, so
        // demand is looked at on the next turn; a burst of events is looked
        // at once.
        if (!demandCheckQueued_) {
            demandCheckQueued_ = true;
            cfg_.mainQueue->async([w = weak()] {
                if (auto l = w.lock()) {
                    // Cleared before the check, so that an event raised by updateDemand() or its
                    // hook can queue another one.
                    l->self->demandCheckQueued_ = false;
                    l->self->updateDemand();
                }
            });
        }
        break;
    case QEvent::Close:
        if (watched == dashboardWindow_.data()) {
            // Deferred because the window can still refuse the close. A window destroyed by then
            // reads as null and counts as closed.
            cfg_.mainQueue->async([w = weak()] {
                auto l = w.lock();
                if (!l)
                    return;
                l->self->updateDemand();
                // A window that refused to close is still on screen.
                QWindow* win = l->self->dashboardWindow_;
                if ((!win || !win->isVisible()) && hooks().dashboardWindowClosed)
                    hooks().dashboardWindowClosed();
            });
        }
        break;
    default:
        break;
    }
    // Returning false lets the event go on to its window; the filter just watches.
    return false;
}

void SystemMonitor::tick()
{
    if (!visibleFlag_.load())
        return;
    MonitorSources& src = *cfg_.sources;
    CPUSample cpu = src.sampleCPU();
    // Starting from the last sample carries its histories over, so appendHistories() below adds to
    // them.
    LiveData d = history_;
    d.now = QDateTime::fromMSecsSinceEpoch(cfg_.clock->wallMs(), Qt::UTC);
    d.cpu = cpu.total;
    d.cores = std::move(cpu.cores);
    d.memory = src.sampleMemory();
    d.gpu = src.sampleGPU();
    d.network = src.sampleNetwork();
    d.disk = src.sampleDisk();
    if (processesWanted_.load()) {
        d.processes = src.sampleProcesses(kTopProcesses);
        processesKept_ = true;
    } else {
        // The popover alone: no view shows processes.
        forgetProcessesUnlessWanted();
        d.processes = {};
    }
    d.thermal = src.thermalState();

    const std::int64_t nowNs = cfg_.clock->monotonicNs();
    // The first tick scans at once. The comparison is strict: with ticks exactly 2 s apart, a scan
    // at 0 s is followed by one at 32 s, not 30 s. Scanning before sampleTemperatures() lets a
    // newly found plug-in answer in the same tick.
    if (!lastPluginScanNs_ || nowNs - *lastPluginScanNs_ > kPluginRescanNs) {
        lastPluginScanNs_ = nowNs;
        src.discoverPlugins();
    }
    d.temps = src.sampleTemperatures();
    ++seq_;
    // Read after the temperature attempt so that it tells of this tick's outcome, and sent along
    // with the data because the source is used on this queue.
    TempPluginStatus status = src.pluginStatus();
    d.appendHistories(seq_);
    // Copied before d is moved away: history_ stays with the sampler queue, while live_ belongs to
    // the main queue.
    history_ = d;

    cfg_.mainQueue->async([w = weak(), d = std::move(d), status = std::move(status)]() mutable {
        if (auto l = w.lock())
            l->self->publish(std::move(d), std::move(status));
    });
}

void SystemMonitor::publish(LiveData d, TempPluginStatus status)
{
    live_ = std::move(d);
    Q_EMIT liveChanged();
    cfg_.sources->publishPluginStatus(status);
    periodicChores();
}

void SystemMonitor::periodicChores()
{
    const std::int64_t s = live_.now.toSecsSinceEpoch();
    const std::int64_t k = std::int64_t(std::max(interval_, 1.0));
    // Picks about one tick in ten seconds whatever the interval: at 2 s, the tick where s % 10 is
    // 0 or 1; at 5 s, the one where it is 0 to 4.
    if (s % 10 < k)
        refreshVolumes();

    if (!AppSettings::storedAutoExternalIP(*cfg_.defaults))
        return;
    // This only repeats an earlier fetch; it does not make the first one.
    if (!lastExternalIPFetchNs_)
        return;
    // The boot-time clock also counts time asleep, so after a long suspend the first published
    // tick fetches again.
    if (cfg_.clock->boottimeNs() - *lastExternalIPFetchNs_ > kExternalIPRefetchNs)
        fetchExternalIP();
}

// --- volumes -------------------------------------------------------------

void SystemMonitor::refreshVolumes()
{
    cfg_.samplerQueue->async([w = weak(), sources = cfg_.sources.get(), main = cfg_.mainQueue] {
        if (w.expired())
            return;
        // Can block on statvfs and udisks, which is why it runs here and just the finished list
        // goes to the main queue.
        auto list = sources->externalVolumes();
        main->async([w, list = std::move(list)]() mutable {
            if (auto l = w.lock())
                l->self->applyVolumes(std::move(list));
        });
    });
}

void SystemMonitor::applyVolumes(std::vector<VolumeInfo> list)
{
    // The comparison includes free space, so a volume filling up also signals; an identical list
    // does not.
    if (list != volumes_) {
        volumes_ = std::move(list);
        Q_EMIT volumesChanged();
    }
    QSet<QString> mounted;
    for (const auto& v : volumes_)
        mounted.insert(v.url.path());
    // Looks for an error whose volume is gone before copying anything, so a refresh that changes
    // nothing emits no signal.
    bool stale = false;
    for (auto it = volumeErrors_.cbegin(); it != volumeErrors_.cend() && !stale; ++it)
        stale = !mounted.contains(it.key());
    if (!stale)
        return;
    QHash<QString, VolumeError> kept;
    for (auto it = volumeErrors_.cbegin(); it != volumeErrors_.cend(); ++it)
        if (mounted.contains(it.key()))
            kept.insert(it.key(), it.value());
    setVolumeErrors(std::move(kept));
}

void SystemMonitor::setVolumeErrors(QHash<QString, VolumeError> errors)
{
    volumeErrors_ = std::move(errors);
    Q_EMIT volumeErrorsChanged();
}

void SystemMonitor::dismissVolumeError(const QString& mountPath)
{
    if (!volumeErrors_.contains(mountPath))
        return;
    auto e = volumeErrors_;
    e.remove(mountPath);
    setVolumeErrors(std::move(e));
}

// --- public address -------------------------------------------------------

QUrl SystemMonitor::externalIPService() const
{
    return ExternalIPLookup::serviceUrl(cfg_.defaults->string(kExternalIPService));
}

void SystemMonitor::setExternalIPStatus(const QString& s)
{
    externalIPStatus_ = s;
    Q_EMIT externalIPStatusChanged();
}

void SystemMonitor::fetchExternalIP()
{
    // Stamped before the answer arrives, so the periodic check does not start a second fetch
    // meanwhile, and a failed one also waits the full half hour.
    lastExternalIPFetchNs_ = cfg_.clock->boottimeNs();
    setExternalIPStatus(kFetching);
    const QUrl service = externalIPService();
    const QString host = service.host();
    // The host is captured now, so the status names the service that was asked even if the setting
    // changes before the answer.
    lookup_->fetch(service, [w = weak(), host](ExternalIPLookup::Answer a) {
        auto l = w.lock();
        if (!l)
            return;
        SystemMonitor* self = l->self;
        if (a.address) {
            self->externalIP_ = *a.address;
            Q_EMIT self->externalIPChanged();
            const QTime t = QDateTime::fromMSecsSinceEpoch(self->cfg_.clock->wallMs()).toLocalTime().time();
            self->setExternalIPStatus(u"via " + host + u" at " + QLocale().toString(t, QLocale::ShortFormat));
        } else if (a.error) {
            // Failures change the status alone; externalIP_ keeps the last address that was found.
            self->setExternalIPStatus(u"Couldn’t reach " + host + u" (" + *a.error + u")");
        } else {
            self->setExternalIPStatus(u"Couldn’t reach " + host);
        }
    });
}
