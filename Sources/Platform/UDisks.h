#pragma once
#include <QDBusArgument>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

// A client of the udisks2 daemon on the system bus: the object-manager listing
// with the Block, Partition, Filesystem, Loop and Drive properties, and the
// calls that take a drive off the system. Holds no state besides the bus; a
// copy may be used from any thread. Asynchronous calls deliver their result
// on the thread of the context object given.
namespace UDisks {

inline constexpr const char* kService = "org.freedesktop.UDisks2";
inline constexpr const char* kRoot = "/org/freedesktop/UDisks2";
inline constexpr const char* kBlockIface = "org.freedesktop.UDisks2.Block";
inline constexpr const char* kDriveIface = "org.freedesktop.UDisks2.Drive";
inline constexpr const char* kFilesystemIface = "org.freedesktop.UDisks2.Filesystem";
inline constexpr const char* kLoopIface = "org.freedesktop.UDisks2.Loop";
inline constexpr const char* kPartitionIface = "org.freedesktop.UDisks2.Partition";
inline constexpr const char* kDriveAtaIface = "org.freedesktop.UDisks2.Drive.Ata";
inline constexpr const char* kNvmeControllerIface = "org.freedesktop.UDisks2.NVMe.Controller";
inline constexpr const char* kEncryptedIface = "org.freedesktop.UDisks2.Encrypted";

struct Block {
    QString path;            // D-Bus object path
    QString device;          // "/dev/loop0p1"
    QString preferredDevice;
    QStringList symlinks;
    quint64 deviceNumber = 0; // dev_t
    QString drive;           // object path of the drive, "/" when none
    QString idType;          // "ext4", "vfat", "ntfs", "exfat", ...
    QString idVersion;       // "FAT32", "1.0", ...
    QString idLabel;
    QString idUUID;
    bool hintSystem = false;
    bool readOnly = false;
    QString cryptoBackingDevice; // "/" when not an unlocked encrypted device
    bool isPartition = false;
    QString partitionTable; // object path of the whole disk for a partition
    bool hasFilesystem = false;
    QStringList mountPoints;
    quint64 size = 0;
    bool isLoop = false;
    QString loopBackingFile;
    bool isEncrypted = false; // an encrypted container (locked or not)

    // False for a loop device with nothing attached (udisks lists every
    // loop device node, bound or not).
    bool isPresent() const { return !(isLoop && loopBackingFile.isEmpty()); }

    // Kernel name: "loop0p1" for "/dev/loop0p1".
    QString kernelName() const;
};

struct Drive {
    QString path;
    QString vendor;
    QString model;
    QString connectionBus; // "usb", "sdio", "ieee1394" or empty
    bool removable = false;
    bool mediaRemovable = false;
    bool ejectable = false;
    bool canPowerOff = false;
    int rotationRate = -1; // rpm; 0 a non-rotating medium; -1 unknown
    // The health interfaces' properties as the daemon lists them (empty when
    // the drive has none).
    QVariantMap ata;
    QVariantMap nvmeController;
};

struct Objects {
    std::map<QString, Block> blocks; // by object path
    std::map<QString, Drive> drives;

    const Block* block(const QString& path) const;
    const Drive* drive(const QString& path) const;
    // By kernel name ("sdb", "loop0p1"); only a present device.
    const Block* blockNamed(const QString& kernelName) const;
    // The block mounted at mountPoint, else the one with that device
    // number, else the one a device path (or one of its links) names.
    const Block* blockForMount(const QString& mountPoint, quint64 deviceNumber, const QString& source) const;
    // Blocks whose kernel name is wholeName or one of its partitions.
    std::vector<const Block*> blocksOnWhole(const QString& wholeName) const;
    // The unlocked cleartext device of an encrypted block, if any.
    const Block* cleartextOf(const QString& encryptedPath) const;

    // Takes the interfaces of one object as GetManagedObjects or
    // InterfacesAdded list them (interface name → properties), or the
    // changed properties of one interface: only the properties present
    // change what is known.
    void apply(const QString& path, const std::map<QString, QVariantMap>& interfaces);
    // InterfacesRemoved: the object goes with its Block or Drive interface;
    // losing Filesystem, Partition or Loop clears those parts.
    void remove(const QString& path, const QStringList& interfaces);
};

// One a{sv} property map of a D-Bus answer.
QVariantMap readProps(const QDBusArgument& a);
// One a{sa{sv}} map: interface name → properties.
std::map<QString, QVariantMap> readInterfaces(const QDBusArgument& a);

// A D-Bus error: its name ("org.freedesktop.UDisks2.Error.DeviceBusy") and
// message as the daemon sent them.
struct Error {
    QString name;
    QString message;
};

class Client {
public:
    explicit Client(QDBusConnection bus = QDBusConnection::systemBus()) : bus_(std::move(bus)) {}

    // Every object of the daemon; nothing when the service does not answer
    // (not installed, not running, no system bus).
    std::optional<Objects> objects(int timeoutMs = 10000) const;

    using Done = std::function<void(std::optional<Error>)>;
    // Filesystem.Unmount, Encrypted.Lock, Loop.Delete, Drive.Eject and
    // Drive.PowerOff on the object path, without user interaction. done runs
    // on context's thread, never when context is gone.
    void unmount(const QString& blockPath, QObject* context, Done done) const;
    void lock(const QString& blockPath, QObject* context, Done done) const;
    void loopDelete(const QString& blockPath, QObject* context, Done done) const;
    void driveEject(const QString& drivePath, QObject* context, Done done) const;
    void drivePowerOff(const QString& drivePath, QObject* context, Done done) const;

    QDBusConnection bus() const { return bus_; }

    // The daemon's standard call options: no authentication dialogs.
    static QVariantMap callOptions();

private:
    void call(const QString& path, const char* iface, const char* method, QObject* context, Done done) const;
    QDBusConnection bus_;
};

} // namespace UDisks
