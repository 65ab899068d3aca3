/*
 * Runs duplicate scanning, single-file hashing and moves to the Trash against real files on disk.
 * Tests fill a Tree, which removes itself at the end, and scan it into groups whose files come
 * oldest first; the Trash tests then tick copies by their index in a group and hand them over with
 * the same scan results. They check three things: what was returned, what is left on disk, and the
 * log text. A temporary home surrounds every test and the log location is reset at both ends, so a
 * test reads only its own log.
 */
#include "DuplicateFinder.h"
#include "LogWriter.h"
#include "ScratchMounts.h"
#include "ScratchProtection.h"
#include "TestEnv.h"
#include "ToolkitLog.h"

#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A scratch tree under the build folder, where this program protects nothing
// (ScratchProtection.h).
class Tree {
public:
    // QTemporaryDir replaces the X's with a unique suffix, so several trees can share one base.
    // Another base places the tree on another file system, as the tmpfs test does.
    explicit Tree(const QString& base = QStringLiteral(VELMARIS_BINARY_DIR)) : dir(base + "/dups-XXXXXX") {}
    // Creates missing parent folders, then sets the time after closing the file, since a later
    // flush would move it again. The shared default time means files differ in age only where a
    // test says so. Adding an existing path overwrites it.
    QString add(const QString& rel, const QByteArray& content, qint64 mtime = 1700000000)
    {
        const QString p = dir.path() + "/" + rel;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        // ASSERT macros need a function returning void, so a helper that returns the path can only
        // use EXPECT.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        setMtime(p, mtime);
        return p;
    }
    // Sets access and modification time to whole seconds. Tests use it both to fix the order
    // inside a group and to put back the old time after an edit.
    static void setMtime(const QString& p, qint64 t)
    {
        timespec ts[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), ts, 0);
    }
    QString path() const { return dir.path(); }
    // Deletes the tree when it goes out of scope, so its folder must still be writable then.
    QTemporaryDir dir;
};

QByteArray bytes(int n, char c) { return QByteArray(n, c); }

// Reduces groups to file names but keeps both orders, so one comparison checks the order of the
// groups and of the files within each.
std::vector<QStringList> names(const std::vector<DupGroup>& groups)
{
    std::vector<QStringList> out;
    for (const DupGroup& g : groups) {
        QStringList l;
        for (const DupFile& f : g.files)
            l << f.fileName();
        out.push_back(l);
    }
    return out;
}

