/*
 * Exercises the SQLite history store on real files in temporary folders, from creating the tables
 * to a week of data. Raw rows go into s5, and the roll-up averages them into one-minute rows in m1
 * and ten-minute rows with low and high bands in m10, then prunes each table by age. Many checks
 * go through the store's own connection with plain SQL, so they see what was stored and not just
 * what the store reads back. Other tests open a second connection or alter the file to provoke
 * locks, damage and schema changes, and check that failures leave the rows as they were.
 */
#include "HistoryStore.h"

#include "PlantedFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <set>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::vector<double> nine(double x) { return std::vector<double>(kHColCount, x); }
// Leaves the bands unset, as in a raw sample; the tests that need bands fill them in themselves.
HSample row(std::int64_t t, double x = 1) { return HSample{t, nine(x), std::nullopt, std::nullopt}; }

// A set drops order and duplicates, so tests that care about the number of rows also check size().
std::set<std::int64_t> times(const std::vector<HSample>& rows)
{
    std::set<std::int64_t> out;
    for (const auto& r : rows)
        out.insert(r.t);
    return out;
}

// Returns -1 when the SQL does not compile or gives no row. A failed prepare leaves st null, which
// makes the step return an error code, and finalizing null does nothing. No count can be -1, so
// such a failure shows up in the comparisons.
std::int64_t scalar(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t v = -1;
    if (sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

// Member order matters: dir must exist before store is opened inside it, and store is destroyed
// first, closing the database before the folder is removed. The "sub" folder does not exist yet,
// so opening has to create it.
class HistoryStoreTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/sub/history.sqlite"; }
    std::unique_ptr<HistoryStore> store = HistoryStore::open(path());
};

TEST_F(HistoryStoreTest, CreatesTheThreeTablesWithTheirColumnsInOrder)
{
    ASSERT_TRUE(store);
    EXPECT_TRUE(QFile::exists(path())); // parent folder created
    // Column 1 of table_info is the column's name. Each name is followed by a space, hence the
    // trailing space in the expected strings.
    auto columns = [&](const char* table) {
        std::string names;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(store->db(), (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            names += std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))) + " ";
        sqlite3_finalize(st);
        return names;
    };
    EXPECT_EQ(columns("s5"), "t v0 v1 v2 v3 v4 v5 v6 v7 v8 ");
    EXPECT_EQ(columns("m1"), "t n v0 v1 v2 v3 v4 v5 v6 v7 v8 ");
    EXPECT_EQ(columns("m10"), "t n v0 v1 v2 v3 v4 v5 v6 v7 v8 lo0 lo1 lo2 lo3 lo4 lo5 lo6 lo7 lo8 "
                              "hi0 hi1 hi2 hi3 hi4 hi5 hi6 hi7 hi8 ");
    // Indexes are listed in sqlite_master too, even automatic ones, so a count of 3 also shows
    // that the tables carry no separate index.
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM sqlite_master"), 3);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(store->db(), "PRAGMA journal_mode", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "truncate");
    sqlite3_finalize(st);
}

// The rows tell what ran and what was mounted: the file and its journal are
// the user's alone, and a link planted as either is replaced, not written
// through.
TEST(HistoryStoreFile, IsPrivateAndNeverFollowsALink)
{
    QTemporaryDir dir;
    const planted::LinkTarget target(dir.filePath("elsewhere"));
    const QString folder = dir.filePath("History");
    ASSERT_TRUE(planted::openFolder(folder));
    const QString path = folder + "/history.sqlite";
    ASSERT_TRUE(planted::link(target.path, path));
    // The journal gets its own link because SQLite opens it separately from the database; the
    // insert below makes SQLite use both paths.
    ASSERT_TRUE(planted::link(target.path, path + "-journal"));

    auto store = HistoryStore::open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->insert("s5", {row(100), row(105)}));
    EXPECT_TRUE(target.untouched());
    EXPECT_TRUE(planted::isPrivateFile(path));
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM s5"), 2);

    // A database an older version left readable to others is narrowed, its rows kept.
    store.reset();
    ::chmod(QFile::encodeName(path).constData(), 0644);
    store = HistoryStore::open(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(planted::mode(path), 0600);
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM s5"), 2);
}

