/*
 * Checks the history's fixed tables and texts without opening a window: raw metric names, chart
 * definitions, number and date formatting, the navigation object and the self-test hook. Most
 * tests walk a table of cases under SCOPED_TRACE, so a failure names its row. The hook's table is
 * the exception to independent rows, because one HistoryNav carries its state from case to case.
 * The date test first pins the process's time zone through FixedZone.
 */
#include "HistoryDefs.h"

#include "RootView.h"

#include "TestEnv.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

TEST(HistoryDefs, MetricsReadOnlyTheirExactRawValues)
{
    EXPECT_EQ(historyMetricFromRaw("memory"), HistoryMetric::memory);
    EXPECT_EQ(historyMetricFromRaw("Memory"), std::nullopt);
    EXPECT_EQ(historyMetricFromRaw("gpu"), std::nullopt);
    EXPECT_EQ(historyMetricFromRaw(""), std::nullopt);
    // The round trip through rawValue() covers whatever kAllHistoryMetrics lists, so a metric
    // added there is tested without a change here.
    for (HistoryMetric m : kAllHistoryMetrics)
        EXPECT_EQ(historyMetricFromRaw(rawValue(m)), m);
}

TEST(HistoryDefs, ChartDefinitionsAsTabled)
{
    // The second argument is the memory size in bytes and becomes the chart's fixed top: 16 << 30
    // is 17179869184.
    const auto mem = charts(HistoryMetric::memory, 16ull << 30);
    ASSERT_EQ(mem.size(), 2u);
    EXPECT_EQ(mem[0].title, "Memory used");
    EXPECT_EQ(mem[0].maxY, 17179869184.0);
    EXPECT_EQ(mem[0].unit, HistoryUnit::bytes);
    EXPECT_FALSE(mem[0].series[0].second);
    EXPECT_EQ(mem[1].title, "Memory pressure");
    // The flag belongs to the series and not to its position: this chart's only series has it set,
    // while the only one checked in the chart above does not.
    EXPECT_TRUE(mem[1].series[0].second);
    EXPECT_EQ(mem[1].note, QString::fromUtf8("100 \u2212 the kernel's free-memory level"));

    const auto cpu = charts(HistoryMetric::cpu);
    ASSERT_EQ(cpu.size(), 1u);
    EXPECT_EQ(cpu[0].maxY, 100.0);
    ASSERT_EQ(cpu[0].series.size(), 2u);
    EXPECT_EQ(cpu[0].series[1].label, "System");
    EXPECT_EQ(cpu[0].series[1].col, HCol::cpuSystem);

    const auto disk = charts(HistoryMetric::disk);
    EXPECT_EQ(disk[1].title, "Startup disk free space");
    // Not zero-based and without a maxY, so this chart's value range has to come from the data.
    EXPECT_FALSE(disk[1].zeroBased);
    EXPECT_EQ(disk[1].maxY, std::nullopt);
    EXPECT_EQ(charts(HistoryMetric::network)[0].series[0].label, "Down");
    EXPECT_EQ(colorPanel(HistoryMetric::disk), Panel::storage);
}

