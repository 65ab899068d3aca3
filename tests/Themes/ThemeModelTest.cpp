/*
 * Checks the tables and plain calculations behind the themes: identifiers and panels with their
 * texts, the scalar settings of each theme, panel hues, gauge scales, and the colours and readout
 * sizes of the Futuristic theme. Expected values stand in local tables that loops walk through,
 * and names are also sent through rawValue and fromRawValue and back. Nothing is rendered here;
 * drawings are asked for their size or whether they are empty.
 */
#include "FuturisticTheme.h"
#include "GaugeScale.h"
#include "Panel.h"
#include "Theme.h"
#include "ThemeID.h"
#include "Themes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ThemeID, RawValuesAreExactAndOrdered)
{
    struct Case {
        const char* raw;
        std::optional<ThemeID> want;
    };
    // Matching is exact: a capital letter, a space on either side or an empty text gives no theme.
    // Nothing is trimmed or folded to lower case.
    const Case cases[] = {
        {"color", ThemeID::color},          {"carDashboard", ThemeID::carDashboard},
        {"futuristic", ThemeID::futuristic}, {"oldSchool", ThemeID::oldSchool},
        {"techHeavy", ThemeID::techHeavy},   {"Futuristic", std::nullopt},
        {" futuristic", std::nullopt},       {"futuristic ", std::nullopt},
        {"", std::nullopt},                  {"neon", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ThemeIDs::fromRawValue(QString::fromUtf8(c.raw)), c.want) << c.raw;

    // Collected in the order of allCases and compared as whole lists, so a moved, missing or added
    // theme fails just as a misspelt one does.
    QStringList raws, titles;
    for (ThemeID t : ThemeIDs::allCases) {
        raws << rawValue(t);
        titles << title(t);
        EXPECT_EQ(ThemeIDs::fromRawValue(rawValue(t)), t);
    }
    EXPECT_EQ(raws, QStringList({"color", "carDashboard", "futuristic", "oldSchool", "techHeavy"}));
    EXPECT_EQ(titles, QStringList({"Color", "Car Dashboard", "Futuristic", "Old School", "Tech Heavy"}));

    // Unlike fromRawValue, fromStored answers with a theme even when nothing is stored or the text
    // is unknown: both fall back to Futuristic.
    EXPECT_EQ(ThemeIDs::fromStored(std::nullopt), ThemeID::futuristic);
    EXPECT_EQ(ThemeIDs::fromStored(QStringLiteral("bogus")), ThemeID::futuristic);
    EXPECT_EQ(ThemeIDs::fromStored(QStringLiteral("oldSchool")), ThemeID::oldSchool);
}

TEST(Panel, RawValuesTitlesSymbols)
{
    // The three lists run in parallel in the order of allCases. Titles cannot be derived from raw
    // values: overview is shown as System, gpu as Graphics and storage as Startup Disk.
    QStringList raws, titles, symbols;
    for (Panel p : Panels::allCases) {
        raws << rawValue(p);
        titles << title(p);
        symbols << symbol(p);
        EXPECT_EQ(Panels::fromRawValue(rawValue(p)), p);
    }
    EXPECT_EQ(raws, QStringList({"overview", "processor", "memory", "gpu", "network", "storage", "volumes",
                                 "driveFormats", "displays", "audio", "temperatures", "history"}));
    EXPECT_EQ(titles, QStringList({"System", "Processor", "Memory", "Graphics", "Network", "Startup Disk",
                                   "Connected Volumes", "Drive Formats", "Displays", "Audio Devices", "Temperatures",
                                   "History"}));
    EXPECT_EQ(symbols, QStringList({"desktopcomputer", "cpu", "memorychip", "square.stack.3d.up", "network",
                                    "internaldrive", "externaldrive", "externaldrive.badge.checkmark", "display.2",
                                    "hifispeaker.2", "thermometer.medium", "chart.xyaxis.line"}));
    // The raw value is driveFormats, so hyphenated and spaced spellings fail, as does Memory,
    // which is a title and not a raw value.
    for (const char* bad : {"Memory", "drive-formats", "drive formats", ""})
        EXPECT_FALSE(Panels::fromRawValue(QString::fromUtf8(bad))) << bad;

    EXPECT_EQ(AppearanceModes::fromRawValue(u"dark"), AppearanceMode::dark);
    EXPECT_EQ(AppearanceModes::fromRawValue(u"system"), AppearanceMode::system);
    EXPECT_FALSE(AppearanceModes::fromRawValue(u""));
    EXPECT_FALSE(AppearanceModes::fromRawValue(u"Light"));
    EXPECT_EQ(rawValue(AppearanceMode::light), "light");
}

TEST(ThemeScalars, TableOfTheFiveThemes)
{
    struct Row {
        ThemeID id;
        bool forcesDark;
        FontDesign font;
        double minW, minH, pad, spacing;
        ChartStyle chart;
        double scale;
        bool mini;
    };
    // Tech Heavy is the dense one: smaller tiles, padding and gaps, charts at 0.62 of the usual
    // scale, and the one row with mini graphs.
    const Row rows[] = {
        {ThemeID::color, false, FontDesign::rounded, 420, 330, 16, 14, ChartStyle::gradientArea, 1, false},
        {ThemeID::carDashboard, true, FontDesign::standard, 420, 340, 16, 14, ChartStyle::line, 1, false},
        {ThemeID::futuristic, true, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::glow, 1, false},
        {ThemeID::oldSchool, true, FontDesign::monospaced, 420, 330, 16, 14, ChartStyle::step, 1, false},
        {ThemeID::techHeavy, false, FontDesign::monospaced, 330, 250, 10, 8, ChartStyle::spark, 0.62, true},
    };
    for (const Row& r : rows) {
        const ThemeScalars& s = themeScalars(r.id);
        SCOPED_TRACE(rawValue(r.id).toStdString());
        EXPECT_EQ(s.id, r.id);
        // No value means that the theme follows the appearance, which differs from forcing light.
        // Color and Tech Heavy are the two that do so.
        EXPECT_EQ(s.forcedScheme, r.forcesDark ? std::optional(ColorScheme::dark) : std::nullopt);
        EXPECT_EQ(s.fontDesign, r.font);
        EXPECT_EQ(s.tileMinWidth, r.minW);
        EXPECT_EQ(s.tileMinHeight, r.minH);
        EXPECT_EQ(s.tilePadding, r.pad);
        EXPECT_EQ(s.tileSpacing, r.spacing);
        EXPECT_EQ(s.chartStyle, r.chart);
        EXPECT_DOUBLE_EQ(s.chartScale, r.scale);
        EXPECT_EQ(s.showsMiniGraphs, r.mini);
    }
}

TEST(PanelHue, SharedHuesAndAdaptiveColours)
{
    // Twelve panels share ten hues: network and drive formats are both teal, storage and
    // temperatures both orange. The table below holds the other eight panels.
    EXPECT_EQ(hue(Panel::network), hue(Panel::driveFormats));
    EXPECT_EQ(hue(Panel::network), systemColor(SystemColor::teal));
    EXPECT_EQ(hue(Panel::storage), hue(Panel::temperatures));
    EXPECT_EQ(hue(Panel::storage), systemColor(SystemColor::orange));
    const std::pair<Panel, SystemColor> rows[] = {
        {Panel::overview, SystemColor::blue},  {Panel::processor, SystemColor::pink},
        {Panel::memory, SystemColor::purple},  {Panel::gpu, SystemColor::green},
        {Panel::volumes, SystemColor::indigo}, {Panel::displays, SystemColor::cyan},
        {Panel::audio, SystemColor::red},      {Panel::history, SystemColor::mint},
    };
    for (auto [p, c] : rows)
        EXPECT_EQ(hue(p), systemColor(c)) << rawValue(p).toStdString();
    // System colours change with the appearance.
    EXPECT_TRUE(systemColor(SystemColor::blue).isAdaptive());
    EXPECT_NE(namedColor(NamedColor::label).resolve(ColorScheme::light),
              namedColor(NamedColor::label).resolve(ColorScheme::dark));
}

TEST(ThemeFactory, FreshValuesWithEqualAnswers)
{
    // Both themes are held at once, so different addresses prove two objects; the address of a
    // freed one could be used again.
    const ThemePtr a = Themes::make(ThemeID::futuristic), b = Themes::make(ThemeID::futuristic);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->id(), ThemeID::futuristic);
    EXPECT_EQ(a->palette().accent, b->palette().accent);
    EXPECT_EQ(a->palette().memory, b->palette().memory);
    EXPECT_EQ(Themes::fallback()->id(), ThemeID::futuristic);
}

