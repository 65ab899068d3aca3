/*
 * Checks two sets of value helpers: the palettes that WTheme::of derives from a theme name and a
 * colour scheme, and the short percent and rate texts of WF. Palettes are compared whole where the
 * scheme must not matter, and field by field where it must. The texts run through tables of input
 * and expected output that include ties, negatives and NaN. The cases share nothing but the
 * process-wide default locale, which the last one changes and puts back.
 */
#include "ThemeColor.h"
#include "WTheme.h"

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(WTheme, PalettesByThemeAndScheme)
{
    const WTheme fut = WTheme::of("futuristic", ColorScheme::dark);
    // Neither a capital F, nor an empty name, nor the light scheme may change the result, although
    // fut was made for dark.
    EXPECT_EQ(WTheme::of("Futuristic", ColorScheme::light), fut);
    EXPECT_EQ(WTheme::of("", ColorScheme::light), fut);
    EXPECT_EQ(fut.accent, srgb(0.00, 0.90, 1.00));
    EXPECT_EQ(fut.b, srgb(1.00, 0.18, 0.85));
    EXPECT_TRUE(fut.mono);
    EXPECT_TRUE(fut.dark);

    const WTheme colorDark = WTheme::of("color", ColorScheme::dark), colorLight = WTheme::of("color", ColorScheme::light);
    EXPECT_NE(colorDark.bgTop, colorLight.bgTop);
    EXPECT_EQ(colorLight.bgTop, srgb(0.98, 0.93, 0.97));
    EXPECT_EQ(colorLight.text, QColor(Qt::black));
    EXPECT_EQ(colorDark.text, QColor(Qt::white));
    EXPECT_FALSE(colorLight.dark);
    EXPECT_FALSE(colorLight.mono);
    EXPECT_EQ(colorDark.a, systemColor(SystemColor::blue).resolve(ColorScheme::dark));
    EXPECT_EQ(colorLight.secondary, namedColor(NamedColor::secondaryLabel).resolve(ColorScheme::light));

    const WTheme old = WTheme::of("oldSchool", ColorScheme::dark);
    EXPECT_EQ(WTheme::of("oldSchool", ColorScheme::light), old);
    const QColor green = srgb(0.25, 1.00, 0.42);
    EXPECT_EQ(old.accent, green);
    EXPECT_EQ(old.a, green);
    EXPECT_EQ(old.text, green);
    EXPECT_EQ(old.secondary, srgb(0.25, 1.00, 0.42, 0.6));
    EXPECT_EQ(old.b, srgb(1.00, 0.72, 0.12));

    EXPECT_EQ(WTheme::of("carDashboard", ColorScheme::light), WTheme::of("carDashboard", ColorScheme::dark));
    EXPECT_EQ(WTheme::of("carDashboard", ColorScheme::light).bgTop, srgb(0.16, 0.16, 0.16));
    const WTheme techLight = WTheme::of("techHeavy", ColorScheme::light);
    EXPECT_EQ(techLight.bgBottom, srgb(0.89, 0.89, 0.89));
    EXPECT_TRUE(techLight.mono);
    EXPECT_FALSE(techLight.dark);
    EXPECT_EQ(techLight.b, systemColor(SystemColor::orange).resolve(ColorScheme::light));
}

TEST(WF, PercentAndRate)
{
    // Halves go up (12.5 gives 13%), results are held to 0 to 100, NaN counts as full, and -0.4
    // must not print a minus sign.
    const std::pair<double, const char*> pct[] = {
        {23.4, "23%"}, {12.5, "13%"}, {99.5, "100%"}, {250, "100%"}, {-5, "0%"},
        {std::nan(""), "100%"}, {0, "0%"}, {99.49, "99%"}, {-0.4, "0%"},
    };
    for (const auto& [x, want] : pct)
        EXPECT_EQ(WF::pct(x), want) << x;
    // The unit is chosen before rounding: 999.7 is below 1000, so it stays in B/s and prints as
    // 1000. The exact tie 1.25 goes down to 1.2, unlike 12.5 in the percent table.
    const std::pair<double, const char*> rate[] = {
        {0, "0 B/s"},          {-10, "0 B/s"},        {999, "999 B/s"},      {180000, "180 KB/s"},
        {2500000, "2.5 MB/s"}, {3.21e9, "3.21 GB/s"}, {999.7, "1000 B/s"},   {999999, "1000 KB/s"},
        {1.25e6, "1.2 MB/s"},  {std::nan(""), "0 B/s"}, {1000, "1 KB/s"},
    };
    for (const auto& [x, want] : rate)
        EXPECT_EQ(WF::rate(x), want) << x;
}

TEST(WF, RateIgnoresTheUserLocale)
{
    // A default-constructed QLocale takes the current default, so this has to come before
    // setDefault.
    QLocale old;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(WF::rate(2500000), "2.5 MB/s");
    QLocale::setDefault(old);
}

} // namespace