TEST_F(HistoryStoreTest, UnopenablePathGivesNoStore)
{
    QFile f(dir.path() + "/plainfile");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A plain file stands where the parent folder should be, so the folder cannot be created.
    EXPECT_FALSE(HistoryStore::open(dir.path() + "/plainfile/history.sqlite"));
    EXPECT_FALSE(HistoryStore::open(dir.path())); // a folder
}

TEST_F(HistoryStoreTest, MissingAndNonFiniteValuesAreNullAndReadBackAsNaN)
{
    // Three values for nine columns: v3 to v8 have nothing to store and become NULL. In the second
    // row it is v0 to v2 that become NULL, being NaN or infinite, so each count below matches
    // exactly one row.
    HSample shortRow{100, {1, 2, 3}, std::nullopt, std::nullopt};
    HSample odd{105, {kNaN, kInf, -kInf, 4, 5, 6, 7, 8, 9}, std::nullopt, std::nullopt};
    ASSERT_TRUE(store->insert("s5", {shortRow, odd}));
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM s5 WHERE v3 IS NULL"), 1);
    EXPECT_EQ(scalar(store->db(), "SELECT count(*) FROM s5 WHERE v0 IS NULL AND v1 IS NULL AND v2 IS NULL"), 1);

    auto rows = store->rows("s5", 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].v[2], 3);
    for (int i = 3; i < 9; ++i)
        EXPECT_TRUE(std::isnan(rows[0].v[std::size_t(i)])) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isnan(rows[1].v[std::size_t(i)])) << i;
    EXPECT_EQ(rows[1].v[8], 9);
    EXPECT_FALSE(rows[0].lo || rows[0].hi);
}

TEST_F(HistoryStoreTest, TenMinuteRowsCarryBandsAndDefaultThemToTheValues)
{
    HSample banded{600, nine(5), nine(1), nine(9)};
    // The last argument is stored as n in each row of the call, and is 0 when left out, as for m1
    // below. The row at 1200 has no bands, so its lo and hi both come back as its value, 7.
    ASSERT_TRUE(store->insert("m10", {banded, row(1200, 7)}, 120));
    ASSERT_TRUE(store->insert("m1", {row(60, 3)}));
    auto m10 = store->rows("m10", 0);
    ASSERT_EQ(m10.size(), 2u);
    ASSERT_TRUE(m10[0].lo && m10[0].hi);
    EXPECT_EQ((*m10[0].lo)[4], 1);
    EXPECT_EQ((*m10[0].hi)[4], 9);
    EXPECT_EQ((*m10[1].lo)[0], 7);
    EXPECT_EQ((*m10[1].hi)[8], 7);
    EXPECT_EQ(scalar(store->db(), "SELECT n FROM m10 WHERE t = 600"), 120);
    EXPECT_EQ(scalar(store->db(), "SELECT n FROM m1 WHERE t = 60"), 0);
    auto m1 = store->rows("m1", 0);
    ASSERT_EQ(m1.size(), 1u);
    EXPECT_FALSE(m1[0].lo || m1[0].hi);
}

TEST_F(HistoryStoreTest, InsertReplacesARowWithTheSameTime)
{
    ASSERT_TRUE(store->insert("s5", {row(100, 1), row(105, 1)}));
    ASSERT_TRUE(store->insert("s5", {row(100, 2)}));
    auto rows = store->rows("s5", 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].v[0], 2);
    // The second argument is the earliest time wanted: from 101 on, only the row at 105 is left.
    EXPECT_EQ(store->rows("s5", 101).size(), 1u);
}

