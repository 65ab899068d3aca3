#pragma once
#include <QString>

class LogFile;

// The alert log: "alerts.log" in the build's log folder (the test copy keeps
// its own), rotated to "alerts.log.1" once it is larger than 512000 bytes.
namespace AlertLog {
inline constexpr qint64 kRotateBytes = 512000;
LogFile& log();
// Callable from any thread; the append runs on the log's own queue.
void write(const QString& message);
// Location of the current log file (the folder is created on first use).
QString url();
} // namespace AlertLog