TEST(GaugeScale, PercentAndNetworkRate)
{
    const GaugeScale& p = GaugeScale::percent();
    ASSERT_EQ(p.ticks.size(), 6u);
    QStringList labels;
    for (const auto& t : p.ticks)
        labels << t.label;
    EXPECT_EQ(labels, QStringList({"0", "20", "40", "60", "80", "100"}));
    // A tick's position is a fraction of the whole scale, not a percentage: the label 60 stands at
    // 0.6. The start of the red zone is given the same way, so 0.8 means from the label 80 on.
    EXPECT_DOUBLE_EQ(p.ticks[3].at, 0.6);
    EXPECT_EQ(p.redFrom, 0.8);
    EXPECT_EQ(&GaugeScale::percent(), &p);  // built once

    const GaugeScale& n = GaugeScale::networkRate();
    // The positions follow log10(1 + r / 1000) / 6, cut to four digits: 10K gives log10(11) / 6 =
    // 0.1736 and 1M gives log10(1001) / 6 = 0.5001. The added 1 puts a rate of zero at position 0,
    // where a plain logarithm has no value.
    const double want[] = {0, 0.1736, 0.3341, 0.5001, 0.6667, 0.8333, 1.0};
    const char* names[] = {"0", "10K", "100K", "1M", "10M", "100M", "1G"};
    ASSERT_EQ(n.ticks.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_NEAR(n.ticks[i].at, want[i], 5e-5) << i;
        EXPECT_EQ(n.ticks[i].label, names[i]);
    }
    EXPECT_FALSE(n.redFrom);

    struct Rate {
        double r, want;
    };
    // Results stay within 0 to 1: twice the top rate and infinity both stop at 1, while a negative
    // rate and NaN rest at 0. The tolerance of 5e-5 is half a unit of the fourth digit given here.
    const Rate rates[] = {{500, 0.0293}, {1000, 0.0502}, {1e9, 1.0}, {2e9, 1.0}, {-5, 0}, {NAN, 0},
                          {INFINITY, 1.0}};
    for (const Rate& r : rates)
        EXPECT_NEAR(GaugeScale::networkRatePosition(r.r), r.want, 5e-5) << r.r;
}

