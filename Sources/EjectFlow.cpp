/*
 * Turns an eject request into unmount, eject and, on a busy drive, a search for the programs
 * holding it, then reports the outcome to the monitor's error map, an alert and the log. Both the
 * single eject and the eject-all run go through performEject, which hands back either no error or
 * one VolumeError. Volumes are treated per physical drive, since ejecting one takes its neighbours
 * along. The work is asynchronous: callbacks hold a weak handle to the flow and stop quietly once
 * it is gone, so a completion may never be called.
 */
#include "EjectFlow.h"

#include "AppIdentity.h"
#include "Defaults.h"
#include "OutsideText.h"
#include "SystemMonitor.h"

namespace {
const QString kSelfTestEjectPath = QStringLiteral("SelfTestEjectPath");

constexpr std::int64_t kAlertDelayMs = 400;
constexpr std::int64_t kSelfTestDelayMs = 4000;
constexpr double kBlockerTimeoutSeconds = 4;
constexpr int kBlockerPhraseLimit = 6;
} // namespace

// life_ holds a plain pointer back to this object; callbacks keep a weak_ptr to it instead of
// capturing this, which would dangle if the flow died during an eject.
EjectFlow::EjectFlow(SystemMonitor& monitor, Scheduler& mainQueue, Defaults& defaults, EjectBackend& ejector,
                     std::function<void(const QString&)> log)
    : monitor_(monitor), main_(mainQueue), defaults_(defaults), ejector_(ejector), log_(std::move(log)),
      life_(std::make_shared<Life>(Life{this}))
{
}

// Releasing life_ makes the weak handles expire, so a late callback returns before it touches the
// flow or the monitor.
EjectFlow::~EjectFlow() = default;

AlertRequest EjectFlow::warning(const QString& title, const QString& text, const std::optional<QString>& details)
{
    AlertRequest r;
    r.title = title;
    r.text = text;
    r.details = details;
    r.style = AlertRequest::Style::Warning;
    r.buttons = {{QStringLiteral("OK"), false}};
    return r;
}


void EjectFlow::log(const QString& line) const
{
    if (log_)
        log_(line);
}

// Escapes quotes, backslashes and control characters so that a volume name can't end its own
// literal or break the log line. An empty list gives [].
QString EjectFlow::bracketedList(const QStringList& items)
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

std::vector<VolumeInfo> EjectFlow::siblings(const VolumeInfo& volume) const
{
    // Without a plan the drive is unknown, so no other volume can be matched to it.
    if (!volume.ejectPlan)
        return {volume};
    std::vector<VolumeInfo> out;
    for (const auto& v : monitor_.volumes())
        if (v.ejectPlan && v.ejectPlan->physical == volume.ejectPlan->physical)
            out.push_back(v);
    // The monitor's list may have changed since the caller got its volume; the result always holds
    // at least that volume, so its mount path is still searched for blockers.
    if (out.empty())
        out.push_back(volume);
    return out;
}

