/*
 * Turns rows of recorded samples into plots and holds those of one range for the views. A load
 * passes from the loader's thread to the main thread, where received first takes the database
 * state and then rebuild replaces rows and plots, unless the signature is unchanged.
 * HistoryPlot::make does the arithmetic: it groups rows into buckets, splits lines at holes, then
 * derives the axis from the points and the summaries from the raw rows. Rows are expected in
 * ascending time.
 */
#include "HistoryModel.h"

#include "Clock.h"
#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
std::atomic<quint64> g_makes{0};

struct BucketEntry {
    std::int64_t t;
    double v;
    std::optional<double> lo;
    std::optional<double> hi;
};

std::optional<double> finiteAt(const std::optional<std::vector<double>>& values, int i)
{
    if (!values || i >= int(values->size()))
        return std::nullopt;
    const double x = (*values)[size_t(i)];
    return std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

// NaN stands for a column the row lacks, so one isfinite test covers missing and invalid values
// alike.
double valueAt(const HSample& s, int i) { return i < int(s.v.size()) ? s.v[size_t(i)] : NAN; }
} // namespace

quint64 HistoryPlot::makeCount() { return g_makes.load(); }

HistoryPlot HistoryPlot::make(const HistoryChartSpec& spec, const std::vector<HSample>& samples, HistoryRange range)
{
    ++g_makes;
    HistoryPlot plot;
    const std::size_t n = samples.size();
    // Rows per point, rounded up: 800 rows give 1, 801 give 2, 3600 give 5 and so 720 points. No
    // rows would give 0, hence the floor of 1.
    const std::size_t b = std::max<std::size_t>(1, (n + 799) / 800);
    const std::int64_t gap = gapLimit(range), step = stepSeconds(range);
    int nextId = 0;
    for (const HistorySeriesSpec& series : spec.series) {
        const int col = index(series.col);
        int segment = 0;
        std::vector<BucketEntry> bucket;
        bucket.reserve(b);
        auto emitBucket = [&] {
            if (bucket.empty())
                return;
            HPlotPoint p;
            p.id = nextId++;
            p.t = bucket.front().t;
            double sum = 0;
            // The bounds cover just the rows that have them: values 10, 20, 60 with highs 15,
            // none, 80 give v = 30 and hi = 80. With no highs at all hi stays empty, and domain
            // falls back to v.
            for (const BucketEntry& e : bucket) {
                sum += e.v;
                if (e.lo)
                    p.lo = p.lo ? std::min(*p.lo, *e.lo) : *e.lo;
                if (e.hi)
                    p.hi = p.hi ? std::max(*p.hi, *e.hi) : *e.hi;
            }
            p.v = sum / double(bucket.size());
            p.key = series.label + u'#' + QString::number(segment);
            p.second = series.second;
            p.tEnd = bucket.back().t + step;
            plot.points.push_back(std::move(p));
            bucket.clear();
        };
        for (std::size_t i = 0; i < n; ++i) {
            const HSample& row = samples[i];
            const double v = valueAt(row, col);
            // A missing value ends the line instead of being bridged. Several in a row skip
            // segment numbers, which is harmless, as the numbers need only differ.
            if (!std::isfinite(v)) {
                emitBucket();
                ++segment;
            } else {
                bucket.push_back({row.t, v, finiteAt(row.lo, col), finiteAt(row.hi, col)});
                if (bucket.size() >= b)
                    emitBucket();
            }
            // Looks one row ahead, so the bucket closes before the row beyond the gap can join it.
            // A distance equal to the limit is not yet a gap.
            if (i + 1 < n && samples[i + 1].t - row.t > gap) {
                emitBucket();
                ++segment;
            }
        }
        // Emits the last, partly filled bucket; without this the newest rows would be left out.
        emitBucket();
    }
    plot.yDomain = domain(spec, plot.points);
    for (const HistorySeriesSpec& series : spec.series)
        plot.summaries << summary(spec, series, samples);
    return plot;
}

std::pair<double, double> HistoryPlot::domain(const HistoryChartSpec& spec, const std::vector<HPlotPoint>& points)
{
    double top = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points[i].hi.value_or(points[i].v);
        top = i == 0 ? x : std::max(top, x);
    }
    if (spec.zeroBased) {
        if (spec.maxY)
            return {0.0, std::max(1.0, *spec.maxY)};
        if (!(top > 0))
            return {0.0, 1.0};
        // Rounds the top up to 1, 2, 2.5, 5 or 10 times a power of ten: 37 has m = 10 and gives
        // 50, 120 gives 200, 700 gives 1000. The test above keeps zero out of log10.
        const double m = std::pow(10.0, std::floor(std::log10(top)));
        for (double k : {1.0, 2.0, 2.5, 5.0})
            if (k * m >= top)
                return {0.0, k * m};
        return {0.0, 10.0 * m};
    }
    double low = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points[i].lo.value_or(points[i].v);
        low = i == 0 ? x : std::min(low, x);
    }
    // The largest of three margins, so a flat line still gets a range: 40 to 60 pads by 3 and
    // gives 37 to 63, a constant 1000 pads by 2, a constant 0 by 1.
    const double pad = std::max({1.0, (top - low) * 0.15, std::fabs(top) * 0.002});
    return {low - pad, top + pad};
}

