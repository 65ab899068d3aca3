/*
 * Samples the machine on a repeating timer, adds averaged series from the last hour of history,
 * and writes the result as one encoded snapshot file for the widgets. A tick first decides whether
 * writing is worthwhile, then loads the history, and the write that follows decides whether the
 * widget center should be told to reload. The state sits in Impl; asynchronous answers are posted
 * back to env.queue before they touch it and hold Impl weakly. Nothing repeats until start has
 * armed the timer, while a theme change forces a tick of its own.
 */
#include "WidgetSnapshotWriter.h"

#include "AlertLog.h"
#include "AppIdentity.h"
#include "Clock.h"
#include "AppSettings.h"
#include "AtomicFile.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "HistoryRecorder.h"
#include "Paths.h"
#include "StaticInfo.h"
#include "ThemeID.h"

#include <QDBusConnection>
#include <QDebug>

#include <cmath>

// ---- the machine

SystemWidgetWriterSource::SystemWidgetWriterSource(FsRoot root) : root_(root), cpu_(root), mem_(root) {}

CoreLoad SystemWidgetWriterSource::cpu() { return cpu_.sample().total; }
MemorySnapshot SystemWidgetWriterSource::memory() { return mem_.sample(); }
VolumeResourceValues SystemWidgetWriterSource::rootVolume() { return DiskSampler::queryRootVolume(root_); }
std::optional<QString> SystemWidgetWriterSource::computerName() { return StaticInfo::readComputerName(root_); }
std::optional<QString> SystemWidgetWriterSource::primaryInterface() { return NetworkSampler::primaryInterface(root_); }
std::optional<InterfaceCounterMap> SystemWidgetWriterSource::readCounters()
{
    return NetworkSampler::readCounterListing(root_);
}
NetworkCounterSource SystemWidgetWriterSource::counterSource(const std::optional<QString>& primary,
                                                             const InterfaceCounterMap& counters)
{
    return NetworkSampler::counterSource(primary, counters, root_);
}

// ---- the writer

namespace {
const QString kTheme = QStringLiteral("theme");
const QString kWriteEvery = QStringLiteral("WidgetWriteEvery");
const QString kAssumePlaced = QStringLiteral("WidgetAssumePlaced");

// A total of 0 gives 0 here, so the comparison below never divides by zero.
double memFraction(const WidgetSnapshot& s) { return s.memTotal > 0 ? double(s.memUsed) / double(s.memTotal) : 0.0; }

bool changedEnough(const WidgetSnapshot& a, const WidgetSnapshot& b)
{
    // CPU is in percent and memory is a fraction, so the limits are 15 points and 5 points: CPU
    // going from 40 to 55 counts, from 40 to 54 does not. Free space is compared as doubles, so
    // the subtraction can't overflow.
    return std::abs(a.cpu - b.cpu) >= 15 || std::abs(memFraction(a) - memFraction(b)) >= 0.05 ||
           std::abs(double(a.diskFree) - double(b.diskFree)) >= 1e9 || a.pressure != b.pressure || a.theme != b.theme;
}
} // namespace

// Has to be owned by a shared_ptr: the callbacks take weak_from_this, which is empty otherwise,
// and their work would silently be dropped.
struct WidgetSnapshotWriter::Impl : std::enable_shared_from_this<Impl> {
    WidgetWriterEnv env;
    std::unique_ptr<TimerSource> timer;
    bool starting = false;
    // The network baseline: counters of one source and when they were read.
    struct Net {
        std::uint64_t down, up;
        std::int64_t t;
        // Rates are computed only between readings with the same label; counters of two different
        // sources can't be subtracted.
        QString label;
    };
    std::optional<Net> net;
    // Starts true, so ticks write as usual until an answer says that no widget is placed.
    bool widgetsPlaced = true;
    // Empty until the first question, which makes the first tick ask at once.
    std::optional<std::int64_t> placedCheckedAtNs; // monotonic
    std::optional<std::int64_t> lastReloadNs;      // monotonic
    std::optional<WidgetSnapshot> lastReloaded;
    // Set by a theme change and cleared once a write has succeeded and the reload is issued. A
    // failed write leaves it set, so the next tick tries again.
    bool forceReload = false;
    int writes = 0;
    int reloads = 0;
    bool writeFailing = false; // said once on standard error until a write succeeds

    explicit Impl(WidgetWriterEnv e) : env(std::move(e)) {}

    // Runs fn on the queue, holding Impl alive for the length of the call; if Impl is gone by
    // then, the work is dropped.
    void post(std::function<void(Impl&)> fn)
    {
        std::weak_ptr<Impl> weak = weak_from_this();
        env.queue->async([weak, fn = std::move(fn)] {
            if (auto self = weak.lock())
                fn(*self);
        });
    }

