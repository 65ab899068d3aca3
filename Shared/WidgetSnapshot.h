#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

// The record the main program writes for the desktop widgets ("snapshot.json"
// in the app-group container) and the widgets read back. The encoder and the
// decoder are this one piece of code in both programs.
struct WidgetSnapshot {
    double at = 0;             // seconds since 1970 (UTC), fraction kept
    QString theme;             // a ThemeID raw value
    QString computerName;
    double cpu = 0;            // percent, user + system, at most 100
    double cpuUser = 0;        // percent, nice included
    double cpuSystem = 0;      // percent
    std::int64_t memUsed = 0;  // bytes: app + wired + compressed
    std::int64_t memTotal = 0; // bytes of physical memory
    std::int64_t pressure = 1; // 1 normal, 2 warning, 4 critical
    QString diskName;
    std::int64_t diskFree = 0;  // bytes
    std::int64_t diskTotal = 0; // bytes
    double netDown = 0;         // bytes per second
    double netUp = 0;           // bytes per second
    bool historyOn = true;
    std::vector<double> cpuHour;     // percent, oldest first, at most 60
    std::vector<double> memHour;     // percent of physical memory
    std::vector<double> netDownHour; // bytes per second
    std::vector<double> netUpHour;   // bytes per second

    QDateTime atDate() const { return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(at * 1000.0)), Qt::UTC); }

    // Every field equal; numbers by value, so a NaN equals nothing.
    friend bool operator==(const WidgetSnapshot&, const WidgetSnapshot&) = default;
};

namespace WidgetSnapshotCodec {
// The nineteen keys in field order.
extern const char* const kKeys[19];

// One compact JSON object. Nothing when a number is not finite: JSON has no
// form for NaN or infinities, and no file is written for such a record.
std::optional<QByteArray> encode(const WidgetSnapshot& s);
// Strict: every key present with a value of its kind (numbers as JSON
// numbers, the five integer fields integral and within 64 bits, historyOn a
// Boolean, each series an array of numbers, at finite). Unknown keys are
// ignored. Any fault rejects the whole record.
std::optional<WidgetSnapshot> decode(const QByteArray& json);
} // namespace WidgetSnapshotCodec

// What both programs agree on: the app group whose container holds the file,
// the scheme of widget links, and the link a tapped widget opens. Compiled
// in; nothing is read at run time.
namespace WidgetShared {
QString appGroup();
// The test copy's own group, so that a test copy never overwrites the
// release program's snapshot.
QString testCopyAppGroup();
QString urlScheme();
inline constexpr const char* kFileName = "snapshot.json";
// The largest file a reader accepts; a record is a few kilobytes.
inline constexpr qint64 kMaxFileBytes = 256 * 1024;

// scheme + "://open", plus "?panel=" + the raw value when a panel is given.
QUrl openURL(const std::optional<QString>& panel = std::nullopt);

// The record in <container>/snapshot.json, read without ever blocking or
// reading without bound: only a regular file (a link is followed and then
// checked), opened non-blocking, of at most kMaxFileBytes. Nothing on any
// fault, a bad record included.
std::optional<WidgetSnapshot> readSnapshot(const QString& containerDir);
// The bytes of such a file, with the same bounds.
std::optional<QByteArray> readBoundedFile(const QString& path, qint64 maxBytes);
} // namespace WidgetShared
