#include "NotificationSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace NotificationSettings {

std::optional<QStringList> command()
{
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnome.isEmpty())
        return QStringList{gnome, QStringLiteral("notifications")};
    const QString kde = QStandardPaths::findExecutable(QStringLiteral("systemsettings"));
    if (!kde.isEmpty())
        return QStringList{kde, QStringLiteral("kcm_notifications")};
    return std::nullopt;
}

bool open()
{
    const auto cmd = command();
    if (!cmd)
        return false;
    QProcess p;
    p.setProgram(cmd->first());
    p.setArguments(cmd->mid(1));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    return p.startDetached();
}

} // namespace NotificationSettings
