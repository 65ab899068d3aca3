// The trash itself: which name a file takes beside what other programs left
// there, and which trash a file on a bind mount goes to. After every move,
// each file's bytes are somewhere the user can restore them from.
#include "ScratchMounts.h"
#include "TestEnv.h"
#include "Trash.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

// A file's bytes as text ("(missing)" when there is none).
std::string contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("(missing)");
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The move landed at files/<name> under trash with its record, holding the
// file's bytes, and the file is gone from where it was.
void expectRestorable(const Trash::Result& r, const QString& trash, const QString& name, const QString& original,
                      const QByteArray& recordPath, const QByteArray& bytes)
{
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(QFile::decodeName(r.trashedPath).toStdString(), QString(trash + "/files/" + name).toStdString());
    EXPECT_EQ(contents(trash + "/files/" + name), bytes.toStdString());
    const std::string record = contents(trash + "/info/" + name + ".trashinfo");
    EXPECT_EQ(record.rfind(QByteArray("[Trash Info]\nPath=" + recordPath + "\nDeletionDate=").toStdString(), 0), 0u) << record;
    EXPECT_FALSE(QFile::exists(original));
}

TEST(TrashNaming, ANameIsTakenOnlyWhenBothItsFileAndItsRecordAreFree)
{
    testenv::TempHome home;
    const QString doc = home.path() + "/docs/report.txt";
    const QByteArray mine = "the report the user trashes";
    struct Case {
        const char* what;
        QStringList leftInFiles, leftInInfo; // names other programs left
        QString taken;
    };
    const Case cases[] = {
        {"neither", {}, {}, "report.txt"},
        {"a file without its record", {"report.txt"}, {}, "report.txt.2"},
        {"a record without its file", {}, {"report.txt"}, "report.txt.2"},
        {"both", {"report.txt"}, {"report.txt"}, "report.txt.2"},
        {"a file for the first name, a record for the second", {"report.txt"}, {"report.txt.2"}, "report.txt.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString trash = home.path() + "/.local/share/Trash";
        QDir(trash).removeRecursively();
        for (const QString& n : c.leftInFiles)
            write(trash + "/files/" + n, "left by another program as " + n.toUtf8());
        for (const QString& n : c.leftInInfo)
            write(trash + "/info/" + n + ".trashinfo", "[Trash Info]\nPath=/elsewhere/" + n.toUtf8() + "\n");
        write(doc, mine);
        ASSERT_TRUE(QDir().mkpath(trash));
        const QString realTrash = QDir(trash).canonicalPath();
        const QByteArray realDoc = QFile::encodeName(QDir(home.path()).canonicalPath() + "/docs/report.txt");

        const Trash::Result r = Trash::moveToTrash(QFile::encodeName(doc));
        expectRestorable(r, realTrash, c.taken, doc, realDoc.toPercentEncoding("/"), mine);
        for (const QString& n : c.leftInFiles)
            EXPECT_EQ(contents(trash + "/files/" + n), "left by another program as " + n.toStdString());
        for (const QString& n : c.leftInInfo)
            EXPECT_EQ(contents(trash + "/info/" + n + ".trashinfo"), "[Trash Info]\nPath=/elsewhere/" + n.toStdString() + "\n");
    }
}

// A bind mount is a mount of its own: the file can only be renamed within
// it, so its trash is at the top of the bind mount, whatever device holds it.
TEST(TrashMounts, AFileOnABindMountGoesToTheTrashAtTheTopOfThatMount)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "bind mounts need root");
    testenv::TempHome home;
    const QString uid = QString::number(::getuid());
    const QByteArray bytes = "kept through the bind mount";

    // A folder of the home's own file system shown again elsewhere on it.
    {
        SCOPED_TRACE("bound within the home's file system");
        QTemporaryDir from, to;
        scratch::BindMount bind(from.path(), to.path());
        ASSERT_TRUE(bind.ok);
        const QString top = QDir(to.path()).canonicalPath();
        write(top + "/f", bytes);
        const Trash::Result r = Trash::moveToTrash(QFile::encodeName(top + "/f"));
        expectRestorable(r, top + "/.Trash-" + uid, "f", top + "/f", "f", bytes);
        EXPECT_EQ(contents(from.path() + "/.Trash-" + uid + "/files/f"), bytes.toStdString()) << "the same folder seen from its source";
    }
    // A folder of a volume shown again inside that same volume: the top is
    // the bind mount's folder, not the volume's.
    {
        SCOPED_TRACE("a volume's folder bound inside the volume");
        scratch::TmpfsMount volume;
        ASSERT_TRUE(volume.ok);
        const QString v = QDir(volume.dir.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(v + "/from/sub") && QDir().mkpath(v + "/to"));
        scratch::BindMount bind(v + "/from", v + "/to");
        ASSERT_TRUE(bind.ok);
        write(v + "/to/sub/f", bytes);
        const Trash::Result r = Trash::moveToTrash(QFile::encodeName(v + "/to/sub/f"));
        expectRestorable(r, v + "/to/.Trash-" + uid, "f", v + "/to/sub/f", "sub/f", bytes);
        EXPECT_FALSE(QFile::exists(v + "/.Trash-" + uid)) << "no trash at the volume's own top";
    }
}

} // namespace