TEST(HistoryDefs, FormatAndAxisTexts)
{
    constexpr double huge = 1e300, inf = std::numeric_limits<double>::infinity();
    // A null format or axis leaves that text unpinned; it must still not be empty. The two byte
    // units count differently: bytes divides by powers of 1024, so 17179869184 reads "16 GB",
    // while diskBytes divides by powers of 1000, so 245.3e9 reads "245.3 GB". Percent halves round
    // up (12.5 gives "13%"), and -0.4 gives "0%" without a minus sign. Rate axes keep one decimal
    // for 1.5K and 3.0G but drop it for 15K.
    struct Case {
        HistoryUnit unit;
        double x;
        const char* format;
        const char* axis;
    } cases[] = {
        {HistoryUnit::percent, 0, "0%", "0%"},
        {HistoryUnit::percent, 49.5, "50%", "50%"},
        {HistoryUnit::percent, 12.5, nullptr, "13%"},
        {HistoryUnit::percent, 99.4, "99%", "99%"},
        {HistoryUnit::percent, -0.4, nullptr, "0%"},
        {HistoryUnit::rate, 0, nullptr, "0"},
        {HistoryUnit::rate, 1500, "1.5 KB/s", "1.5K"},
        {HistoryUnit::rate, 15000, nullptr, "15K"},
        {HistoryUnit::rate, 3e9, nullptr, "3.0G"},
        {HistoryUnit::bytes, 0, "Zero KB", "0"},
        {HistoryUnit::diskBytes, 0, "Zero KB", "0"},
        {HistoryUnit::bytes, 17179869184.0, "16 GB", "16 GB"},
        {HistoryUnit::diskBytes, 245.3e9, "245.3 GB", "245.3 GB"},
        // Beyond the 64-bit range: capped, never an undefined conversion.
        {HistoryUnit::diskBytes, huge, "9223.37 PB", nullptr},
        {HistoryUnit::bytes, -huge, nullptr, nullptr},
        {HistoryUnit::percent, huge, nullptr, "9223372036854775807%"},
        {HistoryUnit::diskBytes, inf, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.unit) << " " << c.x);
        const QString f = format(c.unit, c.x), a = axis(c.unit, c.x);
        EXPECT_FALSE(f.isEmpty());
        EXPECT_FALSE(a.isEmpty());
        if (c.format) {
            EXPECT_EQ(f, QString::fromUtf8(c.format));
        }
        if (c.axis) {
            EXPECT_EQ(a, QString::fromUtf8(c.axis));
        }
    }
    // The capped ends read as the largest counts there are.
    EXPECT_EQ(format(HistoryUnit::bytes, 1e300), format(HistoryUnit::bytes, 9223372036854775807.0));
    // The negative end has to be the positive text with a minus in front, so the cap must look the
    // same on both sides of zero.
    EXPECT_EQ(format(HistoryUnit::bytes, -1e300), QStringLiteral("-") + format(HistoryUnit::bytes, 1e300));
}

// Fixed zone for the date texts.
class FixedZone {
public:
    // Copies the old value before setenv, because the pointer from getenv need not stay valid once
    // the environment changes.
    explicit FixedZone(const char* tz)
    {
        if (const char* o = std::getenv("TZ"))
            old_ = o;
        // Tells an unset TZ from one set to an empty string; old_ is empty in both cases, and the
        // destructor has to unset only the first.
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", tz, 1);
        // The C library takes up the changed TZ here; the destructor calls tzset again for the
        // same reason.
        tzset();
    }
    ~FixedZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool had_ = false;
};

TEST(HistoryDefs, DateTextsInThreeLocales)
{
    // Must stand before the first label is made, since the expected texts are UTC times; its
    // destructor restores the zone when the test ends.
    FixedZone zone("UTC");
    // Friday 2 January 2026, 14:05:09 UTC.
    const std::int64_t t = 1767362709;
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany), c = QLocale::c();
    // The cases hold references to the three locales above, which therefore have to outlive the
    // table.
    struct Case {
        HistoryRange r;
        const QLocale& locale;
        const char* axis;
        const char* hover;
    } cases[] = {
        {HistoryRange::hour, us, "2:05\u202fPM", "2:05:09\u202fPM"},
        {HistoryRange::day, us, "2\u202fPM", "Fri 2:05\u202fPM"},
        {HistoryRange::week, us, "Fri", "Fri Jan 2 2:05\u202fPM"},
        {HistoryRange::hour, de, "14:05", "14:05:09"},
        {HistoryRange::day, de, "14", "Fr. 14:05"},
        {HistoryRange::week, de, "Fr.", "Fr. 2. Jan. 14:05"},
        // Qt's short time of the C locale has seconds; the axes do not.
        {HistoryRange::hour, c, "14:05", "14:05:09"},
        {HistoryRange::day, c, "14", "Fri 14:05"},
        {HistoryRange::week, c, "Fri", "Fri 2 Jan 14:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << " " << c.locale.name().toStdString());
        // CLDR versions differ in the space before AM/PM; compare with plain blanks.
        auto plain = [](QString s) { return s.replace(QChar(0x202F), u' ').replace(QChar(0xA0), u' '); };
        EXPECT_EQ(plain(axisLabel(c.r, t, c.locale)), plain(QString::fromUtf8(c.axis)));
        EXPECT_EQ(plain(hoverLabel(c.r, t, c.locale)), plain(QString::fromUtf8(c.hover)));
        // In a Qt date format an unquoted t prints the time zone, which would widen each hover
        // text.
        EXPECT_FALSE(hoverDateFormat(c.r, c.locale).contains(u't')) << "no zone";
    }
}

