#include "Trash.h"

#include "MountInfo.h"
#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Trash {

namespace {

QByteArray parentOf(const QByteArray& p)
{
    const qsizetype slash = p.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : p.left(slash);
}

QByteArray baseName(const QByteArray& p) { return p.mid(p.lastIndexOf('/') + 1); }

QByteArray resolved(const QByteArray& p)
{
    char* r = ::realpath(p.constData(), nullptr);
    if (!r)
        return {};
    QByteArray out(r);
    std::free(r);
    return out;
}

bool holds(const QByteArray& top, const QByteArray& path)
{
    if (top == "/")
        return path.startsWith('/');
    return path == top || (path.startsWith(top) && path.size() > top.size() && path[top.size()] == '/');
}

// The mount that holds a resolved folder: of the mounts of the folder's
// device, the one with the longest mount point above it (the last mounted
// of equals, which hides the others). A bind mount counts as a mount of its
// own: a file can't be renamed out of it.
std::optional<MountEntry> mountOf(const QByteArray& folder, const std::vector<MountEntry>& mounts)
{
    struct stat st {};
    if (::stat(folder.constData(), &st) != 0)
        return std::nullopt;
    std::optional<MountEntry> best, bestAnyDevice;
    qsizetype bestLen = -1, bestAnyLen = -1;
    for (const MountEntry& e : mounts) {
        const QByteArray point = e.mountPoint.toUtf8();
        if (!holds(point, folder))
            continue;
        if (point.size() >= bestAnyLen) {
            bestAnyLen = point.size();
            bestAnyDevice = e;
        }
        if (::makedev(e.major, e.minor) == st.st_dev && point.size() >= bestLen) {
            bestLen = point.size();
            best = e;
        }
    }
    return best ? best : bestAnyDevice;
}

// What the user reads when a file stays where it is: the cause, in words
// that say what to do about it.
QString explain(int e, const QByteArray& trash)
{
    // Without a trash folder yet, the file itself could not be reached.
    const QString where = trash.isEmpty() ? QString() : QStringLiteral("“") + QFile::decodeName(trash) + QStringLiteral("”");
    if (trash.isEmpty() && (e == EACCES || e == EPERM))
        return QStringLiteral("no permission to reach it");
    if (trash.isEmpty() && (e == ENOTDIR || e == ELOOP))
        return QStringLiteral("no longer exists");
    switch (e) {
    case EROFS:
        return QStringLiteral("its volume is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to move it into the Trash at ") + where;
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("its volume is full");
    case EFBIG:
        return QStringLiteral("the file-size limit leaves no room for its Trash record");
    case ENAMETOOLONG:
        return QStringLiteral("its name is too long for the Trash");
    case ENOENT:
        return QStringLiteral("no longer exists");
    case EXDEV:
        return QStringLiteral("its Trash at ") + where + QStringLiteral(" is on another volume");
    case ENOTDIR:
    case ELOOP:
        return QStringLiteral("the Trash at ") + where + QStringLiteral(" is not a folder");
    case EOPNOTSUPP:
        return QStringLiteral("its volume can't move files into the Trash at ") + where +
               QStringLiteral(" without risk to the files already there");
    case EEXIST:
        return QStringLiteral("the Trash at ") + where + QStringLiteral(" has no free name left for it");
    default:
        return QStringLiteral("it can't be moved to the Trash") + (where.isEmpty() ? QString() : QStringLiteral(" at ") + where) +
               QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(e)) + QStringLiteral(")");
    }
}

bool ensureDir(const QByteArray& p, mode_t mode)
{
    if (::mkdir(p.constData(), mode) == 0)
        return true;
    struct stat st {};
    if (errno != EEXIST)
        return false;
    if (::lstat(p.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// files/ and info/ under a trash folder, made when missing.
bool prepare(const QByteArray& trash)
{
    return ensureDir(trash, 0700) && ensureDir(trash + "/files", 0700) && ensureDir(trash + "/info", 0700);
}

bool absent(const QByteArray& p)
{
    struct stat st {};
    return ::lstat(p.constData(), &st) != 0 && errno == ENOENT;
}

// Renames without ever replacing: EEXIST when the target is taken. Where the
// file system can't rename that way, a hard link and the unlink of the old
// name do the same (the link fails on a taken name too).
int moveNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.constData(), to.constData()) != 0)
        return errno == EPERM ? EOPNOTSUPP : errno;
    if (::unlink(from.constData()) != 0) {
        const int e = errno;
        ::unlink(to.constData());
        return e;
    }
    return 0;
}

