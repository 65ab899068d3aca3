/*
 * Turns live and static readings into what the tiles print: words, formatted numbers, gauge
 * metrics, legends and facts. The functions work from their arguments and keep no state between
 * calls; the one buffer reused across calls, in miniGraphs(), belongs to the caller. Shared rules
 * sit in small helpers such as totalLoad(), coreLoad() and storage(), so that a text and the gauge
 * or bar beside it come from the same figure. Colours for states are system colours, while series
 * and tiers take theirs from the theme.
 */
#include "TileTexts.h"

#include "ByteFormat.h"
#include "Fmt.h"
#include "Fraction.h"
#include "OutsideText.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TileTexts {
namespace {
// Largest byte count that still fits the signed type handed to the formatters.
constexpr std::uint64_t kInt64Max = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// Without the cap, a count of 2^63 or more would turn negative in the cast.
std::int64_t capped(std::uint64_t v)
{
    return std::int64_t(std::min(v, kInt64Max));
}

// A total of zero gives 0 instead of a division by zero.
double usedPercentOfTotal(const MemorySnapshot& m)
{
    return m.total == 0 ? 0.0 : double(m.used()) / double(m.total) * 100.0;
}
} // namespace

QString memoryBytes(std::uint64_t bytes)
{
    return formatMemoryBytes(capped(bytes));
}

QString fileBytes(std::uint64_t bytes)
{
    return formatFileBytes(capped(bytes));
}

// Signed sizes need no cap and are passed on as they are.
QString fileBytes(std::int64_t bytes)
{
    return formatFileBytes(bytes);
}

// Cuts the fraction off instead of rounding, so 99.9 reads 99%. Infinity and NaN become 0 first,
// because converting them to an integer is undefined.
QString wholePercentAxis(double v)
{
    const double t = std::isfinite(v) ? std::trunc(v) : 0.0;
    return QString::number(qint64(t)) + u'%';
}

// --- overview

Thermal thermal(ThermalState s)
{
    switch (s) {
    case ThermalState::nominal:
        return {QStringLiteral("Nominal"), systemColor(SystemColor::green)};
    case ThermalState::fair:
        return {QStringLiteral("Fair"), systemColor(SystemColor::yellow)};
    case ThermalState::serious:
        return {QStringLiteral("Serious"), systemColor(SystemColor::orange)};
    case ThermalState::critical:
        return {QStringLiteral("Critical"), systemColor(SystemColor::red)};
    }
    // Reached only by a value outside the four cases. Leaving out a default label lets compilers
    // warn when a new state has no case.
    return {QStringLiteral("Unknown"), systemColor(SystemColor::grey)};
}

// The total is the physical core count as reported, not the sum of the tiers. Ten cores in tiers A
// of 8 and B of 2 read "10 total · 8 A · 2 B".
QString coreSummary(const StaticInfo& info)
{
    QString s = QString::number(info.physicalCPUs) + QStringLiteral(" total");
    for (const CoreTier& t : info.tiers)
        s += QStringLiteral(" · ") + QString::number(t.count) + u' ' + t.name;
    return s;
}

// Only the thermal row carries a colour; the others leave theirs unset. The live data supplies
// that state and the current time from which the uptime is worked out.
std::vector<Fact> overviewFacts(const StaticInfo& info, const LiveData& live)
{
    const Thermal th = thermal(live.thermal);
    return {
        {QStringLiteral("Model"), info.modelName + QStringLiteral(" (") + info.modelIdentifier + u')', {}},
        {QStringLiteral("Chip"), info.chip, {}},
        {QStringLiteral("Cores"), coreSummary(info), {}},
        {QStringLiteral("Threads"), QString::number(info.logicalCPUs), {}},
        {QStringLiteral("Memory"), memoryBytes(info.memoryBytes), {}},
        {QStringLiteral("System"), info.osVersion, {}},
        {QStringLiteral("Uptime"), Fmt::uptime(info.bootTime, live.now), {}},
        {QStringLiteral("Thermal state"), th.word, th.color},
    };
}

