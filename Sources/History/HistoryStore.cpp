#include "HistoryStore.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace {

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// "v0 REAL, v1 REAL, …" or "avg(v0), avg(v1), …" and the like.
std::string columnList(const char* prefix, const char* suffix = "")
{
    std::string s;
    for (int i = 0; i < kHColCount; ++i) {
        if (i)
            s += ", ";
        s += prefix;
        s += char('0' + i);
        s += suffix;
    }
    return s;
}

std::string aggregateList(const char* fn, const char* prefix)
{
    std::string s;
    for (int i = 0; i < kHColCount; ++i) {
        if (i)
            s += ", ";
        s += fn;
        s += '(';
        s += prefix;
        s += char('0' + i);
        s += ')';
    }
    return s;
}

int bindValue(sqlite3_stmt* st, int pos, const std::vector<double>& values, int i)
{
    if (i >= int(values.size()) || !std::isfinite(values[std::size_t(i)]))
        return sqlite3_bind_null(st, pos);
    return sqlite3_bind_double(st, pos, values[std::size_t(i)]);
}

double readValue(sqlite3_stmt* st, int col)
{
    if (sqlite3_column_type(st, col) == SQLITE_NULL)
        return std::nan("");
    return sqlite3_column_double(st, col);
}

} // namespace

namespace {

HistoryStore::Fault faultOf(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return HistoryStore::Fault::busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return HistoryStore::Fault::damaged;
    default:
        return HistoryStore::Fault::other;
    }
}

// The columns of each table, in order, as this version creates them.
std::string expectedColumns(std::string_view table)
{
    std::string s = table == "s5" ? "t" : "t n";
    for (const char* prefix : {"v", "lo", "hi"}) {
        if (table != "m10" && prefix[0] != 'v')
            break;
        for (int i = 0; i < kHColCount; ++i)
            s += std::string(" ") + prefix + char('0' + i);
    }
    return s;
}

} // namespace

bool HistoryStore::isKnownTable(std::string_view table)
{
    return table == "s5" || table == "m1" || table == "m10";
}

std::unique_ptr<HistoryStore> HistoryStore::open(const QString& path, int busyTimeoutMs,
                                                 std::optional<Deadline> deadline, Failure* failure)
{
    // The rows tell what the user ran and mounted: the file and its journal
    // are 0600 (SQLite gives the journal the database's mode) in a 0700
    // folder, and a link in either's place is replaced, never followed.
    // A failure here shows in the open.
    PrivateFile::prepare(path, true);
    PrivateFile::prepare(path + QStringLiteral("-journal"), false);

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        if (failure)
            *failure = {faultOf(rc), QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc))};
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<HistoryStore> store(new HistoryStore(path, db, busyTimeoutMs));
    sqlite3_busy_handler(db, &HistoryStore::onBusy, store.get());
    store->setDeadline(deadline);
    if (!store->setUp(path, SQLITE_OPEN_READONLY)) {
        if (failure)
            *failure = store->failure_;
        return nullptr;
    }
    store->setDeadline({});
    store->failure_ = {};
    return store;
}

bool HistoryStore::setUp(const QString& path, int readOnlyFlags)
{
    // The first statements read the file: one that is not a database, is
    // locked or cannot be read fails here.
    const auto version = scalar("PRAGMA user_version");
    if (!version)
        return false;
    fileVersion_ = int(*version);
    const auto check = text("PRAGMA quick_check(1)");
    if (!check)
        return false;
    if (*check != QLatin1String("ok")) {
        failure_ = {Fault::damaged, QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT))};
        return false;
    }
    bool ours = fileVersion_ <= kSchemaVersion;
    for (const char* table : {"s5", "m1", "m10"}) {
        const auto columns = text((std::string("SELECT group_concat(name, ' ') FROM (SELECT name FROM pragma_table_info('") +
                                   table + "') ORDER BY cid)")
                                      .c_str());
        if (!columns)
            return false;
        ours = ours && (columns->isEmpty() || *columns == QLatin1String(expectedColumns(table).c_str()));
    }
    if (!ours) {
        // Another version's file: read it through a connection that cannot
        // write, so not even a journal is made.
        sqlite3_close(db_);
        db_ = nullptr;
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, readOnlyFlags, nullptr);
        if (rc != SQLITE_OK) {
            failure_ = {faultOf(rc), QString::fromUtf8(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc))};
            return false;
        }
        sqlite3_busy_handler(db_, &HistoryStore::onBusy, this);
        writable_ = false;
        return true;
    }

    const std::string v = columnList("v", " REAL");
    const std::string lo = columnList("lo", " REAL");
    const std::string hi = columnList("hi", " REAL");
    // The journal settings are a preference: a locked file may refuse them
    // and still take the tables.
    sqlite3_exec(db_, "PRAGMA journal_mode=TRUNCATE", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // The connection stays open for the program's life, mostly in the tray:
    // a small page cache (SQLite's default grows to 2 MiB of heap) is enough,
    // as writes touch the last pages and reads go through a table once.
    sqlite3_exec(db_, "PRAGMA cache_size=-128", nullptr, nullptr, nullptr);
    // The tables and the version that names them come together or not at all.
    if (!exec("BEGIN"))
        return false;
    const bool ok = exec(("CREATE TABLE IF NOT EXISTS s5 (t INTEGER PRIMARY KEY, " + v + ")").c_str())
        && exec(("CREATE TABLE IF NOT EXISTS m1 (t INTEGER PRIMARY KEY, n INTEGER, " + v + ")").c_str())
        && exec(("CREATE TABLE IF NOT EXISTS m10 (t INTEGER PRIMARY KEY, n INTEGER, " + v + ", " + lo + ", " + hi + ")")
                    .c_str())
        && (fileVersion_ == kSchemaVersion
            || exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str()));
    if (!ok) {
        rollBack();
        return false;
    }
    return commitOrRollBack();
}