struct Place {
    QByteArray trash;
    QByteArray top; // empty: the home trash, whose records hold absolute paths
};

// The trash for a file in folder (resolved): the home trash when the file
// sits on the same mount as the data folder, else one at the top of the
// file's mount (".Trash/<uid>" when the volume offers a shared one, else
// ".Trash-<uid>").
std::optional<Place> placeFor(const QByteArray& folder, int& err, QByteArray& tried)
{
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray dataHome = QFile::encodeName(Paths::dataHome());
    QDir().mkpath(QFile::decodeName(dataHome));
    const std::vector<MountEntry> mounts = MountInfo::read();
    const auto own = mountOf(folder, mounts);
    const QByteArray home = resolved(dataHome);
    const auto homeMount = home.isEmpty() ? std::nullopt : mountOf(home, mounts);
    if (!own || (homeMount && homeMount->mountId == own->mountId)) {
        const QByteArray trash = (home.isEmpty() ? dataHome : home) + "/Trash";
        tried = trash;
        if (!prepare(trash)) {
            err = errno;
            return std::nullopt;
        }
        return Place{trash, {}};
    }
    const QByteArray top = own->mountPoint.toUtf8();
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat sh {};
    // A shared trash counts only as a real sticky folder, not a link.
    if (::lstat(shared.constData(), &sh) == 0 && S_ISDIR(sh.st_mode) && (sh.st_mode & S_ISVTX) && prepare(shared + "/" + uid))
        return Place{shared + "/" + uid, top};
    const QByteArray volumeTrash = base + "/.Trash-" + uid;
    tried = volumeTrash;
    if (!prepare(volumeTrash)) {
        err = errno;
        return std::nullopt;
    }
    return Place{volumeTrash, top};
}

} // namespace

Result moveToTrash(const QByteArray& given)
{
    Result r;
    struct stat st {};
    if (given.isEmpty() || given[0] != '/') {
        r.error = QStringLiteral("not a full path");
        return r;
    }
    if (::lstat(given.constData(), &st) != 0) {
        r.error = explain(errno, {});
        return r;
    }
    // The file's own folder with its links followed: the record must name
    // where the file really was, and the mount is found by that path.
    const QByteArray folder = resolved(parentOf(given));
    if (folder.isEmpty()) {
        r.error = explain(errno, {});
        return r;
    }
    const QByteArray base = baseName(given);
    const QByteArray path = (folder == "/" ? QByteArray() : folder) + "/" + base;
    int err = 0;
    QByteArray tried;
    const auto place = placeFor(folder, err, tried);
    if (!place) {
        r.error = explain(err, tried);
        return r;
    }
    const QByteArray& trash = place->trash;
    // The Path= value: absolute in the home trash, else relative to the top.
    const QByteArray infoPath = place->top.isEmpty() ? path : place->top == "/" ? path.mid(1) : path.mid(place->top.size() + 1);
    const QByteArray record = "[Trash Info]\nPath=" + infoPath.toPercentEncoding("/") + "\nDeletionDate=" +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";

    // A name is free only when neither files/<name> nor its record exists.
    // The record is created exclusively, so two moves never take the same
    // name, and the move never replaces a file another program left there.
    for (int n = 1; n < 10000; ++n) {
        const QByteArray name = n == 1 ? base : base + "." + QByteArray::number(n);
        const QByteArray info = trash + "/info/" + name + ".trashinfo";
        const QByteArray target = trash + "/files/" + name;
        if (!absent(target))
            continue;
        const int fd = ::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            r.error = explain(errno, trash);
            return r;
        }
        const ssize_t wrote = ::write(fd, record.constData(), std::size_t(record.size()));
        const int writeErr = wrote < 0 ? errno : ENOSPC;
        const bool closed = ::close(fd) == 0;
        if (wrote != record.size() || !closed) {
            ::unlink(info.constData());
            r.error = explain(wrote != record.size() ? writeErr : errno, trash);
            return r;
        }
        const int moveErr = moveNoReplace(path, target);
        if (moveErr == 0) {
            r.ok = true;
            r.trashedPath = target;
            r.recordPath = info;
            return r;
        }
        ::unlink(info.constData());
        if (moveErr == EEXIST)
            continue; // taken between the look and the move
        r.error = explain(moveErr, trash);
        return r;
    }
    r.error = explain(EEXIST, trash);
    return r;
}

} // namespace Trash
