/*
 * Checks byte sizes, printf-style numbers, clamping and the folders of a test copy, mostly as
 * exact strings. The number tests use values that lie exactly halfway between two results, where
 * the rounding rule shows. Two tests change state that lasts beyond one call, the process locale
 * and the home folder, so the first restores it by hand and the second keeps it in a scoped
 * object.
 */
#include "ByteFormat.h"
#include "CFormat.h"
#include "Fraction.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(ByteFormat, FileAndMemoryStyles)
{
    struct Case {
        std::int64_t bytes;
        ByteStyle style;
        const char* want;
    };
    // The unit sets the precision: none for KB, so 1.5 gives 2, up to one decimal for MB and two
    // for GB. Trailing zeros go, so 1.20 GB reads 1.2. Memory style divides by 1024:
    // 17,179,869,184 is 16 × 1024³.
    const Case cases[] = {
        {0, ByteStyle::File, "Zero KB"},
        {1, ByteStyle::File, "1 byte"},
        {2, ByteStyle::File, "2 bytes"},
        {999, ByteStyle::File, "999 bytes"},
        {1000, ByteStyle::File, "1 KB"},
        {1023, ByteStyle::Memory, "1023 bytes"},
        {1024, ByteStyle::Memory, "1 KB"},
        {1'500, ByteStyle::File, "2 KB"},
        {1'250'000, ByteStyle::File, "1.2 MB"},  // 1.25 → ties to even
        {1'260'000, ByteStyle::File, "1.3 MB"},
        {2'000'000, ByteStyle::File, "2 MB"},
        {999'999, ByteStyle::File, "1 MB"},      // rounding reaches the next unit
        {1'234'567'890, ByteStyle::File, "1.23 GB"},
        {1'200'000'000, ByteStyle::File, "1.2 GB"},
        {17'179'869'184, ByteStyle::Memory, "16 GB"},
        {500'000'000'000'000'000, ByteStyle::File, "500 PB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatBytes(c.bytes, c.style).toStdString(), c.want) << c.bytes;
}

TEST(CFormat, IgnoresTheProcessLocaleAndRoundsLikePrintf)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because the next setlocale call may overwrite the text the pointer refers
    // to.
    const std::string saved = old ? old : "C";
    const bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // 1.25, 0.125 and 42.5 are exact in binary, so these are true ties and go to the even digit.
    EXPECT_EQ(cformat("%.1f", 1.25).toStdString(), "1.2");
    EXPECT_EQ(cformat("%.2f", 0.125).toStdString(), "0.12");
    EXPECT_EQ(cformat("%.0f%%", 42.5).toStdString(), "42%");
    EXPECT_EQ(formatBytes(1'260'000, ByteStyle::File).toStdString(), "1.3 MB");
    // The locale belongs to the whole process and is restored before the skip below can leave the
    // function.
    std::setlocale(LC_ALL, saved.c_str());
    if (!haveComma)
        GTEST_SKIP() << "de_DE.UTF-8 locale not generated (scripts/setup does it as root)";
}

TEST(Fraction, NonFiniteValuesAreClamped)
{
    // NaN compares false with everything, so ordinary min and max tests alone would not settle it.
    EXPECT_EQ(clampFraction(std::nan("")), 0.0);
    EXPECT_EQ(clampFraction(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(clampFraction(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(clampFraction(0.25), 0.25);
    EXPECT_EQ(clampFinite(250, 0, 100), 100);
}

#include "AppIdentity.h"
#include "Paths.h"
#include "TestEnv.h"

TEST(AppIdentity, TestCopyKeepsItsOwnFolders)
{
    testenv::TempHome home;
    EXPECT_FALSE(AppIdentity::isTestCopy());
    EXPECT_EQ(AppIdentity::bundleIdentifier(), "org.velmaris.Velmaris");
    EXPECT_EQ(Paths::defaultsFile(), home.path() + "/.config/Velmaris/Velmaris.json");
    // From here the same path functions must answer differently, so they cannot keep the results
    // of the calls above.
    testenv::ScopedTestCopy copy;
    EXPECT_EQ(AppIdentity::bundleIdentifier(), "org.velmaris.Velmaris.test");
    EXPECT_EQ(Paths::appSupportForBuild(), home.path() + "/.local/share/Velmaris Test");
    EXPECT_EQ(Paths::logFolderForBuild(), home.path() + "/.local/state/Velmaris Test");
    // The eject and process logs keep the release folder.
    EXPECT_EQ(Paths::logFolder(), home.path() + "/.local/state/Velmaris");
}
