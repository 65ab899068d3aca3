/*
 * Feeds hand-built snapshots to the TileTexts functions and compares the exact labels, values,
 * colours and fractions they return, without creating a widget. machine() and reading() supply the
 * usual static and live data, while PaletteTheme and palette() supply colours that can be told
 * apart by value. Tests change their own copies of these to reach the edges: absent optionals,
 * zero totals, indices out of range and sums over the limit. They share no mutable state, so their
 * order does not matter.
 */
#include "Theme.h"
#include "TileTexts.h"

#include <gtest/gtest.h>

#include <limits>

using namespace TileTexts;

namespace {

// A theme whose palette the test chooses.
class PaletteTheme final : public DashboardTheme {
public:
    // Apart from the palette the theme is a stub: its drawings are empty and its series colours
    // are two fixed values that differ from those palette() sets.
    explicit PaletteTheme(ThemePalette p) : DashboardTheme(ThemeID::color, std::move(p)) {}
    SeriesColors seriesColors(Panel) const override { return {QColor(1, 1, 1), QColor(2, 2, 2)}; }
    DrawingPtr windowBackground() const override { return emptyDrawing(); }
    DrawingPtr windowOverlay() const override { return emptyDrawing(); }
    DrawingPtr tileBackground(Panel) const override { return emptyDrawing(); }
    DrawingPtr tileTitle(Panel) const override { return emptyDrawing(); }
    DrawingPtr readout(const Metric&, Panel) const override { return emptyDrawing(); }
};

// Every slot set here gets its own colour, so a result shows which slot it came from: (9, 9, 9) is
// the accent, (40, 0, 0) the fourth memory colour. The tiers come from the caller and may be
// empty, which is how the fallback to the accent is reached.
ThemePalette palette(std::vector<ThemeColor> tiers)
{
    ThemePalette p;
    p.accent = QColor(9, 9, 9);
    p.tiers = std::move(tiers);
    p.memory = {QColor(10, 0, 0), QColor(20, 0, 0), QColor(30, 0, 0), QColor(40, 0, 0)};
    return p;
}

// Leaves tiers, coreLabels and coreTierIndex at their defaults; tests that need them fill them in.
// The physical and logical counts differ (10 and 12), so a text that used the wrong one would
// fail.
StaticInfo machine()
{
    StaticInfo i;
    i.modelName = "Computer";
    i.modelIdentifier = "ThinkPad X1";
    i.chip = "AMD Ryzen 7";
    i.physicalCPUs = 10;
    i.logicalCPUs = 12;
    i.memoryBytes = 16ull << 30;
    i.osVersion = "Debian GNU/Linux 12 (bookworm) (6.1.0)";
    i.bootTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    i.computerName = "studio";
    return i;
}

LiveData reading()
{
    LiveData d;
    // 3 days, 4 hours, 5 minutes and 59 seconds after machine()'s bootTime. The uptime is expected
    // as "3d 4h 5m", so the 59 seconds are dropped, not rounded up to a sixth minute.
    d.now = QDateTime::fromSecsSinceEpoch(1'700'000'000 + 3 * 86400 + 4 * 3600 + 5 * 60 + 59, Qt::UTC);
    // User and system load add up to 110, past the limit on purpose, to exercise the clamp to
    // 100%.
    d.cpu = {70, 40};
    d.memory.total = 8ull << 30;
    // App, wired and compressed memory are 2 + 1 + 1 = 4 GiB of 8, the source of the "50%" and "4
    // GB" expected further down.
    d.memory.app = 2ull << 30;
    d.memory.wired = 1ull << 30;
    d.memory.compressed = 1ull << 30;
    d.network.downBytesPerSec = 1500;
    d.network.upBytesPerSec = 2'500'000;
    d.disk.readBytesPerSec = 999;
    d.disk.writeBytesPerSec = 12'000;
    // Each sample is a time followed by two values. The CPU graph adds the two (10 + 5 = 15), the
    // compressed-memory graph takes the second (12.5), and the upload graph takes the second of
    // the network pair (200).
    d.cpuHistory = {{1, 10, 5}, {2, 20, 10}};
    d.memoryHistory = {{1, 50, 12.5}, {2, 51, 12.5}};
    d.netHistory = {{1, 100, 200}};
    d.diskHistory = {{1, 300, 400}};
    return d;
}

TEST(OverviewTexts, FactsInOrderOnlyThermalCarriesAColour)
{
    const auto facts = overviewFacts(machine(), reading());
    // An assertion and not an expectation, because the loop and the last check index up to 7.
    ASSERT_EQ(facts.size(), 8u);
    const QStringList labels{"Model", "Chip", "Cores", "Threads", "Memory", "System", "Uptime", "Thermal state"};
    const QStringList values{"Computer (ThinkPad X1)", "AMD Ryzen 7", "10 total", "12", "16 GB",
                             "Debian GNU/Linux 12 (bookworm) (6.1.0)", "3d 4h 5m", "Nominal"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(facts[i].label, labels[i]);
        EXPECT_EQ(facts[i].value, values[i]);
        EXPECT_EQ(facts[i].color.has_value(), i == 7) << labels[i].toStdString();
    }
    EXPECT_EQ(*facts[7].color, systemColor(SystemColor::green));
}

TEST(OverviewTexts, ThermalWordsAndColours)
{
    // The last case casts a number that matches none of the named states, so that an unexpected
    // reading gives "Unknown" in grey and not one of the real states.
    const std::pair<ThermalState, std::pair<const char*, SystemColor>> cases[] = {
        {ThermalState::nominal, {"Nominal", SystemColor::green}},
        {ThermalState::fair, {"Fair", SystemColor::yellow}},
        {ThermalState::serious, {"Serious", SystemColor::orange}},
        {ThermalState::critical, {"Critical", SystemColor::red}},
        {ThermalState(17), {"Unknown", SystemColor::grey}},
    };
    for (const auto& [state, expect] : cases) {
        EXPECT_EQ(thermal(state).word, expect.first);
        EXPECT_EQ(thermal(state).color, systemColor(expect.second));
    }
}

TEST(OverviewTexts, CoreSummaryWithAndWithoutTiers)
{
    StaticInfo i = machine();
    EXPECT_EQ(coreSummary(i), "10 total");
    // The total still comes from physicalCPUs and the tiers follow in list order; here 4 + 6
    // matches the 10.
    i.tiers = {{0, "Performance", 4}, {1, "Efficiency", 6}};
    EXPECT_EQ(coreSummary(i), "10 total · 4 Performance · 6 Efficiency");
}

TEST(MiniGraphs, EntriesValuesAndCeilings)
{
    const auto e = miniGraphs(reading());
    ASSERT_EQ(e.size(), 8u);
    const QStringList labels{"CPU", "MEM", "GPU", "NET↓", "NET↑", "DSK R", "DSK W", "CMPR"};
    // Rates count in thousands (1500 B/s is "1.5 KB/s"), memory in powers of 1024 (1 << 30 bytes
    // is "1 GB"). The CPU text is 70 + 40 clamped to 100%.
    const QStringList values{"100%", "50%", "0%", "1.5 KB/s", "2.5 MB/s", "999 B/s", "12.0 KB/s", "1 GB"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(e[i].label, labels[i]);
        EXPECT_EQ(e[i].value, values[i]);
        // The four rate graphs scale themselves; the others are percentages.
        EXPECT_EQ(e[i].maxValue.has_value(), i < 3 || i == 7) << labels[i].toStdString();
    }
    EXPECT_EQ(e[0].values, (std::vector<double>{15, 30})); // user + system
    // The graph plots percentages although its text is an amount: 1 GiB of 8 is 12.5%.
    EXPECT_EQ(e[7].values, (std::vector<double>{12.5, 12.5}));
    EXPECT_EQ(e[4].values, std::vector<double>{200});
    EXPECT_TRUE(e[4].second);
    EXPECT_EQ(e[4].panel, Panel::network);

    LiveData empty;
    EXPECT_EQ(miniGraphs(empty)[1].value, "0%"); // total 0: no division
}

TEST(ProcessorTexts, GaugeClampsTotalLegendDoesNot)
{
    const PaletteTheme theme(palette({}));
    const LiveData d = reading();
    const Metric m = processorMetric(d);
    EXPECT_EQ(m.value, "100%");
    EXPECT_EQ(m.caption, "total load");
    // The ring needs a fraction within 0 to 1, so 110% becomes 1.0. The legend below shows the two
    // parts as measured, 70.0% and 40.0%, even though they exceed 100% together.
    EXPECT_DOUBLE_EQ(*m.fraction, 1.0);
    const auto legend = processorLegend(d, theme);
    EXPECT_EQ(legend[0].value, "70.0%");
    EXPECT_EQ(legend[1].value, "40.0%");
    // Not clamped, since a process can use more than one core. 142.25 lies exactly halfway and
    // goes to the even digit, 142.2.
    EXPECT_EQ(cpuProcessValue(142.25), "142.2%"); // a share of one core
}

TEST(ProcessorTexts, PerProcessorFallbacks)
{
    const PaletteTheme noTiers(palette({}));
    const PaletteTheme three(palette({QColor(1, 0, 0), QColor(2, 0, 0), QColor(3, 0, 0)}));
    // Without tiers the accent is used. With tiers the index is clamped into the list, so -2 gives
    // the first colour and 7 the last.
    EXPECT_EQ(tierColor(noTiers, 0), ThemeColor(QColor(9, 9, 9)));
    EXPECT_EQ(tierColor(three, -2), ThemeColor(QColor(1, 0, 0)));
    EXPECT_EQ(tierColor(three, 7), ThemeColor(QColor(3, 0, 0)));

    StaticInfo i = machine();
    i.coreLabels = {"P", "E"};
    i.coreTierIndex = {0, 1};
    const std::vector<CoreLoad> cores{{30, 7}, {90, 20}};
    // The two loads are added and clamped: 30 + 7 gives 37%, 90 + 20 gives 100%. An index past the
    // end of the loads reads as 0%.
    EXPECT_EQ(coreToolTip(cores, 0), "Core 0: 37%");
    EXPECT_EQ(coreToolTip(cores, 1), "Core 1: 100%");
    EXPECT_EQ(coreToolTip(cores, 5), "Core 5: 0%"); // more cells than loads
    // The header is the core's label followed by its index. Core 9 has no entry in the two-element
    // lists, so it gets a dot for a label and tier 0.
    EXPECT_EQ(sparkHeader(i, 1), "E1");
    EXPECT_EQ(sparkHeader(i, 9), "·9"); // label list too short
    EXPECT_EQ(tierOf(i, 9), 0);
    EXPECT_EQ(tierLegend({0, "Performance", 4}), "P = Performance");
}

TEST(MemoryTexts, PressureKernelLineBarAndLegend)
{
    // Levels are matched one by one and not by range: 3 lies between Warning and Critical yet
    // reads as Normal, as does 99.
    const std::pair<int, std::pair<const char*, SystemColor>> levels[] = {
        {1, {"Normal", SystemColor::green}},   {2, {"Warning", SystemColor::yellow}},
        {3, {"Normal", SystemColor::green}},   {4, {"Critical", SystemColor::red}},
        {99, {"Normal", SystemColor::green}},
    };
    for (const auto& [level, expect] : levels) {
        EXPECT_EQ(pressureText(level), QString("Pressure: ") + expect.first);
        EXPECT_EQ(pressure(level).color, systemColor(expect.second));
    }

    MemorySnapshot m = reading().memory;
    // reading() leaves availablePercent unset, and the line is then absent altogether, not shown
    // as 0%.
    EXPECT_FALSE(kernelFreeText(m).has_value());
    m.availablePercent = 42;
    EXPECT_EQ(kernelFreeText(m), QString("Kernel free level 42%"));
    EXPECT_EQ(memoryMetric(m).value, "4 GB");
    EXPECT_EQ(memoryMetric(m).caption, "used of 8 GB");
    EXPECT_DOUBLE_EQ(*memoryMetric(m).fraction, 0.5);

    const PaletteTheme theme(palette({}));
    const auto legend = memoryLegend(m, theme);
    ASSERT_EQ(legend.size(), 6u);
    EXPECT_EQ(legend[5].value, "Zero KB of Zero KB"); // no swap
    // The last two legend entries carry no colour. The first four have the memory palette to draw
    // on, as the check of entry 3 against its fourth colour shows.
    EXPECT_FALSE(legend[4].color.has_value());
    EXPECT_FALSE(legend[5].color.has_value());
    EXPECT_EQ(legend[3].color, ThemeColor(QColor(40, 0, 0)));

    const MemorySnapshot none;
    // With a total of 0 the fraction and the segments must be 0. A plain division 0 / 0 would give
    // NaN, which compares unequal to 0 and would fail here.
    EXPECT_DOUBLE_EQ(*memoryMetric(none).fraction, 0);
    for (double f : memorySegments(none))
        EXPECT_EQ(f, 0);
    // Counts beyond the signed 64-bit range read the same as its largest value, so an extreme
    // reading saturates and does not turn into a negative size.
    EXPECT_EQ(memoryBytes(std::numeric_limits<std::uint64_t>::max()),
              memoryBytes(std::uint64_t(std::numeric_limits<std::int64_t>::max())));
}

TEST(GPUTexts, DotsAndFactsFollowWhatIsReported)
{
    const PaletteTheme theme(palette({}));
    GPUSnapshot g;
    g.name = "Radeon 780M";
    g.deviceUtilization = 33.4;
    // Device utilisation feeds the metric, not the legend, so the legend stays empty until a
    // further utilisation such as the tiler's is reported.
    EXPECT_TRUE(gpuLegend(g, theme).empty());
    EXPECT_EQ(gpuFacts(g).size(), 1u);
    EXPECT_EQ(gpuFacts(g)[0].value, "Radeon 780M");
    EXPECT_EQ(gpuMetric(g).value, "33%");

    g.tilerUtilization = 5;
    const auto dots = gpuLegend(g, theme);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0].label, "Tiler");
    EXPECT_FALSE(dots[0].color.has_value()); // the invisible dot

