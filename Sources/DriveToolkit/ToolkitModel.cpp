/*
 * Holds the state of a drive health list, a speed test and a duplicate finder, and runs their slow
 * work off the main thread. A job goes onto its tool's serial queue and posts its outcome back
 * with postTo, where a handler writes the fields and emits a signal. Jobs get copies of their
 * inputs, while the tester and finder are shared so they can be cancelled mid-job. Scanning and
 * trashing share one queue and a generation counter that decides whether a late result still
 * applies.
 */
#include "ToolkitModel.h"

#include "AppIdentity.h"
#include "Defaults.h"
#include "DispatchQueue.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <time.h>

QString ToolkitTabs::rawValue(ToolkitTab t)
{
    switch (t) {
    case ToolkitTab::health: return QStringLiteral("health");
    case ToolkitTab::speed: return QStringLiteral("speed");
    case ToolkitTab::duplicates: break;
    }
    return QStringLiteral("duplicates");
}

std::optional<ToolkitTab> ToolkitTabs::fromRaw(const QString& raw)
{
    for (ToolkitTab t : allCases)
        if (rawValue(t) == raw)
            return t;
    return std::nullopt;
}

// The first report passes because last_ is still empty, and a fraction of 1.0 or more passes
// whatever the time. Dropped reports leave last_ alone, so a steady stream can't hold itself back:
// after a pass at 0 ns, one at 100000000 is dropped and one at 100000001 goes through.
bool ProgressThrottle::pass(std::int64_t nowNs, double fraction)
{
    if (fraction < 1.0 && last_ && nowNs - *last_ <= 100000000)
        return false;
    last_ = nowNs;
    return true;
}

namespace {
std::int64_t monotonicNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QString queueLabel(const char* tool) { return AppIdentity::bundleIdentifier() + QStringLiteral(".toolkit.") + QLatin1String(tool); }
} // namespace

ToolkitModel::ToolkitModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
}

DispatchQueue& ToolkitModel::queue(std::unique_ptr<DispatchQueue>& q, const char* tool, QThread::Priority priority)
{
    if (!q)
        q = std::make_unique<DispatchQueue>(queueLabel(tool), priority);
    return *q;
}

// The queues are declared after tester and finder, so they are destroyed first, while the objects
// their jobs use still exist.
ToolkitModel::~ToolkitModel()
{
    // Running workers stop at their next check; the queues then drain.
    tester.cancel();
    finder.cancel();
}

namespace {
std::atomic<ToolkitModel*> g_shared{nullptr};
}

ToolkitModel& ToolkitModel::shared()
{
    static ToolkitModel m;
    // Stored only once the static is built, so sharedIfCreated() can look for the model without
    // creating it.
    g_shared = &m;
    return m;
}

ToolkitModel* ToolkitModel::sharedIfCreated() { return g_shared.load(); }

void ToolkitModel::drainForTests()
{
    for (auto* q : {healthQueue_.get(), volumesQueue_.get(), speedQueue_.get(), dupQueue_.get()})
        if (q)
            q->drain();
}

std::optional<SpeedTarget> ToolkitModel::target() const
{
    if (!targetID)
        return std::nullopt;
    for (const SpeedTarget& t : targets)
        if (t.id() == *targetID)
            return t;
    return std::nullopt;
}

std::vector<int> ToolkitModel::sizeChoices()
{
    if (AppIdentity::isTestCopy())
        return {64, 256, 1024, 4096};
    return {256, 1024, 4096};
}

// Walks the groups rather than the selection, so ticked paths that are in no group are ignored and
// the order is that of the groups.
std::vector<DupFile> ToolkitModel::selectedFiles() const
{
    std::vector<DupFile> out;
    for (const DupGroup& g : groups)
        for (const DupFile& f : g.files)
            if (selected.contains(f.nativePath))
                out.push_back(f);
    return out;
}

std::int64_t ToolkitModel::selectedBytes() const
{
    std::int64_t sum = 0;
    for (const DupGroup& g : groups)
        for (const DupFile& f : g.files)
            if (selected.contains(f.nativePath))
                sum += f.size;
    return sum;
}

// An empty group needs its own check, since all_of is true for an empty range and would count it.
int ToolkitModel::fullySelectedGroups() const
{
    int n = 0;
    for (const DupGroup& g : groups)
        if (!g.files.empty() &&
            std::all_of(g.files.begin(), g.files.end(), [this](const DupFile& f) { return selected.contains(f.nativePath); }))
            ++n;
    return n;
}

void ToolkitModel::setTab(ToolkitTab t)
{
    if (tab == t)
        return;
    tab = t;
    Q_EMIT tabChanged();
}

