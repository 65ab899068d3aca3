/*
 * Checks a widget snapshot from its JSON form to the file another reader picks up. The codec tests
 * start from sample(), change it as a record, as a JSON object or as raw text, and look at what
 * encode and decode make of it. The file tests give each case its own temporary folder, where
 * replaceFile writes and readSnapshot reads snapshot.json; they cover unusable files, a write that
 * fails part way and reads during writes. The last test checks the name and access rights of the
 * shared folder.
 */
#include "WidgetSnapshot.h"

#include "Paths.h"
#include "TestEnv.h"
#include "WidgetSnapshotWriter.h"
#include "WriterHarness.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The one valid record the tests build on. Some tests replace the text "pressure":2 or
// "diskFree":235000000000 in its JSON, so a changed value here must be changed there too, or the
// replacement finds nothing and those tests fail.
WidgetSnapshot sample()
{
    WidgetSnapshot s;
    s.at = 1767225600.375;
    s.theme = "techHeavy";
    s.computerName = "Workstation “Nord”";
    s.cpu = 41.5;
    s.cpuUser = 30.25;
    s.cpuSystem = 11.25;
    s.memUsed = 9'800'000'123;
    s.memTotal = 16'000'000'000;
    s.pressure = 2;
    s.diskName = "Root";
    s.diskFree = 235'000'000'000;
    s.diskTotal = 494'000'000'000;
    s.netDown = 1250000.5;
    s.netUp = 180000;
    s.historyOn = false;
    s.cpuHour = {1.5, 2, 3};
    s.memHour = {58.25};
    s.netDownHour = {400000, 0};
    s.netUpHour = {};
    return s;
}

QJsonObject sampleObject() { return QJsonDocument::fromJson(*WidgetSnapshotCodec::encode(sample())).object(); }