TEST(GaugeScale, LinearScales)
{
    struct Case {
        double max, step;
        std::optional<double> red;
        std::vector<double> at;
        QStringList labels;
    };
    // Ticks stand at multiples of the step divided by the maximum: 46 / 230 = 0.2. With 10 and a
    // step of 3 the last tick is 9, at 0.9, because 12 would lie past the end; the maximum itself
    // then gets no tick. Labels drop a needless decimal, so 0.5 is followed by 1.
    const Case cases[] = {
        {230, 46, 0.7, {0, 0.2, 0.4, 0.6, 0.8, 1.0}, {"0", "46", "92", "138", "184", "230"}},
        {2.5, 0.5, std::nullopt, {0, 0.2, 0.4, 0.6, 0.8, 1.0}, {"0", "0.5", "1", "1.5", "2", "2.5"}},
        {192, 48, std::nullopt, {0, 0.25, 0.5, 0.75, 1.0}, {"0", "48", "96", "144", "192"}},
        {10, 3, std::nullopt, {0, 0.3, 0.6, 0.9}, {"0", "3", "6", "9"}},
        // no caller passes these; they give no ticks instead of looping
        {0, 1, std::nullopt, {}, {}},
        {10, 0, std::nullopt, {}, {}},
        {-10, 2, std::nullopt, {}, {}},
        {NAN, 1, std::nullopt, {}, {}},
        {INFINITY, 1, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        const GaugeScale g = GaugeScale::linear(c.max, c.step, c.red);
        SCOPED_TRACE(c.max);
        // The red start is passed through as given, also when the scale has no ticks.
        EXPECT_EQ(g.redFrom, c.red);
        // Fatal, because the loop below indexes the ticks by the length of the expected list.
        ASSERT_EQ(g.ticks.size(), c.at.size());
        for (size_t i = 0; i < c.at.size(); ++i) {
            EXPECT_NEAR(g.ticks[i].at, c.at[i], 1e-12);
            EXPECT_EQ(g.ticks[i].label, c.labels[int(i)]);
        }
    }
}

TEST(FuturisticTheme, ColoursTitlesAndReadoutChoice)
{
    const FuturisticTheme t;
    // The palette holds colours that depend on the scheme, the theme's constants are plain ones,
    // so an entry is resolved before comparing.
    EXPECT_EQ(t.palette().accent.resolve(ColorScheme::dark), FuturisticTheme::cyan());
    // The chart colours are the same pair for all panels. Only the arcs checked below vary with
    // the panel.
    for (Panel p : Panels::allCases) {
        const SeriesColors s = t.seriesColors(p);
        EXPECT_EQ(s.first.resolve(ColorScheme::dark), FuturisticTheme::cyan());
        EXPECT_EQ(s.second.resolve(ColorScheme::dark), FuturisticTheme::magenta());
    }
    // Processor and graphics share cyan, network and storage share magenta, and memory has violet
    // to itself.
    EXPECT_EQ(FuturisticTheme::arcColor(Panel::processor), FuturisticTheme::cyan());
    EXPECT_EQ(FuturisticTheme::arcColor(Panel::gpu), FuturisticTheme::cyan());
    EXPECT_EQ(FuturisticTheme::arcColor(Panel::memory), FuturisticTheme::violet());
    EXPECT_EQ(FuturisticTheme::arcColor(Panel::network), FuturisticTheme::magenta());
    EXPECT_EQ(FuturisticTheme::arcColor(Panel::storage), FuturisticTheme::magenta());
    // The text is built from the panel's title in capitals, not from its raw value: storage reads
    // STARTUP DISK.
    EXPECT_EQ(FuturisticTheme::titleText(Panel::audio), "// AUDIO DEVICES");
    EXPECT_EQ(FuturisticTheme::titleText(Panel::storage), "// STARTUP DISK");
    EXPECT_TRUE(t.windowOverlay()->isEmpty());
    // The palette's text colour is optional, hence the dereference. It stays pale even when
    // resolved for the light scheme.
    EXPECT_EQ(t.palette().text->resolve(ColorScheme::light), srgb(0.8, 0.96, 1));

    // Without a fraction only the value is drawn: the caption does not
    // change the readout's size.
    const DrawEnv env{ColorScheme::dark, Qt::white, FontDesign::monospaced, {}, {}};
    const QSizeF plain =
        t.readout({"42 GB", "", std::nullopt, {}, std::nullopt}, Panel::memory)->size({400, 400}, env);
    const QSizeF captioned =
        t.readout({"42 GB", "USED OF 64 GB", std::nullopt, {}, QString("x")}, Panel::memory)->size({400, 400}, env);
    EXPECT_EQ(plain, captioned);
    // With a fraction the readout becomes an arc of fixed size: it takes 112 by 112 of the 400 by
    // 400 offered.
    const QSizeF arc = t.readout({"42%", "LOAD", 0.42, GaugeScale::percent(), std::nullopt}, Panel::processor)
                           ->size({400, 400}, env);
    EXPECT_EQ(arc, QSizeF(112, 112));
}