// Calls completion at most once, with nullopt for success. With no plan to be had it does so
// before returning, so callers must be ready for the callback to run inside this call.
void EjectFlow::performEject(const QString& label, const std::optional<EjectPlan>& givenPlan,
                                 const VolumeInfo& volume, const QStringList& mounts,
                                 std::function<void(std::optional<VolumeError>)> completion)
{
    // A plan the monitor already worked out wins; the backend is asked to resolve the volume's URL
    // only when there is none.
    const std::optional<EjectPlan> plan = givenPlan ? givenPlan : ejector_.plan(volume.url);
    if (!plan) {
        log(u"eject " + label + u": could not resolve disk");
        completion(VolumeError{u"Couldn’t work out which disk holds " + OutsideText::quoted(label) + u".", std::nullopt});
        return;
    }
    log(u"eject " + label + u": unmount " + bracketedList(plan->unmountWholes) + u" then eject " + plan->physical);
    ejector_.eject(*plan, label, [w = weak(), label, plan = *plan, mounts,
                                       completion = std::move(completion)](std::optional<EjectFailure> failure) {
        auto l = w.lock();
        // The lock shows that the flow still exists; it keeps the Life record alive, not the flow
        // itself.
        if (!l)
            return;
        EjectFlow* self = l->self;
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
        // Only a busy drive is worth a search for blockers; any other failure already carries the
        // message to show.
        if (!failure->busy) {
            completion(VolumeError{failure->message, details});
            return;
        }
        // An encrypted container that would not lock is held through its
        // cleartext device as well as through files on the volumes.
        self->ejector_.findBlockers(
            mounts + failure->holders, kBlockerTimeoutSeconds,
            [w, label, details, completion](std::vector<BlockerFinder::Blocker> blockers) {
                // The search takes time of its own, so the flow's existence is checked anew.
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

// The error is stored under the chosen volume's path alone, but success clears the errors of all
// volumes on the drive. An empty completion is allowed.
void EjectFlow::eject(const VolumeInfo& volume, std::function<void(bool)> completion)
{
    // Taken before the eject and kept for the callback, because the monitor may no longer list
    // these volumes once the drive is gone.
    const auto sibs = siblings(volume);
    QStringList mounts;
    for (const auto& v : sibs)
        mounts << v.url.path();
    performEject(volume.name, volume.ejectPlan, volume, mounts,
                 [w = weak(), volume, sibs, completion = std::move(completion)](std::optional<VolumeError> error) {
                     auto l = w.lock();
                     if (!l)
                         return;
                     EjectFlow* self = l->self;
                     if (error) {
                         // This is a copy; the monitor sees the change only through
                         // setVolumeErrors.
                         auto errors = self->monitor_.volumeErrors();
                         errors.insert(volume.url.path(), *error);
                         self->monitor_.setVolumeErrors(std::move(errors));
                         self->presentAlert(u"Couldn’t eject " + OutsideText::quoted(volume.name), error->message, error->details);
                         self->monitor_.refreshVolumes();
                         if (completion)
                             completion(false);
                         return;
                     }
                     auto errors = self->monitor_.volumeErrors();
                     bool changed = false;
                     // The compound assignment does not short-circuit, so every sibling's error is
                     // removed even after the first hit, and the monitor is written to only if one
                     // was there.
                     for (const auto& v : sibs)
                         changed |= errors.remove(v.url.path()) > 0;
                     if (changed)
                         self->monitor_.setVolumeErrors(std::move(errors));
                     self->monitor_.refreshVolumes();
                     if (completion)
                         completion(true);
                 });
}

// State of one eject-all run, shared by its steps and kept alive by the pending callback. The
// groups are fixed before the first step and each holds at least one volume, so indexes and
// front() stay valid.
struct EjectFlow::EjectAllRun {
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

// Groups volumes by physical drive in the order first seen: A and C on one drive and B on another
// give {A, C}, {B}, hence two ejects, not three.
void EjectFlow::ejectAll(std::function<void()> completion)
{
    auto run = std::make_shared<EjectAllRun>();
    run->completion = std::move(completion);
    for (const auto& v : monitor_.volumes()) {
        EjectAllRun::Group* into = nullptr;
        // A volume without a plan matches no group and gets one of its own, to be resolved when
        // its turn comes.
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

// Handles one group and starts the next from its callback, so drives are ejected one after another
// and a failure doesn't stop the run.
void EjectFlow::ejectAllStep(std::shared_ptr<EjectAllRun> run, std::size_t index)
{
    // Past the last group the run ends. With no volumes at all this happens at once: a refresh and
    // the completion, without an alert.
    if (index == run->groups.size()) {
        monitor_.refreshVolumes();
        // The alert lists successes too, but appears only if something failed. One failure among
        // three groups is titled "Eject All: 1 of 3 drives couldn’t be ejected".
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
    // The label joins all names in the group, while the first volume stands for the drive if a
    // plan must still be resolved.
    performEject(label, group.plan, group.vols.front(), mounts,
                 [w = weak(), run, index, label, mounts](std::optional<VolumeError> error) {
                     auto l = w.lock();
                     if (!l)
                         return;
                     EjectFlow* self = l->self;
                     const auto& group = run->groups[index];
                     auto errors = self->monitor_.volumeErrors();
                     bool changed = false;
                     if (error) {
                         ++run->failures;
                         run->summary << u"✗ " + label + u": " + error->message;
                         if (error->details)
                             run->details << label + u" (" + (group.plan ? group.plan->physical : QStringLiteral("?")) +
                                                 u"): " + *error->details;
                         // Unlike a single eject, the error goes under each mount path of the
                         // group, since the whole drive was asked for.
                         for (const auto& m : mounts)
                             errors.insert(m, *error);
                         changed = true;
                     } else {
                         run->summary << u"✓ " + label + u": ejected";
                         for (const auto& m : mounts)
                             changed |= errors.remove(m) > 0;
                     }
                     if (changed)
                         self->monitor_.setVolumeErrors(std::move(errors));
                     // Comes after the errors are stored, because the last step refreshes the
                     // monitor and calls the completion.
                     self->ejectAllStep(run, index + 1);
                 });
}

void EjectFlow::presentAlert(const QString& title, const QString& text, const std::optional<QString>& details)
{
    // The answer is ignored, as a lone OK button offers no choice.
    AlertPresenter::presentAfter(main_, kAlertDelayMs, warning(title, text, details), [](int) {});
}

void EjectFlow::runSelfTestIfRequested()
{
    // An eject started by a settings key is for the automated checks of the
    // test copy only; the release program never ejects a drive unasked.
    if (!AppIdentity::isTestCopy())
        return;
    const QString path = defaults_.string(kSelfTestEjectPath).value_or(QString());
    if (path.isEmpty())
        return;
    // The path is read now, but the volumes are looked up when the delay ends, so a drive that
    // shows up in between is still found.
    main_.asyncAfter(kSelfTestDelayMs, [w = weak(), path] {
        auto l = w.lock();
        if (!l)
            return;
        EjectFlow* self = l->self;
        for (const auto& v : self->monitor_.volumes()) {
            // The paths must match exactly: with a volume at /media/x, a setting of /media/x/ is
            // logged as not found.
            if (v.url.path() == path) {
                self->log(u"self-test: ejecting " + path);
                self->eject(v, [](bool) {});
                return;
            }
        }
        self->log(u"self-test: " + path + u" not found");
    });
}