std::optional<std::int64_t> HistoryStore::scalar(const char* sql) const
{
    const auto value = text(sql);
    return value ? std::optional<std::int64_t>(value->toLongLong()) : std::nullopt;
}

// The first column of the first row; empty text when there is no row.
std::optional<QString> HistoryStore::text(const char* sql) const
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr);
    Stmt st(raw);
    if (rc != SQLITE_OK) {
        fail(rc);
        return std::nullopt;
    }
    rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE)
        return QString();
    if (rc != SQLITE_ROW) {
        fail(rc);
        return std::nullopt;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
}

int HistoryStore::onBusy(void* self, int count)
{
    auto* s = static_cast<HistoryStore*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        s->busySince_ = now;
    auto end = s->busySince_ + std::chrono::milliseconds(s->busyTimeoutMs_);
    if (s->deadline_ && *s->deadline_ < end)
        end = *s->deadline_;
    if (now >= end)
        return 0;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
    return 1;
}

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

// SQLite's message belongs to the latest call on the connection, so it is
// taken at once, before a reset or a rollback replaces it.
bool HistoryStore::fail(int rc) const
{
    const bool current = db_ && sqlite3_errcode(db_) != SQLITE_OK;
    failure_ = {faultOf(rc), QString::fromUtf8(current ? sqlite3_errmsg(db_) : sqlite3_errstr(rc))};
    return false;
}

bool HistoryStore::exec(const char* sql) const
{
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || fail(rc);
}

