#include "SameContent.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Files {
public:
    // As the listing records it.
    const DupFile* add(const QString& name, const QByteArray& content)
    {
        const QByteArray path = QFile::encodeName(dir_.path() + "/" + name);
        QFile f(QFile::decodeName(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        struct stat st {};
        EXPECT_EQ(::stat(path.constData(), &st), 0);
        files_.push_back(std::make_unique<DupFile>(
            DupFile{path, std::int64_t(st.st_size), 0, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)}));
        return files_.back().get();
    }

private:
    QTemporaryDir dir_{QStringLiteral(VELMARIS_BINARY_DIR) + "/same-XXXXXX"};
    std::vector<std::unique_ptr<DupFile>> files_;
};

QByteArray sha256(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

QByteArray digestBytes(const samecontent::Digest& d) { return QByteArray(reinterpret_cast<const char*>(d.data()), int(d.size())); }

// Each set as its members' names, with its digest checked against the
// content of its first member.
std::set<std::set<QString>> named(const std::vector<samecontent::Set>& sets, const std::map<const DupFile*, QByteArray>& content)
{
    std::set<std::set<QString>> out;
    for (const samecontent::Set& s : sets) {
        std::set<QString> names;
        for (const DupFile* f : s.files)
            names.insert(f->fileName());
        EXPECT_EQ(digestBytes(s.digest), sha256(content.at(s.files.front()))) << names.begin()->toStdString();
        out.insert(names);
    }
    return out;
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return b;
}

// Files that agree in their first block and part ways later: each set of
// equal files keeps its own digest of everything before the split, files
// equal to no other drop out, and every byte of the phase is accounted for.
TEST(SameContentTest, FilesSplitIntoSetsWhereTheirPiecesDiffer)
{
    const int size = 3 * 262144 + 100; // four pieces, the last one short
    const QByteArray base = pattern(size, 1);
    auto variant = [&](std::initializer_list<int> at) {
        QByteArray b = base;
        for (const int i : at)
            b[i] = char(b[i] ^ 0x5a);
        return b;
    };
    Files files;
    std::map<const DupFile*, QByteArray> content;
    std::vector<const DupFile*> list;
    auto put = [&](const QString& name, const QByteArray& b) {
        const DupFile* f = files.add(name, b);
        content[f] = b;
        list.push_back(f);
    };
    put("a1", base);
    put("b1", variant({2 * 262144 + 5}));  // leaves the a's in the third piece...
    put("a2", base);
    put("c", variant({300000}));           // alone from the second piece on
    put("b2", variant({2 * 262144 + 5}));  // ...with b1
    put("a3", base);
    put("d", variant({size - 1}));         // alone in the last byte
    put("e1", variant({2 * 262144 + 5, size - 1})); // splits from the b's at the end
    put("e2", variant({2 * 262144 + 5, size - 1}));

    std::atomic<std::int64_t> done{0};
    samecontent::Control c;
    c.done = &done;
    const auto sets = samecontent::compareWhole({list}, c);
    ASSERT_TRUE(sets);
    EXPECT_EQ(named(*sets, content), (std::set<std::set<QString>>{{"a1", "a2", "a3"}, {"b1", "b2"}, {"e1", "e2"}}));
    EXPECT_EQ(done, std::int64_t(size) * 9);

    // The same files, two of a size at a time: none alike, or all alike.
    done = 0;
    const auto pairs = samecontent::compareWhole({{list[0], list[3]}, {list[0], list[2]}}, c);
    ASSERT_TRUE(pairs);
    EXPECT_EQ(named(*pairs, content), (std::set<std::set<QString>>{{"a1", "a2"}}));
    EXPECT_EQ(done, std::int64_t(size) * 4);
}

// Long files, read far ahead of their digest while it runs: files that part
// ways early, in the middle or in the last byte still end in the right
// sets with the right digests, and every byte is accounted for once.
TEST(SameContentTest, LongFilesPartWaysAtAnyDepth)
{
    const int size = 12 * 1048576 + 12345;
    const QByteArray base = pattern(size, 5);
    Files files;
    std::map<const DupFile*, QByteArray> content;
    std::vector<const DupFile*> list;
    auto put = [&](const QString& name, std::initializer_list<int> at) {
        QByteArray b = base;
        for (const int i : at)
            b[i] = char(b[i] ^ 0x33);
        const DupFile* f = files.add(name, b);
        content[f] = b;
        list.push_back(f);
    };
    put("a1", {});
    put("early1", {300000});
    put("a2", {});
    put("middle1", {size / 2});
    put("early2", {300000});
    put("middle2", {size / 2});
    put("last", {size - 1});
    put("a3", {});
    std::atomic<std::int64_t> done{0};
    samecontent::Control c;
    c.done = &done;
    const auto sets = samecontent::compareWhole({list}, c);
    ASSERT_TRUE(sets);
    EXPECT_EQ(named(*sets, content),
              (std::set<std::set<QString>>{{"a1", "a2", "a3"}, {"early1", "early2"}, {"middle1", "middle2"}}));
    EXPECT_EQ(done, std::int64_t(size) * 8);
}

// First blocks: small files are compared whole and get their digest there;
// larger ones are only sorted by their first block. A list too large to keep
// in memory gives the same answer by the first blocks' digests.
TEST(SameContentTest, FirstBlocksGiveSetsOfSmallFilesAndAlikeLargeOnes)
{
    for (const int count : {8, 40}) {
        Files files;
        std::map<const DupFile*, QByteArray> content;
        std::vector<const DupFile*> small, large;
        std::set<QString> zero, one, alike;
        const QByteArray base = pattern(70000, 0);
        for (int i = 0; i < count; ++i) {
            // Half equal, a quarter equal to each other, the rest unique.
            const int kind = i < count / 2 ? 0 : i < count * 3 / 4 ? 1 : 2 + i;
            const QString tag = QString::number(i) + "-" + QString::number(kind);
            const QByteArray s = pattern(60000, kind);
            const DupFile* f = files.add("s" + tag, s);
            content[f] = s;
            small.push_back(f);
            if (kind < 2)
                (kind == 0 ? zero : one).insert("s" + tag);
            // Large ones: unique ones differ in the first block's last byte
            // or just past it; the second kind in the last byte.
            QByteArray l = base;
            if (kind == 1)
                l[69999] = char(~l[69999]);
            else if (kind > 1)
                l[65535 + i % 2] = char(l[65535 + i % 2] + 1 + i);
            large.push_back(files.add("l" + tag, l));
            if (kind < 2 || i % 2 == 1)
                alike.insert("l" + tag);
        }
        std::atomic<std::int64_t> done{0};
        samecontent::Control c;
        c.done = &done;
        const auto first = samecontent::compareFirstBlocks({small, large}, c);
        ASSERT_TRUE(first) << count;
        EXPECT_EQ(named(first->sets, content), (std::set<std::set<QString>>{zero, one})) << count;
        ASSERT_EQ(first->alike.size(), 1u) << count;
        std::set<QString> found;
        for (const DupFile* f : first->alike[0])
            found.insert(f->fileName());
        EXPECT_EQ(found, alike) << count;
        EXPECT_EQ(done, std::int64_t(count) * (60000 + 65536)) << count;
    }
}

// A file written to or cut short while the comparison reads it is no copy
// of the others, whichever phase reads it and however its bytes compared.
TEST(SameContentTest, AFileChangedWhileItIsReadDropsOut)
{
    enum class Change { SameByte, OtherByteEarlier, Truncate };
    for (const int size : {5000, 3 * 262144}) {
        for (const Change change : {Change::SameByte, Change::OtherByteEarlier, Change::Truncate}) {
            Files files;
            const QByteArray b = pattern(size, 3);
            std::map<const DupFile*, QByteArray> content;
            std::vector<const DupFile*> list;
            for (const char* name : {"x1", "x2", "x3"}) {
                list.push_back(files.add(name, b));
                content[list.back()] = b;
            }
            std::mutex m;
            bool changed = false;
            samecontent::Control c;
            c.onRead = [&](const DupFile& f, std::int64_t) {
                std::lock_guard l(m);
                if (changed || f.fileName() != "x2")
                    return;
                changed = true;
                const int fd = ::open(f.nativePath.constData(), O_WRONLY);
                ASSERT_GE(fd, 0);
                if (change == Change::Truncate)
                    ASSERT_EQ(::ftruncate(fd, size / 2), 0);
                else
                    ASSERT_EQ(::pwrite(fd, change == Change::SameByte ? b.constData() : "!", 1, 0), 1);
                ::close(fd);
            };
            const auto sets = size <= samecontent::kFirstBlock
                                  ? samecontent::compareFirstBlocks({list}, c).value_or(samecontent::FirstBlocks{}).sets
                                  : samecontent::compareWhole({list}, c).value_or(std::vector<samecontent::Set>{});
            EXPECT_TRUE(changed);
            EXPECT_EQ(named(sets, content), (std::set<std::set<QString>>{{"x1", "x3"}})) << size << " " << int(change);
        }
    }
}

} // namespace
