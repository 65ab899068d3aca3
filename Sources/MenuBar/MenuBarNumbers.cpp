/*
 * Samples the machine on a queue and turns the chosen items into tray text, icon figures and a
 * tooltip. reconfigure() derives a Decision from the stored preferences on the calling thread and
 * queues it to the loop, which stops, ticks at once or re-arms its timer. A tick builds a reading
 * and, if it differs from the last, posts it to the main queue, where the object stores it and
 * emits textChanged. No sampling starts before reconfigure() is called. The item switches are read
 * twice: by decide() for the whole loop, and again in each tick.
 */
#include "MenuBarNumbers.h"

#include "CPUSampler.h"
#include "Clock.h"
#include "AppSettings.h"
#include "ByteFormat.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "Fmt.h"
#include "MemorySampler.h"
#include "NetworkSampler.h"
#include "Scheduler.h"

#include <cmath>
#include <limits>

namespace {
// U+2007 is as wide as a digit in fonts with tabular figures, so padded values keep their width as
// digits come and go.
const QChar kFigureSpace(0x2007);
const QString kInterval = QStringLiteral("refreshInterval");
} // namespace

// ---- items and style --------------------------------------------------------

namespace MenuBarItems {
QString rawValue(MenuBarItem item)
{
    // These names are part of the stored keys, so changing one would lose the user's saved choice
    // for that item.
    switch (item) {
    case MenuBarItem::cpu: return QStringLiteral("cpu");
    case MenuBarItem::memory: return QStringLiteral("memory");
    case MenuBarItem::network: return QStringLiteral("network");
    case MenuBarItem::disk: return QStringLiteral("disk");
    }
    return {};
}

bool defaultOn(MenuBarItem item)
{
    return item == MenuBarItem::cpu || item == MenuBarItem::memory;
}

QString key(MenuBarItem item)
{
    return QStringLiteral("menuBar.show.") + rawValue(item);
}

bool isOn(MenuBarItem item, const Defaults& d)
{
    const QString k = key(item);
    // Only an absent key gets the default: memory with nothing stored is on, while a stored value
    // that is not a Boolean turns it off.
    if (!d.contains(k))
        return defaultOn(item);
    return d.boolConverted(k).value_or(false);
}
} // namespace MenuBarItems

namespace MenuBarStyles {
QString rawValue(MenuBarStyle s)
{
    return s == MenuBarStyle::compact ? QStringLiteral("compact") : QStringLiteral("iconOnly");
}

QString title(MenuBarStyle s)
{
    return s == MenuBarStyle::compact ? QStringLiteral("Icon + live numbers") : QStringLiteral("Icon only");
}

MenuBarStyle current(const Defaults& d)
{
    // Comparing optionals makes a missing value unequal to "compact", so an unset style means icon
    // only.
    return d.string(kKey) == std::optional<QString>(QStringLiteral("compact")) ? MenuBarStyle::compact
                                                                               : MenuBarStyle::iconOnly;
}
} // namespace MenuBarStyles

// ---- the loop ---------------------------------------------------------------

// Everything here belongs to the loop's queue.
struct MenuBarNumbers::Loop {
    Scheduler* queue;
    const Clock* clock;
    Defaults* defaults;
    FsRoot root;
    DiskSampler::CapacityQuery rootVolume;
    std::function<void(const MenuBarReading&)> publish;
    std::atomic<std::uint64_t>* ticks;

    std::unique_ptr<TimerSource> timer;
    double period = 0;
    CPUSampler cpu;
    MemorySampler mem;
    // The previous counters and which source they came from: an interface
    // name, or the physical-interface sum.
    struct Net {
        // Byte totals and the monotonic time in nanoseconds at which they were taken.
        std::uint64_t down, up, at;
        QString label;
    };
    std::optional<Net> net;
    struct Primary {
        std::optional<QString> name;
        std::uint64_t at;
    };
    std::optional<Primary> primary;
    struct Disk {
        std::int64_t free;
        std::uint64_t at;
    };
    std::optional<Disk> disk;
    // The last reading handed to publish, kept on the loop's side so that comparing it needs no
    // access to the main thread's reading_.
    MenuBarReading last;

    Loop(const Config& c, std::function<void(const MenuBarReading&)> pub, std::atomic<std::uint64_t>* t)
        : queue(c.queue), clock(c.clock), defaults(c.defaults), root(c.root), rootVolume(c.rootVolume),
          publish(std::move(pub)), ticks(t), cpu(c.root), mem(c.root)
    {
        // The default query captures its own copy of the root, not this.
        if (!rootVolume)
            rootVolume = [r = root] { return DiskSampler::queryRootVolume(r); };
    }

    std::uint64_t now() const { return std::uint64_t(clock->monotonicNs()); }

