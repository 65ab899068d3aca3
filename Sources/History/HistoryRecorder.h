#pragma once
#include "HSample.h"
#include "HistorySampleSource.h"
#include "HistoryStatus.h"
#include "HistoryStore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class Scheduler;

// Records nine machine values every 5 s while recording is on, buffers them,
// writes them to the history database in batches of 60 with a roll-up into
// minute and ten-minute rows, and answers loads by merging what is stored
// with what is still buffered.
//
// Every field lives on the history queue. The public calls may come from any
// thread and hop onto it; completions run on the history queue (callers hop
// back to the main thread themselves). Queued work and the timer hold the
// recorder weakly: once it is destroyed they do nothing.
class HistoryRecorder final {
public:
    using Rows = std::vector<HSample>;

    HistoryRecorder(Scheduler& queue, const Clock& clock, std::unique_ptr<HistorySampleSource> source,
                    QString directory, int busyTimeoutMs = HistoryStore::kBusyTimeoutMs);
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // The program's recorder: its own queue, the machine's samplers, the
    // folder standardDirectory(), and logind's sleep and wake signals.
    static HistoryRecorder& shared();
    // <Application Support of this build>/History.
    static QString standardDirectory();
    static constexpr const char* kDatabaseName = "history.sqlite";

    void setEnabled(bool on);
    // Writes the buffer and closes the open buckets; the caller waits, at
    // most about budgetMs in all: waits for another connection's lock end
    // then, and samples that could not be written are named in one line on
    // standard error. Called when the program quits; from the history
    // queue's own tasks it runs inline.
    void flushNow(int budgetMs = kQuitBudgetMs);
    void load(HistoryRange range, std::function<void(Rows)> completion);
    // Bytes of the history folder's direct entries.
    void diskUsage(std::function<void(std::int64_t)> completion);
    // Removes the database and its companion files and empties the buffer.
    void clear(std::function<void()> completion);
    // Test copy only: replaces the history with a generated week.
    void synthesizeTestData();
    // The database's state as of the latest flush, load or clear; any thread.
    HistoryStatus status() const;

    // The machine is about to sleep: writes the buffer, then calls done (a
    // sleep inhibitor is released there).
    void willSleep(std::function<void()> done = {});
    // The machine woke: the next tick only re-primes the samplers.
    void didWake();

    const QString& directory() const { return directory_; }
    QString databasePath() const;

    // Averages rows (sorted by t) per bucket of step seconds; with band also
    // the per-column minima and maxima. Non-finite values are skipped.
    static Rows bucket(const Rows& rows, std::int64_t step, bool band);

    // One generated sample of the test-data week at time t.
    static std::vector<double> synthesizedSample(std::int64_t t, std::int64_t now, std::int64_t utcOffset);

    static constexpr std::int64_t kFirstTickMs = 1000;
    static constexpr std::int64_t kPeriodMs = 5000;
    static constexpr std::int64_t kLeewayMs = 500;
    static constexpr std::size_t kFlushAt = 60;
    static constexpr std::size_t kMaxBuffered = 720; // one hour of samples
    static constexpr double kGapSeconds = 60;
    static constexpr std::int64_t kPrimaryCacheNs = 60'000'000'000LL;
    // The quit flush as a whole, and how much longer the quit waits for a
    // history queue that is still busy with something else.
    static constexpr int kQuitBudgetMs = 2000;
    static constexpr int kQuitGraceMs = 500;

private:
    struct Impl;
    // Queues fn on the history queue with the recorder held weakly.
    void post(std::function<void(Impl&)> fn);

    QString directory_;
    std::shared_ptr<Impl> d_;
};
