#include "HistoryRecorder.h"

#include "Clock.h"
#include "FakeScheduler.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

using Rows = HistoryRecorder::Rows;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Scripted machine readings; the test changes them between ticks.
struct FakeSource final : HistorySampleSource {
    struct State {
        Machine machine;
        std::optional<QString> primary;
        std::optional<InterfaceCounterMap> counters = InterfaceCounterMap{};
        int samples = 0;
        int primaryLookups = 0;
    };
    explicit FakeSource(std::shared_ptr<State> s) : s(std::move(s)) {}
    Machine sampleMachine() override
    {
        ++s->samples;
        return s->machine;
    }
    std::optional<QString> primaryInterface() override
    {
        ++s->primaryLookups;
        return s->primary;
    }
    std::optional<InterfaceCounterMap> readCounters() override { return s->counters; }
    // In these tests the physical interfaces are the "en" ones.
    NetworkCounterSource counterSource(const std::optional<QString>& primary, const InterfaceCounterMap& c) override
    {
        if (primary && c.count(*primary))
            return {c.at(*primary).received, c.at(*primary).sent, *primary};
        NetworkCounterSource sum{0, 0, NetworkSampler::kSumLabel};
        for (const auto& [name, v] : c)
            if (name.startsWith("en")) {
                sum.down += v.received;
                sum.up += v.sent;
            }
        return sum;
    }
    std::shared_ptr<State> s;
};

std::int64_t count(const QString& db, const std::string& sql)
{
    sqlite3* h = nullptr;
    std::int64_t v = -1;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return v;
}

// Equal, or both missing.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

HSample row(std::int64_t t, double x) { return HSample{t, std::vector<double>(kHColCount, x), std::nullopt, std::nullopt}; }

class HistoryRecorderTest : public ::testing::Test {
protected:
    VirtualClock clock; // wall starts on a whole ten minutes
    FakeScheduler sched{clock};
    QTemporaryDir tmp;
    std::shared_ptr<FakeSource::State> src = std::make_shared<FakeSource::State>();
    std::unique_ptr<HistoryRecorder> rec;
    const std::int64_t W = clock.wallMs() / 1000;

    void make(const QString& dir, int busyMs = HistoryStore::kBusyTimeoutMs)
    {
        rec = std::make_unique<HistoryRecorder>(sched, clock, std::make_unique<FakeSource>(src), dir, busyMs);
    }
    void SetUp() override { make(tmp.path() + "/History"); }

    void enable(bool on = true)
    {
        rec->setEnabled(on);
        sched.runPending();
    }
    // Switches on and lets the priming tick (1 s later) pass.
    void startRecording()
    {
        enable();
        sched.advance(HistoryRecorder::kFirstTickMs);
    }
    void ticks(int n) { sched.advance(n * HistoryRecorder::kPeriodMs); }

    Rows load(HistoryRange r)
    {
        Rows out;
        bool done = false;
        rec->load(r, [&](Rows rows) {
            out = std::move(rows);
            done = true;
        });
        sched.runPending();
        EXPECT_TRUE(done);
        return out;
    }
    std::int64_t stored(const std::string& sql) { return count(rec->databasePath(), sql); }
};

TEST_F(HistoryRecorderTest, FirstTickPrimesAndSwitchingOnTwiceKeepsOneTimer)
{
    rec->setEnabled(true);
    rec->setEnabled(true);
    sched.runPending();
    EXPECT_EQ(sched.activeTimers(), 1);
    EXPECT_EQ(sched.lastTimerPeriodMs(), 5000);
    EXPECT_EQ(sched.lastTimerLeewayMs(), 500);

    sched.advance(1000);
    EXPECT_EQ(src->samples, 1);
    EXPECT_TRUE(load(HistoryRange::hour).empty());
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 1u);

    enable(); // already on: no new baseline
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 2u);

    enable(false); // stops and flushes
    EXPECT_EQ(sched.activeTimers(), 0);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 2);
    ticks(3);
    EXPECT_EQ(src->samples, 3);
}

