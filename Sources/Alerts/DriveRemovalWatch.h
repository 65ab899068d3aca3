#pragma once
#include "AlertEngine.h"
#include "UDisks.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

// Disks that disappear, from the udisks daemon: a cache of its objects
// (GetManagedObjects, then InterfacesAdded and PropertiesChanged) so that a
// block that goes away (InterfacesRemoved of its Block interface, or a loop
// device losing its image) can still be described as it was, with its mount
// points, its drive's model and whether that drive is internal. Lives on the
// thread that creates it; the callback runs there.
class DriveRemovalWatch final : public QObject, public DriveWatchSession {
    Q_OBJECT
public:
    using Callback = std::function<void(const DiskDescription&)>;

    // Nothing when the daemon does not answer.
    static std::unique_ptr<DriveRemovalWatch> start(const QDBusConnection& bus, Callback onDisappeared);
    ~DriveRemovalWatch() override;

    // The description of a cached block (exposed for tests).
    DiskDescription describe(const UDisks::Block& b) const;

private Q_SLOTS:
    void onInterfacesAdded(const QDBusMessage& msg);
    void onInterfacesRemoved(const QDBusObjectPath& path, const QStringList& interfaces);
    void onPropertiesChanged(const QDBusMessage& msg);

private:
    DriveRemovalWatch(const QDBusConnection& bus, UDisks::Objects objects, Callback cb);
    const UDisks::Drive* drive(const QString& path) const;
    void forgetUnusedDrives();

    QDBusConnection bus_;
    UDisks::Objects objects_;
    // Drives whose object went before their blocks did.
    std::map<QString, UDisks::Drive> goneDrives_;
    Callback callback_;
};
