/*
 * Takes a volume's disk off the system through udisks, as a chain of asynchronous steps on one
 * queue. plan() resolves the volume to its whole disks, and eject() wraps such a plan in an
 * Operation. next() then takes a fresh listing and starts a single daemon request: an unmount,
 * else a lock, else the final eject. Successful unmounts and locks lead back to next(), while an
 * error or the outcome of the last step goes to finish(). The Operation carries what has been
 * tried from one reply to the next, since each listing is dropped when its pass ends.
 */
#include "DiskEjector.h"

#include "AppIdentity.h"
#include "MountInfo.h"
#include "OutsideText.h"

#include <QHashFunctions>
#include <set>

#include <sys/stat.h>
#include <sys/sysmacros.h>

size_t qHash(const EjectPlan& p, size_t seed) { return qHashMulti(seed, p.unmountWholes, p.physical); }

// State of one request between daemon replies. Its sets and step make each pass of next() move
// forward, so a listing that still shows an old state cannot cause the same request again and
// again.
class DiskEjector::Operation {
public:
    EjectPlan plan;
    QString name;
    Completion completion;
    // Index into plan.unmountWholes; once it reaches the end, locking and ejecting follow.
    int step = 0;
    // Blocks of the current whole disk already asked to unmount: a block the
    // daemon still lists as mounted after a "not mounted" answer is not asked
    // again.
    std::set<QString> tried;
    // Encrypted containers already asked to lock.
    std::set<QString> locked;
    // Some file system was unmounted by this operation.
    bool unmounted = false;
    bool finished = false;
};

namespace {
const QString kUDisksError = QStringLiteral("org.freedesktop.UDisks2.Error.");

bool isNotMounted(const UDisks::Error& e) { return e.name == kUDisksError + QLatin1String("NotMounted"); }

// udisks reports a container that is still open (a process holds the
// cleartext device, a mount it did not make) as a plain failure whose text
// says why.
bool isBusyLock(const UDisks::Error& e)
{
    if (e.name == kUDisksError + QLatin1String("DeviceBusy"))
        return true;
    return e.name == kUDisksError + QLatin1String("Failed") &&
           (e.message.contains(QLatin1String("busy"), Qt::CaseInsensitive) ||
            e.message.contains(QLatin1String("in use"), Qt::CaseInsensitive));
}

// Goes by the name because a loop device that detached itself has no block left in the listing to
// ask.
bool isLoopName(const QString& kernelName) { return kernelName.startsWith(QLatin1String("loop")); }
} // namespace

DiskEjector& DiskEjector::shared()
{
    static DiskEjector instance{UDisks::Client()};
    return instance;
}

DiskEjector::DiskEjector(UDisks::Client client)
    : client_(std::move(client)), queue_(AppIdentity::bundleIdentifier() + QStringLiteral(".eject"))
{
}

DiskEjector::~DiskEjector() = default;

QString DiskEjector::notAvailableMessage() { return QStringLiteral("udisks is not available."); }

// Example: a file system on dm-0, unlocked from partition sda2. dm-0 is added and leads to sda2; a
// partition is not added but leads to its table's disk, sda. The result is {dm-0, sda}.
QStringList DiskEjector::wholeDiskChain(const UDisks::Objects& objects, const UDisks::Block& start)
{
    QStringList chain;
    std::set<QString> visited;
    const UDisks::Block* cur = &start;
    // Ends at a block that is not listed, and also if the objects ever point back to one already
    // visited.
    while (cur && visited.insert(cur->path).second) {
        if (cur->isPartition) {
            cur = objects.block(cur->partitionTable);
            continue;
        }
        const QString name = cur->kernelName();
        if (!name.isEmpty() && !chain.contains(name))
            chain.push_back(name);
        // udisks writes "/" for a reference to no object.
        cur = cur->cryptoBackingDevice.isEmpty() || cur->cryptoBackingDevice == QLatin1String("/")
                  ? nullptr
                  : objects.block(cur->cryptoBackingDevice);
    }
    return chain;
}

std::optional<EjectPlan> DiskEjector::plan(const UDisks::Objects& objects, const UDisks::Block& volume)
{
    const QStringList chain = wholeDiskChain(objects, volume);
    if (chain.isEmpty())
        return std::nullopt;
    return EjectPlan{chain, chain.last()};
}

std::optional<EjectPlan> DiskEjector::plan(const QUrl& volumeUrl) const
{
    const auto objects = client_.objects();
    if (!objects)
        return std::nullopt;
    const QString path = volumeUrl.toLocalFile();
    quint64 devNum = 0;
    QString source;
    // The loop does not stop at a match, so the last entry listed for a path wins. Without a match
    // devNum stays 0 and source empty, which leaves the path alone to find the block.
    for (const MountEntry& e : MountInfo::read())
        if (e.mountPoint == path) {
            devNum = makedev(e.major, e.minor);
            source = e.source;
        }
    const UDisks::Block* b = objects->blockForMount(path, devNum, source);
    if (!b)
        return std::nullopt;
    return plan(*objects, *b);
}

