#include "PrivateFile.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Removes what stands at a name when it is not a regular file (or a
// folder, which is left and reported).
bool clearNonRegular(const QByteArray& name, QString* error)
{
    struct stat st{};
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT || fail(error, errnoText(errno));
    if (S_ISREG(st.st_mode))
        return true;
    if (S_ISDIR(st.st_mode))
        return fail(error, QStringLiteral("a folder stands in the file's place"));
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return fail(error, QStringLiteral("cannot remove what stands in the file's place: ") + errnoText(errno));
    return true;
}

// The file's mode narrowed to 0600 when it is wider (a file an older
// version made readable to others).
void narrow(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
}

constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
} // namespace

bool PrivateFile::prepare(const QString& path, bool create, QString* error)
{
    if (!Paths::ensurePrivateFolder(QFileInfo(path).path()))
        return fail(error, QStringLiteral("cannot make the folder ") + QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    if (!clearNonRegular(name, error))
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | (create ? O_CREAT : 0) | kOpenFlags, 0600);
    if (fd < 0)
        return (errno == ENOENT && !create) || fail(error, errnoText(errno));
    narrow(fd);
    ::close(fd);
    return true;
}

int PrivateFile::openForAppend(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Non-blocking, so that a FIFO cannot hold the writer in open().
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | kOpenFlags, 0600);
        if (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                narrow(fd);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            ::close(fd);
        } else if (errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) {
            fail(error, errnoText(errno));
            return -1;
        }
        // A link (ELOOP), a FIFO without a reader (ENXIO) or any other file
        // that is not a regular one: made a regular file again.
        if (!clearNonRegular(name, error))
            return -1;
    }
    fail(error, QStringLiteral("something other than a file keeps taking the file's place"));
    return -1;
}