TEST_F(HistoryRecorderTest, BuildsTheNineValuesOfARow)
{
    struct Case {
        std::optional<double> available;
        std::int64_t diskTotal;
        double pressure, diskFree;
    };
    const Case cases[] = {
        {30, 100, 70, 40},
        {-5, 100, 100, 40},
        {120, 100, 0, 40},
        {std::nullopt, 0, kNaN, kNaN},
    };
    clock.stepWallMs(500); // ticks land on half seconds, which round up
    startRecording();
    for (const Case& c : cases) {
        src->machine = {12.5, 3, 1000, 200, 30, c.available, DiskSnapshot{}};
        src->machine.disk.readBytesPerSec = 10;
        src->machine.disk.writeBytesPerSec = 20;
        src->machine.disk.total = c.diskTotal;
        src->machine.disk.available = 40;
        ticks(1);
    }
    const Rows rows = load(HistoryRange::hour);
    ASSERT_EQ(rows.size(), std::size(cases));
    EXPECT_EQ(rows[0].t, W + 7);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& v = rows[i].v;
        SCOPED_TRACE(i);
        ASSERT_EQ(v.size(), 9u);
        EXPECT_EQ(v[0], 12.5);
        EXPECT_EQ(v[1], 3);
        EXPECT_EQ(v[2], 1230);
        EXPECT_TRUE(same(v[3], cases[i].pressure)) << v[3];
        EXPECT_EQ(v[4], 10);
        EXPECT_EQ(v[5], 20);
        EXPECT_TRUE(same(v[6], cases[i].diskFree)) << v[6];
        EXPECT_FALSE(rows[i].lo || rows[i].hi);
    }
}

TEST_F(HistoryRecorderTest, AGapOfMoreThanAMinuteOrAWakeSkipsOneTick)
{
    startRecording();
    ticks(2);
    clock.stepWallMs(56000); // the next tick comes 61 s after the previous one
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 2u);
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 3u);

    rec->didWake();
    sched.runPending();
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 3u);
    ticks(1);
    EXPECT_EQ(load(HistoryRange::hour).size(), 4u);
    EXPECT_EQ(src->samples, 7); // dropped ticks still sample
}

TEST_F(HistoryRecorderTest, TheSixtiethSampleIsWrittenWithTheBatch)
{
    startRecording();
    ticks(59);
    EXPECT_FALSE(QFile::exists(rec->databasePath()));
    ticks(1);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 60);
    EXPECT_EQ(load(HistoryRange::hour).size(), 60u); // nothing twice: the buffer was emptied
}

