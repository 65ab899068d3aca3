/*
 * Shows files on the desktop by asking the file manager over the session bus, and falls back to
 * opening the containing folder through QDesktopServices when there is no bus or the call fails.
 */
#include "FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace FileManager {

void openFolder(const QString& folderPath) { QDesktopServices::openUrl(QUrl::fromLocalFile(folderPath)); }

void reveal(const QString& filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    msg << QStringList{QUrl::fromLocalFile(filePath).toString()} << QString();
    // The call is asynchronous, so a missing or slow service, given 5000 ms, does not block the
    // caller.
    auto* w = new QDBusPendingCallWatcher(bus.asyncCall(msg, 5000));
    // The folder is captured by value because the reply arrives after reveal() has returned.
    QObject::connect(w, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (w->isError())
            openFolder(folder);
    });
}

} // namespace FileManager
