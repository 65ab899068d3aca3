/*
 * Looks for the known programs in list order, starts the first one found and reports a failure as
 * text for the user; no text means the launch succeeded.
 */
#include "DiskTool.h"

#include "Subprocess.h"

#include <QStandardPaths>

std::optional<QString> DiskTool::open(const QStringList& folders)
{
    QString program;
    for (const QString& name : kPrograms) {
        program = QStandardPaths::findExecutable(name, folders);
        if (!program.isEmpty())
            break;
    }
    if (program.isEmpty())
        return QStringLiteral("No disk tool is installed (looked for gnome-disks and partitionmanager).");

    QString error;
    if (!launchDetached({program}, &error))
        return QStringLiteral("Couldn’t start ") + program + QStringLiteral(": ") + error;
    return std::nullopt;
}
