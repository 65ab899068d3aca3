#include "Trash.h"

#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {

namespace {

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

QByteArray parentOf(const QByteArray& p)
{
    const qsizetype slash = p.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : p.left(slash);
}

QByteArray baseName(const QByteArray& p) { return p.mid(p.lastIndexOf('/') + 1); }

// The top folder of the file system that holds path (a folder).
QByteArray topDir(const QByteArray& folder, dev_t dev)
{
    QByteArray cur = folder;
    while (cur != "/") {
        const QByteArray up = parentOf(cur);
        struct stat st {};
        if (::stat(up.constData(), &st) != 0 || st.st_dev != dev)
            break;
        cur = up;
    }
    return cur;
}

bool ensureDir(const QByteArray& p, mode_t mode)
{
    if (::mkdir(p.constData(), mode) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// files/ and info/ under a trash folder, made when missing.
bool prepare(const QByteArray& trash)
{
    return ensureDir(trash, 0700) && ensureDir(trash + "/files", 0700) && ensureDir(trash + "/info", 0700);
}

} // namespace

Result moveToTrash(const QByteArray& path)
{
    Result r;
    struct stat st {};
    if (path.isEmpty() || path[0] != '/' || ::lstat(path.constData(), &st) != 0) {
        r.error = errnoText(path.isEmpty() || path[0] != '/' ? EINVAL : errno);
        return r;
    }
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray dataHome = QFile::encodeName(Paths::dataHome());
    QDir().mkpath(QFile::decodeName(dataHome));
    struct stat homeSt {};
    QByteArray trash;
    QByteArray infoPath; // the Path= value: absolute in the home trash, else relative to the volume
    if (::stat(dataHome.constData(), &homeSt) == 0 && homeSt.st_dev == st.st_dev) {
        trash = dataHome + "/Trash";
        infoPath = path;
        if (!prepare(trash)) {
            r.error = errnoText(errno);
            return r;
        }
    } else {
        const QByteArray top = topDir(parentOf(path), st.st_dev);
        const QByteArray shared = (top == "/" ? QByteArray() : top) + "/.Trash";
        struct stat sh {};
        // A shared trash counts only as a real sticky folder, not a link.
        if (::lstat(shared.constData(), &sh) == 0 && S_ISDIR(sh.st_mode) && (sh.st_mode & S_ISVTX) &&
            prepare(shared + "/" + uid))
            trash = shared + "/" + uid;
        else if (prepare((top == "/" ? QByteArray() : top) + "/.Trash-" + uid))
            trash = (top == "/" ? QByteArray() : top) + "/.Trash-" + uid;
        if (trash.isEmpty()) {
            r.error = errnoText(errno);
            return r;
        }
        infoPath = top == "/" ? path.mid(1) : path.mid(top.size() + 1);
    }

    // A free name: the info record is created exclusively, so two moves
    // never take the same one.
    const QByteArray base = baseName(path);
    QByteArray name, info;
    int fd = -1;
    for (int n = 1; n < 10000; ++n) {
        name = n == 1 ? base : base + "." + QByteArray::number(n);
        info = trash + "/info/" + name + ".trashinfo";
        fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            break;
        if (errno != EEXIST) {
            r.error = errnoText(errno);
            return r;
        }
    }
    if (fd < 0) {
        r.error = errnoText(EEXIST);
        return r;
    }
    const QByteArray record = "[Trash Info]\nPath=" + infoPath.toPercentEncoding("/") + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
    const bool written = ::write(fd, record.constData(), std::size_t(record.size())) == record.size();
    const int writeErr = errno;
    ::close(fd);
    const QByteArray target = trash + "/files/" + name;
    if (!written || ::rename(path.constData(), target.constData()) != 0) {
        const int e = written ? errno : writeErr;
        ::unlink(info.constData());
        r.error = errnoText(e);
        return r;
    }
    r.ok = true;
    r.trashedPath = target;
    return r;
}

} // namespace Trash