// The reason is chosen by the D-Bus error name, and an unknown name keeps the general one.
// DeviceBusy with the text "target is busy." on an unmount gives "Couldn’t unmount …: it’s in use.
// The system says: target is busy."
EjectFailure DiskEjector::failure(const UDisks::Error& error, const QString& action, const QString& name)
{
    QString reason = QStringLiteral("the system refused");
    bool busy = false;
    const QString& n = error.name;
    if (n == kUDisksError + QLatin1String("DeviceBusy")) {
        reason = QStringLiteral("it’s in use");
        busy = true;
    } else if (n.startsWith(kUDisksError + QLatin1String("NotAuthorized"))
               || n == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
               || n == kUDisksError + QLatin1String("MountedByOtherUser")) {
        // The prefix test above also takes in the longer names NotAuthorizedCanObtain and
        // NotAuthorizedDismissed.
        reason = QStringLiteral("the system didn’t permit it");
    } else if (n == QLatin1String("org.freedesktop.DBus.Error.UnknownObject")
               || n == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface")
               || n == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        // The object (or its interface) left the bus: the device went away.
        reason = QStringLiteral("the disk is no longer attached");
    } else if (n == kUDisksError + QLatin1String("NotSupported")) {
        reason = QStringLiteral("this device doesn’t support it");
    }
    QString text = error.message.trimmed();
    // The sentence below adds its own full stop.
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    EjectFailure f;
    f.busy = busy;
    // All three values go in with one arg() call, so a "%1" inside a disk's name is not taken for
    // a place marker.
    f.message = QStringLiteral("Couldn’t %1 %2: %3.").arg(action, OutsideText::quoted(name), reason);
    if (!text.isEmpty())
        f.message += QStringLiteral(" The system says: %1.").arg(text);
    f.statusText = text.isEmpty() ? error.name : error.name + QStringLiteral(", ") + text;
    return f;
}

void DiskEjector::eject(const EjectPlan& plan, const QString& displayName, Completion completion)
{
    auto op = std::make_shared<Operation>();
    op->plan = plan;
    op->name = displayName;
    op->completion = std::move(completion);
    queue_.async([this, op] {
        // The map keeps the operation alive; the raw pointer as key lets finish() remove it
        // without a shared pointer.
        running_.emplace(op.get(), op);
        next(op);
    });
}

// Ends the operation for good; no failure means success. The flag lets the completion go out once,
// and it is posted to the main queue because this code runs on queue_.
void DiskEjector::finish(Operation* op, std::optional<EjectFailure> failure)
{
    if (op->finished)
        return;
    op->finished = true;
    Completion completion = std::move(op->completion);
    running_.erase(op); // may release the operation: nothing of it is used below
    DispatchQueue::main().async([completion = std::move(completion), failure = std::move(failure)] {
        if (completion)
            completion(failure);
    });
}

// Either starts one daemon request and returns, or finishes. For the plan {dm-0, sda}, passes
// repeat until dm-0 has nothing left to unmount; the same pass then moves on to sda.
void DiskEjector::next(const std::shared_ptr<Operation>& op)
{
    // The listing is taken again at every step: an unmount changes it, and a
    // disk can leave while an earlier one unmounts.
    const auto objects = client_.objects();
    if (!objects) {
        finish(op.get(), EjectFailure{notAvailableMessage(), false, QString(), {}});
        return;
    }
    const QStringList& wholes = op->plan.unmountWholes;
    while (op->step < wholes.size()) {
        if (unmountNext(op, *objects, {wholes[op->step]}))
            return;
        ++op->step;
        op->tried.clear();
    }
    // Locking comes after the plan's unmounts and before the eject, because a container with a
    // mounted file system cannot be locked.
    if (lockNext(op, *objects))
        return;
    ejectPhysical(op, *objects);
}

// True means a request is under way and the caller must return at once: the reply calls next() or
// finish(), and going on would run a second request beside it.
bool DiskEjector::unmountNext(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects,
                              const QStringList& wholes)
{
    for (const QString& whole : wholes)
        for (const UDisks::Block* b : objects.blocksOnWhole(whole)) {
            if (!b->hasFilesystem || b->mountPoints.isEmpty() || op->tried.count(b->path))
                continue;
            op->tried.insert(b->path);
            client_.unmount(b->path, queue_.context(), [this, op](std::optional<UDisks::Error> err) {
                // "Not mounted" means the goal was reached by other means, so the operation goes
                // on.
                if (err && !isNotMounted(*err)) {
                    finish(op.get(), failure(*err, QStringLiteral("unmount"), op->name));
                    return;
                }
                // Set for our own unmounts alone, because ejectPhysical() takes a vanished loop
                // device as success on the strength of it.
                if (!err)
                    op->unmounted = true;
                next(op);
            });
            return true;
        }
    return false;
}

