#pragma once
#include "HSample.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

// The history database: raw 5-second rows (s5), minute averages (m1) and
// ten-minute averages with minima and maxima (m10) in one SQLite file.
// Not thread-safe: its one owner calls it from one serial queue.
//
// The file records its schema in PRAGMA user_version. A file of a later
// version (a higher number, or tables with columns this version does not
// know) is opened read-only: its rows are read, nothing is ever written.
class HistoryStore final {
public:
    // The schema this version writes: the three tables as created below.
    // A file of version 0 with these tables (or none) is adopted.
    static constexpr int kSchemaVersion = 1;

    // How long a statement waits for another connection's lock (a second
    // running instance flushing at the same moment) before it fails.
    static constexpr int kBusyTimeoutMs = 2000;

    // Retention relative to the latest roll-up's now.
    static constexpr std::int64_t kRawKeepSeconds = 3900;      // 65 minutes
    static constexpr std::int64_t kMinuteKeepSeconds = 90000;  // 25 hours
    static constexpr std::int64_t kTenMinKeepSeconds = 608400; // 7 days and 1 hour

    using Deadline = std::chrono::steady_clock::time_point;

    // What a failed statement means for the owner.
    enum class Fault {
        none,
        busy,    // another connection's lock outlasted the busy timeout
        damaged, // not a database, or a damaged one
        other,   // anything else (no room, no permission, a foreign schema)
    };
    struct Failure {
        Fault fault = Fault::none;
        QString reason; // SQLite's text for the error that happened
    };

    // Opens or creates the database (and its parent folder) and its tables,
    // and checks the file's pages; nothing when SQLite cannot open the file,
    // finds it damaged or not a database, or another connection's lock is
    // held too long, with the fault and SQLite's reason in *failure. With a
    // deadline, no statement of the opening waits for a lock beyond it.
    static std::unique_ptr<HistoryStore> open(const QString& path, int busyTimeoutMs = kBusyTimeoutMs,
                                              std::optional<Deadline> deadline = {}, Failure* failure = nullptr);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const QString& url() const { return url_; }
    sqlite3* db() const { return db_; }
    // False for a file of a later version: every write is refused.
    bool writable() const { return writable_; }
    // The file's user_version as found when it was opened.
    int fileVersion() const { return fileVersion_; }

    // Writes every row in one transaction, replacing rows with the same t.
    // count fills the n column of m1/m10 (0 when absent). True only when the
    // transaction committed; an unknown table or empty rows writes nothing
    // and counts as done.
    bool insert(std::string_view table, const std::vector<HSample>& rows, std::optional<std::int64_t> count = {});

    enum class RollUp {
        // Only buckets that have ended; the one holding now is left for later.
        completeBuckets,
        // Also the bucket holding now, from the rows it has so far: used when
        // recording stops, because the next roll-up may come after the raw
        // rows of that bucket have expired.
        includingCurrent,
    };
    // Rebuilds the m1 and m10 buckets from s5 and deletes expired rows, in
    // one transaction: when a roll-up fails nothing is deleted, so the raw
    // rows stay for a later one. Expiry counts from pruneAt (now when
    // absent; never later than now). True when it committed.
    bool rollUpAndPrune(std::int64_t now, RollUp mode = RollUp::completeBuckets,
                        std::optional<std::int64_t> pruneAt = std::nullopt);

    // Rows with from <= t <= to in ascending t; empty for an unknown table.
    // A read that fails gives the rows read so far and sets lastFailure().
    std::vector<HSample> rows(std::string_view table, std::int64_t from,
                              std::int64_t to = std::numeric_limits<std::int64_t>::max()) const;

    static bool isKnownTable(std::string_view table);

    // While set, waiting for another connection's lock ends at the deadline
    // for every statement together (each still waits at most the busy
    // timeout), so a run of statements is bounded as a whole.
    void setDeadline(std::optional<Deadline> deadline) { deadline_ = deadline; }
    // The last failed call's fault and SQLite's text for it, taken when the
    // failing statement returned (a rollback after it does not replace it).
    // Cleared by each insert, roll-up and read.
    const Failure& lastFailure() const { return failure_; }
    QString lastError() const { return failure_.reason; }

private:
    HistoryStore(QString url, sqlite3* db, int busyTimeoutMs) : url_(std::move(url)), db_(db), busyTimeoutMs_(busyTimeoutMs) {}
    static int onBusy(void* self, int count);
    // Runs sql; a failure is recorded and gives false.
    bool exec(const char* sql) const;
    bool fail(int rc) const;
    void rollBack() const;
    bool commitOrRollBack();
    // The checks of open(): the file's version, its pages and its tables.
    bool setUp(const QString& path, int flags);
    std::optional<std::int64_t> scalar(const char* sql) const;
    std::optional<QString> text(const char* sql) const;

    QString url_;
    sqlite3* db_ = nullptr;
    int busyTimeoutMs_;
    bool writable_ = true;
    int fileVersion_ = 0;
    mutable Failure failure_;
    std::optional<Deadline> deadline_;
    Deadline busySince_{};
};