void ToolkitModel::setTargetID(const std::optional<QString>& id)
{
    targetID = id;
    Q_EMIT speedChanged();
}

void ToolkitModel::setSizeMB(int mb)
{
    sizeMB = mb;
    Q_EMIT speedChanged();
}

void ToolkitModel::setOptions(const DupScanOptions& o)
{
    options = o;
    Q_EMIT duplicatesChanged();
}

void ToolkitModel::setSelected(const QByteArray& path, bool on)
{
    if (on)
        selected.insert(path);
    else
        selected.remove(path);
    Q_EMIT duplicatesChanged();
}

void ToolkitModel::clearSelection()
{
    selected.clear();
    Q_EMIT duplicatesChanged();
}

void ToolkitModel::setGroups(std::vector<DupGroup> g)
{
    groups = std::move(g);
    ++groupsRevision;
    Q_EMIT duplicatesChanged();
}

void ToolkitModel::refreshHealth()
{
    if (healthLoading)
        return;
    healthLoading = true;
    Q_EMIT healthChanged();
    queue(healthQueue_, "health").async([this, scan = services_.healthScan] {
        auto result = scan();
        postTo(this, [this, result = std::move(result)]() mutable {
            drives = std::move(result);
            healthLoading = false;
            healthCheckedAt = QDateTime::currentDateTime();
            Q_EMIT healthChanged();
        });
    });
}

void ToolkitModel::refreshTargets()
{
    queue(volumesQueue_, "volumes").async([this, list = services_.listTargets] {
        auto result = list();
        postTo(this, [this, result = std::move(result)]() mutable {
            // The new list goes in first because target() searches it: a choice still listed is
            // kept, otherwise the first volume takes its place, or none when the list is empty.
            targets = std::move(result);
            if (!target())
                targetID = targets.empty() ? std::nullopt : std::optional<QString>(targets.front().id());
            Q_EMIT speedChanged();
        });
    });
}

void ToolkitModel::runSpeed()
{
    const auto t = target();
    if (!t || speedRunning)
        return;
    speedRunning = true;
    speedError.reset();
    speedFraction = 0;
    speedPhase = QStringLiteral("Starting");
    Q_EMIT speedChanged();
    // Widened before the shift, as 4096 << 20 is 4294967296 and doesn't fit a 32-bit int; the
    // default 1024 gives 1073741824.
    const std::int64_t bytes = std::int64_t(sizeMB) << 20;
    // Cleared here rather than in the job, so a cancel that comes while the job still waits in the
    // queue isn't wiped.
    tester.reset();
    queue(speedQueue_, "speed").async([this, t = *t, bytes] {
        ProgressThrottle throttle;
        auto outcome = tester.run(t, bytes, [this, &throttle](const QString& phase, double fraction) {
            if (!throttle.pass(monotonicNs(), fraction))
                return;
            // Copies phase and fraction but not the throttle, which lives on the worker's stack
            // and may be gone before this runs.
            postTo(this, [this, phase, fraction] {
                speedPhase = phase;
                speedFraction = fraction;
                Q_EMIT speedChanged();
            });
        });
        postTo(this, [this, outcome = std::move(outcome)] {
            if (const auto* r = std::get_if<SpeedResult>(&outcome))
                speedResults.insert(speedResults.begin(), *r);
            else
                speedError = std::get<SpeedTestError>(outcome).localizedDescription();
            speedRunning = false;
            Q_EMIT speedChanged();
            refreshTargets(); // free space has changed
        });
    });
}

void ToolkitModel::setFolder(const QString& path)
{
    folderError = DuplicateFinder::refusalReason(path);
    // A refused folder is stored as none, so scan() returns at once until an accepted one is set.
    folder = folderError ? std::nullopt : std::optional<QString>(path);
    groups.clear();
    ++groupsRevision;
    selected.clear();
    scanned = false;
    trashReport.reset();
    ++dupGeneration_;
    if (scanning) {
        // The running scan is for the old folder: it ends unseen.
        finder.cancel();
        // Reset here because the old scan's final handler returns at its generation check and
        // never gets to this flag.
        scanning = false;
    }
    Q_EMIT duplicatesChanged();
}

