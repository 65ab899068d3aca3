#pragma once
#include "GaugeScale.h"
#include "LiveData.h"
#include "Panel.h"
#include "StaticInfo.h"
#include "ThemeColor.h"

#include <QString>

#include <optional>
#include <vector>

class DashboardTheme;

// What the six main tiles and the status bar show, worked out from one
// reading: plain values, so the rules are checked without widgets and each
// tile only copies them into the views it built once.
namespace TileTexts {

// A labelled fact; the colour, when present, is a dot before the value.
struct Fact {
    QString label;
    QString value;
    std::optional<ThemeColor> color;
    bool operator==(const Fact&) const = default;
};

// A legend entry; no colour means an invisible dot that keeps the column.
struct Legend {
    std::optional<ThemeColor> color;
    QString label;
    QString value;
    // The widest texts the value can take, for the room the entry keeps.
    QStringList reserve = {};
    bool operator==(const Legend&) const = default;
};

// The byte counts the tiles show, capped at the largest signed 64-bit value.
QString memoryBytes(std::uint64_t bytes);
QString fileBytes(std::uint64_t bytes);
QString fileBytes(std::int64_t bytes);
// An axis value's whole-number part followed by "%".
QString wholePercentAxis(double v);

// --- overview
struct Thermal {
    QString word;
    ThemeColor color;
};
Thermal thermal(ThermalState s);
QString coreSummary(const StaticInfo& info);
// The eight fact rows, "Model" to "Thermal state".
std::vector<Fact> overviewFacts(const StaticInfo& info, const LiveData& live);

struct MiniGraph {
    QString label;
    QString value;
    std::vector<double> values;
    Panel panel;      // whose series colours
    bool second;      // the pair's second colour
    std::optional<double> maxValue;
};
// The strip's eight entries in order.
std::vector<MiniGraph> miniGraphs(const LiveData& live);
void miniGraphs(const LiveData& live, std::vector<MiniGraph>& out); // reusing out's buffers

// --- processor
double totalLoad(const LiveData& live);
Metric processorMetric(const LiveData& live);
std::vector<Legend> processorLegend(const LiveData& live, const DashboardTheme& theme);
// Per logical processor k, with the fallbacks for lists shorter than k.
int tierOf(const StaticInfo& info, std::size_t k);
QString labelOf(const StaticInfo& info, std::size_t k);
double coreLoad(const std::vector<CoreLoad>& cores, std::size_t k);
ThemeColor tierColor(const DashboardTheme& theme, int tier);
QString coreToolTip(const std::vector<CoreLoad>& cores, std::size_t k);
// "P = Performance"
QString tierLegend(const CoreTier& tier);
// "P0", "E9"
QString sparkHeader(const StaticInfo& info, std::size_t k);
QString cpuProcessValue(double cpu);

// --- memory
struct Pressure {
    QString word;
    ThemeColor color;
};
Pressure pressure(int level);
Metric memoryMetric(const MemorySnapshot& m);
QString pressureText(int level);
std::optional<QString> kernelFreeText(const MemorySnapshot& m);
// app, wired, compressed, cached as fractions of max(total, 1).
std::vector<double> memorySegments(const MemorySnapshot& m);
// App, Wired, Compressed / Cached, Free, Swap (colours: the palette's four).
std::vector<Legend> memoryLegend(const MemorySnapshot& m, const DashboardTheme& theme);

// --- graphics
inline const QString kNoGPU = QStringLiteral("GPU statistics are not available on this computer.");
Metric gpuMetric(const GPUSnapshot& g);
std::vector<Legend> gpuLegend(const GPUSnapshot& g, const DashboardTheme& theme);
std::vector<Fact> gpuFacts(const GPUSnapshot& g);
// The note on shared memory, only for a graphics processor that reports no
// memory of its own: a card whose driver counts its own VRAM has some.
std::optional<QString> gpuNote(const GPUSnapshot& g, const StaticInfo& info);

// --- network
double rateFraction(double bytesPerSec);
Metric downloadMetric(const NetworkSnapshot& n);
Metric uploadMetric(const NetworkSnapshot& n);
// Interface, Hostname, Local IP and Since boot (the External IP row, with
// its button, stands before Since boot and is built apart).
std::vector<Fact> networkFacts(const NetworkSnapshot& n);
Fact interfaceFact(const NetworkSnapshot& n);
QString sinceBoot(const NetworkSnapshot& n);
QString externalIPText(const std::optional<QString>& ip);
QString lookupToolTip(const QString& host);

// --- storage
struct Storage {
    std::int64_t used = 0;
    double fraction = 0;
    int percent = 0;
};
Storage storage(const DiskSnapshot& d);
Metric storageMetric(const DiskSnapshot& d);
QString storageSide(const DiskSnapshot& d);
// Red above 90 % used, else the first series colour.
ThemeColor storageBarColor(const DiskSnapshot& d, const ThemeColor& seriesA);
QString storageNote(const DiskSnapshot& d);

// --- status bar
QString updatingEvery(double interval);
QString selfUse(const ProcessSnapshot& p);
// Only when some processes were unreadable.
std::optional<QString> unreadableNote(const ProcessSnapshot& p);
inline const QString kUnreadableHelp =
    QStringLiteral("The system only lets a normal app read CPU/memory of processes owned by the same user.");
inline const QString kDragHint = QStringLiteral("Drag tiles to rearrange");

} // namespace TileTexts
