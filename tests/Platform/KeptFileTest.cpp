#include "KeptFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// procfs makes a kept file's text afresh at each read from its start: a
// figure that moves between two reads reads moved.
TEST(KeptFile, ReadsProcfsAfreshFromTheStart)
{
    KeptFile f("/proc/self/schedstat");
    std::string first, second;
    ASSERT_TRUE(f.read(first));
    volatile double x = 0;
    for (int i = 0; i < 5'000'000; ++i)
        x = x + 1.0;
    ASSERT_TRUE(f.read(second));
    EXPECT_NE(first, second) << "run time moved: " << first;
    EXPECT_TRUE(f.isOpen());
}

// A path that cannot be read is tried again on the next read; one that
// fails to read while open (here a directory in place of the file) is
// opened afresh, so a file that comes back is read.
TEST(KeptFile, FailedReadsOpenThePathAfresh)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("value").toStdString();
    KeptFile f(path);
    std::string text = "stale";
    EXPECT_FALSE(f.read(text));
    EXPECT_TRUE(text.empty());

    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(path)));
    EXPECT_FALSE(f.read(text)) << "a directory does not read";
    ASSERT_TRUE(QDir().rmdir(QString::fromStdString(path)));
    std::ofstream(path) << "42\n";
    ASSERT_TRUE(f.read(text));
    EXPECT_EQ(text, "42\n");
}

// Texts longer than the buffer it starts with are read whole, up to limit.
TEST(KeptFile, LongTextsWholeUpToTheLimit)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("long").toStdString();
    const std::string body(20000, 'x');
    std::ofstream(path) << body;
    KeptFile f(path);
    std::string text;
    ASSERT_TRUE(f.read(text));
    EXPECT_EQ(text, body);
    ASSERT_TRUE(f.read(text, 5000));
    EXPECT_EQ(text.size(), 5000u);
}

// A procfs file of many records (a line per mapping, per interface) gives at
// most a page of whole lines per read, often a little less: the text goes on
// after such a short read.
TEST(KeptFile, RecordsBeyondAPageAreRead)
{
    // Enough mappings for several pages of /proc/self/maps.
    std::vector<void*> maps;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (int i = 0; i < 200; ++i) {
        void* p = ::mmap(nullptr, std::size_t(page), i % 2 ? PROT_READ : PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        maps.push_back(p);
    }
    KeptFile f("/proc/self/maps", KeptFile::Text::inPages);
    std::string kept, plain;
    kept.reserve(1 << 20);
    plain.reserve(1 << 20);
    bool same = false;
    for (int attempt = 0; attempt < 3 && !same; ++attempt) {
        ASSERT_TRUE(f.read(kept));
        plain.clear();
        const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        char buf[65536];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            plain.append(buf, std::size_t(n));
        ::close(fd);
        same = kept == plain;
    }
    EXPECT_GT(plain.size(), std::size_t(3 * page));
    EXPECT_TRUE(same) << kept.size() << " bytes kept, " << plain.size() << " in the file";
    for (void* p : maps)
        ::munmap(p, std::size_t(page));
}
