#include "HistoryRecorder.h"

#include "AppIdentity.h"
#include "Clock.h"
#include "Fraction.h"
#include "MoveAside.h"
#include "Paths.h"
#include "Scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QtDebug>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

enum class FlushKind {
    // The 60th buffered sample: only buckets that have ended are rolled up.
    batch,
    // Recording stops (switched off, sleep, quit): the open buckets are
    // rolled up too, since the next roll-up may come after their raw rows
    // have expired.
    closing,
};
} // namespace

struct HistoryRecorder::Impl : std::enable_shared_from_this<Impl> {
    struct NetLast {
        std::uint64_t down, up;
        QString iface;
        std::uint64_t at;
    };
    struct Primary {
        std::optional<QString> name;
        std::uint64_t at;
    };

    Scheduler& queue;
    const Clock& clock;
    std::unique_ptr<HistorySampleSource> source;
    QString directory;
    int busyTimeoutMs;

    std::unique_ptr<TimerSource> timer;
    std::unique_ptr<HistoryStore> store;
    Rows buffer;
    std::optional<NetLast> net;
    std::optional<Primary> primary;
    double lastWall = 0;
    bool rebaseline = true;
    // Set for the quit flush: every wait for a lock ends by then.
    std::optional<HistoryStore::Deadline> deadline;
    // The reason of the last failed open that was logged; cleared by an open
    // that works, so a lasting fault is one line and not one per tick.
    QString loggedOpenError;
    QString loggedRollUpError;
    bool saidPaused = false;
    QString lastFailure;
    // The wall time expiry last counted from and the boot time then; see
    // pruneTime().
    struct PruneBase {
        std::int64_t wall;
        std::int64_t bootNs;
    };
    std::optional<PruneBase> pruneBase;
    std::optional<std::int64_t> lagSinceNs;

    mutable std::mutex statusMutex;
    HistoryStatus status;

    Impl(Scheduler& q, const Clock& c, std::unique_ptr<HistorySampleSource> s, QString dir, int busy)
        : queue(q), clock(c), source(std::move(s)), directory(std::move(dir)), busyTimeoutMs(busy)
    {
    }

    QString dbPath() const { return directory + QLatin1Char('/') + QLatin1String(kDatabaseName); }
    std::int64_t nowSeconds() const { return clock.wallMs() / 1000; }

    void setEnabled(bool on)
    {
        if (on) {
            if (timer)
                return;
            rebaseline = true;
            std::weak_ptr<Impl> weak = weak_from_this();
            timer = queue.scheduleRepeating(kFirstTickMs, kPeriodMs, kLeewayMs, [weak] {
                if (auto self = weak.lock())
                    self->tick();
            });
        } else if (timer) {
            timer->cancel();
            timer.reset();
            flush(FlushKind::closing);
        }
    }

    void tick()
    {
        const double now = clock.wallSeconds();
        const HistorySampleSource::Machine m = source->sampleMachine();
        const auto [down, up] = netRates();
        // A step back is a gap as a step forward is: the samples after it
        // would be dated before the ones already taken.
        const bool gap = lastWall > 0 && (now - lastWall > kGapSeconds || now < lastWall);
        if (rebaseline || gap) {
            // A gap nobody announced (a suspend without logind's signal, a
            // paused virtual machine): what was buffered belongs before it.
            // It is written as at sleep, rolled up as of its last sample,
            // before the next roll-up would find its raw rows expired.
            if (gap && !rebaseline)
                flush(FlushKind::closing, std::int64_t(std::llround(lastWall)));
            rebaseline = false;
            lastWall = now;
            return;
        }
        std::vector<double> v(kHColCount, kNaN);
        v[index(HCol::cpuUser)] = m.cpuUser;
        v[index(HCol::cpuSystem)] = m.cpuSystem;
        v[index(HCol::memUsed)] = double(m.memApp + m.memWired + m.memCompressed);
        if (m.availablePercent)
            v[index(HCol::memPressure)] = clampFinite(100.0 - *m.availablePercent, 0.0, 100.0);
        v[index(HCol::diskRead)] = m.disk.readBytesPerSec;
        v[index(HCol::diskWrite)] = m.disk.writeBytesPerSec;
        if (m.disk.total > 0)
            v[index(HCol::diskFree)] = double(m.disk.available);
        v[index(HCol::netDown)] = down;
        v[index(HCol::netUp)] = up;
        buffer.push_back(HSample{std::int64_t(std::llround(now)), std::move(v), std::nullopt, std::nullopt});
        if (buffer.size() >= kFlushAt)
            flush(FlushKind::batch);
        lastWall = now;
    }