    std::pair<double, double> netRates(std::uint64_t now)
    {
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        // The name is looked up again once it is more than 60 s old. A lookup that found no
        // interface is cached just as long.
        if (!primary || now - primary->at > std::uint64_t(kPrimaryCacheNs))
            primary = Primary{NetworkSampler::primaryInterface(root), now};
        // A listing that could not be read is no reading: the previous
        // counters stay the baseline and this tick has no rate.
        const std::optional<InterfaceCounterMap> listing = NetworkSampler::readCounterListing(root);
        if (!listing)
            return {nan, nan};
        NetworkCounterSource src = NetworkSampler::counterSource(primary->name, *listing, root);
        double down = nan, up = nan;
        // Rates only between two readings of the same source: the counters of
        // one interface say nothing about another's, nor about the sum.
        if (net && net->label == src.label && now > net->at && src.down >= net->down && src.up >= net->up) {
            const double s = double(now - net->at) / 1e9;
            down = double(src.down - net->down) / s;
            up = double(src.up - net->up) / s;
        }
        // The baseline moves even when no rate was given, so after a change of source the next
        // tick can compare like with like.
        net = Net{src.down, src.up, now, std::move(src.label)};
        return {down, up};
    }

    void tick()
    {
        ++*ticks;
        const std::uint64_t t = now();
        QStringList parts, figures, tips;
        using namespace MenuBarItems;
        if (isOn(MenuBarItem::cpu, *defaults)) {
            const CoreLoad load = cpu.sample().total;
            // The sum is capped at 100, since user and system shares may add up to slightly more
            // through rounding.
            const double p = std::min(100.0, load.user + load.system);
            parts << QStringLiteral("CPU ") + pct(p);
            figures << pct(p).trimmed();
            tips << QStringLiteral("CPU ") + pct(p).trimmed();
        }
        if (isOn(MenuBarItem::memory, *defaults)) {
            const MemorySnapshot m = mem.sample();
            // A total of 0 shows as 0% and avoids a division by zero.
            const double p = m.total != 0 ? double(m.used()) / double(m.total) * 100 : 0;
            parts << QStringLiteral("MEM ") + pct(p);
            figures << pct(p).trimmed();
            tips << QStringLiteral("MEM ") + pct(p).trimmed();
        }
        if (isOn(MenuBarItem::network, *defaults)) {
            const auto [down, up] = netRates(t);
            parts << QStringLiteral("↓") + rateField(down) + QStringLiteral(" ↑") + rateField(up);
            // The icon gets the download rate alone, as one short figure per item; the upload rate
            // is in the text and tooltip.
            figures << rateField(down).trimmed();
            tips << QStringLiteral("↓ ") + rateWithUnit(down) + QStringLiteral(" ↑ ") + rateWithUnit(up);
        }
        if (isOn(MenuBarItem::disk, *defaults)) {
            // Ticks come every few seconds, but the volume is queried again only when the stored
            // value is more than 30 s old.
            if (!disk || t - disk->at > std::uint64_t(kDiskCacheNs))
                disk = Disk{rootVolume().available.value_or(0), t};
            parts << QStringLiteral("SSD ") + diskShort(disk->free);
            figures << diskShort(disk->free);
            tips << QStringLiteral("SSD ") + formatFileBytes(disk->free) + QStringLiteral(" free");
        }
        MenuBarReading r{parts.join(QStringLiteral("  ")), figures, tips.join(u'\n')};
        // An unchanged reading costs no hop to the main thread.
        if (r != last) {
            last = r;
            publish(r);
        }
    }

    void apply(Decision d, const std::shared_ptr<Loop>& self)
    {
        if (!d.active) {
            timer.reset();
            // Dropping the baseline means the first tick after a restart shows no rate, not an
            // average over the pause. Clearing last lets that tick publish even if its text equals
            // the one shown before the stop.
            net.reset();
            last = {};
            publish({});
            return;
        }
        // With the same period the timer keeps its rhythm, and the extra tick shows a changed
        // choice of items at once.
        if (timer && d.period == period) {
            tick();
            return;
        }
        timer.reset();
        period = d.period;
        const auto ms = std::int64_t(std::llround(period * 1000));
        // The loop owns the timer, so a strong pointer in the callback would form a cycle and keep
        // both alive.
        timer = queue->scheduleRepeating(0, ms, ms / 10, [weak = std::weak_ptr<Loop>(self)] {
            if (std::shared_ptr<Loop> l = weak.lock())
                l->tick();
        });
    }
};

// ---- MenuBarNumbers ---------------------------------------------------------