// Refills eight graphs in a fixed order while keeping the caller's buffers. Each entry moves its
// own values vector into its replacement, so the storage survives the assignment. fill() must come
// after that assignment, as it clears and refills the vector in its new place.
void miniGraphs(const LiveData& live, std::vector<MiniGraph>& out)
{
    out.resize(8);
    // clear() keeps the capacity, so once a vector has grown to the history's length, further
    // calls need no new allocation.
    auto fill = [](std::vector<double>& v, const std::vector<HistoryPoint>& h, auto pick) {
        v.clear();
        v.reserve(h.size());
        for (const HistoryPoint& p : h)
            v.push_back(pick(p));
    };
    auto a = [](const HistoryPoint& p) { return p.a; };
    auto b = [](const HistoryPoint& p) { return p.b; };

    const double cpu = std::min(live.cpu.user + live.cpu.system, 100.0);
    out[0] = {QStringLiteral("CPU"), Fmt::percent(cpu, 0), std::move(out[0].values), Panel::processor, false, 100.0};
    fill(out[0].values, live.cpuHistory, [](const HistoryPoint& p) { return p.a + p.b; });

    out[1] = {QStringLiteral("MEM"), Fmt::percent(usedPercentOfTotal(live.memory), 0), std::move(out[1].values),
              Panel::memory, false, 100.0};
    fill(out[1].values, live.memoryHistory, a);

    // Without a GPU snapshot the figure reads as zero, and the graph keeps its place in the list.
    out[2] = {QStringLiteral("GPU"), Fmt::percent(live.gpu ? live.gpu->deviceUtilization : 0.0, 0),
              std::move(out[2].values), Panel::gpu, false, 100.0};
    fill(out[2].values, live.gpuHistory, a);

    // The last field stays empty for rates, which have no natural upper bound, unlike the
    // percentages with their fixed 100.
    out[3] = {QStringLiteral("NET↓"), Fmt::rate(live.network.downBytesPerSec), std::move(out[3].values),
              Panel::network, false, std::nullopt};
    fill(out[3].values, live.netHistory, a);

    out[4] = {QStringLiteral("NET↑"), Fmt::rate(live.network.upBytesPerSec), std::move(out[4].values),
              Panel::network, true, std::nullopt};
    fill(out[4].values, live.netHistory, b);

    out[5] = {QStringLiteral("DSK R"), Fmt::rate(live.disk.readBytesPerSec), std::move(out[5].values),
              Panel::storage, false, std::nullopt};
    fill(out[5].values, live.diskHistory, a);

    out[6] = {QStringLiteral("DSK W"), Fmt::rate(live.disk.writeBytesPerSec), std::move(out[6].values),
              Panel::storage, true, std::nullopt};
    fill(out[6].values, live.diskHistory, b);

    // The text is an amount of memory, yet the graph has the fixed 100 of the percentage graphs.
    out[7] = {QStringLiteral("CMPR"), memoryBytes(live.memory.compressed), std::move(out[7].values), Panel::memory,
              true, 100.0};
    fill(out[7].values, live.memoryHistory, b);
}

// Starts from an empty vector, so nothing is reused; for repeated updates the overload with a
// buffer saves the allocations.
std::vector<MiniGraph> miniGraphs(const LiveData& live)
{
    std::vector<MiniGraph> out;
    miniGraphs(live, out);
    return out;
}

// --- processor

double totalLoad(const LiveData& live)
{
    // The cap keeps the sum within the gauge: 70 user and 35 system give 100, not 105.
    return std::min(live.cpu.user + live.cpu.system, 100.0);
}

// Text and gauge share the capped total, so a load of 42 prints as a percentage and fills 0.42.
Metric processorMetric(const LiveData& live)
{
    const double t = totalLoad(live);
    return {Fmt::percent(t, 0), QStringLiteral("total load"), t / 100.0, GaugeScale::percent(), std::nullopt};
}

// The two shares are printed as read, with one decimal, and are not touched by the cap in
// totalLoad().
std::vector<Legend> processorLegend(const LiveData& live, const DashboardTheme& theme)
{
    const SeriesColors c = theme.seriesColors(Panel::processor);
    return {{c.first, QStringLiteral("User"), Fmt::percent(live.cpu.user, 1)},
            {c.second, QStringLiteral("System"), Fmt::percent(live.cpu.system, 1)}};
}