    std::pair<double, double> netRates()
    {
        const auto u = std::uint64_t(clock.monotonicNs());
        if (!primary || u - primary->at > std::uint64_t(kPrimaryCacheNs))
            primary = Primary{source->primaryInterface(), u};
        const auto counters = source->readCounters();
        if (!counters) {
            // An unreadable listing is not a drop to zero: keep the baseline,
            // so the next good reading gives a true rate and not a spike.
            return {kNaN, kNaN};
        }
        const QString label = primary->name.value_or(NetworkSampler::kSumLabel);
        const NetworkCounterSource cur = source->counterSource(primary->name, *counters);
        double downRate = kNaN, upRate = kNaN;
        if (net && net->iface == label && net->at < u) {
            const double seconds = double(u - net->at) / 1e9;
            if (cur.down >= net->down)
                downRate = double(cur.down - net->down) / seconds;
            if (cur.up >= net->up)
                upRate = double(cur.up - net->up) / seconds;
        }
        net = NetLast{cur.down, cur.up, label, u};
        return {downRate, upRate};
    }

    void setState(HistoryStatus::Store state, const QString& reason = {})
    {
        std::lock_guard lock(statusMutex);
        status.store = state;
        status.reason = reason;
    }

    // What a failed statement means for the state. A damaged file is moved
    // aside at once (which drops the store); the next flush starts anew.
    void noteFailure(const HistoryStore::Failure& f)
    {
        switch (f.fault) {
        case HistoryStore::Fault::none:
            break;
        case HistoryStore::Fault::busy:
            setState(HistoryStatus::Store::busy, f.reason);
            break;
        case HistoryStore::Fault::damaged:
            if (!setAside(f.reason))
                setState(HistoryStatus::Store::unavailable, f.reason);
            break;
        case HistoryStore::Fault::other:
            setState(HistoryStatus::Store::unavailable, f.reason);
            break;
        }
    }

    // Moves a damaged database (and a journal that belongs to it) out of
    // the way, keeping its bytes for the user; said once per file.
    bool setAside(const QString& reason)
    {
        store.reset();
        const QString db = dbPath();
        QString error;
        const auto aside = moveAside(db, &error);
        if (!aside) {
            const QString line = QStringLiteral("Velmaris: the history database %1 is damaged (%2) and cannot be moved "
                                                "aside (%3); samples stay in memory")
                                     .arg(db, reason, error);
            if (line != loggedOpenError)
                qWarning().noquote() << line;
            loggedOpenError = line;
            return false;
        }
        // A journal left beside it would be played into the new file.
        const QString journal = db + QStringLiteral("-journal");
        if (QFileInfo::exists(journal) && !QFile::rename(journal, *aside + QStringLiteral("-journal")))
            QFile::remove(journal);
        qWarning().noquote() << QStringLiteral("Velmaris: the history database %1 is damaged (%2); it was moved to "
                                               "%3 and a new one was started")
                                    .arg(db, reason, *aside);
        std::lock_guard lock(statusMutex);
        status.movedAsideTo = *aside;
        return true;
    }

    // A damaged file is moved aside, and a new one made unless this is
    // for a load (which never creates the database).
    HistoryStore* openStore(bool forLoad = false)
    {
        if (!store) {
            HistoryStore::Failure failure;
            store = HistoryStore::open(dbPath(), busyTimeoutMs, deadline, &failure);
            if (!store && failure.fault == HistoryStore::Fault::damaged && setAside(failure.reason)) {
                if (forLoad)
                    return nullptr;
                store = HistoryStore::open(dbPath(), busyTimeoutMs, deadline, &failure);
            }
            if (!store) {
                lastFailure = failure.reason;
                if (failure.fault == HistoryStore::Fault::damaged) {
                    // It could not be moved aside; setAside() said so.
                    setState(HistoryStatus::Store::unavailable, failure.reason);
                } else {
                    noteFailure(failure);
                    const QString line = QStringLiteral("Velmaris: cannot open the history database %1 (%2); "
                                                        "samples stay in memory")
                                             .arg(dbPath(), failure.reason);
                    if (line != loggedOpenError)
                        qWarning().noquote() << line;
                    loggedOpenError = line;
                }
            } else {
                loggedOpenError.clear();
                if (store->writable()) {
                    setState(HistoryStatus::Store::ok);
                } else {
                    setState(HistoryStatus::Store::laterVersion);
                    if (!saidPaused)
                        qWarning().noquote()
                            << QStringLiteral("Velmaris: the history database %1 was written by a later version "
                                              "(schema %2); recording is paused and new samples stay in memory")
                                   .arg(dbPath())
                                   .arg(store->fileVersion());
                    saidPaused = true;
                }
            }
        }
        if (store)
            store->setDeadline(deadline);
        return store.get();
    }