TEST(HistoryDefs, NavigationBumpsItsTokenAndSignalsChangesOnly)
{
    HistoryNav nav;
    QSignalSpy metric(&nav, &HistoryNav::metricChanged), token(&nav, &HistoryNav::focusTokenChanged);
    EXPECT_EQ(nav.metric(), HistoryMetric::cpu);
    EXPECT_EQ(nav.range(), HistoryRange::hour);
    // The metric already is cpu, so setting it again must not signal.
    nav.setMetric(HistoryMetric::cpu);
    EXPECT_EQ(metric.count(), 0);
    nav.setMetric(HistoryMetric::disk);
    // Each bump signals, even with nothing else changed, and setMetric does not add to the token:
    // one metric change and two bumps leave it at 2.
    nav.bumpFocus();
    nav.bumpFocus();
    EXPECT_EQ(metric.count(), 1);
    EXPECT_EQ(token.count(), 2);
    EXPECT_EQ(nav.focusToken(), 2);
}

TEST(HistoryDefs, TheSelfTestHookPointsTheNavigation)
{
    // Order matters, as an acting case starts from the range the case before it left: "month" is
    // no range, so "month:disk" keeps the day set by "day". A missing or unknown metric becomes
    // cpu rather than staying, as "day" shows right after memory. Empty parts are skipped, so
    // "hour::network" still finds its metric, and parts after the second are ignored.
    struct Case {
        const char* value;
        bool acts;
        HistoryRange range;
        HistoryMetric metric;
    } cases[] = {
        {"week:memory", true, HistoryRange::week, HistoryMetric::memory},
        {"day", true, HistoryRange::day, HistoryMetric::cpu},
        {"month:disk", true, HistoryRange::day, HistoryMetric::disk}, // the range stays
        {"hour::network", true, HistoryRange::hour, HistoryMetric::network},
        {"day:gpu:x", true, HistoryRange::day, HistoryMetric::cpu},
        {"", false, HistoryRange::week, HistoryMetric::memory},
        {":", false, HistoryRange::week, HistoryMetric::memory},
    };
    HistoryNav nav;
    nav.setRange(HistoryRange::week);
    int token = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Before a case that must not act, range and metric are set to the values its row expects,
        // so any change would show. For acting cases this sets the range to itself.
        nav.setRange(c.acts ? nav.range() : HistoryRange::week);
        if (!c.acts)
            nav.setMetric(HistoryMetric::memory);
        // The parser sees only the string, so keeping the current range for "month" is left to
        // nav.focus().
        const auto focus = RootView::parseHistoryHook(QString::fromUtf8(c.value));
        ASSERT_EQ(focus.has_value(), c.acts);
        if (focus) {
            nav.focus(focus->range, focus->metric);
            ++token;
        }
        EXPECT_EQ(nav.range(), c.range);
        EXPECT_EQ(nav.metric(), c.metric);
        // Counts acting cases only; a hook without content must not ask for focus.
        EXPECT_EQ(nav.focusToken(), token);
    }
}

TEST(HistoryDefs, RangeTexts)
{
    EXPECT_EQ(rangeCaption(HistoryRange::week), QString::fromUtf8("Last week · 10-minute averages with min–max"));
    EXPECT_EQ(rangeCaption(HistoryRange::hour), QString::fromUtf8("Last hour · every 5 s"));
    EXPECT_EQ(reloadPeriodMs(HistoryRange::day), 60000);
}

} // namespace