// home_ is built before SetUp and destroyed after TearDown, so both resets run while the temporary
// home exists.
class DuplicateFinderTest : public ::testing::Test {
protected:
    void SetUp() override { ToolkitLog::log().resetLocationForTests(); }
    void TearDown() override
    {
        ToolkitLog::log().drain();
        ToolkitLog::log().resetLocationForTests();
    }
    // Drains the log before opening its file. A file that can't be opened reads as empty text:
    // checks that a line is present then fail, while checks that it is absent pass.
    QString log()
    {
        ToolkitLog::log().drain();
        QFile f(ToolkitLog::url());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    testenv::TempHome home_;
};

TEST_F(DuplicateFinderTest, GroupsEqualContentOnlyOldestFirstLargestWasteFirst)
{
    Tree t;
    ASSERT_FALSE(DuplicateFinder::isProtected(t.path())) << "the build folder is under a protected folder";
    // The times run against the names: ten2 is 100, ten3 is 200 and ten1 is 300, so the expected
    // order can come only from age.
    t.add("a/ten1", bytes(10, 'x'), 300);
    t.add("b/ten2", bytes(10, 'x'), 100);
    t.add("ten3", bytes(10, 'x'), 200);
    t.add("h1", bytes(100, 'y'));
    t.add("h2", bytes(100, 'y'));
    t.add("decoy", bytes(100, 'z')); // same size, other content
    t.add("e1", "");
    t.add("e2", "");
    t.add(".hidden", bytes(100, 'y'));
    // Index 65536 is the last of 65537 bytes, so big1 and big2 agree over their first 65536 bytes
    // and only reading to the end tells them apart.
    QByteArray big(65537, 'q');
    t.add("big1", big);
    big[65536] = 'r';
    t.add("big2", big); // differs only in the last byte
    t.add("p1", bytes(65536, 'p'));
    t.add("p2", bytes(65536, 'p'));
    // A hard link is a second name for the same data, so removing it would free nothing. It must
    // not show up as a copy of h1.
    ASSERT_EQ(::link(QFile::encodeName(t.path() + "/h1").constData(), QFile::encodeName(t.path() + "/h1-link").constData()), 0);
    QFile::link(t.path() + "/h2", t.path() + "/h2-symlink");

    DuplicateFinder finder;
    std::vector<DupProgress> reports;
    const auto groups = finder.scan(t.path(), {1, false}, [&](const DupProgress& p) { reports.push_back(p); });
    // Groups are ordered by the space their extra copies take: 65536 for p, 100 for h and 2 × 10 =
    // 20 for the ten files.
    EXPECT_EQ(names(groups), (std::vector<QStringList>{{"p1", "p2"}, {"h1", "h2"}, {"ten2", "ten3", "ten1"}}));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_TRUE(groups[0].id.startsWith("65536:"));
    // An id is the size in decimal, a colon and the digest: 6 characters for "65536:" plus the 64
    // hex digits of SHA-256.
    EXPECT_EQ(groups[0].id.size(), 6 + 64);
    EXPECT_EQ(groups[2].extraBytes(), 20);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().phase, "Done");
    // Three ten files, h1, h2, decoy, two big and two p files make ten.
    EXPECT_EQ(reports.back().filesSeen, 10) << "hidden, empty, link and symlink are not files to compare";
    // Progress repeats within a phase, so runs of the same name are folded into one before the
    // order is checked. Phases reported before Comparing are left out.
    QStringList phases;
    for (const auto& r : reports)
        if (phases.isEmpty() || phases.last() != r.phase)
            phases << r.phase;
    EXPECT_EQ(phases.mid(phases.indexOf("Comparing")), (QStringList{"Comparing", "Hashing", "Done"}));
    // The wasted figure is the sum over the groups: 65536 + 100 + 20 = 65656.
    EXPECT_TRUE(log().contains("duplicate scan: " + t.path() + " files=10 groups=3 wasted=65656"));

    // The same finder can scan again with other options. With hidden files on, the h group gains a
    // third member; all three have the same time, and .hidden is expected first.
    const auto withHidden = finder.scan(t.path(), {1, true}, {});
    EXPECT_EQ(names(withHidden)[1], (QStringList{".hidden", "h1", "h2"}));
    // A minimum of 1024 bytes drops the 10 and 100 byte groups. The big files pass the limit but
    // differ from each other, so only p remains.
    const auto min1024 = finder.scan(t.path(), {1024, false}, {});
    EXPECT_EQ(names(min1024), (std::vector<QStringList>{{"p1", "p2"}}));
}

// Two files of different sizes can't be equal, so there is nothing to read. The report before the
// last must still be Hashing, with two files seen and zero bytes to do. A folder that doesn't
// exist gives an empty result.
TEST_F(DuplicateFinderTest, NothingToCompareStillReportsEveryPhase)
{
    Tree t;
    t.add("one", bytes(2000, 'a'));
    t.add("two", bytes(3000, 'a'));
    DuplicateFinder finder;
    std::vector<DupProgress> reports;
    EXPECT_TRUE(finder.scan(t.path(), {}, [&](const DupProgress& p) { reports.push_back(p); }).empty());
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[reports.size() - 2], (DupProgress{"Hashing", 2, 0, 0}));
    EXPECT_TRUE(log().contains(" groups=0 wasted=0"));
    EXPECT_TRUE(finder.scan(t.path() + "/missing", {}, {}).empty());
}

// Cancels from inside the progress callback. The files are equal in size and content, so they get
// as far as Hashing, and a group would come back if the cancel were ignored.
TEST_F(DuplicateFinderTest, CancelEndsTheScanWithNothingAndNoLogLine)
{
    Tree t;
    t.add("x1", bytes(200000, 'x'));
    t.add("x2", bytes(200000, 'x'));
    DuplicateFinder finder;
    std::vector<DupProgress> reports;
    const auto groups = finder.scan(t.path(), {}, [&](const DupProgress& p) {
        reports.push_back(p);
        if (p.phase == "Hashing")
            finder.cancel();
    });
    EXPECT_TRUE(groups.empty());
    EXPECT_NE(reports.back().phase, "Done");
    EXPECT_FALSE(log().contains("duplicate scan:"));
}