    void log(const QString& line)
    {
        if (env.log)
            env.log(line);
    }

    std::int64_t period() const
    {
        if (AppIdentity::isTestCopy() && env.defaults) {
            const double every = env.defaults->number(kWriteEvery).value_or(0);
            // Missing, non-finite and out-of-range values fall back to the standard period. The
            // fraction is cut off, so 7.9 gives 7 seconds, and the upper bound keeps both the cast
            // and the later conversion to milliseconds within 64 bits.
            if (std::isfinite(every) && every > 4 && every < 1e9)
                return std::int64_t(every);
        }
        return kPeriodSeconds;
    }

    void arm()
    {
        // A second start leaves the running timer and its baselines alone.
        if (timer)
            return;
        // The first record, 5 s from now, carries load and rates over those
        // 5 s.
        env.source->cpu();
        // Called for its side effect: it stores the first network baseline, and the rates it
        // returns are dropped.
        netRates();
        std::weak_ptr<Impl> weak = weak_from_this();
        // The period is read once here, so a later change of the setting doesn't affect a running
        // timer. The closure holds Impl weakly because Impl owns the timer; a strong reference
        // would keep both alive.
        timer = env.queue->scheduleRepeating(kFirstWriteMs, period() * 1000, kLeewayMs, [weak] {
            if (auto self = weak.lock())
                self->tick();
        });
    }