TEST_F(HistoryRecorderTest, WithoutADatabaseTheNewestHourStaysInMemory)
{
    QFile blocker(tmp.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    make(tmp.path() + "/file/History");
    src->machine.cpuUser = 7;
    startRecording();
    ticks(800);
    Rows rows = load(HistoryRange::hour);
    ASSERT_EQ(rows.size(), 720u);
    EXPECT_EQ(rows.front().t, W + 6 + 80 * 5);

    // The day range averages the same samples per minute.
    Rows day = load(HistoryRange::day);
    ASSERT_FALSE(day.empty());
    EXPECT_EQ(day.front().t % 60, 0);
    EXPECT_EQ(day.front().v[0], 7);
    EXPECT_FALSE(day.front().lo);

    // Stopped: the buffer stays, and an hour load keeps to the last 3600 s.
    enable(false);
    sched.advance(100'000);
    EXPECT_EQ(load(HistoryRange::hour).size(), 701u); // t >= W+501 of W+6 … W+4001
}

TEST_F(HistoryRecorderTest, DayAndWeekLoadsMergeBucketsRawRowsAndTheBuffer)
{
    {
        auto store = HistoryStore::open(rec->databasePath());
        ASSERT_TRUE(store);
        store->insert("m1", {row(W - 3600, 1), row(W - 120, 2)});
        store->insert("m10", {row(W - 1800, 5)});
        Rows raw = {row(W - 90, 100), row(W - 60, 10), row(W - 55, 20)};
        for (auto& r : raw)
            r.v[3] = kNaN;
        store->insert("s5", raw);
    }
    src->machine.cpuUser = 30;
    startRecording();
    ticks(2); // buffered at W+6 and W+11, pressure missing

    const Rows hour = load(HistoryRange::hour);
    EXPECT_EQ(hour.size(), 5u);

    const Rows day = load(HistoryRange::day);
    ASSERT_EQ(day.size(), 4u);
    const std::int64_t dayT[] = {W - 3600, W - 120, W - 60, W};
    const double dayV[] = {1, 2, 15, 30};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(day[i].t, dayT[i]);
        EXPECT_DOUBLE_EQ(day[i].v[0], dayV[i]);
        EXPECT_FALSE(day[i].lo || day[i].hi);
    }

    const Rows week = load(HistoryRange::week);
    ASSERT_EQ(week.size(), 3u);
    EXPECT_EQ(week[0].t, W - 1800);
    EXPECT_EQ((*week[0].lo)[0], 5);
    EXPECT_EQ(week[1].t, W - 600);
    EXPECT_DOUBLE_EQ(week[1].v[0], 130.0 / 3);
    EXPECT_EQ((*week[1].lo)[0], 10);
    EXPECT_EQ((*week[1].hi)[0], 100);
    EXPECT_TRUE(std::isnan(week[1].v[3]) && std::isnan((*week[1].lo)[3]) && std::isnan((*week[1].hi)[3]));
    EXPECT_EQ(week[2].t, W);
    EXPECT_EQ((*week[2].hi)[0], 30);
}

TEST_F(HistoryRecorderTest, ALoadNeverCreatesTheDatabase)
{
    for (HistoryRange r : kAllHistoryRanges)
        EXPECT_TRUE(load(r).empty());
    EXPECT_FALSE(QFile::exists(rec->databasePath()));
}

TEST_F(HistoryRecorderTest, NetworkRatesFollowTheCachedPrimaryInterface)
{
    std::uint64_t eth = 0, wlan = 0;
    auto set = [&] {
        src->counters = InterfaceCounterMap{{"eth0", {eth, eth}}, {"wlan0", {wlan, wlan}}};
    };
    src->primary = "eth0";
    set();
    startRecording();
    src->primary = "wlan0"; // noticed only when the 60 s cache runs out
    for (int i = 0; i < 14; ++i) {
        eth += 500;
        wlan += 1000;
        set();
        ticks(1);
    }
    eth -= 5000; // only the down direction goes backwards
    src->counters = InterfaceCounterMap{{"wlan0", {wlan - 5000, wlan + 1000}}};
    ticks(1);

    const Rows rows = load(HistoryRange::hour);
    ASSERT_EQ(rows.size(), 15u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rows[std::size_t(i)].v[7], 100) << i;
    EXPECT_TRUE(std::isnan(rows[12].v[7]) && std::isnan(rows[12].v[8])); // interface changed
    EXPECT_EQ(rows[13].v[7], 200);
    EXPECT_TRUE(std::isnan(rows[14].v[7]));
    EXPECT_EQ(rows[14].v[8], 200);
    EXPECT_EQ(src->primaryLookups, 2);
}

TEST_F(HistoryRecorderTest, WithoutAPrimaryInterfaceThePhysicalOnesAreSummed)
{
    std::uint64_t n = 0;
    auto set = [&] {
        src->counters = InterfaceCounterMap{{"enp1s0", {n, 2 * n}}, {"enp2s0", {n, n}}, {"lo", {9 * n, 9 * n}}};
    };
    set();
    startRecording();
    n = 1000;
    set();
    ticks(1);
    src->counters = std::nullopt; // unreadable listing: no rate, baseline kept
    ticks(1);
    n = 2000;
    set();
    ticks(1);
    const Rows rows = load(HistoryRange::hour);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].v[7], 400);
    EXPECT_EQ(rows[0].v[8], 600);
    EXPECT_TRUE(std::isnan(rows[1].v[7]));
    EXPECT_EQ(rows[2].v[7], 200); // 2000 bytes over the 10 s since the kept baseline
}

