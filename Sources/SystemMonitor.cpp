#include "SystemMonitor.h"

#include "AppIdentity.h"
#include "AppSettings.h"
#include "Clock.h"
#include "Defaults.h"
#include "ExternalIPLookup.h"
#include "OutsideText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLocale>
#include <QSemaphore>
#include <QSet>
#include <cmath>

namespace {
const QString kExternalIPService = QStringLiteral("externalIPService");
const QString kSelfTestEjectPath = QStringLiteral("SelfTestEjectPath");

constexpr std::int64_t kPluginRescanNs = 30'000'000'000LL;
constexpr std::int64_t kExternalIPRefetchNs = 1'800'000'000'000LL;
constexpr std::int64_t kAlertDelayMs = 400;
constexpr std::int64_t kSelfTestDelayMs = 4000;
constexpr double kBlockerTimeoutSeconds = 4;
constexpr int kBlockerPhraseLimit = 6;
constexpr int kTopProcesses = 5;
constexpr int kStopWaitMs = 2000;

} // namespace

SystemMonitorHooks& SystemMonitor::hooks()
{
    static SystemMonitorHooks h;
    return h;
}

SystemMonitor::SystemMonitor(Config config, QObject* parent)
    : QObject(parent), cfg_(std::move(config)), life_(std::make_shared<Life>(Life{this}))
{
    lookup_ = new ExternalIPLookup(cfg_.externalIPTimeoutMs, cfg_.addressHelper, this);

    info_ = cfg_.sources->loadStaticInfo();

    // The marketing name needs a slower lookup; the facts above stand until
    // it answers.
    cfg_.samplerQueue->async([w = weak(), sources = cfg_.sources.get(), main = cfg_.mainQueue] {
        if (w.expired())
            return;
        auto name = sources->friendlyModelName();
        if (!name)
            return;
        main->async([w, name = *name] {
            if (auto l = w.lock()) {
                l->self->info_.modelName = name;
                Q_EMIT l->self->infoChanged();
            }
        });
    });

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
    timer_.reset();
    life_.reset();
}

// --- the live loop -------------------------------------------------------

void SystemMonitor::start(double interval, bool autoExternalIP)
{
    // A repeating timer below a second (or of 0 ms) would busy-loop the
    // sampler queue; the callers offer 1, 2 and 5 s.
    interval_ = std::isfinite(interval) && interval >= 1 ? interval : 1;
    timer_.reset();
    const std::int64_t p = std::int64_t(interval_ * 1000);
    const std::int64_t leeway = p < 500 ? 50 : p / 10;
    timer_ = cfg_.samplerQueue->scheduleRepeating(0, p, leeway, [w = weak()] {
        if (auto l = w.lock())
            l->self->tick();
    });
    refreshVolumes();
    if (autoExternalIP && !lastExternalIPFetchNs_)
        fetchExternalIP();
}

void SystemMonitor::stop()
{
    timer_.reset();
    cfg_.sources->killTemperatureHelper();
    // At quit, a tick under way or queued by a change of demand must not
    // reach the main queue after the application object has gone: wait, a
    // bounded time, for the sampler queue to finish what it holds.
    if (!cfg_.samplerQueue->isCurrent()) {
        auto done = std::make_shared<QSemaphore>();
        cfg_.samplerQueue->async([done] { done->release(); });
        done->tryAcquire(1, kStopWaitMs);
    }
}

void SystemMonitor::updateDemand()
{
    const bool previous = visibleFlag_.load();
    QWindow* w = dashboardWindow_;
    if (w && windowOnScreen(w->isVisible(), w->windowStates().testFlag(Qt::WindowMinimized), w->isExposed())) {
        visibleFlag_ = true;
        if (hooks().dashboardWindowOpened)
            hooks().dashboardWindowOpened();
    } else {
        visibleFlag_ = popoverOpen_;
    }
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
                    l->self->demandCheckQueued_ = false;
                    l->self->updateDemand();
                }
            });
        }
        break;
    case QEvent::Close:
        if (watched == dashboardWindow_.data()) {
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
    return false;
}