MenuBarNumbers::MenuBarNumbers(Config config, QObject* parent)
    : QObject(parent), cfg_(std::move(config)), life_(std::make_shared<Life>(Life{this}))
{
    if (!cfg_.clock)
        cfg_.clock = &Clock::system();
    if (!cfg_.defaults)
        cfg_.defaults = &Defaults::standard();
    Scheduler* main = cfg_.mainQueue;
    // Readings are made on the loop's queue but delivered on the main one. The weak Life lets a
    // delivery that runs after the destructor do nothing.
    loop_ = std::make_shared<Loop>(
        cfg_,
        [main, weak = std::weak_ptr<Life>(life_)](const MenuBarReading& reading) {
            main->async([weak, reading] {
                if (std::shared_ptr<Life> l = weak.lock())
                    l->self->publish(reading);
            });
        },
        &ticks_);
}

MenuBarNumbers::~MenuBarNumbers()
{
    // Released first, so that deliveries still waiting in the main queue find no object to call.
    life_.reset();
    // The loop's state is the queue's: it is let go there.
    cfg_.queue->async([loop = std::move(loop_)]() mutable {
        loop->timer.reset();
        loop.reset();
    });
}

MenuBarNumbers& MenuBarNumbers::shared()
{
    // Both objects are allocated once and never deleted, so no destructor runs for them at program
    // exit.
    static auto* queue = new DispatchQueue(QStringLiteral("org.velmaris.velmaris.menubar"), QThread::LowPriority);
    static auto* instance = [] {
        Config c;
        c.queue = queue;
        c.mainQueue = &DispatchQueue::main();
        return new MenuBarNumbers(std::move(c));
    }();
    return *instance;
}

MenuBarNumbers::Decision MenuBarNumbers::decide() const
{
    const Defaults& d = *cfg_.defaults;
    const bool shown = AppSettings::storedShowMenuBar(d) && (!cfg_.hostPresent || cfg_.hostPresent());
    bool anyOn = false;
    for (MenuBarItem item : MenuBarItems::allCases)
        anyOn = anyOn || MenuBarItems::isOn(item, d);
    Decision out;
    out.active = shown && MenuBarStyles::current(d) == MenuBarStyle::compact && anyOn;
    double interval = d.number(kInterval).value_or(0);
    // Only 1, 2 and 5 are accepted; a missing or other value becomes 2. The minimum then raises 1
    // to 2, so the period is either 2 or 5 s.
    if (interval != 1 && interval != 2 && interval != 5)
        interval = 2;
    out.period = std::max(interval, kMinPeriod);
    return out;
}

void MenuBarNumbers::reconfigure()
{
    const Decision d = decide();
    // The Decision travels by value, so the queue does not depend on later preference changes. The
    // weak pointer turns a call still queued after the loop is gone into a no-op.
    cfg_.queue->async([d, weak = std::weak_ptr<Loop>(loop_)] {
        if (std::shared_ptr<Loop> l = weak.lock())
            l->apply(d, l);
    });
}

void MenuBarNumbers::publish(const MenuBarReading& reading)
{
    // Stopping a loop that never ran publishes an empty reading; it equals the initial one, so no
    // signal is sent.
    if (reading == reading_)
        return;
    reading_ = reading;
    Q_EMIT textChanged();
}

QString MenuBarNumbers::pct(double percent)
{
    // The negated test also sends NaN to 100, keeping it away from lround. Padding follows the
    // rounded value: 9.4 gives two figure spaces and "9%", 99.6 gives "100%" with none.
    const long whole = !(percent < 100) ? 100 : std::lround(std::max(percent, 0.0));
    QString pad;
    if (whole < 10)
        pad = QString(2, kFigureSpace);
    else if (whole < 100)
        pad = QString(1, kFigureSpace);
    return pad + QString::number(whole) + u'%';
}

QString MenuBarNumbers::diskShort(std::int64_t bytes)
{
    // Decimal units: 245,000,000,000 bytes give "245G" and 1,500,000,000,000 give "1.5T".
    const double gb = double(bytes) / 1e9;
    if (gb >= 1000)
        return QString::asprintf("%.1fT", gb / 1000);
    return QString::asprintf("%.0fG", gb);
}

QString MenuBarNumbers::rateField(double bytesPerSecond)
{
    const QString t = std::isfinite(bytesPerSecond) ? Fmt::compactRate(bytesPerSecond) : QStringLiteral("–");
    // Padding goes in front, so "73K" gains one figure space and "–" three; longer text is left
    // whole.
    return t.size() >= 4 ? t : QString(4 - t.size(), kFigureSpace) + t;
}

QString MenuBarNumbers::rateWithUnit(double bytesPerSecond)
{
    if (!std::isfinite(bytesPerSecond))
        return QStringLiteral("–");
    // Negative rates count as 0, and the rate is rounded to whole bytes before formatting.
    return formatFileBytes(std::int64_t(std::llround(std::max(bytesPerSecond, 0.0)))) + QStringLiteral("/s");
}
