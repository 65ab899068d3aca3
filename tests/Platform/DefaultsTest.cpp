/*
 * Exercises the JSON settings store through real files in temporary folders. The usual path is to
 * plant a file, construct a Defaults on it, set a value, then look at the file itself or at a
 * second Defaults on the same path, which can know only what reached the disk. The failure tests
 * also check lastSaveSucceeded, the bytes of the previous file and the warning text. Values set
 * after a failed save must still be readable from the same object, so memory and disk are checked
 * separately.
 */
#include "Defaults.h"

#include "FileSizeLimit.h"
#include "PlantedFiles.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <thread>

#include <cerrno>
#include <cstring>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {
// Puts the text in place before a Defaults is constructed on it. The QFile is closed when the
// function returns, so the bytes are on disk by the time the caller uses the path. The text is a C
// string and ends at its first NUL, so content with NUL bytes has to be written another way.
QString writeStore(const QTemporaryDir& dir, const char* json)
{
    const QString path = dir.filePath("Velmaris.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(json);
    return path;
}
} // namespace

TEST(Defaults, ReadRulesKeepStoredTypes)
{
    QTemporaryDir dir;
    Defaults d(writeStore(dir, R"({"b":false,"one":1,"zero":0,"s":"yes","num":"2.5","arr":["a","b"],
                                   "mixed":["a",1],"text":"hello","dbl":5})"));
    // Boolean only when stored as one.
    EXPECT_EQ(d.boolIfBool("b"), std::optional<bool>(false));
    // A stored 1 is not a boolean here, while boolConverted below accepts the same key as true.
    EXPECT_EQ(d.boolIfBool("one"), std::nullopt);
    EXPECT_EQ(d.boolIfBool("missing"), std::nullopt);
    // Conversion: numbers and the usual words count.
    EXPECT_EQ(d.boolConverted("one"), std::optional<bool>(true));
    EXPECT_EQ(d.boolConverted("zero"), std::optional<bool>(false));
    EXPECT_EQ(d.boolConverted("s"), std::optional<bool>(true));
    // A word that is neither a yes nor a no gives no value, not false, so a caller's default can
    // still apply.
    EXPECT_EQ(d.boolConverted("text"), std::nullopt);
    // number parses the string "2.5", whereas numberIfNumber refuses it because it was stored as
    // text.
    EXPECT_EQ(d.number("num"), std::optional<double>(2.5));
    EXPECT_EQ(d.numberIfNumber("num"), std::nullopt);
    EXPECT_EQ(d.number("dbl"), std::optional<double>(5));
    EXPECT_EQ(d.string("text"), std::optional<QString>("hello"));
    // There is no conversion in this direction: a stored 5 does not become the string "5".
    EXPECT_EQ(d.string("dbl"), std::nullopt);
    EXPECT_EQ(d.stringArray("arr"), std::optional<QStringList>({"a", "b"}));
    // One element that is not a string makes the whole array count as missing; the "a" before it
    // is not returned alone.
    EXPECT_EQ(d.stringArray("mixed"), std::nullopt);
}

TEST(Defaults, WritesAtOnceAndSurvivesReopen)
{
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so the first write has to create it.
    const QString path = dir.filePath("sub/Velmaris.json");
    {
        Defaults d(path);
        d.setBool("showMenuBarIcon", false);
        d.setNumber("refreshInterval", 5);
        d.setStringArray("panelOrder", {"memory", "overview"});
        // Checked while the store is still alive, so a save left to its destructor would fail
        // here.
        EXPECT_TRUE(QFile::exists(path));
    }
    Defaults again(path);
    EXPECT_EQ(again.boolIfBool("showMenuBarIcon"), std::optional<bool>(false));
    EXPECT_EQ(again.numberIfNumber("refreshInterval"), std::optional<double>(5));
    EXPECT_EQ(again.stringArray("panelOrder"), std::optional<QStringList>({"memory", "overview"}));
    again.remove("refreshInterval");
    // A fresh store reads the file while the first one still exists, which shows that the removal
    // was saved at once too.
    EXPECT_FALSE(Defaults(path).contains("refreshInterval"));
}

