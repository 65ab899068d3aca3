#include "DiskTool.h"

#include <QProcess>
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

    QProcess p;
    p.setProgram(program);
    p.setArguments({});
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setWorkingDirectory(QStringLiteral("/"));
    if (!p.startDetached())
        return QStringLiteral("Couldn’t start ") + program + QStringLiteral(": ") + p.errorString();
    return std::nullopt;
}
