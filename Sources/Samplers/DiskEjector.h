#pragma once
#include "DispatchQueue.h"
#include "UDisks.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

// The whole disks to take off the system for one volume.
struct EjectPlan {
    // Kernel names of the whole disks above the volume, nearest first; never
    // empty; the last one is the physical disk.
    QStringList unmountWholes;
    QString physical; // always unmountWholes.last()
    bool operator==(const EjectPlan&) const = default;
};
size_t qHash(const EjectPlan& p, size_t seed = 0);

struct EjectFailure {
    QString message;    // one sentence for the user
    bool busy = false;  // something uses the disk: worth naming the blockers
    QString statusText; // "<D-Bus error name>, <daemon's message>"; empty without a daemon error
    // Device nodes whose users hold the disk besides the volumes' own files:
    // the cleartext devices of an encrypted disk that could not be locked.
    QStringList holders;
    bool operator==(const EjectFailure&) const = default;
};

// Unmounts every whole disk of a plan, then takes down every unlocked
// encrypted device of the physical disk (its cleartext file systems are
// unmounted, the container locked: udisks refuses to eject a disk with an
// unlocked one), then ejects the physical disk (a disk image's loop device
// is deleted; a drive is ejected and powered off when it can be), all
// through udisks. A disk image that detached itself once its last file
// system was unmounted (autoclear) has been ejected. One operation at a time per request; several
// may run at once on the ejector's queue.
class DiskEjector {
public:
    using Completion = std::function<void(std::optional<EjectFailure>)>;

    static DiskEjector& shared();
    // A separate instance on another bus (tests use a private bus).
    explicit DiskEjector(UDisks::Client client);
    ~DiskEjector();

    // The plan for the volume mounted at url; nothing when udisks does not
    // answer or the volume's disk cannot be resolved. Synchronous, any thread.
    std::optional<EjectPlan> plan(const QUrl& volumeUrl) const;
    // The plan for a block of an existing listing.
    static std::optional<EjectPlan> plan(const UDisks::Objects& objects, const UDisks::Block& volume);
    // Kernel names of the whole disks from start up to the physical disk,
    // nearest first, without repeats: a partition leads to its table's disk,
    // an unlocked encrypted device to the device that backs it.
    static QStringList wholeDiskChain(const UDisks::Objects& objects, const UDisks::Block& start);

    // Returns at once; completion runs exactly once on the main queue, with
    // no failure on success.
    void eject(const EjectPlan& plan, const QString& displayName, Completion completion);

    // The failure for a daemon error on the action "unmount" or "eject".
    static EjectFailure failure(const UDisks::Error& error, const QString& action, const QString& name);
    // When the udisks service does not answer.
    static QString notAvailableMessage();

    DispatchQueue& queue() { return queue_; }

private:
    class Operation;
    void finish(Operation* op, std::optional<EjectFailure> failure);
    void next(const std::shared_ptr<Operation>& op);
    // Starts the next unmount of a file system on one of wholes; false when
    // none is left.
    bool unmountNext(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects, const QStringList& wholes);
    // Starts the next unmount or lock that an unlocked encrypted device of
    // the physical disk needs; false when none is left.
    bool lockNext(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects);
    void ejectPhysical(const std::shared_ptr<Operation>& op, const UDisks::Objects& objects);

    UDisks::Client client_;
    DispatchQueue queue_;
    // Operations in flight; touched only on queue_.
    std::unordered_map<Operation*, std::shared_ptr<Operation>> running_;
};