TEST_F(HistoryRecorderTest, ClearRemovesTheFilesEmptiesTheBufferAndRebaselines)
{
    startRecording();
    ticks(65);
    const QString db = rec->databasePath();
    for (const char* s : {"-journal", "-wal", "-shm"}) {
        QFile f(db + s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    bool cleared = false;
    rec->clear([&] { cleared = true; });
    sched.runPending();
    EXPECT_TRUE(cleared);
    for (const char* s : {"", "-journal", "-wal", "-shm"})
        EXPECT_FALSE(QFile::exists(db + s)) << s;
    EXPECT_TRUE(load(HistoryRange::hour).empty());
    ticks(1);
    EXPECT_TRUE(load(HistoryRange::hour).empty());
    ticks(60);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 60); // a new database
}

TEST_F(HistoryRecorderTest, DiskUsageSumsTheFolderEntries)
{
    auto usage = [&] {
        std::int64_t bytes = -1;
        rec->diskUsage([&](std::int64_t b) { bytes = b; });
        sched.runPending();
        return bytes;
    };
    EXPECT_EQ(usage(), 0); // no folder yet
    QDir().mkpath(rec->directory());
    for (auto [name, size] : {std::pair{"a", 10}, std::pair{".b", 20}}) {
        QFile f(rec->directory() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'x'));
    }
    EXPECT_EQ(usage(), 30);
}

// Stopping in the middle of a bucket and starting again more than an hour
// later: the raw rows of the open bucket have expired by the next roll-up.
TEST_F(HistoryRecorderTest, StoppingKeepsTheOpenBucketsWhenTheNextRollUpComesLate)
{
    startRecording();
    ticks(29); // W+6 … W+146
    enable(false);
    sched.advance(2 * 3600 * 1000);
    startRecording();
    ticks(60); // flushes, rolls up and prunes the old raw rows
    EXPECT_EQ(stored("SELECT count(*) FROM s5 WHERE t < " + std::to_string(W + 3600)), 0);
    EXPECT_EQ(stored("SELECT n FROM m10 WHERE t = " + std::to_string(W)), 29);
    EXPECT_EQ(stored("SELECT n FROM m1 WHERE t = " + std::to_string(W + 120)), 6);
    const Rows week = load(HistoryRange::week);
    ASSERT_FALSE(week.empty());
    EXPECT_EQ(week.front().t, W);
}

// A suspend nobody announced (or a paused virtual machine): the wall clock
// jumps two hours between two ticks. What was buffered before it is written
// with its open buckets before the recorder starts over, not after its raw
// rows have already expired.
TEST_F(HistoryRecorderTest, AnUnreportedSleepKeepsTheSamplesBufferedBeforeIt)
{
    startRecording();
    ticks(29); // W+6 … W+146, all still buffered
    clock.stepWallMs(2 * 3600 * 1000);
    ticks(1);  // the gap: a new baseline
    ticks(60); // the next batch rolls up and prunes
    EXPECT_EQ(stored("SELECT n FROM m10 WHERE t = " + std::to_string(W)), 29);
    EXPECT_EQ(stored("SELECT n FROM m1 WHERE t = " + std::to_string(W + 120)), 6);
    EXPECT_EQ(stored("SELECT sum(n) FROM m1 WHERE t < " + std::to_string(W + 3600)), 29);
    const Rows day = load(HistoryRange::day);
    ASSERT_FALSE(day.empty());
    EXPECT_EQ(day.front().t, W);
}

TEST_F(HistoryRecorderTest, AFlushThatCannotCommitKeepsTheBuffer)
{
    make(tmp.path() + "/History", 20);
    startRecording();
    ticks(60);
    ASSERT_EQ(stored("SELECT count(*) FROM s5"), 60);

    sqlite3* reader = nullptr; // a second instance in the middle of a read
    ASSERT_EQ(sqlite3_open(QFile::encodeName(rec->databasePath()).constData(), &reader), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM s5;", nullptr, nullptr, nullptr), SQLITE_OK);
    ticks(60);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 60);
    EXPECT_EQ(load(HistoryRange::hour).size(), 120u);
    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);

    ticks(1);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 121);
    EXPECT_EQ(load(HistoryRange::hour).size(), 121u);
}

