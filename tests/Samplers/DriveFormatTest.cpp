/*
 * Checks how a drive's file system is turned into a display name, compatibility ratings and an
 * optional note. A table feeds DriveFormat::classify with combinations of kind, format text and
 * mount flags, where each flag may also be unknown. A second test covers the step before it,
 * mapping Linux type names to kinds, and the conversion of ratings to raw values and back.
 */
#include "DriveFormat.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {
using C = DriveCompatibility;
using OS = std::optional<QString>;
using OB = std::optional<bool>;
// Short names keep the table readable; N means the flag is not known, which is different from
// false.
const OB T = true, F = false, N = std::nullopt;

struct Row {
    OS kind, format;
    OB encrypted, journaled, readOnly;
    // The last of the three ratings follows readOnly in each row: false gives yes, true gives no,
    // unknown gives limited.
    DriveFormat want;
};

const QString kTmNote = QStringLiteral("Time Machine supports existing backups. New backups prefer APFS.");
const QString kFat32Note = QStringLiteral("Files must be smaller than 4 GB.");
const QString kFatNote = QStringLiteral("File size limits depend on the FAT version.");
const QString kFallbackNote = QStringLiteral("Check compatibility for this format before relying on it.");
} // namespace

TEST(DriveFormat, ClassifiesEveryRow)
{
    // Kind is compared without regard to case but not trimmed, so " apfs" lands in the fallback.
    // There the format text becomes the name unchanged, as in "APFS ", and without one the name is
    // "Unknown Format". A kind of FAT32 wins over a format of FAT16.
    const std::vector<Row> rows = {
        // APFS: any letter case; Time Machine and writable follow the
        // read-only flag of the mount.
        {"APFS", {}, N, N, F, {"APFS", C::no, C::yes, C::yes, std::nullopt}},
        {"apfs", {}, N, N, N, {"APFS", C::no, C::limited, C::limited, std::nullopt}},
        {"apfs", {}, T, N, T, {"APFS (Encrypted)", C::no, C::no, C::no, std::nullopt}},
        // HFS+: writable as mounted (the driver mounts what it cannot write
        // read-only).
        {"hfs", {}, N, T, T, {"Mac OS Extended (Journaled)", C::no, C::no, C::no, kTmNote}},
        {"hfs", {}, N, T, F, {"Mac OS Extended (Journaled)", C::no, C::limited, C::yes, kTmNote}},
        {"hfs", {}, N, N, F, {"Mac OS Extended", C::no, C::no, C::yes, std::nullopt}},
        {"hfs", {}, N, N, T, {"Mac OS Extended", C::no, C::no, C::no, std::nullopt}},
        {"exfat", {}, N, N, F, {"exFAT", C::yes, C::no, C::yes, std::nullopt}},
        {"msdos", "ms-dos fat32", N, N, F, {"FAT32", C::limited, C::no, C::yes, kFat32Note}},
        {"msdos", "FAT16", N, N, T, {"FAT16", C::limited, C::no, C::no, kFatNote}},
        {"msdos", {}, N, N, N, {"FAT", C::limited, C::no, C::limited, kFatNote}},
        {"FAT32", "FAT16", N, N, F, {"FAT32", C::limited, C::no, C::yes, kFat32Note}},
        // NTFS is writable here; the read-only name only for a read-only mount.
        {"ntfs", {}, N, N, N, {"NTFS", C::yes, C::no, C::limited, std::nullopt}},
        {"ntfs", {}, N, N, F, {"NTFS", C::yes, C::no, C::yes, std::nullopt}},
        {"ntfs", {}, N, N, T, {"NTFS (Read-Only)", C::yes, C::no, C::no, std::nullopt}},
        {"ufs", "UFS Volume", N, N, F, {"UFS Volume", C::limited, C::limited, C::yes, kFallbackNote}},
        {"ext4", {}, N, N, T, {"Unknown Format", C::limited, C::no, C::no, kFallbackNote}},
        {{}, {}, N, N, N, {"Unknown Format", C::limited, C::limited, C::limited, kFallbackNote}},
        {" apfs", "APFS ", N, N, F, {"APFS ", C::limited, C::limited, C::yes, kFallbackNote}},
    };
    for (const Row& r : rows) {
        const DriveFormat got = DriveFormat::classify(r.kind, r.format, r.encrypted, r.journaled, r.readOnly);
        EXPECT_EQ(got, r.want) << r.kind.value_or("<none>").toStdString() << " / "
                               << r.format.value_or("<none>").toStdString() << " → " << got.name.toStdString();
    }
}

TEST(DriveFormat, LinuxTypesNormaliseToKindsAndRawValuesRoundTrip)
{
    // Driver names such as vfat, ntfs3 and hfsplus map to the kinds used in the table above; ext4
    // and btrfs pass through unchanged.
    const std::pair<const char*, const char*> kinds[] = {{"vfat", "msdos"}, {"exfat", "exfat"}, {"ntfs", "ntfs"},
                                                         {"ntfs3", "ntfs"},  {"hfsplus", "hfs"}, {"apfs", "apfs"},
                                                         {"ext4", "ext4"},   {"btrfs", "btrfs"}};
    for (auto [linux, kind] : kinds)
        EXPECT_EQ(DriveFormat::normalizedKind(linux), kind) << linux;

    for (C c : {C::yes, C::no, C::limited})
        EXPECT_EQ(driveCompatibilityFromRaw(rawValue(c)), c);
    // Parsing is exact: other letter case or a trailing space gives no value instead of a near
    // match.
    EXPECT_EQ(driveCompatibilityFromRaw("yes"), std::nullopt);
    EXPECT_EQ(driveCompatibilityFromRaw("Limited "), std::nullopt);
}
