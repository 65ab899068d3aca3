#include "MoveAside.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
// rename() that fails with EEXIST instead of replacing. A file system
// without the no-replace flag gets a hard link and an unlink, which never
// replace either.
int renameNoReplace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from, to) != 0)
        return -1;
    return ::unlink(from);
}
} // namespace

std::optional<QString> moveAside(const QString& path, QString* error)
{
    const QByteArray from = QFile::encodeName(path);
    // Far more names than anyone keeps; a bound all the same.
    for (int n = 1; n <= 10000; ++n) {
        const QString name = n == 1 ? QString(path + QStringLiteral(".bad"))
                                    : QString(path + QStringLiteral(".bad.") + QString::number(n));
        if (renameNoReplace(from.constData(), QFile::encodeName(name).constData()) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    if (error)
        *error = QStringLiteral("every name for it is taken");
    return std::nullopt;
}
