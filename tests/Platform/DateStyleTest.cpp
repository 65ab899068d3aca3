/*
 * Checks that seconds vanish from a pattern together with the separator before them, first on
 * literal patterns and then on the short styles of five locales. The locale test ends by
 * formatting a real moment, so a pattern that lost its seconds but no longer formats properly also
 * fails.
 */
#include "DateStyle.h"

#include <QDateTime>
#include <gtest/gtest.h>

TEST(DateStyle, SecondsLeaveWithTheirSeparatorAndNothingElseChanges)
{
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"HH:mm:ss", "HH:mm"},
        {"h:mm:ss AP", "h:mm AP"},
        {"H.mm.ss", "H.mm"},
        {"d MMM yyyy HH:mm:ss", "d MMM yyyy HH:mm"},
        {"HH:mm:ss.zzz", "HH:mm"},
        {"HH:mm", "HH:mm"},
        {"AP h:mm", "AP h:mm"},
        {"H:mm:ss 'ч'.", "H:mm 'ч'."},
        {"HH:mm 'o''clock ss'", "HH:mm 'o''clock ss'"}, // quoted text stays
        {"", ""},
    };
    // The input is decoded as UTF-8 because one pattern carries a Cyrillic letter; making the
    // result a std::string compares contents, not pointers.
    for (const Case& c : cases)
        EXPECT_EQ(DateStyle::withoutSeconds(QString::fromUtf8(c.in)).toStdString(), c.want) << c.in;
}

TEST(DateStyle, LocaleStylesReadToTheMinute)
{
    // The C locale's own short styles carry seconds.
    ASSERT_TRUE(QLocale::c().timeFormat(QLocale::ShortFormat).contains(u's'));
    for (const QLocale& l : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Finnish, QLocale::Finland),
                             QLocale(QLocale::Korean, QLocale::SouthKorea)}) {
        SCOPED_TRACE(l.name().toStdString());
        const QString time = DateStyle::shortTime(l), both = DateStyle::shortDateTime(l);
        EXPECT_FALSE(time.contains(u's'));
        EXPECT_FALSE(both.contains(u's'));
        EXPECT_TRUE(time.contains(QLatin1String("mm")));
        EXPECT_TRUE(both.contains(u'd'));
    }
    // The time has 9 seconds, so a seconds field left in the pattern would show up as 14:05:09.
    const QDateTime at(QDate(2026, 1, 2), QTime(14, 5, 9));
    EXPECT_EQ(QLocale::c().toString(at, DateStyle::shortDateTime(QLocale::c())).toStdString(), "2 Jan 2026 14:05");
    EXPECT_EQ(QLocale::c().toString(at.time(), DateStyle::shortTime(QLocale::c())).toStdString(), "14:05");
}
