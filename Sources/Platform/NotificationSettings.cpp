/*
 * Finds the desktop's settings program on the PATH and starts it at its notifications page; open()
 * asks command() anew on each call, so a program installed or removed in the meantime is noticed.
 */
#include "NotificationSettings.h"

#include "Subprocess.h"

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
    return launchDetached(*cmd);
}

} // namespace NotificationSettings
