#include "PrivateFile.h"

#include "PlantedFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

// Whatever stands at the name, the writer ends with a regular 0600 file of
// its own in a 0700 folder, without following a link, waiting on a FIFO or
// touching the link's target.
TEST(PrivateFile, AppendsToAPrivateRegularFileWhateverWasPlantedThere)
{
    struct Case {
        const char* what;
        std::function<bool(const QString& at, const QString& target)> plant;
        QByteArray wantBefore; // what the file holds before the append
    };
    const Case cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }, ""},
        {"a link to another file", [](const QString& at, const QString& t) { return planted::link(t, at); }, ""},
        {"a dangling link",
         [](const QString& at, const QString& t) { return planted::link(t + ".missing", at); }, ""},
        {"a FIFO", [](const QString& at, const QString&) { return planted::fifo(at); }, ""},
        {"a file readable to all",
         [](const QString& at, const QString&) {
             QFile f(at);
             const bool ok = f.open(QIODevice::WriteOnly) && f.write("kept\n") == 5;
             f.close();
             return ok && ::chmod(QFile::encodeName(at).constData(), 0644) == 0;
         },
         "kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const planted::LinkTarget target(dir.filePath("elsewhere"));
        const QString folder = dir.filePath("state/App");
        ASSERT_TRUE(planted::openFolder(folder));
        const QString path = folder + "/app.log";
        ASSERT_TRUE(c.plant(path, target.path));

        QString error;
        ASSERT_TRUE(PrivateFile::prepare(path, false, &error)) << error.toStdString();
        const int fd = PrivateFile::openForAppend(path, &error);
        ASSERT_GE(fd, 0) << error.toStdString();
        EXPECT_EQ(::write(fd, "line\n", 5), 5);
        ::close(fd);

        EXPECT_TRUE(target.untouched());
        EXPECT_TRUE(planted::isPrivateFile(path));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.wantBefore + "line\n");
    }
}

// A link planted between prepare() and the open is refused by the open and
// replaced; a folder in the file's place is left and reported.
TEST(PrivateFile, ALateLinkIsReplacedAndAFolderIsReported)
{
    QTemporaryDir dir;
    const planted::LinkTarget target(dir.filePath("elsewhere"));
    const QString path = dir.filePath("app/app.log");
    ASSERT_TRUE(PrivateFile::prepare(path, true));
    EXPECT_EQ(planted::mode(path), 0600);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(planted::link(target.path, path));
    const int fd = PrivateFile::openForAppend(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(target.untouched());
    EXPECT_TRUE(planted::isRegular(path));

    const QString folderInPlace = dir.filePath("app/taken");
    ASSERT_TRUE(QDir().mkpath(folderInPlace));
    QString error;
    EXPECT_FALSE(PrivateFile::prepare(folderInPlace, true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LT(PrivateFile::openForAppend(folderInPlace, &error), 0);
    EXPECT_TRUE(QFileInfo(folderInPlace).isDir());
}
