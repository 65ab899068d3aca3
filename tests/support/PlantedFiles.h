#pragma once
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// What a program's private files are checked against: the mode of a file
// or folder, and things put in a file's place before the program writes it.
namespace planted {

// The permission bits (lstat: a link's own), or -1 when nothing is there.
inline int mode(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

inline bool isRegular(const QString& path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file elsewhere, readable to everyone, that a link at a private file's
// name points to; it must come out as it went in.
struct LinkTarget {
    QString path;
    QByteArray bytes = "the target's own bytes\n";

    explicit LinkTarget(QString p) : path(std::move(p))
    {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        f.close();
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
    bool untouched() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll() == bytes && mode(path) == 0644;
    }
};

inline bool link(const QString& target, const QString& at)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

// A folder readable to everyone, as an older version (or the umask) left it.
inline bool openFolder(const QString& path)
{
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

// A regular file of mode 0600 in a folder of mode 0700.
inline ::testing::AssertionResult isPrivateFile(const QString& path)
{
    const QString folder = QFileInfo(path).path();
    if (!isRegular(path))
        return ::testing::AssertionFailure() << path.toStdString() << " is not a regular file";
    if (mode(path) != 0600 || mode(folder) != 0700)
        return ::testing::AssertionFailure() << "file mode " << std::oct << mode(path) << ", folder mode "
                                             << mode(folder);
    return ::testing::AssertionSuccess();
}

inline bool fifo(const QString& at) { return ::mkfifo(QFile::encodeName(at).constData(), 0600) == 0; }

} // namespace planted
