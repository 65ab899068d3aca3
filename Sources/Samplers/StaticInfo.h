#pragma once
#include "Clock.h"
#include "FsRoot.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// One performance level of the processor: its number (fastest first, from
// 0), its name and how many logical processors it holds.
struct CoreTier {
    int id = 0;
    QString name;
    int count = 0;
    friend bool operator==(const CoreTier&, const CoreTier&) = default;
};
inline size_t qHash(const CoreTier& t, size_t seed = 0) { return qHashMulti(seed, t.id, t.name, t.count); }

// Facts about the machine that do not change while the program runs.
struct StaticInfo {
    QString modelName = kDefaultModelName;
    QString modelIdentifier = QStringLiteral("—");
    QString chip = kUnknownChip;
    std::vector<CoreTier> tiers;
    int physicalCPUs = 0;
    int logicalCPUs = 0;
    std::uint64_t memoryBytes = 0;
    QString osVersion;
    QDateTime bootTime;
    // Per logical processor, in the order of the per-core loads: the first
    // letter of its tier's name ("·" without tiers) and the tier's id.
    QStringList coreLabels;
    std::vector<int> coreTierIndex;
    QString computerName = QStringLiteral("—");

    static inline const QString kDefaultModelName = QStringLiteral("Computer");
    static inline const QString kUnknownChip = QStringLiteral("Unknown processor");

    // Reads every fact once; never fails (missing facts keep their defaults).
    static StaticInfo load(const FsRoot& root = FsRoot::real(), const Clock& clock = Clock::system());
    // A name people know the machine by, from the firmware's DMI strings
    // (vendor and product; Lenovo keeps the model in the version field) or
    // the device-tree model; nothing when neither says anything useful.
    static std::optional<QString> friendlyModelName(const FsRoot& root = FsRoot::real());

    // Fills coreLabels and coreTierIndex from tiers, logicalCPUs and the
    // cluster type of each logical processor (index → "P", "M", "E").
    void assignCoreLabels(const std::map<int, QString>& clusters);
    // The cluster type of each logical processor, by its position among the
    // online processors; empty on a machine with one kind of core.
    static std::map<int, QString> readClusterTypes(const FsRoot& root = FsRoot::real());

    // "<PRETTY_NAME> (<kernel release>)" from os-release and the kernel.
    static QString readOSVersion(const FsRoot& root = FsRoot::real());
    // PRETTY_HOSTNAME of /etc/machine-info, else the host name.
    static std::optional<QString> readComputerName(const FsRoot& root = FsRoot::real());
    // The value of one KEY=value assignment in an os-release style file,
    // with its quotes and escapes removed.
    static std::optional<QString> assignment(std::string_view text, std::string_view key);
};