void SystemMonitor::tick()
{
    if (!visibleFlag_.load())
        return;
    MonitorSources& src = *cfg_.sources;
    CPUSample cpu = src.sampleCPU();
    LiveData d = history_;
    d.now = QDateTime::fromMSecsSinceEpoch(cfg_.clock->wallMs(), Qt::UTC);
    d.cpu = cpu.total;
    d.cores = std::move(cpu.cores);
    d.memory = src.sampleMemory();
    d.gpu = src.sampleGPU();
    d.network = src.sampleNetwork();
    d.disk = src.sampleDisk();
    d.processes = src.sampleProcesses(kTopProcesses);
    d.thermal = src.thermalState();

    const std::int64_t nowNs = cfg_.clock->monotonicNs();
    if (!lastPluginScanNs_ || nowNs - *lastPluginScanNs_ > kPluginRescanNs) {
        lastPluginScanNs_ = nowNs;
        src.discoverPlugins();
    }
    d.temps = src.sampleTemperatures();
    ++seq_;
    TempPluginStatus status = src.pluginStatus();
    d.appendHistories(seq_);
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
    if (s % 10 < k)
        refreshVolumes();

    if (!AppSettings::storedAutoExternalIP(*cfg_.defaults))
        return;
    if (!lastExternalIPFetchNs_)
        return;
    if (cfg_.clock->boottimeNs() - *lastExternalIPFetchNs_ > kExternalIPRefetchNs)
        fetchExternalIP();
}

// --- volumes -------------------------------------------------------------

void SystemMonitor::refreshVolumes()
{
    cfg_.samplerQueue->async([w = weak(), sources = cfg_.sources.get(), main = cfg_.mainQueue] {
        if (w.expired())
            return;
        auto list = sources->externalVolumes();
        main->async([w, list = std::move(list)]() mutable {
            if (auto l = w.lock())
                l->self->applyVolumes(std::move(list));
        });
    });
}

void SystemMonitor::applyVolumes(std::vector<VolumeInfo> list)
{
    if (list != volumes_) {
        volumes_ = std::move(list);
        Q_EMIT volumesChanged();
    }
    QSet<QString> mounted;
    for (const auto& v : volumes_)
        mounted.insert(v.url.path());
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
    lastExternalIPFetchNs_ = cfg_.clock->boottimeNs();
    setExternalIPStatus(kFetching);
    const QUrl service = externalIPService();
    const QString host = service.host();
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
            self->setExternalIPStatus(u"Couldn’t reach " + host + u" (" + *a.error + u")");
        } else {
            self->setExternalIPStatus(u"Couldn’t reach " + host);
        }
    });
}

// --- ejecting -------------------------------------------------------------

void SystemMonitor::log(const QString& line) const
{
    if (cfg_.ejectLog)
        cfg_.ejectLog(line);
}

QString SystemMonitor::bracketedList(const QStringList& items)
{
    QString out = QStringLiteral("[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i)
            out += u", ";
        out += u'"';
        for (QChar c : items[i]) {
            switch (c.unicode()) {
            case '"': out += u"\\\""; break;
            case '\\': out += u"\\\\"; break;
            case '\n': out += u"\\n"; break;
            case '\r': out += u"\\r"; break;
            case '\t': out += u"\\t"; break;
            case 0: out += u"\\0"; break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    out += u"\\u{" + QString::number(c.unicode(), 16) + u"}";
                else
                    out += c;
            }
        }
        out += u'"';
    }
    out += u']';
    return out;
}

std::vector<VolumeInfo> SystemMonitor::siblings(const VolumeInfo& volume) const
{
    if (!volume.ejectPlan)
        return {volume};
    std::vector<VolumeInfo> out;
    for (const auto& v : volumes_)
        if (v.ejectPlan && v.ejectPlan->physical == volume.ejectPlan->physical)
            out.push_back(v);
    if (out.empty())
        out.push_back(volume);
    return out;
}