void ToolkitModel::scan()
{
    if (!folder || scanning)
        return;
    scanning = true;
    groups.clear();
    ++groupsRevision;
    selected.clear();
    scanned = false;
    trashReport.reset();
    const int generation = ++dupGeneration_;
    Q_EMIT duplicatesChanged();
    const DupScanOptions opts = options;
    finder.reset();
    queue(dupQueue_, "duplicates", QThread::LowPriority).async([this, root = *folder, opts, generation] {
        auto result = finder.scan(root, opts, [this, generation](const DupProgress& p) {
            postTo(this, [this, p, generation] {
                if (generation != dupGeneration_)
                    return;
                dupProgress = p;
                Q_EMIT duplicatesChanged();
            });
        });
        const bool stopped = finder.isCancelled();
        postTo(this, [this, result = std::move(result), generation, stopped]() mutable {
            // A newer scan or folder owns the scanning flag by now, so a stale result must leave
            // before touching it.
            if (generation != dupGeneration_)
                return;
            groups = std::move(result);
            ++groupsRevision;
            scanning = false;
            // A stopped scan has not looked at everything: it proves nothing.
            // Stop may also come after the walk ended but before this result
            // arrived: the user asked for no answer then either.
            scanned = !stopped && !finder.isCancelled();
            Q_EMIT duplicatesChanged();
        });
    });
}

// Relies on each group listing its oldest file first: index 0 stays unticked, so a group of three
// gets two ticks. Earlier ticks are dropped.
void ToolkitModel::selectAllButOldest()
{
    selected.clear();
    std::size_t n = 0;
    for (const DupGroup& g : groups)
        n += g.files.size();
    selected.reserve(qsizetype(n));
    for (const DupGroup& g : groups)
        if (g.files.size() >= 2)
            for (std::size_t i = 1; i < g.files.size(); ++i)
                selected.insert(g.files[i].nativePath);
    Q_EMIT duplicatesChanged();
}

// Names at most four skipped files, while the count covers them all: with six skipped the text
// says "Skipped 6: ", lists four and ends in an ellipsis.
QString ToolkitModel::trashReportText(const DuplicateFinder::TrashOutcome& o)
{
    const auto moved = o.moved.size();
    QString s = QStringLiteral("Moved ") + QString::number(moved) + QStringLiteral(" file") +
                (moved == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to the Trash.");
    if (!o.skipped.empty()) {
        s += QStringLiteral(" Skipped ") + QString::number(o.skipped.size()) + QStringLiteral(": ");
        QStringList items;
        for (std::size_t i = 0; i < o.skipped.size() && i < 4; ++i)
            items << o.skipped[i].first.fileName() + QStringLiteral(" (") + o.skipped[i].second + QStringLiteral(")");
        s += items.join(QStringLiteral(", "));
        if (o.skipped.size() > 4)
            s += QStringLiteral("…");
    }
    return s;
}

void ToolkitModel::trashSelected()
{
    if (trashing || scanning)
        return;
    trashing = true;
    Q_EMIT duplicatesChanged();
    const int generation = dupGeneration_;
    // Both lists are copied on the main thread, so later ticks or a new scan can't alter this
    // job's input. Sharing the scans' serial queue keeps the two from overlapping.
    queue(dupQueue_, "duplicates", QThread::LowPriority).async([this, files = selectedFiles(), all = groups, generation] {
        auto outcome = DuplicateFinder::moveToTrash(files, all);
        postTo(this, [this, outcome = std::move(outcome), generation] {
            // The flag and report are set whatever the generation; only the pruning depends on it,
            // since groups may belong to another folder or scan by now.
            trashing = false;
            trashReport = trashReportText(outcome);
            if (generation == dupGeneration_) {
                QSet<QByteArray> moved;
                for (const DupFile& f : outcome.moved)
                    moved.insert(f.nativePath);
                std::vector<DupGroup> kept;
                // A group with one file left has no duplicates any more and is dropped, as when
                // two of three were moved. Skipped files aren't in moved, so they keep their tick.
                for (DupGroup& g : groups) {
                    std::erase_if(g.files, [&](const DupFile& f) { return moved.contains(f.nativePath); });
                    if (g.files.size() >= 2)
                        kept.push_back(std::move(g));
                }
                groups = std::move(kept);
                ++groupsRevision;
                for (const QByteArray& p : moved)
                    selected.remove(p);
            }
            Q_EMIT duplicatesChanged();
        });
    });
}

// Returns true only when a stored tab name was recognised and set; a folder alone is applied but
// still gives false.
bool ToolkitModel::applyTestHooks()
{
    if (!AppIdentity::isTestCopy())
        return false;
    const Defaults& d = Defaults::standard();
    if (auto f = d.string(QStringLiteral("ToolkitDupesFolder")))
        setFolder(*f);
    if (auto raw = d.string(QStringLiteral("ToolkitTab")))
        if (auto t = ToolkitTabs::fromRaw(*raw)) {
            setTab(*t);
            return true;
        }
    return false;
}