bool DiskEjector::lockNext(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects)
{
    // Every partition of the disk, not only the volume's: one unlocked
    // container anywhere on it makes the eject fail.
    for (const UDisks::Block* b : objects.blocksOnWhole(op->plan.physical)) {
        // No cleartext device means the block is not an unlocked container, so there is nothing to
        // lock.
        const UDisks::Block* clear = objects.cleartextOf(b->path);
        if (!clear || op->locked.count(b->path))
            continue;
        // The cleartext file systems go first. Each reply comes back here through next() and finds
        // the same container, until none is left to unmount and the lock below is sent.
        if (unmountNext(op, objects, {clear->kernelName()}))
            return true;
        op->locked.insert(b->path);
        // Copied because clear points into the listing, which is gone when the reply arrives.
        const QString holder = clear->device;
        client_.lock(b->path, queue_.context(), [this, op, holder](std::optional<UDisks::Error> err) {
            if (!err) {
                next(op);
                return;
            }
            EjectFailure f = failure(*err, QStringLiteral("eject"), op->name);
            if (isBusyLock(*err)) {
                const QString status = f.statusText;
                // A plain "Failed" would give the general reason and leave busy false. Renaming it
                // DeviceBusy yields the "in use" sentence and the busy flag, while statusText
                // keeps the name the daemon sent.
                f = failure(UDisks::Error{kUDisksError + QLatin1String("DeviceBusy"), err->message},
                            QStringLiteral("eject"), op->name);
                f.statusText = status;
                f.holders = {holder};
            }
            finish(op.get(), f);
        });
        return true;
    }
    return false;
}

// Last step, with one of three endings: a loop device is deleted, a drive is ejected and then
// powered off if it can be, or a drive that cannot eject is just powered off.
void DiskEjector::ejectPhysical(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects)
{
    const QString physical = op->plan.physical;
    // A disk image attached with autoclear detaches itself when its last
    // file system is unmounted: gone after our unmount means ejected.
    const bool detachedItself = op->unmounted && isLoopName(physical);
    const UDisks::Block* phys = objects.blockNamed(physical);
    if (!phys) {
        if (detachedItself)
            finish(op.get(), std::nullopt);
        else
            finish(op.get(), EjectFailure{QStringLiteral("Couldn’t find %1 to eject %2.").arg(physical, OutsideText::quoted(op->name)),
                                          false, QString(), {}});
        return;
    }
    // Common end of the requests below; the callbacks hold copies of it, and with it a share in
    // the operation.
    auto done = [this, op](std::optional<UDisks::Error> err) {
        if (err)
            finish(op.get(), failure(*err, QStringLiteral("eject"), op->name));
        else
            finish(op.get(), std::nullopt);
    };
    if (phys->isLoop) {
        client_.loopDelete(phys->path, queue_.context(), [this, op, physical, detachedItself, done](std::optional<UDisks::Error> err) {
            // The kernel may clear the device between our listing and the
            // delete; the daemon then refuses a device it no longer has.
            if (err && detachedItself)
                if (const auto now = client_.objects(); now && !now->blockNamed(physical))
                    err.reset();
            done(err);
        });
        return;
    }
    const UDisks::Drive* drive = objects.drive(phys->drive);
    if (!drive || (!drive->ejectable && !drive->canPowerOff)) {
        // An error made here rather than by the daemon, so that a missing or fixed drive gets its
        // message the same way. Its text is empty, so statusText is the name alone.
        done(UDisks::Error{kUDisksError + QLatin1String("NotSupported"), QString()});
        return;
    }
    // Path and flag are copied out, since drive belongs to the listing and does not outlast this
    // pass.
    const QString drivePath = drive->path;
    if (!drive->ejectable) {
        client_.drivePowerOff(drivePath, queue_.context(), done);
        return;
    }
    const bool canPowerOff = drive->canPowerOff;
    client_.driveEject(drivePath, queue_.context(), [this, op, drivePath, canPowerOff, done](std::optional<UDisks::Error> err) {
        // A failed eject is reported without trying to power off. After a good eject the power-off
        // result decides, so its error fails the whole operation.
        if (err || !canPowerOff)
            done(err);
        else
            client_.drivePowerOff(drivePath, queue_.context(), done);
    });
}