// Goes through compact bytes, so a test can alter a record by key and still run the real decoder.
std::optional<WidgetSnapshot> decodeObject(const QJsonObject& o)
{
    return WidgetSnapshotCodec::decode(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

TEST(WidgetSnapshotCodec, RoundTripsEmptySeriesFractionalTimeAndKeepsEveryKey)
{
    WidgetSnapshot s = sample();
    s.cpuHour = s.memHour = s.netDownHour = s.netUpHour = {};
    const auto bytes = WidgetSnapshotCodec::encode(s);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->contains('\n'));
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    // One key for each of the 19 fields sample() sets. The loop below only shows that the keys in
    // kKeys are present; the size also catches a written key that the list lacks.
    EXPECT_EQ(o.size(), 19);
    for (const char* k : WidgetSnapshotCodec::kKeys)
        EXPECT_TRUE(o.contains(QLatin1String(k))) << k;
    EXPECT_TRUE(o.value("cpuHour").isArray());
    EXPECT_TRUE(o.value("cpuHour").toArray().isEmpty());
    const auto back = WidgetSnapshotCodec::decode(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->at, 1767225600.375);
    EXPECT_EQ(back->atDate().toMSecsSinceEpoch(), 1767225600375);
    // Integers stay integers in the file.
    EXPECT_TRUE(bytes->contains("\"memUsed\":9800000123"));
}

TEST(WidgetSnapshotCodec, RejectsEachMissingKeyNullAndWrongKinds)
{
    // The same object serves twice: first without the key, then with the key back as null.
    for (const char* k : WidgetSnapshotCodec::kKeys) {
        QJsonObject o = sampleObject();
        o.remove(QLatin1String(k));
        EXPECT_FALSE(decodeObject(o)) << "missing " << k;
        o.insert(QLatin1String(k), QJsonValue::Null);
        EXPECT_FALSE(decodeObject(o)) << "null " << k;
    }
    struct Case {
        const char* key;
        QJsonValue value;
    };
    // Right types can still hold wrong values: 1.5 is no whole byte count, 2^64 and 1e300 are too
    // large for a signed 64-bit integer, and -9.3e18 lies below its minimum of about -9.22e18.
    const Case cases[] = {
        {"at", "1767225600"},          {"cpu", "23"},           {"theme", 3},
        {"computerName", true},        {"memUsed", 1.5},        {"memTotal", 18446744073709551616.0},
        {"pressure", "1"},             {"diskFree", 1e300},     {"diskTotal", -9.3e18},
        {"historyOn", 1},              {"historyOn", "true"},   {"cpuHour", 5},
        {"memHour", QJsonArray{1, "2"}}, {"netUpHour", QJsonArray{1, QJsonValue::Null}},
        {"netDownHour", QJsonObject{}},
    };
    for (const Case& c : cases) {
        QJsonObject o = sampleObject();
        o.insert(QLatin1String(c.key), c.value);
        // The value is wrapped in an array because a QJsonDocument holds only an array or an
        // object at its top.
        EXPECT_FALSE(decodeObject(o)) << c.key << " = " << QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
    }
    EXPECT_FALSE(WidgetSnapshotCodec::decode("not json"));
    EXPECT_FALSE(WidgetSnapshotCodec::decode("[1,2]"));
    EXPECT_FALSE(WidgetSnapshotCodec::decode(""));
    // 2^64 written as an integer literal is out of range as well.
    QByteArray text = QJsonDocument(sampleObject()).toJson(QJsonDocument::Compact);
    text.replace("\"pressure\":2", "\"pressure\":18446744073709551616");
    EXPECT_FALSE(WidgetSnapshotCodec::decode(text));
}

TEST(WidgetSnapshotCodec, AcceptsAnExtraKeyAndWholeNumbersWrittenAsFloats)
{
    QJsonObject o = sampleObject();
    o.insert("futureKey", QJsonArray{1, 2});
    const auto withExtra = decodeObject(o);
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(*withExtra, sample());

    QByteArray text = QJsonDocument(sampleObject()).toJson(QJsonDocument::Compact);
    text.replace("\"pressure\":2", "\"pressure\":4.0");
    const auto fl = WidgetSnapshotCodec::decode(text);
    ASSERT_TRUE(fl);
    EXPECT_EQ(fl->pressure, 4);
    // The largest value a signed 64-bit integer holds.
    text.replace("\"diskFree\":235000000000", "\"diskFree\":9223372036854775807");
    // A double can't hold 9223372036854775807 and would round it to 2^63, one past the range. The
    // exact match below therefore needs a decoder that keeps integers as integers.
    ASSERT_TRUE(WidgetSnapshotCodec::decode(text));
    EXPECT_EQ(WidgetSnapshotCodec::decode(text)->diskFree, std::numeric_limits<std::int64_t>::max());
}

TEST(WidgetSnapshotCodec, RefusesToEncodeNonFiniteNumbers)
{
    // JSON has no way to write NaN or infinity. The cases cover single fields as well as an entry
    // inside a series.
    const std::vector<std::function<void(WidgetSnapshot&)>> spoil = {
        [](WidgetSnapshot& s) { s.cpu = kNaN; },
        [](WidgetSnapshot& s) { s.at = INFINITY; },
        [](WidgetSnapshot& s) { s.netUp = -INFINITY; },
        [](WidgetSnapshot& s) { s.memHour.push_back(kNaN); },
        [](WidgetSnapshot& s) { s.netUpHour = {1, INFINITY}; },
    };
    for (const auto& f : spoil) {
        WidgetSnapshot s = sample();
        f(s);
        EXPECT_FALSE(WidgetSnapshotCodec::encode(s));
    }
}

TEST(WidgetSnapshotCodec, EqualityComparesEveryFieldAndNaNEqualsNothing)
{
    EXPECT_EQ(sample(), sample());
    WidgetSnapshot a = sample(), b = sample();
    b.memHour[0] += 0.001;
    EXPECT_NE(a, b);
    b = sample();
    b.netDownHour.pop_back();
    EXPECT_NE(a, b);
    // The copy carries the same NaN, yet NaN differs even from itself, so the two records must
    // compare unequal.
    a.cpu = kNaN;
    b = a;
    EXPECT_NE(a, b);
}

TEST(WidgetShared, NamesAndTapLinks)
{
    EXPECT_EQ(WidgetShared::urlScheme(), "velmaris");
    EXPECT_EQ(WidgetShared::appGroup(), "org.velmaris.Velmaris.group");
    EXPECT_EQ(WidgetShared::testCopyAppGroup(), "org.velmaris.Velmaris.test.group");
    EXPECT_EQ(WidgetShared::openURL().toString(), "velmaris://open");
    EXPECT_EQ(WidgetShared::openURL(QString("processor")).toString(), "velmaris://open?panel=processor");
}

// ---- the file

class SnapshotFile : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/snapshot.json"; }
    // Replaces the whole content of the file, which is closed as f goes out of scope. A failed
    // ASSERT here only leaves this helper; the calling test runs on.
    void put(const QByteArray& b)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
};