TEST_F(HistoryRecorderTest, WillSleepFlushesBeforeItReleases)
{
    startRecording();
    ticks(10);
    std::int64_t atRelease = -1;
    rec->willSleep([&] { atRelease = stored("SELECT count(*) FROM s5"); });
    sched.runPending();
    EXPECT_EQ(atRelease, 10);
    EXPECT_EQ(stored("SELECT count(*) FROM m10"), 1);
}

TEST_F(HistoryRecorderTest, QuitFlushWritesTheBuffer)
{
    startRecording();
    ticks(3);
    rec->flushNow();
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 3);
}

// Another process holds the database's lock through the quit: every
// statement of the open and the insert would wait its own busy timeout. The
// quit flush ends within its budget and says what it could not write.
TEST_F(HistoryRecorderTest, QuitFlushUnderAForeignLockEndsWithinItsBudget)
{
    make(tmp.path() + "/History", HistoryStore::kBusyTimeoutMs);
    startRecording();
    ticks(3);
    QDir().mkpath(tmp.path() + "/History");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(rec->databasePath()).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    testenv::CapturedMessages messages;
    QElapsedTimer t;
    t.start();
    rec->flushNow(300);
    // Well below one busy timeout, let alone one per statement.
    EXPECT_LT(t.elapsed(), 1500);
    EXPECT_EQ(messages.containing("3 history samples could not be written (database is locked)").size(), 1)
        << messages.lines().join('\n').toStdString();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // The samples were kept: the next flush writes them.
    rec->flushNow();
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 3);
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A history file whose pages after the first are overwritten: the header
// still reads as a database, the tables do not.
QByteArray damagedDatabase(const QString& scratch, std::int64_t W)
{
    {
        auto store = HistoryStore::open(scratch);
        Rows rows;
        for (std::int64_t t = W - 3000; t < W; t += 5)
            rows.push_back(row(t, 1));
        store->insert("s5", rows);
    }
    QByteArray bytes = bytesOf(scratch);
    for (qsizetype i = 4096; i < bytes.size(); ++i)
        bytes[i] = char(0x5a);
    return bytes;
}

// A history file that is not a database or is damaged is moved aside, next
// to an earlier one and never over it; a new history starts, and it is said
// once.
TEST_F(HistoryRecorderTest, ADamagedFileIsMovedAsideAndANewHistoryStarted)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"not a database", QByteArray(4096, 'x')},
        {"damaged", damagedDatabase(tmp.path() + "/scratch.sqlite", W)},
    };
    int n = 0;
    for (const auto& [what, bad] : cases) {
        SCOPED_TRACE(what);
        make(tmp.path() + "/History" + QString::number(n++));
        const QString db = rec->databasePath();
        writeFile(db + ".bad", "an earlier one");
        writeFile(db, bad);
        testenv::CapturedMessages messages;
        startRecording();
        ticks(62);
        EXPECT_EQ(bytesOf(db + ".bad"), "an earlier one");
        EXPECT_EQ(bytesOf(db + ".bad.2"), bad);
        EXPECT_EQ(stored("SELECT count(*) FROM s5"), 60);
        EXPECT_EQ(load(HistoryRange::hour).size(), 62u);
        const QStringList said = messages.containing("history database");
        ASSERT_EQ(said.size(), 1) << messages.lines().join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(db + ".bad.2")) << said[0].toStdString();
        EXPECT_EQ(rec->status(), (HistoryStatus{HistoryStatus::Store::ok, {}, db + ".bad.2"}));
        enable(false);
    }
}