// A core beyond the end of the tier list counts as tier 0, so the static info may cover fewer
// cores than the live data.
int tierOf(const StaticInfo& info, std::size_t k)
{
    return k < info.coreTierIndex.size() ? info.coreTierIndex[k] : 0;
}

// The list's size is signed and k is not, hence the casts in both directions. A core without a
// label gets a middle dot.
QString labelOf(const StaticInfo& info, std::size_t k)
{
    return k < std::size_t(info.coreLabels.size()) ? info.coreLabels[qsizetype(k)] : QStringLiteral("·");
}

// A core without a reading counts as idle; the others are capped at 100 like the total.
double coreLoad(const std::vector<CoreLoad>& cores, std::size_t k)
{
    return k < cores.size() ? std::min(cores[k].user + cores[k].system, 100.0) : 0.0;
}

ThemeColor tierColor(const DashboardTheme& theme, int tier)
{
    const auto& tiers = theme.palette().tiers;
    // Must come before the clamp, whose upper bound would be -1 for an empty list, below its lower
    // bound, and std::clamp leaves that undefined.
    if (tiers.empty())
        return theme.palette().accent;
    // Tiers outside the palette take the nearest end: with two colours, tier 3 gets the second and
    // tier -1 the first.
    return tiers[std::size_t(std::clamp(tier, 0, int(tiers.size()) - 1))];
}

QString coreToolTip(const std::vector<CoreLoad>& cores, std::size_t k)
{
    return QStringLiteral("Core ") + QString::number(k) + QStringLiteral(": ") + Fmt::percent(coreLoad(cores, k), 0);
}

// Uses the capitalised first letter as the key, so a tier named "performance" reads "P =
// performance".
QString tierLegend(const CoreTier& tier)
{
    return tier.name.left(1).toUpper() + QStringLiteral(" = ") + tier.name;
}

// k is the index over all cores, not within a tier: a core labelled E at index 9 reads "E9".
QString sparkHeader(const StaticInfo& info, std::size_t k)
{
    return labelOf(info, k) + QString::number(k);
}

QString cpuProcessValue(double cpu)
{
    return Fmt::percent(cpu, 1);
}

// --- memory

Pressure pressure(int level)
{
    // Levels are matched exactly and not as thresholds; a value other than 4 or 2, such as 3,
    // counts as normal.
    if (level == 4)
        return {QStringLiteral("Critical"), systemColor(SystemColor::red)};
    if (level == 2)
        return {QStringLiteral("Warning"), systemColor(SystemColor::yellow)};
    return {QStringLiteral("Normal"), systemColor(SystemColor::green)};
}

QString pressureText(int level)
{
    return QStringLiteral("Pressure: ") + pressure(level).word;
}

// The value is the used amount and the gauge shows its share of the total: 12 of 16 GB gives 0.75.
// A total of zero leaves the gauge empty.
Metric memoryMetric(const MemorySnapshot& m)
{
    const double f = m.total == 0 ? 0.0 : double(m.used()) / double(m.total);
    return {memoryBytes(m.used()), QStringLiteral("used of ") + memoryBytes(m.total), f, GaugeScale::percent(),
            std::nullopt};
}

std::optional<QString> kernelFreeText(const MemorySnapshot& m)
{
    if (!m.availablePercent)
        return std::nullopt;
    return QStringLiteral("Kernel free level ") + QString::number(*m.availablePercent) + u'%';
}

// The order of app, wired, compressed and cached matches the first four rows of memoryLegend(), so
// keep the two in step. Free memory is not a segment and is simply what the four leave over.
std::vector<double> memorySegments(const MemorySnapshot& m)
{
    // Raising a zero total to 1 keeps the divisions below defined.
    const double t = double(std::max<std::uint64_t>(m.total, 1));
    return {double(m.app) / t, double(m.wired) / t, double(m.compressed) / t, double(m.cached) / t};
}