    StaticInfo soc = machine();
    // The chip name in the note comes from the static info, not from the GPU snapshot.
    EXPECT_EQ(gpuNote(g, soc),
              QString("AMD Ryzen 7 shares unified memory between CPU and GPU, so there is no separate VRAM."));

    // The core count extends the existing name fact, whereas the memory adds a fact of its own.
    // That makes two facts, not three.
    g.coreCount = 10;
    g.inUseMemory = 512ull << 20;
    EXPECT_FALSE(gpuNote(g, soc).has_value()); // a card with VRAM of its own
    const auto facts = gpuFacts(g);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].value, "Radeon 780M · 10 cores");
    EXPECT_EQ(facts[1].label, "Memory in use");
    EXPECT_EQ(facts[1].value, "512 MB");
}

TEST(NetworkTexts, RateFractionsInterfaceAndTotals)
{
    // The points fit log10(1 + r / 1000) / 6: 1e3 gives about 0.0502, 1e6 about 0.5 and 1e9 about
    // 1.0, hence the tolerance of 0.003. Beyond either end the result is clamped, so 5e9 gives 1
    // and -20 gives 0.
    const std::pair<double, double> rates[] = {{0, 0},     {1e3, 0.05}, {1e6, 0.5},
                                               {1e9, 1.0}, {5e9, 1.0},  {-20, 0}};
    for (auto [r, f] : rates)
        EXPECT_NEAR(rateFraction(r), f, 0.003) << r;
    // NaN fails every ordered comparison, so a simple range check can let it through; it has to
    // come out as exactly 0.
    EXPECT_EQ(rateFraction(std::nan("")), 0);

    NetworkSnapshot n;
    // Three stages: no interface reads as not connected in red, an interface without a name is
    // called "Network", and a known name replaces that word.
    EXPECT_EQ(interfaceFact(n).value, "Not connected");
    EXPECT_EQ(interfaceFact(n).color, systemColor(SystemColor::red));
    n.interface = "enp3s0";
    EXPECT_EQ(interfaceFact(n).value, "Network (enp3s0)");
    n.interfaceName = "Ethernet";
    EXPECT_EQ(interfaceFact(n).value, "Ethernet (enp3s0)");
    EXPECT_EQ(interfaceFact(n).color, systemColor(SystemColor::green));

    n.totalDown = 1'500'000;
    n.totalUp = 2'000;
    EXPECT_EQ(sinceBoot(n), "↓ 1.5 MB   ↑ 2 KB");
    const auto facts = networkFacts(n);
    EXPECT_EQ(facts[2].value, "—"); // no local address
    EXPECT_EQ(externalIPText(std::nullopt), "—");
    EXPECT_EQ(lookupToolTip("api.ipify.org"), "Look up external IP (contacts api.ipify.org)");
    // No download rate was set on n, so the ring shows a bare "0"; the totals set above do not
    // feed it.
    EXPECT_EQ(downloadMetric(n).ringText, QString("0"));
}

