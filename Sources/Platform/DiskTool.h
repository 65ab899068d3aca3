#pragma once
#include <QString>
#include <QStringList>

#include <optional>

// The desktop's disk tool: GNOME Disks, else KDE Partition Manager, found on
// the search path. It is only started (or brought forward by the tool
// itself); no volume is handed to it.
namespace DiskTool {
inline const QStringList kPrograms{QStringLiteral("gnome-disks"), QStringLiteral("partitionmanager")};

// Starts the first tool found in folders (empty: $PATH) as a detached
// process: argument vector, no shell, stdin and output on /dev/null.
// Returns the failure text, none when the tool was started.
std::optional<QString> open(const QStringList& folders = {});
} // namespace DiskTool
