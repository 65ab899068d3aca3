#include "Sha256.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

#include <random>

namespace {

QByteArray reference(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

QByteArray bytes(const std::optional<sha256::Digest>& d)
{
    return d ? QByteArray(reinterpret_cast<const char*>(d->data()), int(d->size())) : QByteArray("none");
}

QByteArray noise(int size, unsigned seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = char(rng());
    return b;
}

// Both ways a digest is made: with the processor's SHA extensions here
// (where it has them) and by libcrypto.
class Sha256Test : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!GetParam() && !sha256::native())
            GTEST_SKIP() << "no SHA extensions on this processor";
        sha256::detail::useLibrary(GetParam());
    }
    void TearDown() override { sha256::detail::useLibrary(false); }
};

} // namespace

TEST_P(Sha256Test, DigestsOfEveryLengthAndSplitAreTheStandardOnes)
{
    const QByteArray data = noise(3 * 1024 * 1024 + 77, 1);
    // Every length through three blocks (the padding's edges at 55, 56 and
    // 64), then lengths of many blocks with a tail.
    std::vector<int> lengths;
    for (int n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (const int n : {1000, 4095, 4096, 65536 + 3, 262144, 3 * 1024 * 1024 + 77})
        lengths.push_back(n);
    std::mt19937 rng(7);
    for (const int n : lengths) {
        const QByteArray part = data.left(n);
        sha256::Hash whole;
        ASSERT_TRUE(whole.start());
        whole.add(part.constData(), std::size_t(n));
        EXPECT_EQ(bytes(whole.finish()), reference(part)) << n;
        // Fed in pieces of any size, ending anywhere within a block.
        sha256::Hash pieces;
        ASSERT_TRUE(pieces.start());
        for (int at = 0; at < n;) {
            const int take = std::min<int>(n - at, int(rng() % 150));
            pieces.add(part.constData() + at, std::size_t(take));
            at += take;
        }
        EXPECT_EQ(bytes(pieces.finish()), reference(part)) << n << " in pieces";
    }
    // The digest of no bytes is the published one.
    sha256::Hash empty;
    ASSERT_TRUE(empty.start());
    EXPECT_EQ(bytes(empty.finish()).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_P(Sha256Test, ACopyGoesOnFromTheBytesBeforeAndARestartForgetsThem)
{
    const QByteArray a = noise(1000, 2), b = noise(700, 3), c = noise(90, 4);
    sha256::Hash first;
    ASSERT_TRUE(first.start());
    first.add(a.constData(), std::size_t(a.size())); // ends within a block
    sha256::Hash second;
    ASSERT_TRUE(second.copyFrom(first));
    first.add(b.constData(), std::size_t(b.size()));
    second.add(c.constData(), std::size_t(c.size()));
    EXPECT_EQ(bytes(first.finish()), reference(a + b));
    EXPECT_EQ(bytes(second.finish()), reference(a + c));
    // Finished: nothing more until it starts again, then only the new bytes.
    EXPECT_FALSE(first.finish().has_value());
    ASSERT_TRUE(first.start());
    first.add(c.constData(), std::size_t(c.size()));
    EXPECT_EQ(bytes(first.finish()), reference(c));
    sha256::Hash never;
    EXPECT_FALSE(second.copyFrom(never));
}

INSTANTIATE_TEST_SUITE_P(Ways, Sha256Test, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Library" : "Here"; });

TEST(Sha256, ProcessorsWithTheExtensionsDigestHere)
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    QByteArray flags;
    for (const QByteArray& line : cpuinfo.readAll().split('\n'))
        if (line.startsWith("flags")) {
            flags = " " + line.mid(line.indexOf(':') + 1).simplified() + " ";
            break;
        }
    const bool has = flags.contains(" sha_ni ") && flags.contains(" ssse3 ") && flags.contains(" sse4_1 ");
    EXPECT_EQ(sha256::native(), has) << flags.toStdString();
}
