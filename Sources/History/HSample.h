#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One history row: a 5-second sample (t = sample time) or a bucket average
// (t = bucket start). v holds the nine values in HCol order, NaN where a
// value is missing; lo and hi are the per-column bucket minima and maxima and
// exist only on week rows.
struct HSample {
    std::int64_t t = 0;
    std::vector<double> v;
    std::optional<std::vector<double>> lo;
    std::optional<std::vector<double>> hi;
};

// The nine recorded columns; the raw value is the index into v, lo and hi and
// the digit in the database column names (v0 … v8).
enum class HCol : int {
    cpuUser = 0,
    cpuSystem = 1,
    memUsed = 2,
    memPressure = 3,
    diskRead = 4,
    diskWrite = 5,
    diskFree = 6,
    netDown = 7,
    netUp = 8,
};
inline constexpr int kHColCount = 9;
inline constexpr std::array<HCol, kHColCount> kAllHCols{
    HCol::cpuUser,  HCol::cpuSystem, HCol::memUsed, HCol::memPressure, HCol::diskRead,
    HCol::diskWrite, HCol::diskFree, HCol::netDown, HCol::netUp};
constexpr int index(HCol c) { return static_cast<int>(c); }
constexpr std::optional<HCol> hcolFromRaw(int raw)
{
    if (raw < 0 || raw >= kHColCount)
        return std::nullopt;
    return static_cast<HCol>(raw);
}

// How far back a load reaches, the bucket width, the table it reads and
// whether its rows carry lo/hi bands.
enum class HistoryRange { hour, day, week };
inline constexpr std::array<HistoryRange, 3> kAllHistoryRanges{HistoryRange::hour, HistoryRange::day,
                                                              HistoryRange::week};

struct HistoryRangeInfo {
    const char* rawValue;
    std::int64_t span;
    std::int64_t step;
    const char* table;
    bool band;
};

inline constexpr std::array<HistoryRangeInfo, 3> kHistoryRangeInfo{{
    {"hour", 3600, 5, "s5", false},
    {"day", 86400, 60, "m1", false},
    {"week", 604800, 600, "m10", true},
}};

constexpr const HistoryRangeInfo& info(HistoryRange r) { return kHistoryRangeInfo[static_cast<int>(r)]; }
inline QString rawValue(HistoryRange r) { return QString::fromLatin1(info(r).rawValue); }
inline std::optional<HistoryRange> historyRangeFromRaw(const QString& raw)
{
    for (HistoryRange r : kAllHistoryRanges)
        if (raw == QLatin1String(info(r).rawValue))
            return r;
    return std::nullopt;
}