std::vector<Legend> memoryLegend(const MemorySnapshot& m, const DashboardTheme& theme)
{
    const auto& mc = theme.palette().memory;
    // A palette with fewer than four memory colours falls back to the accent for the missing ones.
    auto colour = [&](std::size_t i) { return i < mc.size() ? mc[i] : theme.palette().accent; };
    // The widest memory counts: four digits before the point (1023.99 GB
    // before 1 TB), or four bytes.
    const QStringList widest = {QStringLiteral("1023.99 GB"), QStringLiteral("1023.9 MB"),
                                QStringLiteral("1023 bytes")};
    // Free and Swap have no colour because memorySegments() has no part for them. Swap brings its
    // own widest text, since its value holds two amounts.
    return {
        {colour(0), QStringLiteral("App"), memoryBytes(m.app), widest},
        {colour(1), QStringLiteral("Wired"), memoryBytes(m.wired), widest},
        {colour(2), QStringLiteral("Compressed"), memoryBytes(m.compressed), widest},
        {colour(3), QStringLiteral("Cached"), memoryBytes(m.cached), widest},
        {std::nullopt, QStringLiteral("Free"), memoryBytes(m.free), widest},
        {std::nullopt, QStringLiteral("Swap"), memoryBytes(m.swapUsed) + QStringLiteral(" of ") + memoryBytes(m.swapTotal),
         {QStringLiteral("1023.99 GB of 1023.99 GB")}},
    };
}

// --- graphics

Metric gpuMetric(const GPUSnapshot& g)
{
    // Utilization is a percentage and the gauge takes a fraction, so 65 becomes 0.65.
    return {Fmt::percent(g.deviceUtilization, 0), QStringLiteral("device utilization"), g.deviceUtilization / 100.0,
            GaugeScale::percent(), std::nullopt};
}

// Each row depends on its own reading, so the legend can have two rows, one or none.
std::vector<Legend> gpuLegend(const GPUSnapshot& g, const DashboardTheme& theme)
{
    std::vector<Legend> out;
    if (g.rendererUtilization)
        out.push_back({theme.seriesColors(Panel::gpu).second, QStringLiteral("Renderer"),
                       Fmt::percent(*g.rendererUtilization, 0)});
    if (g.tilerUtilization)
        out.push_back({std::nullopt, QStringLiteral("Tiler"), Fmt::percent(*g.tilerUtilization, 0)});
    return out;
}

// The name row is there in any case; the core count and the two memory rows are added one by one
// as they are known.
std::vector<Fact> gpuFacts(const GPUSnapshot& g)
{
    QString name = OutsideText::plain(g.name);
    if (g.coreCount)
        name += QStringLiteral(" · ") + QString::number(*g.coreCount) + QStringLiteral(" cores");
    std::vector<Fact> out{{QStringLiteral("GPU"), name, {}}};
    if (g.inUseMemory)
        out.push_back({QStringLiteral("Memory in use"), memoryBytes(*g.inUseMemory), {}});
    if (g.allocatedMemory)
        out.push_back({QStringLiteral("Memory allocated"), memoryBytes(*g.allocatedMemory), {}});
    return out;
}

std::optional<QString> gpuNote(const GPUSnapshot& g, const StaticInfo& info)
{
    // One known memory figure is enough to drop the note, as gpuFacts() then has a memory row to
    // show.
    if (g.inUseMemory || g.allocatedMemory)
        return std::nullopt;
    return info.chip + QStringLiteral(" shares unified memory between CPU and GPU, so there is no separate VRAM.");
}

// --- network

double rateFraction(double bytesPerSec)
{
    return GaugeScale::networkRatePosition(bytesPerSec);
}

// The rate is formatted twice, in full as the value and in compact form for inside the ring, a
// field the percentage gauges leave unset.
Metric downloadMetric(const NetworkSnapshot& n)
{
    return {Fmt::rate(n.downBytesPerSec), QStringLiteral("↓ download"), rateFraction(n.downBytesPerSec),
            GaugeScale::networkRate(), Fmt::compactRate(n.downBytesPerSec)};
}

Metric uploadMetric(const NetworkSnapshot& n)
{
    return {Fmt::rate(n.upBytesPerSec), QStringLiteral("↑ upload"), rateFraction(n.upBytesPerSec),
            GaugeScale::networkRate(), Fmt::compactRate(n.upBytesPerSec)};
}

