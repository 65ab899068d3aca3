#pragma once
#include "HSample.h"
#include "HistoryStatus.h"
#include "Panel.h"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// What the history views chart: four metrics, each with one or two chart
// definitions, and how their values and times are turned into text.

enum class HistoryMetric { cpu, memory, disk, network };
inline constexpr std::array<HistoryMetric, 4> kAllHistoryMetrics{HistoryMetric::cpu, HistoryMetric::memory,
                                                                HistoryMetric::disk, HistoryMetric::network};
QString rawValue(HistoryMetric m);
// "cpu", "memory", "disk", "network"; anything else (case included) none.
std::optional<HistoryMetric> historyMetricFromRaw(const QString& raw);
// The panel whose series colours, tile title and background the metric takes.
Panel colorPanel(HistoryMetric m);
// The label of the metric picker's segment.
QString pickerTitle(HistoryMetric m);

enum class HistoryUnit { percent, bytes, diskBytes, rate };

struct HistorySeriesSpec {
    QString label;
    HCol col;
    bool second = false;
};

struct HistoryChartSpec {
    QString title;
    HistoryUnit unit;
    std::optional<double> maxY;
    bool zeroBased = true;
    std::vector<HistorySeriesSpec> series;
    std::optional<QString> note;
};

// The metric's charts, in order, built anew at every call. "Memory used"
// takes the machine's physical memory as its top.
std::vector<HistoryChartSpec> charts(HistoryMetric m);
std::vector<HistoryChartSpec> charts(HistoryMetric m, std::uint64_t physicalMemory);

// Text of a value for summaries and the hover read-out. Byte counts beyond
// the 64-bit range (a damaged or foreign database) are capped at its ends.
QString format(HistoryUnit u, double x);
// Text of a value-axis mark.
QString axis(HistoryUnit u, double x);

// The range's row spacing and reach, from the recorder's table.
inline std::int64_t stepSeconds(HistoryRange r) { return info(r).step; }
inline std::int64_t spanSeconds(HistoryRange r) { return info(r).span; }
// The longest gap between two rows that keeps one line segment.
std::int64_t gapLimit(HistoryRange r);
// How far from a row a hovered moment may be and still show it.
std::int64_t hoverTolerance(HistoryRange r);
// The pause between two reloads of a range.
std::int64_t reloadPeriodMs(HistoryRange r);
// "Last hour · every 5 s" and its kin.
QString rangeCaption(HistoryRange r);
QString rangeSegmentTitle(HistoryRange r);

// The line the history views show about the database: what holds
// recording up, or that a damaged file was moved aside; none when all is
// well.
std::optional<QString> storeStatusText(const HistoryStatus& s);

// Date texts of the three ranges, built from the locale's short time format
// (Qt offers no per-field date styles): the axes show the time (hour), the
// hour alone (day) or the weekday (week); the hover read-out shows the time
// with seconds (hour), weekday and time (day), or weekday, month, day and
// time (week). The zone is never named.
QString axisDateFormat(HistoryRange r, const QLocale& locale = QLocale::system());
QString hoverDateFormat(HistoryRange r, const QLocale& locale = QLocale::system());
QString axisLabel(HistoryRange r, std::int64_t t, const QLocale& locale = QLocale::system());
QString hoverLabel(HistoryRange r, std::int64_t t, const QLocale& locale = QLocale::system());

// Which metric and range the history window shows. Senders set them and
// bump focusToken; the window loads the range and scrolls to the metric at
// every bump. One instance, main thread only, never released.
class HistoryNav : public QObject {
    Q_OBJECT
public:
    explicit HistoryNav(QObject* parent = nullptr) : QObject(parent) {}
    static HistoryNav& shared();

    HistoryMetric metric() const { return metric_; }
    HistoryRange range() const { return range_; }
    int focusToken() const { return focusToken_; }

    void setMetric(HistoryMetric m);
    void setRange(HistoryRange r);
    void bumpFocus();
    // The recorded history was cleared: every open history view empties at
    // once and loads anew.
    void announceCleared() { Q_EMIT historyCleared(); }
    // The history self-test hook: the range when it names one (else the
    // range stays), the metric when it names one (else cpu), then a bump.
    void focus(const std::optional<QString>& range, const QString& metric);

Q_SIGNALS:
    void metricChanged();
    void rangeChanged();
    void focusTokenChanged();
    void historyCleared();

private:
    HistoryMetric metric_ = HistoryMetric::cpu;
    HistoryRange range_ = HistoryRange::hour;
    int focusToken_ = 0;
};
