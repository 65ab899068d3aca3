#pragma once
#include <QHash>
#include <QString>
#include <optional>

// How well a volume's format works elsewhere and here.
enum class DriveCompatibility { yes, no, limited };

// "Yes", "No", "Limited".
QString rawValue(DriveCompatibility c);
// Exactly "Yes", "No" or "Limited" (case-sensitive); nothing otherwise.
std::optional<DriveCompatibility> driveCompatibilityFromRaw(const QString& raw);
inline size_t qHash(DriveCompatibility c, size_t seed = 0) { return qHash(rawValue(c), seed); }

// A volume format's display name, three verdicts and an optional sentence of
// advice. Pure value; classify() does no I/O.
struct DriveFormat {
    QString name;
    DriveCompatibility windows = DriveCompatibility::limited;
    DriveCompatibility timeMachine = DriveCompatibility::limited;
    DriveCompatibility writable = DriveCompatibility::limited;
    std::optional<QString> note;

    bool operator==(const DriveFormat&) const = default;

    // kind: short type name as normalised by normalizedKind() ("apfs", "hfs",
    // "msdos", "exfat", "ntfs", ...); format: the display description of the
    // format; flags absent when not known.
    static DriveFormat classify(const std::optional<QString>& kind, const std::optional<QString>& format,
                                std::optional<bool> encrypted, std::optional<bool> journaled,
                                std::optional<bool> readOnly);

    // Maps a Linux file-system type name (udisks IdType or the mount's type)
    // onto the short kind names classify() knows: vfat → "msdos",
    // ntfs3/ntfs-3g/ntfs → "ntfs", hfsplus → "hfs"; others unchanged.
    static QString normalizedKind(const QString& linuxType);
};

size_t qHash(const DriveFormat& f, size_t seed = 0);
