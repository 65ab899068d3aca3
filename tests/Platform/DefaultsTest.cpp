#include "Defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

namespace {
QString writeStore(const QTemporaryDir& dir, const char* json)
{
    const QString path = dir.filePath("Velmaris.json");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(json);
    return path;
}
} // namespace

TEST(Defaults, ReadRulesKeepStoredTypes)
{
    QTemporaryDir dir;
    Defaults d(writeStore(dir, R"({"b":false,"one":1,"zero":0,"s":"yes","num":"2.5","arr":["a","b"],
                                   "mixed":["a",1],"text":"hello","dbl":5})"));
    // Boolean only when stored as one.
    EXPECT_EQ(d.boolIfBool("b"), std::optional<bool>(false));
    EXPECT_EQ(d.boolIfBool("one"), std::nullopt);
    EXPECT_EQ(d.boolIfBool("missing"), std::nullopt);
    // Conversion: numbers and the usual words count.
    EXPECT_EQ(d.boolConverted("one"), std::optional<bool>(true));
    EXPECT_EQ(d.boolConverted("zero"), std::optional<bool>(false));
    EXPECT_EQ(d.boolConverted("s"), std::optional<bool>(true));
    EXPECT_EQ(d.boolConverted("text"), std::nullopt);
    EXPECT_EQ(d.number("num"), std::optional<double>(2.5));
    EXPECT_EQ(d.numberIfNumber("num"), std::nullopt);
    EXPECT_EQ(d.number("dbl"), std::optional<double>(5));
    EXPECT_EQ(d.string("text"), std::optional<QString>("hello"));
    EXPECT_EQ(d.string("dbl"), std::nullopt);
    EXPECT_EQ(d.stringArray("arr"), std::optional<QStringList>({"a", "b"}));
    EXPECT_EQ(d.stringArray("mixed"), std::nullopt);
}

TEST(Defaults, WritesAtOnceAndSurvivesReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/Velmaris.json");
    {
        Defaults d(path);
        d.setBool("showMenuBarIcon", false);
        d.setNumber("refreshInterval", 5);
        d.setStringArray("panelOrder", {"memory", "overview"});
        EXPECT_TRUE(QFile::exists(path));
    }
    Defaults again(path);
    EXPECT_EQ(again.boolIfBool("showMenuBarIcon"), std::optional<bool>(false));
    EXPECT_EQ(again.numberIfNumber("refreshInterval"), std::optional<double>(5));
    EXPECT_EQ(again.stringArray("panelOrder"), std::optional<QStringList>({"memory", "overview"}));
    again.remove("refreshInterval");
    EXPECT_FALSE(Defaults(path).contains("refreshInterval"));
}

TEST(Defaults, UnreadableFileMeansEveryKeyMissing)
{
    QTemporaryDir dir;
    Defaults d(writeStore(dir, "not json"));
    EXPECT_TRUE(d.keys().isEmpty());
}

TEST(Defaults, ConcurrentReadersAndWriters)
{
    QTemporaryDir dir;
    Defaults d(dir.filePath("Velmaris.json"));
    std::thread w([&] {
        for (int i = 0; i < 200; ++i)
            d.setNumber("n", i);
    });
    std::thread r([&] {
        for (int i = 0; i < 2000; ++i)
            (void)d.number("n");
    });
    w.join();
    r.join();
    EXPECT_EQ(d.number("n"), std::optional<double>(199));
}