// Settings name the user's volumes and choices: the file is 0600 in a 0700
// folder, and a link planted as the file is replaced, its target untouched.
TEST(Defaults, TheFileIsPrivateAndALinkInItsPlaceIsReplaced)
{
    QTemporaryDir dir;
    const planted::LinkTarget target(dir.filePath("elsewhere"));
    const QString folder = dir.filePath("config/Velmaris");
    ASSERT_TRUE(planted::openFolder(folder));
    const QString path = folder + "/Velmaris.json";
    // The link takes the exact name of the settings file, so a save that opened the path for
    // writing would follow it and change the target.
    ASSERT_TRUE(planted::link(target.path, path));
    Defaults d(path);
    d.setBool("showMenuBarIcon", false);
    EXPECT_TRUE(d.lastSaveSucceeded());
    EXPECT_TRUE(target.untouched());
    EXPECT_TRUE(planted::isPrivateFile(path));
    EXPECT_EQ(Defaults(path).boolIfBool("showMenuBarIcon"), std::optional<bool>(false));
}

// A FIFO, a link to a device or a huge file at the settings' name is moved
// aside at once, never read or waited on; the defaults apply and are saved.
TEST(Defaults, ANonRegularOrHugeFileIsMovedAsideWithoutWaiting)
{
    const struct {
        const char* what;
        std::function<bool(const QString&)> plant;
    } cases[] = {
        {"a FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"a link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); }},
        {"a huge file", [](const QString& p) {
             QFile f(p);
             // The length is 64 × 1,048,576 = 67,108,864 bytes; resize sets it without the test
             // having to write that much data.
             return f.open(QIODevice::WriteOnly) && f.resize(qint64(64) << 20);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("Velmaris.json");
        ASSERT_TRUE(c.plant(path));
        // Opening a FIFO for reading normally waits for a writer and none comes here, so a plain
        // open would hang the test instead of failing it.
        Defaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        // QFileInfo::exists follows a link to its target, so the link itself is accepted as well.
        EXPECT_TRUE(QFileInfo(path + ".bad").isSymLink() || QFileInfo::exists(path + ".bad"));
        d.setBool("compactMode", true);
        EXPECT_TRUE(d.lastSaveSucceeded());
        EXPECT_EQ(Defaults(path).boolIfBool("compactMode"), std::optional<bool>(true));
    }
}

TEST(Defaults, UnreadableFileMeansEveryKeyMissing)
{
    QTemporaryDir dir;
    Defaults d(writeStore(dir, "not json"));
    EXPECT_TRUE(d.keys().isEmpty());
}

TEST(Defaults, ConcurrentReadersAndWriters)
{
    QTemporaryDir dir;
    Defaults d(dir.filePath("Velmaris.json"));
    // The single writer counts upwards, so whatever the reader does in between, the last value is
    // known once both threads are joined: 199.
    std::thread w([&] {
        for (int i = 0; i < 200; ++i)
            d.setNumber("n", i);
    });
    std::thread r([&] {
        // The result is dropped because a read may come before the first write or between two
        // others; only the overlap matters here.
        for (int i = 0; i < 2000; ++i)
            (void)d.number("n");
    });
    w.join();
    r.join();
    EXPECT_EQ(d.number("n"), std::optional<double>(199));
}

