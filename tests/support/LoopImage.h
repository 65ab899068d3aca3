#pragma once
#include "UDisks.h"

#include <QString>
#include <QStringList>
#include <vector>

// A disk image attached through udisks (Manager.LoopSetup) with an MBR
// partition per entry, each formatted through udisks and mounted: through
// udisks, or with a FUSE helper run directly for file systems the daemon
// will not mount. The destructor detaches whatever is left (lazy unmount,
// then the loop device is cleared when it still holds this image), also
// after a failed assertion.
class LoopImage {
public:
    struct Partition {
        QString fsType; // as udisks names it: "ext4", "ntfs", "exfat"
        QString label;
        int sizeMiB = 16;
        QString fuseHelper; // e.g. "/sbin/mount.exfat-fuse"; empty: mounted by udisks
    };

    LoopImage(const QString& tag, const std::vector<Partition>& parts);
    ~LoopImage();
    LoopImage(const LoopImage&) = delete;
    LoopImage& operator=(const LoopImage&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    QString loopName;           // "loop3"
    QString imagePath;
    QStringList mountPoints;    // per partition
    QStringList partitionNames; // "loop3p1", ...

    // The loop device still holds this image.
    bool attached() const;
    // Waits (up to ms) until udisks shows cond true.
    static bool waitForObjects(const std::function<bool(const UDisks::Objects&)>& cond, int ms = 10000);

private:
    bool setUp(const QString& tag, const std::vector<Partition>& parts);
    QString error_;
    QStringList fuseDirs_;
};
