/*
 * Replaces a file's content while leaving the old file untouched until the last step: the new
 * bytes are written, synced and closed before the rename.
 */
#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString writeFailureReason(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("disk full");
    case EFBIG:
        return QStringLiteral("file too large");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    auto fail = [error](const char* what, int err) {
        if (error)
            *error = QString::fromLatin1(what) + QStringLiteral(": ") + writeFailureReason(err);
        return false;
    };
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(path);
    // The same directory means the same file system, which rename() requires. For "data/a.json"
    // the template is "data/.a.json.XXXXXX", and mkostemp() fills in the X's in place.
    QByteArray tmp = QFile::encodeName(info.path()) + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return fail("cannot create a temporary file", errno);
    // err arrives by value, so unlink() cannot change the reason reported.
    auto discard = [&](const char* what, int err) {
        ::unlink(tmp.constData());
        return fail(what, err);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only part: of 10000 bytes with 4096 taken, the next round offers the
        // remaining 5904.
        const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // errno is saved before close() can overwrite it; a write of zero bytes sets none, so
            // EIO stands in.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return discard("cannot write the file", err);
        }
        done += n;
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return discard("cannot sync the file", err);
    }
    if (::close(fd) != 0)
        return discard("cannot write the file", errno);
    if (::rename(tmp.constData(), target.constData()) != 0)
        return discard("cannot replace the file", errno);
    return true;
}