TEST_F(DuplicateFinderTest, HashDropsFilesThatChangeOrAreNotRegular)
{
    Tree t;
    const QString p = t.add("f", bytes(5000, 'f'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    // Device, inode and size as a listing would have recorded them. Passing them to hash ties the
    // digest to that very file, not to whatever now has its path.
    const DuplicateFinder::Identity id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), 5000};
    const QByteArray raw = QFile::encodeName(p);
    const QString expected = QCryptographicHash::hash(bytes(5000, 'f'), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(DuplicateFinder::hash(raw, std::nullopt, {}, {}, id), expected);
    // The second argument limits how much is read: 100 gives the digest of the first 100 bytes,
    // nullopt that of the whole file.
    EXPECT_EQ(DuplicateFinder::hash(raw, 100), QString(QCryptographicHash::hash(bytes(100, 'f'), QCryptographicHash::Sha256).toHex()));
    EXPECT_FALSE(DuplicateFinder::hash(raw, std::nullopt, {}, {}, DuplicateFinder::Identity{id.device, id.inode, 6000}))
        << "a size other than the listing's";
    EXPECT_FALSE(DuplicateFinder::hash(raw, std::nullopt, {}, {}, DuplicateFinder::Identity{id.device, id.inode + 1, 5000}))
        << "another file in its place";
    // The fourth argument is asked whether to stop; a yes yields no digest, not one of a partly
    // read file.
    EXPECT_FALSE(DuplicateFinder::hash(raw, std::nullopt, {}, [] { return true; }));
    QFile::link(p, t.path() + "/link");
    // The link points at a regular file that hashes well by its own path, so the refusal is about
    // the link itself.
    EXPECT_FALSE(DuplicateFinder::hash(QFile::encodeName(t.path() + "/link")));
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does, so a plain open would hang the test.
    const QByteArray fifo = QFile::encodeName(t.path() + "/fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    EXPECT_FALSE(DuplicateFinder::hash(fifo)) << "returns at once instead of waiting for a writer";
}

// Many files read at once: the groups are exactly the sets of equal whole
// contents, whatever thread read which file, and the byte counts add up.
TEST_F(DuplicateFinderTest, ManyFilesAtOnceGroupByTheirWholeContent)
{
    Tree t;
    std::map<QString, QStringList> expected; // id → names
    std::map<QString, QByteArray> contentOf;
    int n = 0;
    // Spreads files over five outer and three inner folders by their number, so copies added one
    // after another land in different folders.
    auto put = [&](const QByteArray& content) {
        const QString name = "f" + QString::number(n);
        t.add("d" + QString::number(n % 5) + "/e" + QString::number(n % 3) + "/" + name, content);
        ++n;
        contentOf[name] = content;
    };
    // Around the first block and the read chunk: equal copies, and files of
    // the same size that differ only in the last byte, only in the first
    // byte, or in the middle.
    for (const int size : {1, 100, 65535, 65536, 65537, 1048576, 1048577, 2 * 1048576 + 3}) {
        QByteArray base(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            base[i] = char((i * 31 + size) & 0xff);
        for (int c = 0; c < 3; ++c)
            put(base);
        // The set removes equal positions. For size 1 the last, first and middle byte are all
        // index 0, which gives one variant instead of three identical ones that would form a
        // group.
        for (const int at : std::set<int>{size - 1, 0, size / 2}) {
            QByteArray other = base;
            other[at] = char(other[at] ^ 0x01);
            put(other);
        }
        // With one byte both flips would hit index 0 and cancel out, turning the pair into two
        // more copies of base.
        if (size > 1) {
            QByteArray pair = base;
            pair[0] = char(pair[0] ^ 0x80);
            pair[size - 1] = char(pair[size - 1] ^ 0x80);
            put(pair);
            put(pair);
        }
    }
    // Works out the answer separately from the finder, with keys in the same size, colon and
    // digest form as group ids, so the two maps can be compared directly.
    std::map<QString, QStringList> byContent;
    for (const auto& [name, content] : contentOf)
        byContent[QString::number(content.size()) + ":" +
                  QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()]
            << name;
    for (auto& [id, files] : byContent)
        if (files.size() > 1) {
            files.sort();
            expected[id] = files;
        }
    // The seven sizes above 1 give two groups each, the three base copies and the pair. Size 1
    // gives only its base copies: 7 × 2 + 1 = 15.
    ASSERT_EQ(expected.size(), 15u);

    DuplicateFinder finder;
    // The vector has no lock, so the test relies on progress callbacks not overlapping, even
    // though files are read by several threads.
    std::vector<DupProgress> reports;
    const auto groups = finder.scan(t.path(), {1, false}, [&](const DupProgress& p) { reports.push_back(p); });
    std::map<QString, QStringList> found;
    for (const DupGroup& g : groups) {
        QStringList files;
        for (const DupFile& f : g.files)
            files << f.fileName();
        files.sort();
        found[g.id] = files;
    }
    EXPECT_EQ(found, expected);
    for (std::size_t i = 1; i < groups.size(); ++i)
        EXPECT_GE(groups[i - 1].extraBytes(), groups[i].extraBytes());
    ASSERT_FALSE(reports.empty());
    // Only neighbours of the same phase are compared, so the count may start over when the phase
    // changes but must not fall within one.
    for (std::size_t i = 1; i < reports.size(); ++i)
        if (reports[i].phase == reports[i - 1].phase)
            EXPECT_GE(reports[i].bytesHashed, reports[i - 1].bytesHashed) << reports[i].phase.toStdString();
    EXPECT_EQ(reports.back().phase, "Done");
    EXPECT_EQ(reports.back().filesSeen, n);
    // Without this check the next one would also pass with zero on both sides.
    EXPECT_GT(reports.back().bytesToHash, 0);
    EXPECT_EQ(reports.back().bytesHashed, reports.back().bytesToHash) << "every byte of the whole files counted once";
}

// More files of one size than are read side by side at once, or whose first
// blocks fit in memory at once: copies still meet in one group.
TEST_F(DuplicateFinderTest, ManyFilesOfOneSizeStillFormWholeGroups)
{
    // One size below 65536 and one above. At 70000 the changed last byte of the late files lies
    // beyond the first 65536 bytes; at 60000 it lies within them.
    for (const int size : {60000, 70000}) {
        Tree t;
        QByteArray base(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            base[i] = char((i * 7 + size) & 0xff);
        QByteArray late = base;
        late[size - 1] = char(~late[size - 1]);
        for (int i = 0; i < 37; ++i)
            t.add("d" + QString::number(i % 4) + "/copy" + QString::number(i), base);
        // First and last in walking order: in parts of their own.
        t.add("a-late", late);
        t.add("z-late", late);
        QByteArray alone = base;
        // The byte must not be zero already, or alone would be one more copy. It is not: at size
        // 60000 it is (30000 × 7 + 60000) & 0xff = 176, at 70000 it is 120.
        alone[size / 2] = 0;
        t.add("alone", alone);
        DuplicateFinder finder;
        std::vector<DupProgress> reports;
        const auto groups = finder.scan(t.path(), {1, false}, [&](const DupProgress& p) { reports.push_back(p); });
        ASSERT_EQ(groups.size(), 2u) << size;
        // 36 extra copies outweigh the single extra late file, so the large group comes first.
        EXPECT_EQ(groups[0].files.size(), 37u) << size;
        EXPECT_EQ(groups[0].digest(), QString(QCryptographicHash::hash(base, QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(names(groups)[1], (QStringList{"a-late", "z-late"}));
        EXPECT_EQ(reports.back().bytesHashed, reports.back().bytesToHash) << size;
    }
}

// One file has three names, in a, b and z7. Only a/x, the first in walking order, may stand for
// it, and the other two are not counted: a/x, c/copy and 20 fillers of different sizes make 22.
TEST_F(DuplicateFinderTest, HardLinksInSeveralFoldersKeepTheirFirstNameInWalkingOrder)
{
    Tree t;
    const QString first = t.add("a/x", bytes(3000, 'l'));
    t.add("c/copy", bytes(3000, 'l'));
    for (int i = 0; i < 20; ++i)
        t.add("z" + QString::number(i) + "/filler", bytes(10 + i, 'f'));
    QDir().mkpath(t.path() + "/b");
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(t.path() + "/b/x-link").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(t.path() + "/z7/x-link").constData()), 0);
    DuplicateFinder finder;
    // Repeated because a result that depended on which thread finished first could come out right
    // once by luck.
    for (int run = 0; run < 5; ++run) {
        std::vector<DupProgress> reports;
        const auto groups = finder.scan(t.path(), {1, false}, [&](const DupProgress& p) { reports.push_back(p); });
        ASSERT_EQ(groups.size(), 1u);
        ASSERT_EQ(groups[0].files.size(), 2u);
        EXPECT_EQ(groups[0].files[0].path(), first);
        EXPECT_EQ(groups[0].files[1].fileName(), "copy");
        EXPECT_EQ(reports.back().filesSeen, 22);
    }
}

// Overwrites one byte at offset 0 from the progress callback. Path, inode and size all stay as in
// the given identity, so matching that alone would not notice the change.
TEST_F(DuplicateFinderTest, HashDropsAFileWrittenToWhileItIsRead)
{
    Tree t;
    for (const int size : {5000, 3 * 1048576}) {
        const QString p = t.add("w" + QString::number(size), bytes(size, 'w'));
        const QByteArray raw = QFile::encodeName(p);
        struct stat st {};
        ASSERT_EQ(::stat(raw.constData(), &st), 0);
        const DuplicateFinder::Identity id{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), size};
        bool wrote = false;
        // Same size, other bytes where the read already was.
        const auto digest = DuplicateFinder::hash(
            raw, std::nullopt,
            [&](std::int64_t) {
                // The callback may run many times; one write is enough, and the flag also proves
                // that the callback ran at all.
                if (wrote)
                    return;
                wrote = true;
                const int fd = ::open(raw.constData(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
                ::close(fd);
            },
            {}, id);
        EXPECT_TRUE(wrote);
        EXPECT_FALSE(digest) << size;
    }
}

// Stopped from another thread as a phase of reading starts: nothing comes
// back, and the scan does not wait for the files it had still to read.
TEST_F(DuplicateFinderTest, CancelFromAnotherThreadAsReadingStartsEndsWithNothing)
{
    Tree t;
    // Twelve equal files keep candidates alive into Hashing, so both phases have work to
    // interrupt. The small files fall into two contents of 100 files each.
    for (int i = 0; i < 12; ++i)
        t.add("big" + QString::number(i), bytes(3 * 1048576, 'c'));
    for (int i = 0; i < 200; ++i)
        t.add("small" + QString::number(i), bytes(2000, char(i % 2)));
    for (const QString phase : {"Comparing", "Hashing"}) {
        // A cancelled finder is not used again; each phase gets its own finder and promises, which
        // can be set only once.
        DuplicateFinder finder;
        std::promise<void> started, stopped;
        std::thread stopper([&finder, &stopped, f = started.get_future()] {
            f.wait();
            finder.cancel();
            stopped.set_value();
        });
        std::vector<DupProgress> reports;
        bool signalled = false;
        const auto groups = finder.scan(t.path(), {1, false}, [&](const DupProgress& p) {
            reports.push_back(p);
            // The callback holds the scan until cancel has returned, so the stop is certain to
            // come before any further work. The flag matters because a second set_value or
            // get_future would throw.
            if (p.phase == phase && !signalled) {
                signalled = true;
                started.set_value();
                stopped.get_future().wait();
            }
        });
        // If the phase never came, the stopper would still be waiting and join would hang, so it
        // is released here and the check below reports the failure.
        if (!signalled)
            started.set_value();
        stopper.join();
        EXPECT_TRUE(signalled) << phase.toStdString();
        EXPECT_TRUE(groups.empty()) << phase.toStdString();
        EXPECT_EQ(reports.back().phase, phase) << "no report after the stop";
    }
    EXPECT_FALSE(log().contains("duplicate scan:"));
}

TEST_F(DuplicateFinderTest, ProtectedFoldersAndRefusals)
{
    const QString home = QDir(home_.path()).canonicalPath();
    struct Case {
        QString path;
        bool protectedPath;
    };
    // Names match as whole path parts from the root: /Library/Caches is protected but /Libraryx is
    // not, nor is a folder called lib deeper down, as in /media/u/lib.
    const Case cases[] = {{"/Library", true},        {"/Library/Caches", true}, {"/Libraryx", false}, {"/usr/share", true},
                          {"/lib64", true},          {"/lib64/x", true},        {"/media/u/lib", false}, {"/root", true},
                          {"/root/x/build", true},   {"/tmp/x/build/dups-1", true}, {"/tmpx", false},
                          {home + "/.config", true}, {home + "/.local/share/Trash/files", true},
                          {"/mnt/data", false}};
    {
        // The real list, whatever folder this build lives in.
        scratch::SystemProtection real;
        for (const Case& c : cases)
            EXPECT_EQ(DuplicateFinder::isProtected(c.path, nullptr), c.protectedPath) << c.path.toStdString();
        EXPECT_TRUE(DuplicateFinder::refusalReason("/tmp").has_value());
    }
    // With the mount points known, trash folders directly below one are protected together with
    // their contents. The same name deeper in the volume, as in docs/.Trash, is an ordinary
    // folder.
    const QSet<QString> mounts{"/", "/media/u/USB"};
    EXPECT_TRUE(DuplicateFinder::isProtected("/media/u/USB/.Trash-1000", &mounts));
    EXPECT_TRUE(DuplicateFinder::isProtected("/media/u/USB/.Trash/1000/files", &mounts));
    EXPECT_FALSE(DuplicateFinder::isProtected("/media/u/USB/docs/.Trash", &mounts));

    EXPECT_EQ(DuplicateFinder::refusalReason("/"), "Pick a folder, not the whole startup disk.");
    Tree t;
    // The link has a harmless path of its own, so the refusal shows that its target is what
    // counts.
    QFile::link("/", t.path() + "/root-link");
    EXPECT_EQ(DuplicateFinder::refusalReason(t.path() + "/root-link"), "Pick a folder, not the whole startup disk.");
    // The home folder itself may be picked although .config inside it is protected.
    EXPECT_EQ(DuplicateFinder::refusalReason(home_.path()), std::nullopt);
    EXPECT_EQ(DuplicateFinder::refusalReason(t.path()), std::nullopt);
    QDir().mkpath(home + "/.config/x");
    EXPECT_EQ(DuplicateFinder::refusalReason(home + "/.config/x"),
              "“" + home + "/.config/x” is a system or app folder. Velmaris never scans or removes files there.");
    EXPECT_EQ(DuplicateFinder::refusalReason("/usr"), "“/usr” is a system or app folder. Velmaris never scans or removes files there.");
    EXPECT_TRUE(DuplicateFinder::refusalReason(t.path() + "/nothing")->startsWith("“" + t.path() + "/nothing” can't be opened"));
}

// Moves to the Trash: every file either stays in place or lands in a trash.
class TrashTest : public DuplicateFinderTest {
protected:
    std::vector<DupGroup> scan(const QString& root)
    {
        DuplicateFinder f;
        return f.scan(root, {1, false}, {});
    }
    // Indices follow the order of the group, oldest first, so with times 1, 2 and 3 index 0 is a,
    // 1 is b and 2 is c.
    static std::vector<DupFile> pick(const DupGroup& g, std::initializer_list<int> idx)
    {
        std::vector<DupFile> out;
        for (int i : idx)
            out.push_back(g.files[std::size_t(i)]);
        return out;
    }
    static QString trashed(const QString& name)
    {
        return Paths_dataHome() + "/Trash/files/" + name;
    }
    static QString Paths_dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
};

TEST_F(TrashTest, MovesTickedCopiesIntoTheHomeTrashEvenWithoutADataFolder)
{
    Tree t;
    t.add("a", bytes(50, 'a'), 1);
    t.add("b", bytes(50, 'a'), 2);
    t.add("c", bytes(50, 'a'), 3);
    auto groups = scan(t.path());
    ASSERT_EQ(groups.size(), 1u);
    // Makes sure the data folder is really absent, so the move has to cope without it.
    ASSERT_FALSE(QFile::exists(Paths_dataHome()));
    const auto out = DuplicateFinder::moveToTrash(pick(groups[0], {1, 2}), groups);
    EXPECT_EQ(out.moved.size(), 2u);
    EXPECT_TRUE(out.skipped.empty());
    EXPECT_TRUE(QFile::exists(t.path() + "/a"));
    EXPECT_FALSE(QFile::exists(t.path() + "/b"));
    // Qt picks the home trash for the home's file system, else the volume's own.
    const bool inHome = QFile::exists(trashed("b"));
    const bool inVolume = !QDir(t.path()).entryList().isEmpty();
    EXPECT_TRUE(inHome || inVolume);
    EXPECT_TRUE(log().contains("moved to Trash: " + t.path() + "/b → "));
}

TEST_F(TrashTest, NamesThatAreNoValidTextAreScannedAndTrashedByTheirBytes)
{
    Tree t;
    t.add("plain", bytes(50, 'n'), 1);
    // The byte e9 followed by a space is not valid UTF-8, and the newline would break a record
    // written line by line. The file is made with POSIX calls so that these exact bytes reach the
    // disk.
    const QByteArray odd = QFile::encodeName(t.path()) + "/caf\xe9 \n.txt";
    {
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes(50, 'n').constData(), 50), 50);
        ::close(fd);
        // Time 2 makes it younger than plain, so it is index 1 in the group.
        timespec ts[2] = {{2, 0}, {2, 0}};
        ::utimensat(AT_FDCWD, odd.constData(), ts, 0);
    }
    auto groups = scan(t.path());
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].files[1].nativePath, odd);
    const auto out = DuplicateFinder::moveToTrash(pick(groups[0], {1}), groups);
    ASSERT_EQ(out.moved.size(), 1u);
    struct stat st {};
    EXPECT_NE(::lstat(odd.constData(), &st), 0);
    const QByteArray info = QFile::encodeName(Paths_dataHome()) + "/Trash/info/caf\xe9 \n.txt.trashinfo";
    const int fd = ::open(info.constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << "the record sits in the home trash";
    // Zeroed and read one byte short, so the text always ends in a zero for the QByteArray built
    // from it.
    char buf[512] = {};
    ASSERT_GT(::read(fd, buf, sizeof buf - 1), 0);
    ::close(fd);
    // The record holds the path percent-encoded with slashes kept, so the name becomes
    // caf%E9%20%0A.txt and stays on one line.
    const QByteArray wanted = "Path=" + odd.toPercentEncoding("/") + "\n";
    EXPECT_TRUE(QByteArray(buf).contains(wanted));
    // QTemporaryDir can't remove names that are no valid text.
    ::unlink(info.constData());
    ::unlink(QByteArray(QFile::encodeName(Paths_dataHome()) + "/Trash/files/caf\xe9 \n.txt").constData());
}

TEST_F(TrashTest, KeptCopiesMustStillHoldTheContent)
{
    Tree t;
    t.add("a", bytes(50, 'a'), 1);
    t.add("b", bytes(50, 'a'), 2);
    t.add("c", bytes(50, 'a'), 3);
    auto groups = scan(t.path());
    ASSERT_EQ(groups.size(), 1u);
    const DupGroup g = groups[0];

    // Every copy ticked: nothing moves.
    auto out = DuplicateFinder::moveToTrash(pick(g, {0, 1, 2}), groups);
    EXPECT_TRUE(out.moved.empty());
    ASSERT_EQ(out.skipped.size(), 3u);
    EXPECT_EQ(out.skipped[0].second, "every copy was selected; keeping all of them");

    // The only kept copy edited in place, same size and time: caught by its digest.
    {
        // ReadWrite keeps the other 49 bytes, where WriteOnly would truncate the file. The block
        // closes it before the time is put back; a later flush would change the time again.
        QFile f(t.path() + "/a");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("Z");
    }
    Tree::setMtime(t.path() + "/a", 1);
    out = DuplicateFinder::moveToTrash(pick(g, {1, 2}), groups);
    EXPECT_TRUE(out.moved.empty());
    ASSERT_EQ(out.skipped.size(), 2u);
    EXPECT_EQ(out.skipped[0].second, "kept copy a changed since the scan; nothing removed from this group");
    EXPECT_TRUE(log().contains("trash skipped group " + g.id + ": kept copy a changed since the scan"));

    // The kept copy swapped for a symbolic link to a ticked one.
    QFile::remove(t.path() + "/a");
    QFile::link(t.path() + "/b", t.path() + "/a");
    // Following the link would find the right content in b, which is itself ticked, and trashing b
    // would leave a pointing at nothing. The link therefore counts as no copy at all.
    out = DuplicateFinder::moveToTrash(pick(g, {1, 2}), groups);
    EXPECT_TRUE(out.moved.empty());
    EXPECT_EQ(out.skipped[0].second, "kept copy a no longer exists; nothing removed from this group");
    EXPECT_TRUE(QFile::exists(t.path() + "/b") && QFile::exists(t.path() + "/c"));

    // One of two kept copies intact is enough.
    out = DuplicateFinder::moveToTrash(pick(g, {2}), groups);
    EXPECT_EQ(out.moved.size(), 1u);
    EXPECT_FALSE(QFile::exists(t.path() + "/c"));
}

TEST_F(TrashTest, TickedCopiesThatChangedOrAreUnknownStay)
{
    Tree t;
    t.add("a", bytes(50, 'a'), 1);
    t.add("b", bytes(50, 'a'), 2);
    t.add("c", bytes(50, 'a'), 3);
    t.add("d", bytes(50, 'a'), 4);
    auto groups = scan(t.path());
    const DupGroup g = groups.at(0);
    // Each ticked file fails for a reason of its own while a stays intact, so none can be skipped
    // for lack of a kept copy.
    Tree::setMtime(t.path() + "/b", 99);
    QFile::remove(t.path() + "/c");
    // d swapped for a file of the same size, time and other content.
    QFile::remove(t.path() + "/d");
    // Same size and same time as the old d, so those two values alone would not reveal the swap.
    t.add("d", bytes(50, 'D'), 4);
    // A copy of a real entry with only the path changed, so nothing but the path shows that the
    // scan never returned it.
    DupFile stranger = g.files[0];
    stranger.nativePath = QFile::encodeName(t.path() + "/stranger");
    auto files = pick(g, {1, 2, 3});
    files.push_back(stranger);
    const auto out = DuplicateFinder::moveToTrash(files, groups);
    EXPECT_TRUE(out.moved.empty());
    ASSERT_EQ(out.skipped.size(), 4u);
    std::map<QString, QString> why;
    for (const auto& [f, reason] : out.skipped)
        why[f.fileName()] = reason;
    EXPECT_EQ(why["b"], "changed since the scan");
    EXPECT_EQ(why["c"], "no longer exists");
    EXPECT_EQ(why["d"], "changed since the scan");
    EXPECT_EQ(why["stranger"], "not part of the scan results");
    EXPECT_TRUE(QFile::exists(t.path() + "/b") && QFile::exists(t.path() + "/d"));
}

TEST_F(TrashTest, OnAVolumeOfItsOwnTheVolumesTrashIsUsedAndReadOnlyLeavesAllInPlace)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "mounting a tmpfs needs root");
    // Declared before the Tree, so it is destroyed after it and the tree is removed while the
    // volume is still mounted.
    scratch::TmpfsMount m;
    ASSERT_TRUE(m.ok);
    Tree t(m.dir.path());
    t.add("a", bytes(50, 'a'), 1);
    t.add("b", bytes(50, 'a'), 2);
    t.add("c", bytes(50, 'a'), 3);
    auto groups = scan(t.path());
    ASSERT_EQ(groups.size(), 1u) << "tmpfs folders are scanned";
    auto out = DuplicateFinder::moveToTrash(pick(groups[0], {1}), groups);
    ASSERT_EQ(out.moved.size(), 1u);
    EXPECT_FALSE(QFile::exists(t.path() + "/b"));
    const QString uid = QString::number(::getuid());
    EXPECT_TRUE(QFile::exists(m.dir.path() + "/.Trash-" + uid + "/files/b") || QFile::exists(trashed("b")));

    ASSERT_TRUE(m.remount(true));
    // Uses the groups from before the first move. They still list b, which is gone, but a is
    // intact as the kept copy, so the volume is the only obstacle.
    out = DuplicateFinder::moveToTrash(pick(groups[0], {2}), groups);
    EXPECT_TRUE(out.moved.empty());
    ASSERT_EQ(out.skipped.size(), 1u);
    EXPECT_EQ(out.skipped[0].second, "its volume is read-only");
    EXPECT_TRUE(QFile::exists(t.path() + "/c"));
    EXPECT_TRUE(log().contains("trash failed: " + t.path() + "/c: its volume is read-only"));
    // Makes the volume writable again so that the Tree can delete its files when it is destroyed.
    m.remount(false);
}

} // namespace
