#include "KeptFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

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