// A file written by a later version (user_version 2, a column this version
// does not know): its history is shown and the file is never written, also
// not by the roll-up's pruning.
TEST_F(HistoryRecorderTest, AFileOfALaterVersionIsShownButNeverWritten)
{
    Rows raw;
    for (std::int64_t t = W - 7200; t < W; t += 5)
        raw.push_back(row(t, 3));
    {
        auto store = HistoryStore::open(rec->databasePath());
        ASSERT_TRUE(store);
        store->insert("s5", raw);
        store->insert("m1", {row(W - 86000, 4)});
        sqlite3_exec(store->db(), "ALTER TABLE m1 ADD COLUMN v9 REAL; PRAGMA user_version = 2", nullptr, nullptr,
                     nullptr);
    }
    const QByteArray before = bytesOf(rec->databasePath());
    const QByteArray journal = bytesOf(rec->databasePath() + "-journal");
    testenv::CapturedMessages messages;
    startRecording();
    ticks(61);
    rec->flushNow();
    EXPECT_EQ(bytesOf(rec->databasePath()), before);
    EXPECT_EQ(bytesOf(rec->databasePath() + "-journal"), journal);
    const Rows hour = load(HistoryRange::hour);
    const std::int64_t since = clock.wallMs() / 1000 - 3600;
    const auto storedHour = std::count_if(raw.begin(), raw.end(), [&](const HSample& s) { return s.t >= since; });
    ASSERT_EQ(hour.size(), std::size_t(storedHour) + 61u); // the stored hour, then the buffered samples
    EXPECT_EQ(hour.front().v[0], 3);
    EXPECT_EQ(hour.back().t, W + 6 + 60 * 5);
    EXPECT_EQ(load(HistoryRange::day).front().v[0], 4);
    EXPECT_EQ(messages.containing("recording is paused").size(), 1) << messages.lines().join('\n').toStdString();
    EXPECT_EQ(rec->status().store, HistoryStatus::Store::laterVersion);
}

// Another program holds the file's lock past the busy timeout: the samples
// wait in memory, the state says the history is busy (not that nothing was
// recorded), and once the lock is gone all is written.
TEST_F(HistoryRecorderTest, WhileAnotherProgramHoldsTheLockTheHistoryIsBusy)
{
    make(tmp.path() + "/History", 20);
    startRecording();
    ticks(60);
    ASSERT_EQ(rec->status().store, HistoryStatus::Store::ok);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(rec->databasePath()).constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ticks(60);
    EXPECT_EQ(load(HistoryRange::hour).size(), 60u); // the buffer; the file cannot be read
    EXPECT_EQ(rec->status(), (HistoryStatus{HistoryStatus::Store::busy, "database is locked", {}}));

    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(load(HistoryRange::hour).size(), 120u);
    EXPECT_EQ(rec->status().store, HistoryStatus::Store::ok);
    ticks(1);
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 121);
}