namespace {
// Gives an empty array both for an empty file and for one that cannot be opened, so only a match
// with non-empty bytes also proves that the file exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// A file that is not a JSON object is kept (moved aside, never over an earlier
// copy) and the store starts from nothing; the next write makes a fresh file.
TEST(Defaults, BrokenFileIsMovedAsideNotOverwritten)
{
    // The brackets balance, so the depth is what is unusual: a parser that recursed once per level
    // without a bound could run out of stack.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    const struct {
        const char* what;
        // A QByteArray keeps its length, which the case with a NUL inside needs: a C string would
        // stop there. Its explicit 19 covers the literal's 18 characters and the NUL that ends it.
        QByteArray bytes;
    } cases[] = {
        {"trailing comma", R"({"theme":"retro","compactMode":true,})"},
        {"an array", R"(["theme","retro"])"},
        {"NUL bytes", QByteArray("{\"theme\":\0\"retro\"}", 19)},
        {"empty", ""},
        {"truncated", R"({"theme":"retro","panelOrder":["memo)"},
        {"deep nesting", deep},
        {"number beyond double", R"({"refreshInterval":1e400})"},
        {"a bare string", R"("text")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath("Velmaris.json");
        // An earlier copy from another start is never replaced.
        QFile earlier(path + ".bad");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("earlier");
        // Closing flushes the text, so the store finds a complete earlier copy.
        earlier.close();
        {
            // The inner scope closes this file before the store opens the same path.
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        Defaults d(path);
        EXPECT_TRUE(d.keys().isEmpty());
        EXPECT_EQ(readAll(path + ".bad"), QByteArray("earlier"));
        // With .bad taken, the next name tried is .bad.2; there is no .bad.1. The bytes must match
        // exactly, so the file has to be moved and not rewritten from parsed data.
        EXPECT_EQ(readAll(path + ".bad.2"), c.bytes);
        // Nothing stands at the settings path until a value is set; loading alone does not create
        // a fresh file.
        EXPECT_FALSE(QFile::exists(path));
        d.setBool("compactMode", true);
        EXPECT_TRUE(d.lastSaveSucceeded());
        EXPECT_EQ(Defaults(path).boolIfBool("compactMode"), std::optional<bool>(true));
        EXPECT_EQ(readAll(path + ".bad.2"), c.bytes);
        // The store reopened two checks above read the new file. Had it judged that file broken, a
        // third copy would be here.
        EXPECT_FALSE(QFile::exists(path + ".bad.3"));
    }
}

// With no earlier copy in the folder the broken file gets the plain name .bad, without a number.
TEST(Defaults, FirstBrokenFileGoesToBad)
{
    QTemporaryDir dir;
    const QString path = writeStore(dir, R"({"theme":"retro",})");
    Defaults d(path);
    EXPECT_EQ(readAll(path + ".bad"), QByteArray(R"({"theme":"retro",})"));
}

// A file that exists but cannot be read is left alone for the whole run.
TEST(Defaults, UnreadableFileIsNeverWrittenOver)
{
    QTemporaryDir dir;
    const QByteArray original = R"({"theme":"retro","compactMode":true})";
    const QString path = writeStore(dir, original.constData());
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    // Qt's flags use one hex digit each for owner, user, group and other, so 0x7755 is mode 0755.
    // QTemporaryDir makes its folder for the owner alone; without this the other identity below
    // would be stopped at the folder and could not tell that the file exists.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    std::optional<Defaults> d;
    if (::geteuid() == 0) {
        // Root reads anything; a file-system identity without privileges
        // makes the permission count for this thread only.
        const int old = ::setfsuid(65534);
        // The identity is changed only around the construction, where the file is read, and put
        // back before anything else runs.
        d.emplace(path);
        ::setfsuid(old);
    } else {
        d.emplace(path);
    }
    EXPECT_TRUE(d->keys().isEmpty());
    // By now a root run has its full rights back, and an ordinary owner may replace files in the
    // folder, so only the store's own memory of the failed read can hold this write back.
    d->setString("theme", "nordic");
    EXPECT_EQ(d->string("theme"), std::optional<QString>("nordic")); // applies for the session
    EXPECT_FALSE(d->lastSaveSucceeded());
    // Without read permission readAll would return nothing and the comparison below would fail for
    // the wrong reason.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readAll(path), original);
    EXPECT_FALSE(QFile::exists(path + ".bad"));
}

// A full disk: the failed write keeps the previous file, the new value applies
// in memory, and the next write after space returns saves everything.
TEST(Defaults, FullDiskKeepsThePreviousFile)
{
    VELMARIS_REQUIRE(::geteuid() == 0, "mounting a small tmpfs needs root");
    QTemporaryDir dir;
    const QString mnt = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(mnt));
    ASSERT_EQ(::mount("tmpfs", mnt.toLocal8Bit().constData(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    // Declared after dir and so destroyed before it: the file system is gone from the folder
    // before QTemporaryDir deletes the tree. MNT_DETACH unmounts even when a file on it is still
    // open, as after an early return from a failed assertion.
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{mnt.toLocal8Bit()};

    const QString path = mnt + "/Velmaris/Velmaris.json";
    Defaults d(path);
    d.setString("theme", "retro");
    d.setStringArray("panelOrder", {"memory", "overview"});
    ASSERT_TRUE(d.lastSaveSucceeded());
    const QByteArray before = readAll(path);
    // readAll also returns nothing on failure, so without this check two failed reads could later
    // pass as an unchanged file.
    ASSERT_FALSE(before.isEmpty());

    // Fill the file system to the last block.
    const QString filler = mnt + "/filler";
    {
        QFile f(filler);
        // Unbuffered, so each write reports what the file system accepted; a buffer would report
        // success for bytes that have no room.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Ends at the first short or failed write. At 4096 bytes a block, 64 KiB holds at most 16,
        // so the loop is brief.
        while (f.write(block) == block.size()) {
        }
    }

    testenv::CapturedMessages messages;
    d.setString("appearance", QString(8000, 'd'));
    EXPECT_FALSE(d.lastSaveSucceeded());
    const QStringList warned = messages.containing("cannot save the settings file");
    ASSERT_EQ(warned.size(), 1) << messages.lines().join('\n').toStdString();
    EXPECT_TRUE(warned[0].contains("disk full")) << warned[0].toStdString();
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(d.string("appearance"), std::optional<QString>(QString(8000, 'd')));
    // Hidden files are listed too, because a temporary file may have a name that starts with a
    // dot.
    const QStringList leftovers = QDir(mnt + "/Velmaris").entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList{"Velmaris.json"});

    ASSERT_TRUE(QFile::remove(filler));
    // Setting another key saves the whole store, so the appearance value that failed earlier
    // reaches the disk with it.
    d.setBool("compactMode", true);
    EXPECT_TRUE(d.lastSaveSucceeded());
    Defaults again(path);
    EXPECT_EQ(again.string("theme"), std::optional<QString>("retro"));
    EXPECT_EQ(again.string("appearance"), std::optional<QString>(QString(8000, 'd')));
    EXPECT_EQ(again.boolIfBool("compactMode"), std::optional<bool>(true));
}

// A write cut off part way (here by the file size limit) is not committed:
// the previous file stays whole, no temporary file is left, and the warning
// says what happened.
TEST(Defaults, ShortWriteKeepsThePreviousFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Velmaris.json");
    Defaults d(path);
    d.setString("theme", "retro");
    ASSERT_TRUE(d.lastSaveSucceeded());
    const QByteArray before = readAll(path);

    testenv::CapturedMessages messages;
    {
        // The limit lets 16 bytes more than the old file through, so the 4000-character value
        // starts to be written and then stops part way. The scope lifts the limit before the later
        // save, which needs the room.
        FileSizeLimit limit(rlim_t(before.size() + 16));
        d.setString("appearance", QString(4000, 'd'));
    }
    EXPECT_FALSE(d.lastSaveSucceeded());
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Velmaris.json"});
    const QStringList warned = messages.containing("cannot save the settings file");
    ASSERT_EQ(warned.size(), 1) << messages.lines().join('\n').toStdString();
    EXPECT_TRUE(warned[0].contains("file too large")) << warned[0].toStdString();
    // A write that returns a smaller count than asked sets no error code, so the reason has to be
    // obtained separately or the text would have none to name.
    EXPECT_FALSE(warned[0].contains("Unknown error")) << warned[0].toStdString();

    d.setBool("compactMode", true);
    EXPECT_TRUE(d.lastSaveSucceeded());
    Defaults again(path);
    EXPECT_EQ(again.string("appearance"), std::optional<QString>(QString(4000, 'd')));
}
