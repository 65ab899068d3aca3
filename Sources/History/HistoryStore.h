#pragma once
#include "HSample.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

// The history database: raw 5-second rows (s5), minute averages (m1) and
// ten-minute averages with minima and maxima (m10) in one SQLite file.
// Not thread-safe: its one owner calls it from one serial queue.
class HistoryStore final {
public:
    // How long a statement waits for another connection's lock (a second
    // running instance flushing at the same moment) before it fails.
    static constexpr int kBusyTimeoutMs = 2000;

    // Retention relative to the latest roll-up's now.
    static constexpr std::int64_t kRawKeepSeconds = 3900;      // 65 minutes
    static constexpr std::int64_t kMinuteKeepSeconds = 90000;  // 25 hours
    static constexpr std::int64_t kTenMinKeepSeconds = 608400; // 7 days and 1 hour

    using Deadline = std::chrono::steady_clock::time_point;

    // Opens or creates the database (and its parent folder) and its tables;
    // nothing when SQLite cannot open the file or set up the tables (not a
    // database, another connection's lock held too long), with SQLite's
    // reason in *error. With a deadline, no statement of the opening waits
    // for a lock beyond it.
    static std::unique_ptr<HistoryStore> open(const QString& path, int busyTimeoutMs = kBusyTimeoutMs,
                                              std::optional<Deadline> deadline = {}, QString* error = nullptr);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const QString& url() const { return url_; }
    sqlite3* db() const { return db_; }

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
    // one transaction. True when it committed.
    bool rollUpAndPrune(std::int64_t now, RollUp mode = RollUp::completeBuckets);

    // Rows with t >= from in ascending t; empty for an unknown table.
    std::vector<HSample> rows(std::string_view table, std::int64_t from) const;

    static bool isKnownTable(std::string_view table);

    // While set, waiting for another connection's lock ends at the deadline
    // for every statement together (each still waits at most the busy
    // timeout), so a run of statements is bounded as a whole.
    void setDeadline(std::optional<Deadline> deadline) { deadline_ = deadline; }
    // SQLite's text for the last failure on this connection.
    QString lastError() const;

private:
    HistoryStore(QString url, sqlite3* db, int busyTimeoutMs) : url_(std::move(url)), db_(db), busyTimeoutMs_(busyTimeoutMs) {}
    static int onBusy(void* self, int count);
    bool exec(const char* sql) const;
    bool commitOrRollBack();

    QString url_;
    sqlite3* db_ = nullptr;
    int busyTimeoutMs_;
    std::optional<Deadline> deadline_;
    Deadline busySince_{};
};