void SystemMonitor::performEject(const QString& label, const std::optional<EjectPlan>& givenPlan,
                                 const VolumeInfo& volume, const QStringList& mounts,
                                 std::function<void(std::optional<VolumeError>)> completion)
{
    const std::optional<EjectPlan> plan = givenPlan ? givenPlan : cfg_.ejector->plan(volume.url);
    if (!plan) {
        log(u"eject " + label + u": could not resolve disk");
        completion(VolumeError{u"Couldn’t work out which disk holds " + OutsideText::quoted(label) + u".", std::nullopt});
        return;
    }
    log(u"eject " + label + u": unmount " + bracketedList(plan->unmountWholes) + u" then eject " + plan->physical);
    cfg_.ejector->eject(*plan, label, [w = weak(), label, plan = *plan, mounts,
                                       completion = std::move(completion)](std::optional<EjectFailure> failure) {
        auto l = w.lock();
        if (!l)
            return;
        SystemMonitor* self = l->self;
        if (!failure) {
            self->log(u"eject " + label + u": OK");
            completion(std::nullopt);
            return;
        }
        self->log(u"eject " + label + u": FAILED " + failure->message + u" [" + failure->statusText + u"] busy=" +
                  (failure->busy ? u"true" : u"false"));
        // The details name udisks' own status for the failed call (its D-Bus
        // error name and message) and the disks the plan unmounts, in order,
        // for a user who needs to know which drive and why.
        const QString details = u"udisks " + failure->statusText + u"; disks " + plan.unmountWholes.join(u" → ");
        if (!failure->busy) {
            completion(VolumeError{failure->message, details});
            return;
        }
        // An encrypted container that would not lock is held through its
        // cleartext device as well as through files on the volumes.
        self->cfg_.ejector->findBlockers(
            mounts + failure->holders, kBlockerTimeoutSeconds,
            [w, label, details, completion](std::vector<BlockerFinder::Blocker> blockers) {
                auto l = w.lock();
                if (!l)
                    return;
                const QString phrase = BlockerFinder::phrase(blockers, kBlockerPhraseLimit);
                const QString message =
                    blockers.empty()
                        ? QString(label + u" is in use, but the system didn’t say by which app. Quit apps using it, close "
                                  u"file manager windows or Terminal sessions on it, and try again.")
                        : QString(label + u" is in use by " + phrase + u". Quit those and try again.");
                l->self->log(u"eject " + label + u": blockers " + phrase);
                completion(VolumeError{message, details});
            });
    });
}

void SystemMonitor::eject(const VolumeInfo& volume, std::function<void(bool)> completion)
{
    const auto sibs = siblings(volume);
    QStringList mounts;
    for (const auto& v : sibs)
        mounts << v.url.path();
    performEject(volume.name, volume.ejectPlan, volume, mounts,
                 [w = weak(), volume, sibs, completion = std::move(completion)](std::optional<VolumeError> error) {
                     auto l = w.lock();
                     if (!l)
                         return;
                     SystemMonitor* self = l->self;
                     if (error) {
                         auto errors = self->volumeErrors_;
                         errors.insert(volume.url.path(), *error);
                         self->setVolumeErrors(std::move(errors));
                         self->presentAlert(u"Couldn’t eject " + OutsideText::quoted(volume.name), error->message, error->details);
                         self->refreshVolumes();
                         if (completion)
                             completion(false);
                         return;
                     }
                     auto errors = self->volumeErrors_;
                     bool changed = false;
                     for (const auto& v : sibs)
                         changed |= errors.remove(v.url.path()) > 0;
                     if (changed)
                         self->setVolumeErrors(std::move(errors));
                     self->refreshVolumes();
                     if (completion)
                         completion(true);
                 });
}

struct SystemMonitor::EjectAllRun {
    struct Group {
        std::optional<EjectPlan> plan;
        std::vector<VolumeInfo> vols;
    };
    std::vector<Group> groups;
    QStringList summary;
    QStringList details;
    int failures = 0;
    std::function<void()> completion;
};