TEST_F(SnapshotFile, BadFilesGiveNothingAndReturnAtOnce)
{
    const QByteArray good = *WidgetSnapshotCodec::encode(sample());
    EXPECT_FALSE(WidgetShared::readSnapshot(dir.path())) << "missing";
    EXPECT_FALSE(WidgetShared::readSnapshot(QString())) << "no container";
    put("");
    EXPECT_FALSE(WidgetShared::readSnapshot(dir.path())) << "empty";
    put(good.left(good.size() / 2));
    EXPECT_FALSE(WidgetShared::readSnapshot(dir.path())) << "truncated";

    // 10 MiB of valid JSON whitespace around a valid record: over the bound.
    QByteArray big = good;
    big.append(QByteArray(10 * 1024 * 1024, ' '));
    put(big);
    EXPECT_FALSE(WidgetShared::readSnapshot(dir.path())) << "10 MiB";

    QFile::remove(path());
    // /dev/zero never ends, so a reader that followed the link and read to the end would not come
    // back.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(path()).constData()), 0);
    EXPECT_FALSE(WidgetShared::readSnapshot(dir.path())) << "link to /dev/zero";

    // A FIFO with no writer: a blocking open would hang here forever.
    QFile::remove(path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    std::atomic<bool> done{false};
    std::optional<WidgetSnapshot> r;
    std::thread t([&] {
        r = WidgetShared::readSnapshot(dir.path());
        done = true;
    });
    // Waits at most 200 times 10 ms, two seconds, and stops early once the reader has returned.
    for (int i = 0; i < 200 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A reader stuck in open waits for a writer. Opening the other end lets it go on, and closing
    // that end gives it an end of file, so the join below can finish. With O_NONBLOCK this open
    // fails instead of hanging if nobody is reading.
    if (!done) {
        // Unblock the reader before failing.
        const int fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    // r is a plain variable written by the thread, so it may be read only after the join.
    t.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(r) << "FIFO";

    // The FIFO has to go first: put would open it for writing and block with no reader there.
    QFile::remove(path());
    put(good);
    const auto ok = WidgetShared::readSnapshot(dir.path());
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, sample());
}

TEST_F(SnapshotFile, AFailedReplaceKeepsTheOldRecord)
{
    const QByteArray first = *WidgetSnapshotCodec::encode(sample());
    ASSERT_TRUE(WidgetSnapshotWriter::replaceFile(dir.path(), first));
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    WidgetSnapshot next = sample();
    next.cpu = 99;
    QString error;
    {
        FileSizeLimit limit(100); // a short write, cut off part way
        EXPECT_FALSE(WidgetSnapshotWriter::replaceFile(dir.path(), *WidgetSnapshotCodec::encode(next), &error));
    }
    EXPECT_TRUE(error.contains("file too large")) << error.toStdString();
    // Hidden files are counted too, so a leftover temporary file whose name starts with a dot
    // would show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
    EXPECT_EQ(*WidgetShared::readSnapshot(dir.path()), sample());
}

TEST_F(SnapshotFile, AReaderNeverSeesAPartialRecordDuringReplacingWrites)
{
    // A first record is in place before the reader starts; otherwise a missing file would count as
    // a bad read.
    ASSERT_TRUE(WidgetSnapshotWriter::replaceFile(dir.path(), *WidgetSnapshotCodec::encode(sample())));
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, bad{0};
    std::thread reader([&] {
        while (!stop) {
            if (!WidgetShared::readSnapshot(dir.path()))
                ++bad;
            ++reads;
        }
    });
    WidgetSnapshot s = sample();
    // Records of varying length, so that a torn read could not decode.
    for (int i = 0; i < 1000; ++i) {
        s.cpu = i % 100;
        s.cpuHour.assign(std::size_t(i % 60), double(i));
        ASSERT_TRUE(WidgetSnapshotWriter::replaceFile(dir.path(), *WidgetSnapshotCodec::encode(s)));
    }
    stop = true;
    reader.join();
    // Without at least one read, a count of no bad reads would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0);
}

} // namespace

namespace {

TEST(AppGroupContainer, TheTestCopyHasItsOwnMadePrivate)
{
    testenv::TempHome home;
    EXPECT_TRUE(Paths::appGroupContainer().endsWith("/org.velmaris.Velmaris.group"));
    {
        testenv::ScopedTestCopy copy;
        EXPECT_TRUE(Paths::appGroupContainer().endsWith("/org.velmaris.Velmaris.test.group"))
            << "a test copy never writes the release program's snapshot";
        const auto dir = Paths::ensureAppGroupContainer();
        ASSERT_TRUE(dir);
        struct stat st{};
        ASSERT_EQ(::stat(QFile::encodeName(*dir).constData(), &st), 0);
        // The mask drops the file type bits; 0700 leaves access to the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A file in the folder's place: unavailable.
    QFile f(Paths::appGroupContainer());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(Paths::ensureAppGroupContainer());
}

} // namespace
