/*
 * Runs the live-numbers loop on a virtual clock against a fake /proc tree, a temporary settings
 * store and a stubbed volume query. A test changes files, settings or stub values, then either
 * reconfigures, which arms or stops the timer, or advances the clock, which fires due ticks. The
 * resulting text and its change signal are then compared with figures worked out by hand. Plain
 * tests without the fixture cover the text pieces, the stored switches and the settings widget
 * that writes them.
 */
#include "CounterTree.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "MenuBarNumbers.h"
#include "MenuBarNumbersSettings.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The figure space is as wide as a digit, so padded fields keep their width: "_42%" and "100%" are
// both four characters.
const QString F(const char* s)
{
    // Test texts write a figure space as '_'.
    return QString::fromUtf8(s).replace(u'_', QChar(0x2007));
}

// Builds one line in the layout of /proc/net/dev: eight receive fields, then eight transmit
// fields, with the byte count first in each group. That puts rx in field one and tx in field nine;
// the other values are filler.
std::string devLine(const char* iface, std::uint64_t rx, std::uint64_t tx)
{
    return std::string(iface) + ": " + std::to_string(rx) + " 1 0 0 0 0 0 0 " + std::to_string(tx) +
           " 1 0 0 0 0 0 0\n";
}

// One fake scheduler serves as both the work queue and the main queue, so sampling and publishing
// happen inside runPending() or advance() and a test can read the text straight afterwards.
class NumbersRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // AnonPages is 635000 of 1000000 kB, 63.5 %, which is shown as 64%. MemFree and
        // MemAvailable would give 90 % and 70 %, so a wrong choice of field shows up in the text.
        tree.write("/proc/meminfo", "MemTotal: 1000000 kB\nMemFree: 100000 kB\nMemAvailable: 300000 kB\n"
                                    "AnonPages: 635000 kB\n");
        setCpu(0, 0, 0);
        setCounters(1'000'000, 200'000);
        defaults = std::make_unique<Defaults>(dir.path() + "/d.json");
        MenuBarNumbers::Config c;
        c.queue = &sched;
        c.mainQueue = &sched;
        c.clock = &clock;
        c.defaults = defaults.get();
        c.root = tree.root();
        // Counts its calls and reads freeBytes when called, so a test can change the free space
        // midway and see when the cached value is replaced.
        c.rootVolume = [this] {
            ++volumeQueries;
            VolumeResourceValues v;
            v.available = freeBytes;
            return v;
        };
        // Asked through the fixture's flag, so a test can take the host away without a bus.
        c.hostPresent = [this] { return host; };
        numbers = std::make_unique<MenuBarNumbers>(std::move(c));
        spy = std::make_unique<QSignalSpy>(numbers.get(), &MenuBarNumbers::textChanged);
    }

    // Cumulative ticks of the one processor.
    void setCpu(std::uint64_t user, std::uint64_t system, std::uint64_t idle)
    {
        // The total line and the cpu0 line carry the same figures because there is one processor.
        // The order is user, nice, system, idle, with nice left at zero.
        tree.write("/proc/stat", "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
                                     std::to_string(idle) + " 0 0 0 0 0 0\ncpu0 " + std::to_string(user) + " 0 " +
                                     std::to_string(system) + " " + std::to_string(idle) + " 0 0 0 0 0 0\n");
    }
    // eno1 plays the primary interface and can be left out of the listing. The wireless counters
    // stay constant, so a sum without eno1 has a rate of zero, and their 7,000,000,000 bytes do
    // not fit in 32 bits.
    void setCounters(std::uint64_t rx, std::uint64_t tx, bool withPrimary = true)
    {
        std::string dev = "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n";
        dev += devLine("lo", 5, 5);
        if (withPrimary)
            dev += devLine("eno1", rx, tx);
        dev += devLine("wlp2s0", 7'000'000'000ULL, 300'000);
        tree.write("/proc/net/dev", dev);
    }
    // Writes a Boolean for every item, so those not listed are stored as off instead of falling
    // back to their defaults. The change to the timer waits for reconfigure().
    void compact(std::initializer_list<MenuBarItem> on)
    {
        defaults->setString("menuBar.style", "compact");
        for (MenuBarItem i : MenuBarItems::allCases)
            defaults->setBool(MenuBarItems::key(i), std::find(on.begin(), on.end(), i) != on.end());
    }
    // Runs the queued work without moving the clock, so a tick made on arming happens at the
    // current virtual time.
    void reconfigure()
    {
        numbers->reconfigure();
        sched.runPending();
    }

    // Members are destroyed in reverse order: the spy and the numbers object go before the
    // settings, scheduler and clock that the numbers object points to. The scheduler also needs
    // the clock to be built first.
    CounterTree tree{"net"};
    QTemporaryDir dir;
    VirtualClock clock;
    FakeScheduler sched{clock};
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<MenuBarNumbers> numbers;
    std::unique_ptr<QSignalSpy> spy;
    std::int64_t freeBytes = 245'300'000'000LL;
    int volumeQueries = 0;
    bool host = true;
};

