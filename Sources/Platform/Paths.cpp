/*
 * Works out where the program's files live and creates folders on request. home() and the XDG
 * variables give the base folders, and most other locations are built by appending names to those.
 * Nothing is cached, so a changed environment shows in the next call. The path functions only
 * build strings; just the two ensure functions create anything on disk.
 */
#include "Paths.h"

#include "AppIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <cerrno>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace Paths {

QString home()
{
    QString h = qEnvironmentVariable("HOME");
    if (h.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid()))
            h = QString::fromLocal8Bit(pw->pw_dir);
    }
    return h.isEmpty() ? QDir::homePath() : h;
}

QString forDisplay(const QString& path)
{
    const QString h = home();
    // The added slash keeps /home/user2 from passing for a path inside /home/user, while
    // /home/user/a becomes ~/a. A home of / is excluded, or the root itself would show as ~.
    if (!h.isEmpty() && h != QLatin1String("/") && (path == h || path.startsWith(h + QLatin1Char('/'))))
        return QLatin1Char('~') + path.mid(h.size());
    return path;
}

static QString xdg(const char* var, const char* fallback)
{
    const QString v = qEnvironmentVariable(var);
    // The XDG spec ignores relative values.
    if (!v.isEmpty() && v.startsWith(u'/'))
        return v;
    return home() + u'/' + QLatin1String(fallback);
}

QString dataHome() { return xdg("XDG_DATA_HOME", ".local/share"); }
QString stateHome() { return xdg("XDG_STATE_HOME", ".local/state"); }
QString configHome() { return xdg("XDG_CONFIG_HOME", ".config"); }
QString cacheHome() { return xdg("XDG_CACHE_HOME", ".cache"); }

QString appSupport() { return dataHome() + QStringLiteral("/Velmaris"); }
QString appSupportForBuild() { return dataHome() + u'/' + AppIdentity::folderName(); }
QString logFolder() { return stateHome() + QStringLiteral("/Velmaris"); }
QString logFolderForBuild() { return stateHome() + u'/' + AppIdentity::folderName(); }
QString appGroupContainer() { return dataHome() + u'/' + AppIdentity::appGroup(); }

std::optional<QString> ensureAppGroupContainer()
{
    const QString dir = appGroupContainer();
    const QByteArray native = QFile::encodeName(dir);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) {
        if (!QDir().mkpath(dataHome()))
            return std::nullopt;
        // Another process may create the folder between stat() and mkdir(), so EEXIST is accepted
        // and the second stat() supplies the type for the directory check.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;
        if (::stat(native.constData(), &st) != 0)
            return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    return dir;
}
bool ensurePrivateFolder(const QString& dir)
{
    const QByteArray native = QFile::encodeName(dir);
    struct stat st{};
    if (::stat(native.constData(), &st) != 0) {
        const QString parent = QFileInfo(dir).path();
        if (!QDir().mkpath(parent))
            return false;
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::stat(native.constData(), &st) != 0)
            return false;
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    // A folder that existed before may be open to others: 0755 & 077 is 055, not zero, so it is
    // narrowed to 0700. One owned by another user is left as it is.
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    return true;
}

QString defaultsFile() { return configHome() + u'/' + AppIdentity::folderName() + QStringLiteral("/Velmaris.json"); }

QString shippedFile(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + u'/' + name;
    if (QFileInfo::exists(beside))
        return beside;
    // The macro must be a string literal, as it is joined to its neighbours at compile time. This
    // path is returned without a check that the file exists.
    return QDir::cleanPath(dir + QStringLiteral("/" VELMARIS_PRIVATE_DIR_FROM_BIN "/") + name);
}

} // namespace Paths