    void tick()
    {
        // Wall time is what the record shows; monotonic time measures the intervals, so setting
        // the system clock can't disturb them. Both are taken before the history loads and travel
        // with the request.
        const double now = env.clock->wallSeconds();
        const std::int64_t mono = env.clock->monotonicNs();
        if (AppIdentity::isTestCopy() && env.defaults && env.defaults->boolConverted(kAssumePlaced).value_or(false)) {
            widgetsPlaced = true;
        } else {
            // How long an answer stays good depends on what it was, with separate limits for
            // placed and none placed.
            const double limit = widgetsPlaced ? kRecheckPlacedSeconds : kRecheckNonePlacedSeconds;
            if (!placedCheckedAtNs || double(mono - *placedCheckedAtNs) / 1e9 > limit) {
                // Stamped before the answer arrives, so ticks in the meantime don't ask again.
                placedCheckedAtNs = mono;
                askPlaced();
            }
            // An answer that comes later counts from a following tick. Without placed widgets,
            // ticks still go on until one write has succeeded, so a snapshot exists, and a forced
            // reload passes too.
            if (!widgetsPlaced && writes > 0 && !forceReload)
                return;
        }
        if (!env.loadHourHistory) {
            write({}, now, mono);
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        env.loadHourHistory([weak, now, mono](std::vector<HSample> rows) {
            auto self = weak.lock();
            if (!self)
                return;
            // The history may answer from elsewhere, so the write goes back through the queue.
            self->post([rows = std::move(rows), now, mono](Impl& d) { d.write(rows, now, mono); });
        });
    }

    void askPlaced()
    {
        // Without a center nothing can be asked, so the answer is set at once and already applies
        // to the current tick.
        if (!env.center) {
            widgetsPlaced = false;
            return;
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        env.center->getCurrentConfigurations([weak](WidgetCenter::Configurations answer) {
            auto self = weak.lock();
            if (!self)
                return;
            // A failed query counts as no widgets placed, the same as an empty list.
            const bool placed = answer && !answer->empty();
            self->post([placed](Impl& d) {
                if (placed != d.widgetsPlaced && AppIdentity::isTestCopy())
                    d.log(placed ? QStringLiteral("widgets: placed = true") : QStringLiteral("widgets: placed = false"));
                d.widgetsPlaced = placed;
            });
        });
    }

    // Receive and send rates since the previous good reading of the same
    // source; nothing (NaN) when there is no such reading. A failed listing
    // keeps the baseline, so no later record shows the total since boot.
    std::pair<double, double> netRates()
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        const std::int64_t t = env.clock->monotonicNs();
        const std::optional<InterfaceCounterMap> counters = env.source->readCounters();
        if (!counters)
            return {nan, nan};
        const NetworkCounterSource cur = env.source->counterSource(env.source->primaryInterface(), *counters);
        std::pair<double, double> rates{nan, nan};
        // Counters lower than the baseline mean they were reset, and the unsigned subtraction
        // would wrap to a huge rate. Equal times would divide by zero. Example: 1,000,000 to
        // 6,000,000 bytes in 5 s gives 1,000,000 per second.
        if (net && net->label == cur.label && t > net->t && cur.down >= net->down && cur.up >= net->up) {
            const double secs = double(t - net->t) / 1e9;
            rates = {double(cur.down - net->down) / secs, double(cur.up - net->up) / secs};
        }
        // Replaced even when no rate came out, so after a switch of source or a reset the next
        // good reading has something to compare with.
        net = Net{cur.down, cur.up, t, cur.label};
        return rates;
    }

    // Not a pure read: sampling the load and the network moves their baselines, so an extra call
    // would shorten the interval the next record covers.
    WidgetSnapshot record(const std::vector<HSample>& rows, double now)
    {
        const CoreLoad load = env.source->cpu();
        const MemorySnapshot mem = env.source->memory();
        const VolumeResourceValues root = env.source->rootVolume();
        const auto [down, up] = netRates();

        WidgetSnapshot s;
        s.at = now;
        s.theme = rawValue(ThemeIDs::fromStored(env.defaults ? env.defaults->string(kTheme) : std::nullopt));
        s.computerName = env.source->computerName().value_or(QStringLiteral("Computer"));
        s.cpuUser = load.user;
        s.cpuSystem = load.system;
        // The sum is capped at 100, while the two parts are stored as measured.
        s.cpu = std::min(load.user + load.system, 100.0);
        s.memUsed = std::int64_t(mem.used());
        s.memTotal = std::int64_t(mem.total);
        s.pressure = mem.pressureLevel;
        s.diskName = root.name.value_or(QStringLiteral("Root"));
        s.diskFree = root.available.value_or(0);
        s.diskTotal = root.total.value_or(0);
        // NaN stands for no rate and is stored as 0, so the record can't tell an unknown rate from
        // an idle network.
        s.netDown = std::isfinite(down) ? down : 0;
        s.netUp = std::isfinite(up) ? up : 0;
        s.historyOn = env.defaults ? AppSettings::storedRecordHistory(*env.defaults) : true;

        const double physical = double(mem.total);
        auto series = [&rows](auto value) {
            std::vector<double> out;
            out.reserve(rows.size());
            for (const HSample& r : rows) {
                // Rows with too few columns are skipped, which keeps the column lookups below in
                // range. Non-finite values are dropped per series, so the series may differ in
                // length.
                if (r.v.size() < std::size_t(kHColCount))
                    continue;
                const double x = value(r.v);
                if (std::isfinite(x))
                    out.push_back(x);
            }
            return downsample(out, kSeriesPoints);
        };
        s.cpuHour = series([](const std::vector<double>& v) {
            return v[index(HCol::cpuUser)] + v[index(HCol::cpuSystem)];
        });
        s.memHour = series([physical](const std::vector<double>& v) {
            // With an unknown total each point becomes NaN and is dropped, leaving an empty series
            // rather than a division by zero.
            return physical > 0 ? v[index(HCol::memUsed)] / physical * 100.0
                                : std::numeric_limits<double>::quiet_NaN();
        });
        s.netDownHour = series([](const std::vector<double>& v) { return v[index(HCol::netDown)]; });
        s.netUpHour = series([](const std::vector<double>& v) { return v[index(HCol::netUp)]; });
        return s;
    }

    void write(const std::vector<HSample>& rows, double now, std::int64_t mono)
    {
        const WidgetSnapshot s = record(rows, now);
        // Asked for again at each write, so a container that disappears costs only the writes made
        // while it is away.
        const std::optional<QString> dir = env.container ? env.container() : std::nullopt;
        if (!dir)
            return;
        const std::optional<QByteArray> bytes = WidgetSnapshotCodec::encode(s);
        if (!bytes)
            return;
        QString error;
        if (!WidgetSnapshotWriter::replaceFile(*dir, *bytes, &error)) {
            log(QStringLiteral("widgets: snapshot write failed: ") + error);
            // The log may be what can't be written (a full disk, the
            // file-size limit): the first failure is said where it is seen.
            if (!writeFailing)
                qWarning().noquote() << QStringLiteral("Velmaris: cannot write the widgets' snapshot in %1 (%2); "
                                                       "the widgets keep showing the previous one")
                                            .arg(*dir, error);
            writeFailing = true;
            return;
        }
        // Success re-arms the console warning, so a later run of failures is reported once again.
        writeFailing = false;
        ++writes;
        applyReloadRule(s, mono);
    }

    // A forced reload goes out at once, a changed snapshot after 60 s, an unchanged one after 300
    // s. If CPU jumps from 20 to 40 and the last reload was 45 s ago, this write is passed over; a
    // later one past 60 s reloads if the difference still stands.
    void applyReloadRule(const WidgetSnapshot& s, std::int64_t mono)
    {
        const bool never = !lastReloadNs;
        const double dt = never ? std::numeric_limits<double>::infinity() : double(mono - *lastReloadNs) / 1e9;
        // Compared with the snapshot of the last reload, not the last write, so slow drift adds
        // up: 10, 18, 26 reaches the limit at 26.
        const bool changed = !lastReloaded || forceReload || changedEnough(*lastReloaded, s);
        if (!(forceReload || dt >= 300 || (changed && dt >= 60)))
            return;
        forceReload = false;
        lastReloadNs = mono;
        lastReloaded = s;
        ++reloads;
        if (env.center)
            env.center->reloadAllTimelines();
        if (AppIdentity::isTestCopy())
            log(QStringLiteral("widgets: reload #%1 after %2 writes").arg(reloads).arg(writes));
    }
};

WidgetSnapshotWriter::WidgetSnapshotWriter(WidgetWriterEnv env) : d_(std::make_shared<Impl>(std::move(env))) {}

WidgetSnapshotWriter::~WidgetSnapshotWriter()
{
    // The timer goes with its owner; queued work holds the writer weakly.
    if (d_->timer)
        d_->timer->cancel();
}

WidgetSnapshotWriter& WidgetSnapshotWriter::shared()
{
    // Never destroyed, like its queue: the timer runs until the process ends.
    static WidgetSnapshotWriter* writer = [] {
        auto* queue = new DispatchQueue(QStringLiteral("org.velmaris.velmaris.widgets"), DispatchQueue::background());
        WidgetWriterEnv env;
        env.queue = queue;
        env.clock = &Clock::system();
        env.defaults = &Defaults::standard();
        env.source = std::make_unique<SystemWidgetWriterSource>();
        env.center = std::make_unique<DBusWidgetCenter>(QDBusConnection::sessionBus(), WidgetHostBus::serviceName(),
                                                        queue->context());
        env.loadHourHistory = [](std::function<void(std::vector<HSample>)> done) {
            HistoryRecorder::shared().load(HistoryRange::hour, std::move(done));
        };
        env.container = [] { return Paths::ensureAppGroupContainer(); };
        env.log = [](const QString& line) { AlertLog::write(line); };
        return new WidgetSnapshotWriter(std::move(env));
    }();
    return *writer;
}

void WidgetSnapshotWriter::start()
{
    // Checked on the caller's side before anything is queued. Without a container no timer is
    // armed, and start may be called again later.
    if (!d_->env.container || !d_->env.container()) {
        d_->log(QStringLiteral("widgets: App Group container unavailable"));
        return;
    }
    d_->post([](Impl& d) { d.arm(); });
}

void WidgetSnapshotWriter::themeChanged()
{
    // The flag is set on the queue just before the tick, so the tick gets past the placement check
    // and its write skips the waiting times.
    d_->post([](Impl& d) {
        d.forceReload = true;
        d.tick();
    });
}

WidgetSnapshotWriter::Stats WidgetSnapshotWriter::stats() const
{
    Stats s;
    s.writes = d_->writes;
    s.reloads = d_->reloads;
    s.widgetsPlaced = d_->widgetsPlaced;
    s.forceReload = d_->forceReload;
    s.hasTimer = d_->timer != nullptr;
    s.lastReloaded = d_->lastReloaded;
    return s;
}

bool WidgetSnapshotWriter::replaceFile(const QString& containerDir, const QByteArray& bytes, QString* error)
{
    return replaceFileAtomically(containerDir + u'/' + QLatin1String(WidgetShared::kFileName), bytes, error);
}

std::vector<double> WidgetSnapshotWriter::downsample(const std::vector<double>& values, std::size_t n)
{
    const std::size_t c = values.size();
    // Short input, including empty input, is returned unchanged, so the result can hold fewer than
    // n points.
    if (n >= c)
        return values;
    std::vector<double> out;
    if (n == 0)
        return out;
    out.reserve(n);
    // Splits the values into n neighbouring groups and averages them. Five values 1 to 5 with n =
    // 2 give a step of 2.5, the groups [0, 2) and [2, 5), and the result 1.5 and 4.
    const double step = double(c) / double(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t a = std::size_t(std::floor(double(i) * step));
        // The lower bound a + 1 keeps a group from being empty, which would divide by zero below;
        // the upper bound c keeps the index inside the input.
        const std::size_t b = std::min(c, std::max(std::size_t(std::floor(double(i + 1) * step)), a + 1));
        double sum = 0;
        for (std::size_t k = a; k < b; ++k)
            sum += values[k];
        out.push_back(sum / double(b - a));
    }
    return out;
}
