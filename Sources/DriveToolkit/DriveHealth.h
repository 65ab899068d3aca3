#pragma once
#include "FsRoot.h"
#include "NvmeSmart.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One physical drive and what the drive itself says about its health.
struct DriveHealth {
    enum class Source { nvme, smartctl, udisks, none };
    enum class Verdict { good, worn, failing, unknown };

    QString bsdName; // kernel name of the whole disk ("nvme0n1", "sda")
    QString model = QStringLiteral("Drive");
    QString interconnect = QStringLiteral("Unknown");
    bool isInternal = false;
    std::optional<bool> isSolidState;
    std::optional<std::int64_t> capacity;
    QStringList volumes;
    Source source = Source::none;
    Verdict verdict = Verdict::unknown;
    std::optional<QString> unavailableReason;
    QStringList notes;
    std::optional<double> temperatureC;
    std::optional<std::int64_t> percentUsed;
    std::optional<std::int64_t> availableSpare;
    std::optional<std::int64_t> spareThreshold;
    std::optional<std::int64_t> powerOnHours;
    std::optional<std::int64_t> powerCycles;
    std::optional<std::int64_t> unsafeShutdowns;
    std::optional<std::int64_t> mediaErrors;
    std::optional<std::int64_t> errorLogEntries;
    std::optional<double> bytesRead;
    std::optional<double> bytesWritten;
    std::optional<bool> smartPassed;

    const QString& id() const { return bsdName; }
    bool operator==(const DriveHealth&) const = default;

    static QString rawValue(Source s);
    static QString rawValue(Verdict v);
    static std::optional<Source> sourceFromRaw(const QString& raw);
    static std::optional<Verdict> verdictFromRaw(const QString& raw);
};

// The NVMe log's readings, from the drive itself or from udisks (which
// reports the data counters in bytes).
struct NvmeReadings {
    std::uint8_t criticalWarning = 0;
    std::uint16_t temperatureK = 0;
    std::uint8_t availableSpare = 0, spareThreshold = 0, percentageUsed = 0;
    double bytesRead = 0, bytesWritten = 0;
    std::uint64_t powerCycles = 0, powerOnHours = 0, unsafeShutdowns = 0, mediaErrors = 0, errorLogEntries = 0;

    static NvmeReadings fromLog(const velm_nvme_smart_data& r);
};

// Lists the physical drives and reads each one's health: the NVMe log, then
// smartctl, then udisks' ATA SMART data. Stateless; scan() blocks (smartctl
// may run once per drive for up to 8 s), so never call it on the main thread.
namespace DriveHealthService {

// Where smartctl is looked for, in order.
QStringList smartctlPaths();

struct Environment {
    FsRoot root = FsRoot::real(); // /sys and /proc/self/mountinfo
    QStringList smartctlPaths = DriveHealthService::smartctlPaths();
    std::int64_t smartctlDeadlineMs = 8000;
    // none: udisks on the system bus; an unconnected bus: no udisks.
    std::optional<QDBusConnection> udisksBus;
    std::function<int(const char* devnode, velm_nvme_smart_data*)> nvmeRead = velm_nvme_smart_read;
    std::optional<bool> administrator; // none: the effective user is root
};

std::vector<DriveHealth> scan();
std::vector<DriveHealth> scan(const Environment& env);

// The first usable smartctl: an executable regular file that is owned by
// root and not writable by group or others, in a folder with the same rights.
std::optional<QString> smartctl(const QStringList& paths = smartctlPaths());

// The readers, exposed for tests. Each fills d in place.
void applyNvme(const NvmeReadings& r, DriveHealth& d, DriveHealth::Source source);
// smartctl's JSON (or nothing when it holds no SMART status).
bool applySmartctlJson(const QByteArray& json, DriveHealth& d);
// udisks' Drive.Ata properties plus the power-cycle attribute (id 12).
bool applyUdisksAta(const QVariantMap& ata, std::optional<std::int64_t> powerCycles, DriveHealth& d);
// udisks' NVMe.Controller properties plus its SmartGetAttributes answer.
std::optional<NvmeReadings> udisksNvmeReadings(const QVariantMap& props, const QVariantMap& attributes);
// Interconnect named after the device's sysfs path ("USB", "PCI-Express", ...).
QString interconnectOf(const QString& sysfsPath);
// Sort: internal drives first, then shorter names, then by name.
void sortDrives(std::vector<DriveHealth>& drives);

} // namespace DriveHealthService