// The reason given for samples that were not written is SQLite's text for
// the error that happened, not that of a later statement that worked.
TEST_F(HistoryRecorderTest, UnwrittenSamplesAreLoggedWithSQLitesReason)
{
    {
        auto store = HistoryStore::open(rec->databasePath());
        ASSERT_TRUE(store);
        ASSERT_EQ(sqlite3_exec(store->db(),
                               "CREATE TRIGGER refuse BEFORE INSERT ON s5 BEGIN SELECT RAISE(ABORT, 'no room'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    testenv::CapturedMessages messages;
    startRecording();
    ticks(3);
    rec->flushNow();
    EXPECT_EQ(messages.containing("3 history samples could not be written (no room)").size(), 1)
        << messages.lines().join('\n').toStdString();
}

// The clock is set back an hour: the tick after it records nothing, as
// after a step forward, and the rows dated after the new time neither
// disorder the charts nor hide the new samples.
TEST_F(HistoryRecorderTest, ABackwardClockStepIsAGapAndLaterRowsDoNotBlockNewOnes)
{
    startRecording();
    ticks(70); // 60 written and rolled up, 10 buffered, W+6 … W+351
    clock.stepWallMs(-3600 * 1000);
    ticks(1);
    ticks(20);
    const std::int64_t now = clock.wallMs() / 1000;
    const std::int64_t newest = std::llround(clock.wallSeconds());
    for (HistoryRange r : kAllHistoryRanges) {
        SCOPED_TRACE(rawValue(r).toStdString());
        const Rows rows = load(r);
        ASSERT_FALSE(rows.empty());
        for (std::size_t i = 1; i < rows.size(); ++i)
            ASSERT_LT(rows[i - 1].t, rows[i].t) << i;
        EXPECT_LE(rows.back().t, now);
        EXPECT_EQ(rows.back().t, r == HistoryRange::hour ? newest : newest / info(r).step * info(r).step);
    }
    EXPECT_EQ(load(HistoryRange::hour).size(), 20u);
    // Nothing recorded before the step was lost.
    EXPECT_EQ(stored("SELECT count(*) FROM s5"), 70);
}

// The clock jumps ten days ahead with no time passing: the next roll-up
// prunes only what the real elapsed time allows, so the week of history
// stays. Once a week has really passed it goes as usual.
TEST_F(HistoryRecorderTest, AForwardClockStepPrunesNoMoreThanRealTimeAllows)
{
    {
        auto store = HistoryStore::open(rec->databasePath());
        ASSERT_TRUE(store);
        Rows m1, m10;
        for (std::int64_t t = W - 86400; t < W; t += 60)
            m1.push_back(row(t, 1));
        for (std::int64_t t = W - 604800; t < W; t += 600)
            m10.push_back(row(t, 1));
        store->insert("m1", m1, 12);
        store->insert("m10", m10, 120);
    }
    const std::string older = " WHERE t < " + std::to_string(W);
    startRecording();
    ticks(60);
    const std::int64_t m1Before = stored("SELECT count(*) FROM m1" + older);
    const std::int64_t m10Before = stored("SELECT count(*) FROM m10" + older);
    ASSERT_GT(m1Before, 1400);
    ASSERT_GT(m10Before, 1000);

    clock.stepWallMs(10LL * 86400 * 1000);
    ticks(61);
    EXPECT_EQ(stored("SELECT count(*) FROM s5" + older), 0); // there were none
    EXPECT_EQ(stored("SELECT count(*) FROM s5 WHERE t < " + std::to_string(W + 400)), 60);
    EXPECT_GE(stored("SELECT count(*) FROM m1" + older), m1Before - 12);
    EXPECT_GE(stored("SELECT count(*) FROM m10" + older), m10Before - 2);

    enable(false);
    clock.advanceMs(170LL * 3600 * 1000);
    startRecording();
    ticks(60);
    EXPECT_EQ(stored("SELECT count(*) FROM m10" + older), 0);
    EXPECT_EQ(stored("SELECT count(*) FROM m1" + older), 0);
}

TEST_F(HistoryRecorderTest, TestDataOnlyInTheTestCopyFolder)
{
    struct Case {
        bool testCopy;
        QString dir;
        bool writes;
    };
    const Case cases[] = {
        {false, tmp.path() + "/Velmaris Test/History", false},
        {true, tmp.path() + "/Velmaris/History", false},
        {true, tmp.path() + "/Velmaris Test/History", true},
    };
    for (const Case& c : cases) {
        testenv::ScopedTestCopy copy(c.testCopy);
        make(c.dir);
        rec->synthesizeTestData();
        sched.runPending();
        ASSERT_EQ(QFile::exists(rec->databasePath()), c.writes) << c.dir.toStdString();
    }
    const std::int64_t s5 = stored("SELECT count(*) FROM s5");
    EXPECT_GT(s5, 550);
    EXPECT_LT(s5, 720);
    EXPECT_EQ(stored("SELECT count(*) FROM s5 WHERE " + std::to_string(W) + " - t BETWEEN 1501 AND 2099"), 0);
    EXPECT_EQ(stored("SELECT min(n) FROM m1"), 12);
    EXPECT_GT(stored("SELECT count(*) FROM m10"), 900);
    EXPECT_EQ(stored("SELECT count(*) FROM m10 WHERE NOT (lo0 <= v0 AND v0 <= hi0 AND hi0 <= 95)"), 0);
    EXPECT_EQ(stored("SELECT count(*) FROM m10 WHERE v2 IS NULL OR v8 IS NULL"), 0);
}

} // namespace
