/*
 * Checks the text produced for rates, percentages and uptimes against tables of literal expected
 * strings. The rate and percent table sits in one helper that runs twice, once under the ambient
 * locale and once under German, so both runs must give identical text. Uptime has its own table,
 * built from a fixed start instant plus an offset.
 */
#include "Fmt.h"
#include "TestEnv.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void expectTable()
{
    struct RateCase {
        double v;
        const char* rate;
        const char* compact;
    };
    // A value below 10 in its unit keeps one decimal in the compact form: 9999 is 9.999K and
    // prints 10.0K, while 10000 prints 10K.
    const RateCase rates[] = {
        {-5, "0 B/s", "0"},
        {kNaN, "0 B/s", "0"},
        {kInf, "0 B/s", "0"},
        {-kInf, "0 B/s", "0"},
        {0, "0 B/s", "0"},
        {999, "999 B/s", "999"},
        {999.4, "999 B/s", "999"},
        {999.6, "1000 B/s", "1000"}, // the unit is picked before rounding
        {1000, "1.0 KB/s", "1.0K"},
        {1500, "1.5 KB/s", "1.5K"},
        {9999, "10.0 KB/s", "10.0K"},
        {10000, "10.0 KB/s", "10K"},
        {12345, "12.3 KB/s", "12K"},
        {999999, "1000.0 KB/s", "1000K"},
        {1536000, "1.5 MB/s", "1.5M"},
        {2500000, "2.5 MB/s", "2.5M"},
        {2500000000, "2.50 GB/s", "2.5G"},
        {12500, "12.5 KB/s", "12K"}, // printf ties to even on the exact binary value
    };
    for (const RateCase& c : rates) {
        EXPECT_EQ(Fmt::rate(c.v).toStdString(), c.rate) << c.v;
        EXPECT_EQ(Fmt::compactRate(c.v).toStdString(), c.compact) << c.v;
    }

    struct PercentCase {
        double v;
        int digits;
        const char* text;
    };
    // 0.05 is stored slightly above its decimal value and rounds up to 0.1, while 0.25 is an exact
    // tie and goes to the even 0.2. Negative digits act like zero.
    const PercentCase percents[] = {
        {12.34, 1, "12.3%"}, {99.6, 0, "100%"}, {104, 0, "104%"}, {-3.0, 0, "-3%"}, {0.05, 1, "0.1%"},
        {0.25, 1, "0.2%"},   {kNaN, 1, "0.0%"}, {kInf, 0, "0%"},   {42, -1, "42%"},
    };
    for (const PercentCase& c : percents)
        EXPECT_EQ(Fmt::percent(c.v, c.digits).toStdString(), c.text) << c.v << " " << c.digits;
}
} // namespace

TEST(Fmt, RatesAndPercents) { expectTable(); }

TEST(Fmt, Uptime)
{
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC);
    struct Case {
        qint64 ms;
        const char* text;
    };
    // Leftover seconds are dropped: 273,900 s is 3 days, 4 hours and 300 s, so 5m. Negative spans
    // clamp to 0m.
    const Case cases[] = {
        {59'000, "0m"},          {59'999, "0m"},         {3'599'000, "59m"}, {3'600'000, "1h 0m"},
        {86'399'000, "23h 59m"}, {90'061'000, "1d 1h 1m"}, {273'900'000, "3d 4h 5m"}, {-5'000, "0m"},
        {-86'400'000, "0m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fmt::uptime(since, since.addMSecs(c.ms)).toStdString(), c.text) << c.ms;
    EXPECT_EQ(Fmt::uptime(QDateTime(), since), QStringLiteral("0m"));
}

TEST(Fmt, SameTextUnderADecimalCommaLocale)
{
    // Copied into a string because the next setlocale call may overwrite the returned buffer.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    const bool have = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    VELMARIS_REQUIRE(have, "the de_DE.UTF-8 locale is not installed (scripts/setup generates it as root)");
    const QLocale oldQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    expectTable();
    // Both locales are process-wide, so they are put back for the tests that run later.
    QLocale::setDefault(oldQt);
    std::setlocale(LC_ALL, old.c_str());
}