TEST_F(HistoryStoreTest, EmptyRowsOrUnknownTablesLeaveTheFileUntouched)
{
    ASSERT_TRUE(store->insert("s5", {row(100)}));
    // total_changes counts the rows this connection has changed, while data_version moves when
    // another connection commits.
    const auto before = scalar(store->db(), "PRAGMA data_version") +
                        scalar(store->db(), "SELECT total_changes()");
    const int changes = sqlite3_total_changes(store->db());
    // Table names must match exactly. SQLite ignores case in names, so "S5" would reach the real
    // s5 if the store passed it on.
    for (const char* table : {"S5", "m1 ", "x", "s5; DROP TABLE s5", ""})
        store->insert(table, {row(200)});
    store->insert("s5", {});
    EXPECT_EQ(sqlite3_total_changes(store->db()), changes);
    EXPECT_EQ(scalar(store->db(), "PRAGMA data_version") + scalar(store->db(), "SELECT total_changes()"), before);
    EXPECT_TRUE(store->rows("S5", 0).empty());
    EXPECT_TRUE(store->rows("m10 ", 0).empty());
    EXPECT_EQ(store->rows("s5", 0).size(), 1u);
}

// now = 1700000000: cut = 1699996100; minutes rebuilt from [1699996140,
// 1699999980), ten-minute buckets from [1699996200, 1699999800).
TEST_F(HistoryStoreTest, RollUpWindowsAndRetention)
{
    const std::int64_t now = 1700000000;
    // The times sit in pairs around each boundary, one second apart or on it, so a window that is
    // off by one at either end changes the expected sets.
    ASSERT_TRUE(store->insert("s5", {row(1699996099), row(1699996100), row(1699996139), row(1699996140),
                                     row(1699996199), row(1699996200), row(1699999799), row(1699999800),
                                     row(1699999979), row(1699999980)}));
    ASSERT_TRUE(store->insert("m1", {row(1699909999), row(1699910000)}));
    ASSERT_TRUE(store->insert("m10", {row(1699391599), row(1699391600)}));
    ASSERT_TRUE(store->rollUpAndPrune(now));

    // The cut itself is kept: 1699996099 goes and 1699996100 stays, leaving 9 of the 10 rows.
    EXPECT_EQ(*times(store->rows("s5", 0)).begin(), 1699996100);
    EXPECT_EQ(store->rows("s5", 0).size(), 9u);
    // The rows at 1699996140 and 1699996199 share a minute, and 1699999979 falls in the minute
    // 1699999920. The row at 1699996139 lies before the first whole minute, and 1699999980 belongs
    // to the minute still running, so neither gives a row. The older row kept is exactly 90000
    // seconds old.
    EXPECT_EQ(times(store->rows("m1", 0)),
              (std::set<std::int64_t>{1699910000, 1699996140, 1699996200, 1699999740, 1699999800, 1699999920}));
    // The row at 1699999799 falls in the bucket 1699999200. Rows from 1699999800 on wait for their
    // bucket to end, and the older row kept is exactly 608400 seconds old.
    EXPECT_EQ(times(store->rows("m10", 0)), (std::set<std::int64_t>{1699391600, 1699996200, 1699999200}));

    // Idempotent: a second run over the same raw rows rewrites the same rows.
    auto m10 = store->rows("m10", 0);
    ASSERT_TRUE(store->rollUpAndPrune(now));
    auto again = store->rows("m10", 0);
    ASSERT_EQ(again.size(), m10.size());
    for (std::size_t i = 0; i < m10.size(); ++i) {
        EXPECT_EQ(again[i].t, m10[i].t);
        EXPECT_EQ(again[i].v, m10[i].v);
    }
    EXPECT_EQ(scalar(store->db(), "SELECT n FROM m1 WHERE t = 1699996140"), 2);
}

TEST_F(HistoryStoreTest, ABucketThatBeganBeforeTheCutIsNotRebuilt)
{
    // now = 1700000123: cut = 1699996223, so the bucket at 1699996200 is left.
    ASSERT_TRUE(store->insert("s5", {row(1699996500), row(1699996800)}));
    // The row at 1699996500 belongs to the bucket 1699996200, which began 23 seconds before the
    // cut. Raw rows from before the cut are pruned, so rebuilding that bucket later could replace
    // a full average with one made from part of its rows.
    ASSERT_TRUE(store->rollUpAndPrune(1700000123));
    EXPECT_EQ(times(store->rows("m10", 0)), (std::set<std::int64_t>{1699996800}));
}