// Leaves no transaction open and keeps the failure already recorded.
void HistoryStore::rollBack() const
{
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A COMMIT that fails (busy, disk full) leaves the transaction open; every
// later BEGIN on this connection would then fail too. Roll it back.
bool HistoryStore::commitOrRollBack()
{
    if (exec("COMMIT"))
        return true;
    rollBack();
    return false;
}

namespace {
const QString kNotWritable = QStringLiteral("the file is of a later version");
}

bool HistoryStore::insert(std::string_view table, const std::vector<HSample>& rows, std::optional<std::int64_t> count)
{
    failure_ = {};
    if (rows.empty() || !isKnownTable(table))
        return true;
    if (!writable_) {
        failure_ = {Fault::other, kNotWritable};
        return false;
    }
    const bool s5 = table == "s5";
    const bool m10 = table == "m10";

    std::string cols = "t";
    if (!s5)
        cols += ", n";
    cols += ", " + columnList("v");
    if (m10)
        cols += ", " + columnList("lo") + ", " + columnList("hi");
    const int k = s5 ? 10 : m10 ? 29 : 11;
    std::string marks;
    for (int i = 0; i < k; ++i)
        marks += i ? ",?" : "?";
    const std::string sql = "INSERT OR REPLACE INTO " + std::string(table) + " (" + cols + ") VALUES (" + marks + ")";

    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Stmt st(raw);
    if (prepared != SQLITE_OK)
        return fail(prepared);
    if (!exec("BEGIN"))
        return false;

    bool ok = true;
    for (const HSample& row : rows) {
        int pos = 1;
        sqlite3_bind_int64(raw, pos++, row.t);
        if (!s5)
            sqlite3_bind_int64(raw, pos++, count.value_or(0));
        for (int i = 0; i < kHColCount; ++i)
            bindValue(raw, pos++, row.v, i);
        if (m10) {
            const auto& lo = row.lo ? *row.lo : row.v;
            const auto& hi = row.hi ? *row.hi : row.v;
            for (int i = 0; i < kHColCount; ++i)
                bindValue(raw, pos++, lo, i);
            for (int i = 0; i < kHColCount; ++i)
                bindValue(raw, pos++, hi, i);
        }
        // A failed step (busy, full, I/O) fails the batch: the caller keeps
        // the rows and writes them again, which replacement makes harmless.
        const int rc = sqlite3_step(raw);
        if (rc != SQLITE_DONE)
            ok = fail(rc);
        sqlite3_reset(raw);
        if (!ok)
            break;
    }
    st.reset();
    if (!ok) {
        rollBack();
        return false;
    }
    return commitOrRollBack();
}

bool HistoryStore::rollUpAndPrune(std::int64_t now, RollUp mode, std::optional<std::int64_t> pruneAt)
{
    failure_ = {};
    if (!writable_) {
        failure_ = {Fault::other, kNotWritable};
        return false;
    }
    const std::int64_t cut = now - kRawKeepSeconds;
    const std::int64_t expireAt = std::min(now, pruneAt.value_or(now));
    const std::string avg = aggregateList("avg", "v");
    const std::string mn = aggregateList("min", "v");
    const std::string mx = aggregateList("max", "v");
    const std::int64_t a1 = (cut + 59) / 60 * 60;
    const std::int64_t a10 = (cut + 599) / 600 * 600;
    std::int64_t b1 = now / 60 * 60;
    std::int64_t b10 = now / 600 * 600;
    if (mode == RollUp::includingCurrent) {
        b1 += 60;
        b10 += 600;
    }
    const auto n = [](std::int64_t x) { return std::to_string(x); };

    if (!exec("BEGIN"))
        return false;
    // The raw rows go only together with the buckets built from them.
    const bool ok =
        exec(("INSERT OR REPLACE INTO m1 SELECT t/60*60, count(*), " + avg + " FROM s5 WHERE t >= " + n(a1) +
              " AND t < " + n(b1) + " GROUP BY t/60")
                 .c_str())
        && exec(("INSERT OR REPLACE INTO m10 SELECT t/600*600, count(*), " + avg + ", " + mn + ", " + mx +
                 " FROM s5 WHERE t >= " + n(a10) + " AND t < " + n(b10) + " GROUP BY t/600")
                    .c_str())
        && exec(("DELETE FROM s5 WHERE t < " + n(expireAt - kRawKeepSeconds)).c_str())
        && exec(("DELETE FROM m1 WHERE t < " + n(expireAt - kMinuteKeepSeconds)).c_str())
        && exec(("DELETE FROM m10 WHERE t < " + n(expireAt - kTenMinKeepSeconds)).c_str());
    if (!ok) {
        rollBack();
        return false;
    }
    return commitOrRollBack();
}

std::vector<HSample> HistoryStore::rows(std::string_view table, std::int64_t from, std::int64_t to) const
{
    failure_ = {};
    std::vector<HSample> out;
    if (!isKnownTable(table))
        return out;
    const bool m10 = table == "m10";
    std::string sql = "SELECT t, " + columnList("v");
    if (m10)
        sql += ", " + columnList("lo") + ", " + columnList("hi");
    sql += " FROM " + std::string(table) + " WHERE t >= ? AND t <= ? ORDER BY t";

    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr);
    Stmt st(raw);
    if (prepared != SQLITE_OK) {
        fail(prepared);
        return out;
    }
    sqlite3_bind_int64(raw, 1, from);
    sqlite3_bind_int64(raw, 2, to);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        HSample s;
        s.t = sqlite3_column_int64(raw, 0);
        s.v.resize(kHColCount);
        for (int i = 0; i < kHColCount; ++i)
            s.v[std::size_t(i)] = readValue(raw, 1 + i);
        if (m10) {
            s.lo.emplace(kHColCount);
            s.hi.emplace(kHColCount);
            for (int i = 0; i < kHColCount; ++i) {
                (*s.lo)[std::size_t(i)] = readValue(raw, 10 + i);
                (*s.hi)[std::size_t(i)] = readValue(raw, 19 + i);
            }
        }
        out.push_back(std::move(s));
    }
    if (rc != SQLITE_DONE)
        fail(rc);
    return out;
}