TEST(MenuBarText, PercentRateAndDiskPieces)
{
    // Halves round up here, and the result stays within 0 to 100: 100.5 gives 100% and -3 gives
    // 0%.
    const std::pair<double, const char*> pcts[] = {
        {42.4, "_42%"}, {100.5, "100%"}, {99.5, "100%"}, {9.5, "_10%"}, {9.4, "__9%"},
        {-3, "__0%"},   {0, "__0%"},     {63.5, "_64%"}, {100, "100%"},
    };
    for (auto [v, want] : pcts)
        EXPECT_EQ(MenuBarNumbers::pct(v), F(want)) << v;

    // Units are decimal. One decimal is kept for 1.5K and 2.5G but dropped for 12K, which keeps
    // these fields at four characters. A rate that is not finite becomes a dash instead of a
    // number.
    const std::pair<double, const char*> rates[] = {
        {0, "___0"},       {999, "_999"},   {1'500, "1.5K"},  {12'345, "_12K"},
        {15.2e6, "_15M"},  {2.5e9, "2.5G"}, {123e9, "123G"},  {std::numeric_limits<double>::quiet_NaN(), "___–"},
        {std::numeric_limits<double>::infinity(), "___–"},
    };
    for (auto [v, want] : rates)
        EXPECT_EQ(MenuBarNumbers::rateField(v), F(want)) << v;
    // A field longer than four characters is shown whole.
    EXPECT_EQ(MenuBarNumbers::rateField(1234e9), QStringLiteral("1234G"));

    // The unit is chosen before rounding: 999.6 GB is still below 1 TB, so it reads 1000G, while
    // exactly 1 TB reads 1.0T. Unlike the rates, these fields are not padded.
    const std::pair<std::int64_t, const char*> disks[] = {
        {999'600'000'000LL, "1000G"}, {1'000'000'000'000LL, "1.0T"}, {1'234'567'890'123LL, "1.2T"},
        {0, "0G"},                    {245'300'000'000LL, "245G"},
    };
    for (auto [v, want] : disks)
        EXPECT_EQ(MenuBarNumbers::diskShort(v), QString::fromLatin1(want)) << v;
}

TEST(MenuBarText, ItemsAndStyleReadTheStore)
{
    QTemporaryDir dir;
    Defaults d(dir.path() + "/d.json");
    using namespace MenuBarItems;
    // With nothing stored, the two percentages are on and the network and disk are off.
    EXPECT_TRUE(isOn(MenuBarItem::cpu, d));
    EXPECT_TRUE(isOn(MenuBarItem::memory, d));
    EXPECT_FALSE(isOn(MenuBarItem::network, d));
    EXPECT_FALSE(isOn(MenuBarItem::disk, d));
    // The text "yes" is accepted as true, whereas the array stored next cannot be read as a
    // Boolean.
    d.setString("menuBar.show.network", "yes");
    d.set("menuBar.show.cpu", QJsonArray{1}); // stored, but no Boolean: off
    EXPECT_TRUE(isOn(MenuBarItem::network, d));
    EXPECT_FALSE(isOn(MenuBarItem::cpu, d));

    // The style name is matched with its case: "Compact" is unknown and falls back to the icon
    // alone, as a missing value does.
    EXPECT_EQ(MenuBarStyles::current(d), MenuBarStyle::iconOnly);
    d.setString("menuBar.style", "Compact");
    EXPECT_EQ(MenuBarStyles::current(d), MenuBarStyle::iconOnly);
    d.setString("menuBar.style", "compact");
    EXPECT_EQ(MenuBarStyles::current(d), MenuBarStyle::compact);
}

TEST_F(NumbersRig, PeriodFollowsTheIntervalButNeverBelowTwoSeconds)
{
    compact({MenuBarItem::cpu});
    // An interval of 3 gives 2000 ms, not 3000, so the period is more than a lower limit applied
    // to the stored number.
    const std::pair<QJsonValue, std::int64_t> cases[] = {
        {QJsonValue(1), 2000}, {QJsonValue(2), 2000}, {QJsonValue(5), 5000},
        {QJsonValue(3), 2000}, {QJsonValue(0.5), 2000}, {QJsonValue(), 2000},
    };
    for (const auto& [interval, ms] : cases) {
        // Switch off in between, so each case arms a fresh timer.
        defaults->setString("menuBar.style", "iconOnly");
        reconfigure();
        defaults->setString("menuBar.style", "compact");
        if (interval.isUndefined())
            defaults->remove("refreshInterval");
        else
            defaults->set("refreshInterval", interval);
        reconfigure();
        EXPECT_EQ(sched.activeTimers(), 1);
        EXPECT_EQ(sched.lastTimerPeriodMs(), ms) << interval.toDouble();
        // The leeway is a tenth of the period: 200 ms for 2 s and 500 ms for 5 s.
        EXPECT_EQ(sched.lastTimerLeewayMs(), ms / 10);
    }
}

TEST_F(NumbersRig, SamePeriodTicksOnceMoreAndKeepsTheSchedule)
{
    compact({MenuBarItem::cpu});
    reconfigure();
    EXPECT_EQ(numbers->tickCount(), 1u) << "arming ticks at once";
    sched.advance(1000);
    // If this call restarted the schedule, the next tick would come at 3 s instead of 2 s.
    reconfigure(); // unchanged period: one extra tick now
    EXPECT_EQ(numbers->tickCount(), 2u);
    EXPECT_EQ(sched.activeTimers(), 1);
    sched.advance(1000); // the old schedule's next deadline, 2 s after arming
    EXPECT_EQ(numbers->tickCount(), 3u);
    // The clock now stands at 3999 ms, one short of the 4 s deadline.
    sched.advance(1999);
    EXPECT_EQ(numbers->tickCount(), 3u);

    // Another period: the old timer goes, the new one ticks at once.
    defaults->setNumber("refreshInterval", 5);
    reconfigure();
    EXPECT_EQ(numbers->tickCount(), 4u);
    EXPECT_EQ(sched.activeTimers(), 1);
    EXPECT_EQ(sched.lastTimerPeriodMs(), 5000);
    // This passes the old timer's 4 s deadline, so an unchanged count shows that the old timer is
    // gone. The new one is due 5 s after the switch, at 8999 ms.
    sched.advance(4999);
    EXPECT_EQ(numbers->tickCount(), 4u);
    sched.advance(1);
    EXPECT_EQ(numbers->tickCount(), 5u);
}

TEST_F(NumbersRig, InactiveWhenIconOffIconOnlyNoItemOrNoHost)
{
    // Each entry breaks one condition while the others still hold, so each is shown to stop the
    // loop on its own.
    const std::function<void()> offs[] = {
        [&] { defaults->setString("menuBar.style", "iconOnly"); },
        [&] { defaults->setBool("showMenuBarIcon", false); },
        [&] { compact({}); },
        [&] { host = false; },
    };
    for (const auto& off : offs) {
        // Everything is switched on again first, because the previous round's change is still in
        // the store or the host flag.
        compact({MenuBarItem::cpu, MenuBarItem::memory});
        defaults->remove("showMenuBarIcon");
        host = true;
        reconfigure();
        ASSERT_EQ(sched.activeTimers(), 1);
        ASSERT_FALSE(numbers->text().isEmpty());
        off();
        reconfigure();
        EXPECT_EQ(sched.activeTimers(), 0);
        EXPECT_TRUE(numbers->text().isEmpty());
        const std::uint64_t n = numbers->tickCount();
        // Ten seconds would hold five ticks of the 2 s timer.
        sched.advance(10'000);
        EXPECT_EQ(numbers->tickCount(), n);
    }
    // A stored value that is not a Boolean counts as shown.
    compact({MenuBarItem::cpu});
    host = true;
    defaults->setString("showMenuBarIcon", "no");
    reconfigure();
    EXPECT_EQ(sched.activeTimers(), 1);
}

TEST_F(NumbersRig, DefaultItemsArePercentagesOnlyAndTheTextFollowsAtTheNextTick)
{
    defaults->setString("menuBar.style", "compact");
    reconfigure();
    // No processor time has passed in the fake counters, so the share is 0 %. Memory is 63.5 %,
    // rounded up.
    EXPECT_EQ(numbers->text(), F("CPU __0%  MEM _64%"));
    defaults->setBool("menuBar.show.cpu", false); // no reconfigure
    // The item switches are read again at the tick, so the text changes although the timer was
    // left alone.
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("MEM _64%"));
}

TEST_F(NumbersRig, PublishesOnlyChangesAndAlwaysAfterReactivation)
{
    compact({MenuBarItem::memory});
    reconfigure();
    EXPECT_EQ(spy->count(), 1);
    sched.advance(6000); // three more ticks, same text
    EXPECT_EQ(numbers->tickCount(), 4u);
    EXPECT_EQ(spy->count(), 1);
    // AnonPages falls to 100000 of 1000000 kB, which is 10 %.
    tree.write("/proc/meminfo", "MemTotal: 1000000 kB\nMemFree: 100000 kB\nAnonPages: 100000 kB\n");
    sched.advance(2000);
    EXPECT_EQ(spy->count(), 2);
    EXPECT_EQ(numbers->text(), F("MEM _10%"));

    defaults->setString("menuBar.style", "iconOnly");
    reconfigure();
    // Deactivation publishes the empty text, which counts as a change of its own.
    EXPECT_EQ(spy->count(), 3);
    EXPECT_TRUE(numbers->text().isEmpty());
    defaults->setString("menuBar.style", "compact");
    reconfigure();
    // The text is the same as before the pause but is announced again, since listeners were given
    // the empty text in between.
    EXPECT_EQ(spy->count(), 4);
    EXPECT_EQ(numbers->text(), F("MEM _10%"));
}

TEST_F(NumbersRig, TheWorkedExample)
{
    // A first reading sets the processor baseline.
    compact({MenuBarItem::cpu});
    setCpu(1000, 1000, 8000);
    reconfigure();
    defaults->setString("menuBar.style", "iconOnly");
    reconfigure();
    // 42.4 % busy since then, all four items on, no network history.
    setCpu(1000 + 300, 1000 + 124, 8000 + 576);
    // Busy ticks grew by 300 + 124 = 424 out of 1000, so the share is 42.4 %. This works only if
    // the processor baseline survives the spell with the icon alone.
    compact({MenuBarItem::cpu, MenuBarItem::memory, MenuBarItem::network, MenuBarItem::disk});
    reconfigure();
    EXPECT_EQ(numbers->text(), F("CPU _42%  MEM _64%  ↓___– ↑___–  SSD 245G"));
}

TEST_F(NumbersRig, RatesBetweenReadingsOfOneSourceOnly)
{
    compact({MenuBarItem::network});
    reconfigure();
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
    // Over the 2 s period this is 3000 / 2 = 1500 B/s received and 24690 / 2 = 12345 B/s sent.
    setCounters(1'000'000 + 3'000, 200'000 + 24'690);
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓1.5K ↑_12K"));

    // The primary interface leaves the listing: the sum over the physical
    // interfaces is another source, so no rate until two sums are read.
    setCounters(0, 0, false);
    // Subtracting eno1's last reading from the sum would show billions of bytes as traffic, so the
    // change of source has to clear the rate.
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___0 ↑___0"));

    // Back to the interface: again one tick without a rate.
    setCounters(1'010'000, 230'000);
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___0 ↑___0"));

    // A counter that went backwards.
    setCounters(10, 230'000);
    // Only the received count fell; the sent count is unchanged and would give 0. Both directions
    // show a dash, so the pair is dropped as a whole.
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
}

TEST_F(NumbersRig, AFailedReadShowsADashAndKeepsTheBaseline)
{
    compact({MenuBarItem::network});
    reconfigure();
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___0 ↑___0"));
    tree.remove("/proc/net/dev");
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
    // The next good reading is compared with the last good one (4 s ago),
    // not with zeros: no since-boot total appears.
    setCounters(1'000'000 + 4'000, 200'000 + 8'000);
    // 4000 bytes over 4 s is 1.0K and 8000 is 2.0K. Dividing by the 2 s timer period instead would
    // show twice as much.
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓1.0K ↑2.0K"));
}

TEST_F(NumbersRig, ThePrimaryInterfaceIsLookedUpAgainAfterAMinute)
{
    compact({MenuBarItem::network});
    reconfigure();
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___0 ↑___0"));
    // The default route moves to the wireless interface; its counters are
    // used once the cached lookup is older than 60 s (one tick without a
    // rate at the switch).
    tree.write("/proc/net/route", "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                  "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n");
    // The first lookup was at 0 s and the clock now reaches 60 s. A lookup exactly 60 s old is
    // still used, so the change appears at the tick at 62 s.
    sched.advance(58'000);
    EXPECT_EQ(numbers->text(), F("↓___0 ↑___0"));
    sched.advance(2000);
    EXPECT_EQ(numbers->text(), F("↓___– ↑___–"));
}

TEST_F(NumbersRig, FreeSpaceIsCachedForThirtySecondsAndUnreadableCountsAsZero)
{
    compact({MenuBarItem::disk});
    reconfigure();
    EXPECT_EQ(numbers->text(), QStringLiteral("SSD 245G"));
    freeBytes = 1'500'000'000'000LL;
    // The value read at 0 s is exactly 30 s old at this last tick and still counts as fresh; the
    // tick at 32 s asks again.
    sched.advance(30'000);
    EXPECT_EQ(volumeQueries, 1);
    sched.advance(2000);
    EXPECT_EQ(volumeQueries, 2);
    EXPECT_EQ(numbers->text(), QStringLiteral("SSD 1.5T"));

    // Deactivation keeps the cache.
    defaults->setString("menuBar.style", "iconOnly");
    reconfigure();
    defaults->setString("menuBar.style", "compact");
    reconfigure();
    // The clock has not moved since the second query, so switching back on finds a fresh value.
    EXPECT_EQ(volumeQueries, 2);
}

TEST(MenuBarNumbersSettings, WritesTheKeyBeforeReconfiguring)
{
    QTemporaryDir dir;
    Defaults d(dir.path() + "/d.json");
    QStringList seen;
    // The callback reads the store at the moment it is called, so the list records what a
    // reconfigure would have seen. A key written after the callback would show up as the previous
    // state.
    MenuBarNumbersSettings w(d, [&] {
        seen << d.string("menuBar.style").value_or("-") + "/" +
                    (d.boolIfBool("menuBar.show.disk").value_or(false) ? "disk" : "nodisk");
    });
    auto* items = w.findChild<QWidget*>("items");
    auto* disk = w.findChild<QCheckBox*>("disk");
    auto* cpu = w.findChild<QCheckBox*>("cpu");
    auto* compactButton = w.findChild<QToolButton*>("compact");
    // The widgets are found by object name, so renaming one stops the test here instead of at a
    // null pointer.
    ASSERT_TRUE(items && disk && cpu && compactButton);
    EXPECT_TRUE(cpu->isChecked());
    EXPECT_FALSE(disk->isChecked());
    EXPECT_FALSE(items->isEnabled()) << "the switches wait for the live-numbers style";

    compactButton->click();
    EXPECT_TRUE(items->isEnabled());
    disk->click();
    // One entry per click, each already holding the new value.
    EXPECT_EQ(seen, (QStringList{"compact/nodisk", "compact/disk"}));
    EXPECT_EQ(d.boolIfBool("menuBar.show.disk"), std::optional<bool>(true));
    w.findChild<QToolButton*>("iconOnly")->click();
    EXPECT_EQ(d.string("menuBar.style"), std::optional<QString>("iconOnly"));
    EXPECT_FALSE(items->isEnabled());
    EXPECT_EQ(seen.size(), 3);
}

} // namespace