TEST(StorageTexts, UsedShareRoundingRedThresholdAndOverfullAvailable)
{
    DiskSnapshot d;
    d.volumeName = "Work";
    d.total = 1'000'000'000;
    d.available = 100'000'000; // exactly 90 % used
    const ThemeColor a(QColor(5, 5, 5));
    // The limit is strict: at exactly 90% the bar keeps the colour passed in, and one byte less
    // available turns it red.
    EXPECT_EQ(storageBarColor(d, a), a);
    d.available -= 1;
    EXPECT_EQ(storageBarColor(d, a), systemColor(SystemColor::red));

    d.available = 375'000'000; // 62.5 % used: halves round up
    EXPECT_EQ(storageMetric(d).caption, "free on Work · 63% used");
    EXPECT_EQ(storageMetric(d).value, "375 MB");
    EXPECT_EQ(storageSide(d), "625 MB used of 1 GB");

    d.available = d.total + 5; // more available than the total
    // total - available would be -5 here; the used amount stops at 0 and the percentage follows
    // it.
    EXPECT_EQ(storage(d).used, 0);
    EXPECT_EQ(storage(d).percent, 0);
    // available keeps its large value, so this also covers a zero total combined with free space:
    // 0%, with no division by the total.
    d.total = 0; // no reading yet
    EXPECT_EQ(storageMetric(d).caption, "free on Work · 0% used");
    EXPECT_DOUBLE_EQ(*storageMetric(d).fraction, 0);

    EXPECT_EQ(storageNote(d),
              "Throughput of the internal SSD. External drives right now: ↓ 0 B/s read, ↑ 0 B/s write.");
}

TEST(StatusTexts, IntervalOwnUseAndUnreadableNote)
{
    EXPECT_EQ(updatingEvery(5), "Updating every 5 s");
    ProcessSnapshot p;
    p.selfCPU = 2.44;
    p.selfMemory = 85'200'000;
    // 2.44 is rounded to one decimal. The memory is divided by 1024 twice: 85,200,000 bytes give
    // about 81.25, shown as 81.3 MB, where powers of 1000 would give 85.2.
    EXPECT_EQ(selfUse(p), "This app: 2.4% CPU · 81.3 MB");
    p.readable = 120;
    // With nothing unreadable there is no note at all; a single unreadable process is enough to
    // bring it up.
    EXPECT_FALSE(unreadableNote(p).has_value());
    p.unreadable = 1; // no singular wording
    EXPECT_EQ(unreadableNote(p),
              QString("Top lists cover your 120 processes; 1 system processes need admin rights to read."));
}

} // namespace
