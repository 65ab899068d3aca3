#pragma once
#include "HistoryDefs.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

class Clock;

// One plotted point: the mean of a bucket of consecutive rows of one series.
struct HPlotPoint {
    int id = 0;
    std::int64_t t = 0;    // first row of the bucket
    double v = 0;          // mean of the bucket's values
    std::optional<double> lo;
    std::optional<double> hi;
    QString key;           // label#segment: one line per key
    bool second = false;
    std::int64_t tEnd = 0; // last row of the bucket + the range's step
};

// The points of all series of one chart (the first series' first), the
// value-axis range and one summary per series.
struct HistoryPlot {
    std::vector<HPlotPoint> points;
    std::pair<double, double> yDomain{0, 1};
    QStringList summaries;

    // At most about 800 points per series; a missing value or a gap longer
    // than the range's limit ends a segment.
    static HistoryPlot make(const HistoryChartSpec& spec, const std::vector<HSample>& samples, HistoryRange range);
    static std::pair<double, double> domain(const HistoryChartSpec& spec, const std::vector<HPlotPoint>& points);
    static QString summary(const HistoryChartSpec& spec, const HistorySeriesSpec& series,
                           const std::vector<HSample>& samples);
    // Plots made so far in this process (benchmarks, tests).
    static quint64 makeCount();
};

// One range of history rows and the plots of every chart of every metric,
// rebuilt only when the rows' signature (range, count, first and last time)
// changes. Main thread only; the loader may complete on any thread.
class HistoryModel : public QObject {
    Q_OBJECT
public:
    using Rows = std::vector<HSample>;
    // Asks for a range's rows; the completion may run on another thread.
    using Loader = std::function<void(HistoryRange, std::function<void(Rows)>)>;

    explicit HistoryModel(Loader loader, const Clock* clock = nullptr, QObject* parent = nullptr);

    // Loads the range; done runs on the main thread once the rows are in
    // (and the plots rebuilt if they changed). Nothing runs when the model
    // is gone by then.
    void load(HistoryRange range, std::function<void()> done = {});

    // Where the model reads the database's state when rows arrive.
    void setStatusSource(std::function<HistoryStatus()> source) { statusSource_ = std::move(source); }
    const HistoryStatus& status() const { return status_; }
    // Drops the rows at once (the history was cleared); the range stays.
    void clear();

    const Rows& samples() const { return samples_; }
    std::optional<HistoryRange> range() const { return range_; }
    // When the last rebuild happened (Unix ms); the charts' "now".
    std::int64_t loadedAtMs() const { return loadedAtMs_; }
    int version() const { return version_; }
    const QHash<QString, HistoryPlot>& plots() const { return plots_; }
    const HistoryPlot* plot(const QString& title) const;

    // Loads asked for and rows received (tests, benchmarks).
    int loadsRequested() const { return loadsRequested_; }
    int loadsCompleted() const { return loadsCompleted_; }

    // The plots of every chart definition of every metric.
    static QHash<QString, HistoryPlot> buildPlots(const Rows& rows, HistoryRange range);

Q_SIGNALS:
    // After a rebuild, once samples, range, loadedAt and version are set.
    void changed();
    // The database's state differs from the one read with the last rows.
    void statusChanged();

private:
    void received(HistoryRange range, Rows rows);
    // Takes the rows unless they have the signature of the ones held.
    void rebuild(HistoryRange range, Rows rows);

    using Signature = std::tuple<HistoryRange, std::size_t, std::int64_t, std::int64_t>;
    Loader loader_;
    std::function<HistoryStatus()> statusSource_;
    HistoryStatus status_;
    const Clock* clock_;
    Rows samples_;
    std::optional<HistoryRange> range_;
    std::int64_t loadedAtMs_;
    int version_ = 0;
    QHash<QString, HistoryPlot> plots_;
    std::optional<Signature> signature_;
    int loadsRequested_ = 0;
    int loadsCompleted_ = 0;
};