void SystemMonitor::ejectAll(std::function<void()> completion)
{
    auto run = std::make_shared<EjectAllRun>();
    run->completion = std::move(completion);
    for (const auto& v : volumes_) {
        EjectAllRun::Group* into = nullptr;
        if (v.ejectPlan) {
            for (auto& g : run->groups)
                if (g.plan && g.plan->physical == v.ejectPlan->physical) {
                    into = &g;
                    break;
                }
        }
        if (into)
            into->vols.push_back(v);
        else
            run->groups.push_back({v.ejectPlan, {v}});
    }
    QStringList parts;
    for (const auto& g : run->groups) {
        QStringList names;
        for (const auto& v : g.vols)
            names << v.name;
        parts << bracketedList(names) + u" -> " + (g.plan ? g.plan->physical : QStringLiteral("?"));
    }
    log(u"Eject All requested: " + parts.join(u"; "));
    ejectAllStep(std::move(run), 0);
}

void SystemMonitor::ejectAllStep(std::shared_ptr<EjectAllRun> run, std::size_t index)
{
    if (index == run->groups.size()) {
        refreshVolumes();
        if (run->failures > 0) {
            const std::size_t n = run->groups.size();
            const QString title = u"Eject All: " + QString::number(run->failures) + u" of " + QString::number(n) +
                                  (n == 1 ? u" drive" : u" drives") + u" couldn’t be ejected";
            presentAlert(title, run->summary.join(u"\n\n"),
                         run->details.isEmpty() ? std::nullopt : std::optional<QString>(run->details.join(u'\n')));
        }
        if (run->completion)
            run->completion();
        return;
    }
    const auto& group = run->groups[index];
    QStringList names, mounts;
    for (const auto& v : group.vols) {
        names << v.name;
        mounts << v.url.path();
    }
    const QString label = names.join(u", ");
    performEject(label, group.plan, group.vols.front(), mounts,
                 [w = weak(), run, index, label, mounts](std::optional<VolumeError> error) {
                     auto l = w.lock();
                     if (!l)
                         return;
                     SystemMonitor* self = l->self;
                     const auto& group = run->groups[index];
                     auto errors = self->volumeErrors_;
                     bool changed = false;
                     if (error) {
                         ++run->failures;
                         run->summary << u"✗ " + label + u": " + error->message;
                         if (error->details)
                             run->details << label + u" (" + (group.plan ? group.plan->physical : QStringLiteral("?")) +
                                                 u"): " + *error->details;
                         for (const auto& m : mounts)
                             errors.insert(m, *error);
                         changed = true;
                     } else {
                         run->summary << u"✓ " + label + u": ejected";
                         for (const auto& m : mounts)
                             changed |= errors.remove(m) > 0;
                     }
                     if (changed)
                         self->setVolumeErrors(std::move(errors));
                     self->ejectAllStep(run, index + 1);
                 });
}

void SystemMonitor::presentAlert(const QString& title, const QString& text, const std::optional<QString>& details)
{
    cfg_.mainQueue->asyncAfter(kAlertDelayMs, [title, text, details] {
        if (hooks().showWarning)
            hooks().showWarning(title, text, details);
    });
}

void SystemMonitor::runSelfTestIfRequested()
{
    // An eject started by a settings key is for the automated checks of the
    // test copy only; the release program never ejects a drive unasked.
    if (!AppIdentity::isTestCopy())
        return;
    const QString path = cfg_.defaults->string(kSelfTestEjectPath).value_or(QString());
    if (path.isEmpty())
        return;
    cfg_.mainQueue->asyncAfter(kSelfTestDelayMs, [w = weak(), path] {
        auto l = w.lock();
        if (!l)
            return;
        SystemMonitor* self = l->self;
        for (const auto& v : self->volumes_) {
            if (v.url.path() == path) {
                self->log(u"self-test: ejecting " + path);
                self->eject(v, [](bool) {});
                return;
            }
        }
        self->log(u"self-test: " + path + u" not found");
    });
}
