#pragma once
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <sys/mount.h>

// Mounts of a test's own under the build folder, detached when the object
// goes (making them needs root).
namespace scratch {

// A tmpfs at a fresh folder.
class TmpfsMount {
public:
    explicit TmpfsMount(const QString& options = {}) : dir(QStringLiteral(VELMARIS_BINARY_DIR "/tmpfs-XXXXXX"))
    {
        ok = ::mount("velmaris-test", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                     QByteArray("size=16m" + options.toUtf8()).constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (ok)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    bool remount(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(dir.path()).constData(), nullptr,
                       MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    QTemporaryDir dir;
    bool ok = false;
};

// A folder shown again at another one.
class BindMount {
public:
    BindMount(const QString& from, const QString& to) : at(QFile::encodeName(to))
    {
        ok = ::mount(QFile::encodeName(from).constData(), at.constData(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (ok)
            ::umount2(at.constData(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    QByteArray at;
    bool ok = false;
};

} // namespace scratch
