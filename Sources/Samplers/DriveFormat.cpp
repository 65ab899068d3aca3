/*
 * Maps a file-system kind and a few mount flags to a display name, three compatibility verdicts
 * and an optional note. normalizedKind first folds Linux type names into the short kinds that
 * classify tests for; classify then picks a fixed result per kind and falls back to a cautious one
 * for the rest. The functions keep no state, so equal input gives equal output.
 */
#include "DriveFormat.h"

#include <QHashFunctions>

QString rawValue(DriveCompatibility c)
{
    // These strings are also what driveCompatibilityFromRaw accepts and what the enum's qHash
    // hashes, so a changed spelling must change there too. The empty string after the switch
    // covers values outside the enumerators.
    switch (c) {
    case DriveCompatibility::yes: return QStringLiteral("Yes");
    case DriveCompatibility::no: return QStringLiteral("No");
    case DriveCompatibility::limited: return QStringLiteral("Limited");
    }
    return {};
}

std::optional<DriveCompatibility> driveCompatibilityFromRaw(const QString& raw)
{
    if (raw == QLatin1String("Yes"))
        return DriveCompatibility::yes;
    if (raw == QLatin1String("No"))
        return DriveCompatibility::no;
    if (raw == QLatin1String("Limited"))
        return DriveCompatibility::limited;
    return std::nullopt;
}

size_t qHash(const DriveFormat& f, size_t seed)
{
    // An absent note and an empty one compare unequal, so the presence flag is hashed beside the
    // text to tell them apart.
    return qHashMulti(seed, f.name, f.windows, f.timeMachine, f.writable, f.note.has_value(),
                      f.note.value_or(QString()));
}

QString DriveFormat::normalizedKind(const QString& linuxType)
{
    // The lower-case copy serves only the comparisons; an unmatched type is returned in its own
    // spelling.
    const QString t = linuxType.toLower();
    if (t == QLatin1String("vfat") || t == QLatin1String("fat") || t == QLatin1String("msdos"))
        return QStringLiteral("msdos");
    if (t == QLatin1String("ntfs") || t == QLatin1String("ntfs3") || t == QLatin1String("ntfs-3g")
        || t == QLatin1String("fuse.ntfs-3g"))
        return QStringLiteral("ntfs");
    if (t == QLatin1String("hfsplus"))
        return QStringLiteral("hfs");
    if (t == QLatin1String("exfat") || t == QLatin1String("fuse.exfat"))
        return QStringLiteral("exfat");
    return linuxType;
}

DriveFormat DriveFormat::classify(const std::optional<QString>& kind, const std::optional<QString>& format,
                                  std::optional<bool> encrypted, std::optional<bool> journaled,
                                  std::optional<bool> readOnly)
{
    using C = DriveCompatibility;
    // An unknown mount state gives limited rather than a guess. This one value feeds the writable
    // verdict of every result, and the Time Machine verdict of APFS.
    const C w = readOnly ? (*readOnly ? C::no : C::yes) : C::limited;
    const QString fmt = format.value_or(QString());
    // Never promises Time Machine: no on a read-only volume, limited otherwise. For example, an
    // ext4 volume mounted read-write keeps its given format name, with Windows and Time Machine
    // limited and writable yes.
    auto fallback = [&] {
        return DriveFormat{format.value_or(QStringLiteral("Unknown Format")), C::limited,
                           w == C::no ? C::no : C::limited, w,
                           QStringLiteral("Check compatibility for this format before relying on it.")};
    };
    if (!kind)
        return fallback();
    // Lower-cased again because normalizedKind passes unknown names through with their case
    // intact.
    const QString k = kind->toLower();
    // Writable follows the mount for every format: a driver that cannot
    // write a format (Linux's hfsplus with a journal, the APFS readers)
    // mounts it read-only, and a volume mounted read-write is writable.
    if (k == QLatin1String("apfs"))
        return DriveFormat{encrypted.value_or(false) ? QStringLiteral("APFS (Encrypted)") : QStringLiteral("APFS"),
                           C::no, w, w, std::nullopt};
    // An absent journaled flag counts as not journaled.
    if (k == QLatin1String("hfs")) {
        if (journaled.value_or(false))
            return DriveFormat{QStringLiteral("Mac OS Extended (Journaled)"), C::no, w == C::no ? C::no : C::limited,
                               w, QStringLiteral("Time Machine supports existing backups. New backups prefer APFS.")};
        return DriveFormat{QStringLiteral("Mac OS Extended"), C::no, C::no, w, std::nullopt};
    }
    if (k == QLatin1String("exfat"))
        return DriveFormat{QStringLiteral("exFAT"), C::yes, C::no, w, std::nullopt};
    if (k == QLatin1String("msdos") || k == QLatin1String("fat32")) {
        // The msdos kind covers several FAT versions, so the description decides: "MS-DOS (FAT32)"
        // gives FAT32 and its file size note, while a description without FAT32 is shown as it
        // stands.
        if (k == QLatin1String("fat32") || fmt.contains(QLatin1String("FAT32"), Qt::CaseInsensitive))
            return DriveFormat{QStringLiteral("FAT32"), C::limited, C::no, w,
                               QStringLiteral("Files must be smaller than 4 GB.")};
        return DriveFormat{format.value_or(QStringLiteral("FAT")), C::limited, C::no, w,
                           QStringLiteral("File size limits depend on the FAT version.")};
    }
    if (k == QLatin1String("ntfs"))
        return DriveFormat{readOnly.value_or(false) ? QStringLiteral("NTFS (Read-Only)") : QStringLiteral("NTFS"),
                           C::yes, C::no, w, std::nullopt};
    return fallback();
}