TEST_F(HistoryStoreTest, MinuteAggregatesCountEveryRowAndSkipNulls)
{
    const std::int64_t start = 1699999200; // a whole ten minutes inside the window
    std::vector<HSample> rows;
    // Twelve rows five seconds apart span 55 seconds and so fill a single minute. Column 0 holds 0
    // to 11, which gives the average 5.5 and the band 0 to 11. Column 3 is NULL throughout, yet n
    // still counts all 12 rows.
    for (int i = 0; i < 12; ++i) {
        auto v = nine(i);
        v[3] = kNaN;
        rows.push_back(HSample{start + 5 * i, v, std::nullopt, std::nullopt});
    }
    ASSERT_TRUE(store->insert("s5", rows));
    ASSERT_TRUE(store->rollUpAndPrune(1700000000));
    EXPECT_EQ(scalar(store->db(), "SELECT n FROM m1 WHERE t = " + std::to_string(start)), 12);
    auto m1 = store->rows("m1", start);
    ASSERT_FALSE(m1.empty());
    EXPECT_DOUBLE_EQ(m1[0].v[0], 5.5);
    EXPECT_TRUE(std::isnan(m1[0].v[3]));
    auto m10 = store->rows("m10", 0);
    ASSERT_EQ(m10.size(), 1u);
    EXPECT_EQ((*m10[0].lo)[0], 0);
    EXPECT_EQ((*m10[0].hi)[0], 11);
    EXPECT_TRUE(std::isnan((*m10[0].lo)[3]) && std::isnan((*m10[0].hi)[3]));
}

TEST_F(HistoryStoreTest, ClosingRollUpAlsoWritesTheBucketsHoldingNow)
{
    ASSERT_TRUE(store->insert("s5", {row(1699999980, 2), row(1699999990, 4)}));
    // The default windows end at 1699999980 and 1699999800, the starts of the running minute and
    // ten minutes, so neither row would be rolled up. Including the current buckets writes both,
    // with (2 + 4) / 2 = 3 as the minute's average.
    ASSERT_TRUE(store->rollUpAndPrune(1700000000, HistoryStore::RollUp::includingCurrent));
    auto m1 = store->rows("m1", 0);
    ASSERT_EQ(m1.size(), 1u);
    EXPECT_EQ(m1[0].t, 1699999980);
    EXPECT_EQ(m1[0].v[0], 3);
    EXPECT_EQ(times(store->rows("m10", 0)), (std::set<std::int64_t>{1699999800}));
}

// A reader holding its shared lock makes our COMMIT fail with SQLITE_BUSY.
TEST_F(HistoryStoreTest, AFailedCommitIsReportedAndLeavesNoOpenTransaction)
{
    store = HistoryStore::open(path(), 20);
    ASSERT_TRUE(store->insert("s5", {row(100)}));
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &reader), SQLITE_OK);
    // BEGIN alone takes no lock. It is the SELECT that takes the shared lock, and the open
    // transaction holds it until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM s5;", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_FALSE(store->insert("s5", {row(200)}));
    // With this time the cut is 96100, so a roll-up that went through would prune the row at 100,
    // which the check further down still expects.
    EXPECT_FALSE(store->rollUpAndPrune(100000));
    // Autocommit is on only when no transaction is open. One left behind would keep its lock and
    // make the next BEGIN on this connection fail.
    EXPECT_TRUE(sqlite3_get_autocommit(store->db()));

    sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(reader);
    EXPECT_EQ(times(store->rows("s5", 0)), (std::set<std::int64_t>{100}));
    EXPECT_TRUE(store->insert("s5", {row(200)}));
    EXPECT_EQ(times(store->rows("s5", 0)), (std::set<std::int64_t>{100, 200}));
}