QString HistoryPlot::summary(const HistoryChartSpec& spec, const HistorySeriesSpec& series,
                             const std::vector<HSample>& samples)
{
    const int col = index(series.col);
    double sum = 0, last = 0;
    std::size_t count = 0;
    std::optional<double> peak;
    for (const HSample& row : samples) {
        const double v = valueAt(row, col);
        if (std::isfinite(v)) {
            sum += v;
            last = v;
            ++count;
        }
        // A row without highs counts with its value. A row that has highs but none for this column
        // adds nothing to the peak.
        const double pk = row.hi ? (col < int(row.hi->size()) ? (*row.hi)[size_t(col)] : NAN) : v;
        if (std::isfinite(pk))
            peak = peak ? std::max(*peak, pk) : pk;
    }
    if (count == 0 || !peak)
        return series.label + QStringLiteral(" \u2014");
    if (series.col == HCol::diskFree)
        return series.label + u' ' + format(spec.unit, last) + QStringLiteral(" now");
    const double mean = sum / double(count);
    return series.label + QStringLiteral(" avg ") + format(spec.unit, std::isfinite(mean) ? mean : 0) +
           QStringLiteral(" \u00B7 peak ") + format(spec.unit, *peak);
}

// ---- HistoryModel -----------------------------------------------------------

HistoryModel::HistoryModel(Loader loader, const Clock* clock, QObject* parent)
    : QObject(parent), loader_(std::move(loader)), clock_(clock ? clock : &Clock::system()),
      loadedAtMs_(clock_->wallMs())
{
}

const HistoryPlot* HistoryModel::plot(const QString& title) const
{
    // The pointer is good only until the next rebuild, which replaces plots_.
    auto it = plots_.constFind(title);
    return it == plots_.constEnd() ? nullptr : &it.value();
}

void HistoryModel::load(HistoryRange range, std::function<void()> done)
{
    ++loadsRequested_;
    // Without a loader the empty result arrives at once, so done runs before load returns.
    if (!loader_) {
        received(range, {});
        if (done)
            done();
        return;
    }
    // The completion runs on the loader's thread, where the model must not be
    // touched: it only queues the rows to the application object, and the
    // main thread checks that the model still exists.
    QPointer<HistoryModel> self(this);
    loader_(range, [self, range, done = std::move(done)](Rows rows) mutable {
        postTo(QCoreApplication::instance(), [self, range, rows = std::move(rows), done = std::move(done)]() mutable {
            if (!self)
                return;
            self->received(range, std::move(rows));
            if (done)
                done();
        });
    });
}

QHash<QString, HistoryPlot> HistoryModel::buildPlots(const Rows& rows, HistoryRange range)
{
    QHash<QString, HistoryPlot> out;
    // Covers every metric, so a view can switch metric without a load. The title is the key, so
    // titles must differ across all metrics.
    for (HistoryMetric m : kAllHistoryMetrics)
        for (const HistoryChartSpec& spec : charts(m))
            out.insert(spec.title, HistoryPlot::make(spec, rows, range));
    return out;
}

void HistoryModel::clear()
{
    // Before the first load there is nothing to drop. Otherwise the empty rows take the usual
    // path, and changed tells the views.
    if (range_)
        rebuild(*range_, {});
}

void HistoryModel::received(HistoryRange range, Rows rows)
{
    ++loadsCompleted_;
    // The state is taken before the rows, so slots of changed already see the current status.
    // Slots of statusChanged still see the old rows.
    if (statusSource_) {
        HistoryStatus status = statusSource_();
        if (!(status == status_)) {
            status_ = std::move(status);
            Q_EMIT statusChanged();
        }
    }
    rebuild(range, std::move(rows));
}

void HistoryModel::rebuild(HistoryRange range, Rows rows)
{
    Signature sig{range, rows.size(), rows.empty() ? 0 : rows.front().t, rows.empty() ? 0 : rows.back().t};
    // Unchanged rows cost no plots and no signal, and loadedAtMs_ and version_ stay as they are.
    if (signature_ && *signature_ == sig)
        return;
    signature_ = sig;
    // Plots are built before the rows are moved away, and changed comes last, so its slots find
    // every field set.
    plots_ = buildPlots(rows, range);
    samples_ = std::move(rows);
    range_ = range;
    loadedAtMs_ = clock_->wallMs();
    ++version_;
    Q_EMIT changed();
}
