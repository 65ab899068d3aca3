#pragma once
#include <QString>

class LogFile;

// The toolkit's event log: "toolkit.log" beside the alert log (the test copy
// keeps its own), rotated to "toolkit.log.1" once larger than 512000 bytes.
// Speed-test files, leftover sweeps, duplicate scans and moves to the Trash.
namespace ToolkitLog {
inline constexpr qint64 kRotateBytes = 512000;
LogFile& log();
// Callable from any thread; returns at once.
void write(const QString& message);
QString url();
} // namespace ToolkitLog