// A later version's column in m1: the roll-up's positional insert fails.
// The raw rows it would have rolled up must stay, and so must what it
// would have rebuilt them into.
TEST_F(HistoryStoreTest, AFailedRollUpKeepsTheRowsItWouldHaveRolledUp)
{
    const std::int64_t now = 1700000000;
    std::vector<HSample> raw;
    // Two hours of raw rows reach past the cut at now - 3900, so the oldest 660 of the 1440 would
    // be pruned if the roll-up went through.
    for (std::int64_t t = now - 7200; t < now; t += 5)
        raw.push_back(row(t));
    ASSERT_TRUE(store->insert("s5", raw));
    ASSERT_TRUE(store->insert("m1", {row(now - 89000)}));
    // m1 has t, n and v0 to v8, which is 11 columns; v9 makes 12, so an insert that names no
    // columns no longer fits.
    ASSERT_EQ(sqlite3_exec(store->db(), "ALTER TABLE m1 ADD COLUMN v9 REAL", nullptr, nullptr, nullptr), SQLITE_OK);

    EXPECT_FALSE(store->rollUpAndPrune(now));
    EXPECT_EQ(store->lastError(), "table m1 has 12 columns but 11 values were supplied");
    EXPECT_EQ(store->rows("s5", 0).size(), raw.size());
    EXPECT_TRUE(store->rows("m10", 0).empty()); // nothing half done
    EXPECT_TRUE(sqlite3_get_autocommit(store->db()));
}

// The full disk is simulated by capping the file at its current size.
TEST_F(HistoryStoreTest, AFailedWriteGivesSQLitesOwnReason)
{
    const std::int64_t pages = scalar(store->db(), "PRAGMA page_count");
    ASSERT_EQ(scalar(store->db(), "PRAGMA max_page_count = " + std::to_string(pages)), pages);
    std::vector<HSample> rows;
    for (std::int64_t t = 0; t < 5000; t += 5)
        rows.push_back(row(t));
    EXPECT_FALSE(store->insert("s5", rows));
    EXPECT_EQ(store->lastError(), "database or disk is full");
    EXPECT_TRUE(store->rows("s5", 0).empty());
}

} // namespace