// The interface identifier alone decides between connected and not. The readable name is optional:
// without it, an identifier of eth0 reads "Network (eth0)".
Fact interfaceFact(const NetworkSnapshot& n)
{
    if (!n.interface)
        return {QStringLiteral("Interface"), QStringLiteral("Not connected"), systemColor(SystemColor::red)};
    return {QStringLiteral("Interface"),
            n.interfaceName.value_or(QStringLiteral("Network")) + QStringLiteral(" (") + *n.interface + u')',
            systemColor(SystemColor::green)};
}

std::vector<Fact> networkFacts(const NetworkSnapshot& n)
{
    return {interfaceFact(n),
            {QStringLiteral("Hostname"), n.localHostName, {}},
            {QStringLiteral("Local IP"), n.localIPv4.value_or(QStringLiteral("—")), {}},
            {QStringLiteral("Since boot"), sinceBoot(n), {}}};
}

QString sinceBoot(const NetworkSnapshot& n)
{
    return QStringLiteral("↓ ") + fileBytes(n.totalDown) + QStringLiteral("   ↑ ") + fileBytes(n.totalUp);
}

QString externalIPText(const std::optional<QString>& ip)
{
    return ip.value_or(QStringLiteral("—"));
}

QString lookupToolTip(const QString& host)
{
    return QStringLiteral("Look up external IP (contacts ") + host + u')';
}

// --- storage

Storage storage(const DiskSnapshot& d)
{
    Storage s;
    // The subtraction is signed, so more space available than the total gives a negative result,
    // which counts as nothing used.
    s.used = std::max<std::int64_t>(d.total - d.available, 0);
    // Guards the division. With a total of 500 and 120 available, 380 are used, which gives a
    // fraction of 0.76 and 76 percent.
    if (d.total >= 1) {
        s.fraction = double(s.used) / double(d.total);
        s.percent = int(std::lround(s.fraction * 100.0)); // halves away from zero
    }
    return s;
}

// The large figure is the free space, but the gauge fills with the used share, so a nearly full
// drive has a small number and a long arc.
Metric storageMetric(const DiskSnapshot& d)
{
    const Storage s = storage(d);
    return {fileBytes(d.available),
            QStringLiteral("free on ") + d.volumeName + QStringLiteral(" · ") + QString::number(s.percent) +
                QStringLiteral("% used"),
            s.fraction, GaugeScale::percent(), std::nullopt};
}

QString storageSide(const DiskSnapshot& d)
{
    return fileBytes(storage(d).used) + QStringLiteral(" used of ") + fileBytes(d.total);
}

// Red starts strictly above 0.9 and is judged on the unrounded fraction: exactly 90% keeps the
// series colour, while 90.4% is red although the text still says 90%.
ThemeColor storageBarColor(const DiskSnapshot& d, const ThemeColor& seriesA)
{
    return storage(d).fraction > 0.9 ? systemColor(SystemColor::red) : seriesA;
}

QString storageNote(const DiskSnapshot& d)
{
    return QStringLiteral("Throughput of the internal SSD. External drives right now: ↓ ") +
           Fmt::rate(d.externalReadBytesPerSec) + QStringLiteral(" read, ↑ ") + Fmt::rate(d.externalWriteBytesPerSec) +
           QStringLiteral(" write.");
}

// --- status bar

QString updatingEvery(double interval)
{
    // A non-finite interval is replaced by 0 before the cast to an integer. The cast drops the
    // fraction, so 2.5 reads as 2 s.
    const double s = std::isfinite(interval) ? interval : 0.0;
    return QStringLiteral("Updating every ") + QString::number(qint64(s)) + QStringLiteral(" s");
}

QString selfUse(const ProcessSnapshot& p)
{
    return QStringLiteral("This app: ") + Fmt::percent(p.selfCPU, 1) + QStringLiteral(" CPU · ") +
           memoryBytes(p.selfMemory);
}

std::optional<QString> unreadableNote(const ProcessSnapshot& p)
{
    // With nothing unreadable the lists are complete and the note is left out.
    if (p.unreadable < 1)
        return std::nullopt;
    return QStringLiteral("Top lists cover your ") + QString::number(p.readable) + QStringLiteral(" processes; ") +
           QString::number(p.unreadable) + QStringLiteral(" system processes need admin rights to read.");
}

} // namespace TileTexts