    // The time expiry counts from: the wall clock, but never further ahead
    // of the previous roll-up than the real time since (the boot-time clock,
    // which counts sleep too), so a clock set forward does not expire
    // history that is recent. Once the longest retention has really passed
    // while lagging, everything older has expired by any count and the
    // wall clock rules again.
    std::int64_t pruneTime(std::int64_t wall)
    {
        const std::int64_t boot = clock.boottimeNs();
        std::int64_t at = wall;
        if (pruneBase) {
            const std::int64_t real = pruneBase->wall + (boot - pruneBase->bootNs) / 1'000'000'000;
            if (wall - real > std::int64_t(kGapSeconds)) {
                if (!lagSinceNs)
                    lagSinceNs = boot;
                if (boot - *lagSinceNs < HistoryStore::kTenMinKeepSeconds * 1'000'000'000)
                    at = real;
                else
                    lagSinceNs.reset();
            } else {
                lagSinceNs.reset();
            }
        }
        pruneBase = PruneBase{at, boot};
        return at;
    }

    void rollUp(HistoryStore& st, std::int64_t at, HistoryStore::RollUp mode)
    {
        if (st.rollUpAndPrune(at, mode, pruneTime(at))) {
            loggedRollUpError.clear();
            return;
        }
        const HistoryStore::Failure f = st.lastFailure();
        if (f.reason != loggedRollUpError)
            qWarning().noquote() << QStringLiteral("Velmaris: the history roll-up failed (%1); "
                                                   "the raw samples are kept for the next one")
                                        .arg(f.reason);
        loggedRollUpError = f.reason;
        noteFailure(f);
    }

    // rollUpAt: the time the roll-up and the pruning count from (now,
    // unless the samples ended before a gap).
    void flush(FlushKind kind, std::optional<std::int64_t> rollUpAt = std::nullopt)
    {
        const auto mode = kind == FlushKind::closing ? HistoryStore::RollUp::includingCurrent
                                                     : HistoryStore::RollUp::completeBuckets;
        const std::int64_t at = rollUpAt.value_or(nowSeconds());
        if (store)
            store->setDeadline(deadline);
        if (buffer.empty()) {
            // The last batch may have been written without its open buckets.
            if (kind == FlushKind::closing && store && store->writable())
                rollUp(*store, at, mode);
            return;
        }
        if (HistoryStore* st = openStore()) {
            if (!st->writable()) {
                lastFailure = QStringLiteral("the history database is of a later version");
            } else if (st->insert("s5", buffer)) {
                buffer.clear();
                setState(HistoryStatus::Store::ok);
                rollUp(*st, at, mode);
                return;
            } else {
                // Not committed (disk full, another instance's lock held past
                // the busy timeout): keep the samples for the next flush.
                lastFailure = st->lastError();
                noteFailure(st->lastFailure());
            }
        }
        if (kind == FlushKind::closing)
            qWarning().noquote() << QStringLiteral("Velmaris: %1 history samples could not be written (%2)")
                                        .arg(buffer.size())
                                        .arg(lastFailure);
        if (buffer.size() > kMaxBuffered)
            buffer.erase(buffer.begin(), buffer.end() - std::ptrdiff_t(kMaxBuffered));
    }

    // Rows of a table from from up to now; a failure is noted in the state.
    Rows read(HistoryStore*& st, const char* table, std::int64_t from, std::int64_t now)
    {
        if (!st)
            return {};
        Rows rows = st->rows(table, from, now);
        const HistoryStore::Failure f = st->lastFailure();
        if (f.fault != HistoryStore::Fault::none) {
            noteFailure(f);
            st = store.get(); // gone when the file was moved aside
        } else if (st->writable() && status.store == HistoryStatus::Store::busy) {
            setState(HistoryStatus::Store::ok);
        }
        return rows;
    }

    // rows followed by the buffered samples with from <= t <= now, in
    // ascending t; of two rows with one t the later one stands, as its
    // write will replace the other. (After the clock was set back, the
    // buffer may hold samples dated after newer ones.)
    Rows withPending(Rows rows, std::int64_t from, std::int64_t now) const
    {
        for (const HSample& s : buffer)
            if (s.t >= from && s.t <= now)
                rows.push_back(s);
        std::stable_sort(rows.begin(), rows.end(), [](const HSample& a, const HSample& b) { return a.t < b.t; });
        Rows out;
        out.reserve(rows.size());
        for (HSample& r : rows) {
            if (!out.empty() && out.back().t == r.t)
                out.back() = std::move(r);
            else
                out.push_back(std::move(r));
        }
        return out;
    }

    // Rows dated after now (written before the clock was set back) are left
    // out: they would stand after the newest samples and hide them. Now is
    // rounded as sample times are.
    Rows load(HistoryRange range)
    {
        const HistoryRangeInfo& r = info(range);
        const std::int64_t since = nowSeconds() - r.span;
        const std::int64_t now = std::llround(clock.wallSeconds());
        HistoryStore* st = QFileInfo::exists(dbPath()) ? openStore(true) : nullptr;

        if (range == HistoryRange::hour)
            return withPending(read(st, "s5", since, now), since, now);
        Rows stored = read(st, r.table, since, now);
        const std::int64_t last = stored.empty() ? since - r.step : stored.back().t;
        const std::int64_t from = std::max(since, last + r.step);
        Rows tail = bucket(withPending(read(st, "s5", from, now), from, now), r.step, r.band);
        stored.insert(stored.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
        return stored;
    }

    std::int64_t diskUsage() const
    {
        std::int64_t sum = 0;
        const QFileInfoList entries =
            QDir(directory).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const QFileInfo& e : entries)
            sum += std::max<qint64>(e.size(), 0);
        return sum;
    }

    void deleteFiles()
    {
        buffer.clear();
        store.reset();
        {
            std::lock_guard lock(statusMutex);
            status = HistoryStatus{};
        }
        loggedOpenError.clear();
        loggedRollUpError.clear();
        saidPaused = false;
        const QString db = dbPath();
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(db + QLatin1String(suffix));
    }

    void synthesize();
};

HistoryRecorder::HistoryRecorder(Scheduler& queue, const Clock& clock, std::unique_ptr<HistorySampleSource> source,
                                 QString directory, int busyTimeoutMs)
    : directory_(directory),
      d_(std::make_shared<Impl>(queue, clock, std::move(source), std::move(directory), busyTimeoutMs))
{
}

HistoryRecorder::~HistoryRecorder()
{
    if (d_->timer)
        d_->timer->cancel();
}

QString HistoryRecorder::standardDirectory() { return Paths::appSupportForBuild() + QStringLiteral("/History"); }

QString HistoryRecorder::databasePath() const { return d_->dbPath(); }

HistoryStatus HistoryRecorder::status() const
{
    std::lock_guard lock(d_->statusMutex);
    return d_->status;
}

void HistoryRecorder::post(std::function<void(Impl&)> fn)
{
    std::weak_ptr<Impl> weak = d_;
    d_->queue.async([weak, fn = std::move(fn)] {
        if (auto self = weak.lock())
            fn(*self);
    });
}

void HistoryRecorder::setEnabled(bool on)
{
    post([on](Impl& d) { d.setEnabled(on); });
}

void HistoryRecorder::flushNow(int budgetMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
    auto run = [deadline](Impl& d) {
        d.deadline = deadline;
        d.flush(FlushKind::closing);
        d.deadline.reset();
        if (d.store)
            d.store->setDeadline({});
    };
    if (d_->queue.isCurrent()) {
        run(*d_);
        return;
    }
    auto done = std::make_shared<QSemaphore>();
    std::weak_ptr<Impl> weak = d_;
    d_->queue.async([weak, done, run] {
        if (auto self = weak.lock())
            run(*self);
        done->release();
    });
    // The queue may be busy with a tick or a load first; the quit does not
    // wait for it much beyond the budget.
    done->tryAcquire(1, budgetMs + kQuitGraceMs);
}

void HistoryRecorder::load(HistoryRange range, std::function<void(Rows)> completion)
{
    post([range, completion = std::move(completion)](Impl& d) {
        Rows rows = d.load(range);
        if (completion)
            completion(std::move(rows));
    });
}

void HistoryRecorder::diskUsage(std::function<void(std::int64_t)> completion)
{
    post([completion = std::move(completion)](Impl& d) {
        const std::int64_t bytes = d.diskUsage();
        if (completion)
            completion(bytes);
    });
}

void HistoryRecorder::clear(std::function<void()> completion)
{
    post([completion = std::move(completion)](Impl& d) {
        d.deleteFiles();
        d.rebaseline = true;
        if (completion)
            completion();
    });
}

void HistoryRecorder::willSleep(std::function<void()> done)
{
    std::weak_ptr<Impl> weak = d_;
    d_->queue.async([weak, done = std::move(done)] {
        if (auto self = weak.lock())
            self->flush(FlushKind::closing);
        if (done)
            done(); // also when the recorder is gone: never hold up the sleep
    });
}

void HistoryRecorder::didWake()
{
    post([](Impl& d) { d.rebaseline = true; });
}

HistoryRecorder::Rows HistoryRecorder::bucket(const Rows& rows, std::int64_t step, bool band)
{
    Rows out;
    std::size_t i = 0;
    while (i < rows.size()) {
        const std::int64_t key = step * (rows[i].t / step);
        std::size_t j = i;
        while (j < rows.size() && step * (rows[j].t / step) == key)
            ++j;
        HSample b;
        b.t = key;
        b.v.assign(kHColCount, kNaN);
        if (band) {
            b.lo.emplace(kHColCount, kNaN);
            b.hi.emplace(kHColCount, kNaN);
        }
        for (int c = 0; c < kHColCount; ++c) {
            double sum = 0, lo = kNaN, hi = kNaN;
            int n = 0;
            for (std::size_t k = i; k < j; ++k) {
                const auto& v = rows[k].v;
                if (std::size_t(c) >= v.size() || !std::isfinite(v[std::size_t(c)]))
                    continue;
                const double x = v[std::size_t(c)];
                sum += x;
                lo = n ? std::min(lo, x) : x;
                hi = n ? std::max(hi, x) : x;
                ++n;
            }
            if (n)
                b.v[std::size_t(c)] = sum / n;
            if (band) {
                (*b.lo)[std::size_t(c)] = lo;
                (*b.hi)[std::size_t(c)] = hi;
            }
        }
        out.push_back(std::move(b));
        i = j;
    }
    return out;
}

// ---- Test data ------------------------------------------------------------

namespace {

// A pseudo-random number in [0, 1) from t, one stream per salt.
double noise(std::int64_t t, std::uint64_t salt)
{
    std::uint64_t x = std::uint64_t(t) * 0x9E3779B97F4A7C15ULL + salt * 0xD1B54A32D192ED03ULL;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDULL;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ULL;
    x ^= x >> 33;
    return double(x >> 11) * (1.0 / 9007199254740992.0);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Gaps the history window must cope with: two short outages within the last
// hours and two nights with the machine off.
bool leftOut(std::int64_t t, std::int64_t now, std::int64_t offset)
{
    const std::int64_t age = now - t;
    if ((age >= 1501 && age <= 2099) || (age >= 18001 && age <= 20699))
        return true;
    const std::int64_t daysBefore = floorDiv(now + offset, 86400) - floorDiv(t + offset, 86400);
    const std::int64_t hour = (t + offset - floorDiv(t + offset, 86400) * 86400) / 3600;
    return (daysBefore == 2 || daysBefore == 5) && hour >= 1 && hour < 7;
}

struct Aggregate {
    std::vector<double> mean, lo, hi;
};

Aggregate aggregate(std::int64_t start, int count, std::int64_t every, std::int64_t now, std::int64_t offset)
{
    Aggregate a{std::vector<double>(kHColCount, 0.0), std::vector<double>(kHColCount, 0.0),
                std::vector<double>(kHColCount, 0.0)};
    for (int k = 0; k < count; ++k) {
        const auto s = HistoryRecorder::synthesizedSample(start + k * every, now, offset);
        for (int c = 0; c < kHColCount; ++c) {
            const double x = s[std::size_t(c)];
            a.mean[std::size_t(c)] += x / count;
            a.lo[std::size_t(c)] = k ? std::min(a.lo[std::size_t(c)], x) : x;
            a.hi[std::size_t(c)] = k ? std::max(a.hi[std::size_t(c)], x) : x;
        }
    }
    return a;
}

} // namespace

std::vector<double> HistoryRecorder::synthesizedSample(std::int64_t t, std::int64_t now, std::int64_t utcOffset)
{
    const std::int64_t local = t + utcOffset;
    const double secondsOfDay = double(local - floorDiv(local, 86400) * 86400);
    const double d = std::max(0.0, std::sin((secondsOfDay / 3600.0 - 8.0) * M_PI / 12.0));
    std::vector<double> v(kHColCount);
    double user = 3 + 20 * d + 8 * noise(t, 1);
    if (noise(t, 2) > 0.98)
        user += 40;
    user = std::min(user, 95.0);
    const double down = std::pow(10.0, 3 + 3.4 * noise(t, 9) * (d + 0.3));
    v[index(HCol::cpuUser)] = user;
    v[index(HCol::cpuSystem)] = 0.35 * user + 2 * noise(t, 3);
    v[index(HCol::memUsed)] = 7e9 + 3.2e9 * d + 6e8 * noise(t, 4);
    v[index(HCol::memPressure)] = 15 + 28 * d + 6 * noise(t, 5);
    v[index(HCol::diskRead)] = std::pow(10.0, 3 + 3.6 * noise(t, 6) * (d + 0.35));
    v[index(HCol::diskWrite)] = std::pow(10.0, 3.4 + 3.2 * noise(t, 7) * (d + 0.35));
    v[index(HCol::diskFree)] = 2.36e11 + 6e9 * double(now - t) / 604800.0 + 5e7 * noise(t, 8);
    v[index(HCol::netDown)] = down;
    v[index(HCol::netUp)] = (0.08 + 0.3 * noise(t, 10)) * down;
    return v;
}

void HistoryRecorder::Impl::synthesize()
{
    deleteFiles();
    HistoryStore* st = openStore();
    if (!st)
        return;
    const std::int64_t now = nowSeconds();
    const std::int64_t offset = QDateTime::fromMSecsSinceEpoch(clock.wallMs()).offsetFromUtc();

    Rows s5, m1, m10;
    for (std::int64_t t = now - 3600; t < now; t += 5)
        if (!leftOut(t, now, offset))
            s5.push_back(HSample{t, synthesizedSample(t, now, offset), std::nullopt, std::nullopt});
    for (std::int64_t t = (now - 86400) / 60 * 60; t < now / 60 * 60; t += 60) {
        if (leftOut(t + 30, now, offset))
            continue;
        m1.push_back(HSample{t, aggregate(t, 6, 10, now, offset).mean, std::nullopt, std::nullopt});
    }
    for (std::int64_t t = (now - 604800) / 600 * 600; t < now / 600 * 600; t += 600) {
        if (leftOut(t + 300, now, offset))
            continue;
        Aggregate a = aggregate(t, 20, 30, now, offset);
        m10.push_back(HSample{t, std::move(a.mean), std::move(a.lo), std::move(a.hi)});
    }
    st->insert("s5", s5);
    st->insert("m1", m1, 12);
    st->insert("m10", m10, 120);
    qInfo().noquote() << QStringLiteral("Velmaris test: synthesized history s5=%1 m1=%2 m10=%3")
                             .arg(s5.size())
                             .arg(m1.size())
                             .arg(m10.size());
}

void HistoryRecorder::synthesizeTestData()
{
    if (!AppIdentity::isTestCopy() || !directory_.contains(QStringLiteral("/Velmaris Test/History"))) {
        qWarning().noquote() << QStringLiteral("Velmaris: refusing to synthesize history outside the test copy");
        return;
    }
    post([](Impl& d) { d.synthesize(); });
}

// ---- The program's recorder ---------------------------------------------------

#include "DispatchQueue.h"
#include "SleepWatcher.h"
#include "SystemHistorySource.h"

HistoryRecorder& HistoryRecorder::shared()
{
    // Never destroyed: the queue's thread and the database stay usable until
    // the process ends, after the quit-time flush.
    static HistoryRecorder* recorder = [] {
        auto* queue = new DispatchQueue(QStringLiteral("org.velmaris.velmaris.history"), DispatchQueue::background());
        auto* r = new HistoryRecorder(*queue, Clock::system(), std::make_unique<SystemHistorySource>(),
                                      standardDirectory());
        // The watcher lives on the history queue, so the pre-sleep flush runs
        // before the inhibitor is released.
        queue->async([queue, r] {
            new SleepWatcher(
                QDBusConnection::systemBus(), QString::fromLatin1(AppIdentity::kAppName),
                QStringLiteral("Saving the recorded history"),
                [r](std::function<void()> release) { r->willSleep(std::move(release)); }, [r] { r->didWake(); },
                queue->context());
        });
        return r;
    }();
    return *recorder;
}