// A file that is not a database, one with damaged pages, or one whose lock
// another program holds gives no store, with what is wrong and SQLite's text.
TEST_F(HistoryStoreTest, AFileThatCannotBeUsedSaysWhy)
{
    const QString junk = dir.path() + "/junk.sqlite";
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString damaged = dir.path() + "/damaged.sqlite";
    {
        // The store closes at the end of this block, so the damage below is written to a finished
        // file that nothing holds open.
        auto other = HistoryStore::open(damaged);
        std::vector<HSample> rows;
        for (std::int64_t t = 0; t < 3000; t += 5)
            rows.push_back(row(t));
        ASSERT_TRUE(other->insert("s5", rows));
    }
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The first 4096 bytes, with SQLite's header, stay intact, so the file still passes as a
        // database and the fault lies in its later pages. The junk file, in contrast, fails on the
        // header itself.
        f.seek(4096);
        f.write(QByteArray(int(f.size()) - 4096, 'Z'));
    }
    sqlite3* locker = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &locker), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    store.reset();

    struct Case {
        QString file;
        HistoryStore::Fault fault;
        const char* reason;
    };
    const Case cases[] = {
        {junk, HistoryStore::Fault::damaged, "file is not a database"},
        {damaged, HistoryStore::Fault::damaged, "database disk image is malformed"},
        {path(), HistoryStore::Fault::busy, "database is locked"},
        {dir.path(), HistoryStore::Fault::other, "unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        // A fresh Failure for each case keeps an earlier fault or reason from satisfying the
        // checks.
        HistoryStore::Failure failure;
        EXPECT_FALSE(HistoryStore::open(c.file, 20, std::nullopt, &failure));
        EXPECT_EQ(failure.fault, c.fault);
        EXPECT_EQ(failure.reason, c.reason);
    }
    sqlite3_exec(locker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(locker);
}

// The file carries its schema's version. One of a later version, or with
// tables of other columns, is read and never written; one of version 0 with
// this version's tables (or none) is taken over.
TEST_F(HistoryStoreTest, TheSchemaVersionDecidesWhetherTheFileIsWritten)
{
    ASSERT_TRUE(store);
    EXPECT_EQ(scalar(store->db(), "PRAGMA user_version"), HistoryStore::kSchemaVersion);
    ASSERT_TRUE(store->insert("s5", {row(100), row(105)}));
    store.reset();

    struct Case {
        const char* change;
        bool writable;
    };
    // The cases run in this order on one file, and each starts from what the last one left. The
    // added column is never removed, so the writable case has to come first, and the last case
    // shows that a matching version number does not make up for tables of another shape.
    const Case cases[] = {
        {"PRAGMA user_version = 0", true},
        {"PRAGMA user_version = 2", false},
        {"PRAGMA user_version = 0; ALTER TABLE m10 ADD COLUMN v9 REAL", false},
        {"PRAGMA user_version = 1", false}, // the column is still there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path()).constData(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, c.change, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Read after the outside change and before the store opens, so any difference found later
        // is the store's own doing.
        const QByteArray before = f.readAll();
        f.close();

        store = HistoryStore::open(path());
        ASSERT_TRUE(store);
        EXPECT_EQ(store->writable(), c.writable);
        EXPECT_EQ(store->rows("s5", 0).size(), 2u);
        EXPECT_EQ(store->insert("s5", {row(110)}), c.writable);
        // The cut is 96100 here, so when writing is allowed the rows at 100, 105 and 110 are all
        // pruned.
        EXPECT_EQ(store->rollUpAndPrune(100000), c.writable);
        store.reset();
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        if (c.writable) {
            EXPECT_NE(f.readAll(), before);
            store = HistoryStore::open(path());
            EXPECT_EQ(scalar(store->db(), "PRAGMA user_version"), HistoryStore::kSchemaVersion);
            EXPECT_TRUE(store->rows("s5", 0).empty()); // pruned
            // Puts back the two rows that the next case expects to read.
            ASSERT_TRUE(store->insert("s5", {row(100), row(105)}));
            store.reset();
        } else {
            EXPECT_EQ(f.readAll(), before);
            EXPECT_FALSE(QFile::exists(path() + "-journal"));
        }
    }
}

// The store lives as long as the program, which mostly sits in the tray: a
// week of rows written, rolled up and read back whole leaves only a small
// page cache behind, not SQLite's default of 2 MiB filling up over the days.
TEST_F(HistoryStoreTest, AWeekReadBackLeavesASmallPageCache)
{
    ASSERT_TRUE(store);
    // A multiple of 600, so the roll-up's minute and ten-minute windows both end exactly at now.
    const std::int64_t now = 1'800'000'000;
    std::vector<HSample> s5, m1, m10;
    for (std::int64_t t = now - HistoryStore::kRawKeepSeconds; t < now; t += 5)
        s5.push_back(row(t, double(t % 97)));
    // Starting on a whole minute puts these rows at the times the roll-up writes. It then replaces
    // rows and adds none, which the size checks after it rely on; the ten-minute rows are aligned
    // for the same reason.
    for (std::int64_t t = (now - HistoryStore::kMinuteKeepSeconds) / 60 * 60; t < now; t += 60)
        m1.push_back(row(t, double(t % 89)));
    for (std::int64_t t = (now - HistoryStore::kTenMinKeepSeconds) / 600 * 600; t < now; t += 600)
    {
        HSample r = row(t, double(t % 83));
        r.lo = nine(0);
        r.hi = nine(double(t % 7));
        m10.push_back(std::move(r));
    }
    ASSERT_TRUE(store->insert("s5", s5));
    ASSERT_TRUE(store->insert("m1", m1, 12));
    ASSERT_TRUE(store->insert("m10", m10, 120));
    ASSERT_TRUE(store->rollUpAndPrune(now));
    // Reading every table whole pulls its pages through the cache, so the measurement below comes
    // after the heaviest use.
    EXPECT_EQ(store->rows("s5", 0).size(), s5.size());
    EXPECT_EQ(store->rows("m1", 0).size(), m1.size());
    EXPECT_EQ(store->rows("m10", 0).size(), m10.size());
    int used = 0, highest = 0;
    ASSERT_EQ(sqlite3_db_status(store->db(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    // The limit is 163840 bytes for this connection's page cache.
    EXPECT_LE(used, 160 * 1024);
}
