/*
 * Tests how history rows become plots and how the model loads them. The HistoryPlot tests call
 * make(), domain() and buildPlots() directly on handmade rows. The HistoryModel tests go the whole
 * way: model.load() calls the loader, which hands the request to a real HistoryRecorder on its own
 * queue over a temporary folder, and the answer comes back through the event loop. So those tests
 * must process events before they can see a result. Rows are written at times relative to the
 * virtual clock, to fall inside the loaded range.
 */
#include "HistoryModel.h"

#include "Clock.h"
#include "DispatchQueue.h"
#include "HistoryRecorder.h"
#include "HistoryStore.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Stands for a missing value in a row; the row itself still exists at its time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives every column the same value and leaves the minima and maxima unset; tests of the week fill
// those in themselves.
HSample row(std::int64_t t, double x)
{
    return HSample{t, std::vector<double>(kHColCount, x), std::nullopt, std::nullopt};
}

// The last row lies at from + (n - 1) * step, not at from + n * step.
std::vector<HSample> evenRows(std::int64_t from, std::int64_t step, int n, double x = 10)
{
    std::vector<HSample> out;
    for (int i = 0; i < n; ++i)
        out.push_back(row(from + i * step, x));
    return out;
}

// The static table is built once, on the first call, so the returned references stay valid for the
// rest of the run. Indexing by the enum's value needs kAllHistoryMetrics to list the metrics in
// the order of the enum.
const HistoryChartSpec& spec(HistoryMetric m, int i)
{
    static std::vector<std::vector<HistoryChartSpec>> all;
    if (all.empty())
        for (HistoryMetric k : kAllHistoryMetrics)
            all.push_back(charts(k, 16ull << 30));
    return all[size_t(m)][size_t(i)];
}
const HistoryChartSpec& cpuSpec() { return spec(HistoryMetric::cpu, 0); }
const HistoryChartSpec& freeSpec() { return spec(HistoryMetric::disk, 1); }

// A key is the series label, "#" and the segment number; points with the same key belong to one
// unbroken line.
std::vector<QString> keys(const HistoryPlot& p)
{
    std::vector<QString> out;
    for (const auto& pt : p.points)
        out.push_back(pt.key);
    return out;
}

TEST(HistoryPlotMake, NoRowsGiveEmptyPlotsAndTheEmptyDomains)
{
    const auto plots = HistoryModel::buildPlots({}, HistoryRange::hour);
    // One plot per chart title: one for the CPU, two for memory, two for the disk and one for the
    // network.
    EXPECT_EQ(plots.size(), 6);
    for (const HistoryPlot& p : plots)
        EXPECT_TRUE(p.points.empty());
    // The three kinds of empty domain: a fixed maxY is used as it is, a zero-based chart without
    // one gets 0 to 1, and one that is not zero-based gets -1 to 1.
    EXPECT_EQ(plots["CPU load"].yDomain, std::make_pair(0.0, 100.0));
    EXPECT_EQ(plots["Network throughput"].yDomain, std::make_pair(0.0, 1.0));
    EXPECT_EQ(plots["Startup disk free space"].yDomain, std::make_pair(-1.0, 1.0));
    EXPECT_EQ(plots["CPU load"].summaries, QStringList({QString::fromUtf8("User —"), QString::fromUtf8("System —")}));
}

TEST(HistoryPlotMake, BucketsCapASeriesAtAbout800Points)
{
    // The bucket size is the row count divided by 800, rounded up. 800 rows stay single, 801 rows
    // go in pairs and give 401 points with a last bucket of one row, and 1601 rows in threes give
    // 534.
    struct Case {
        int rows;
        std::int64_t step;
        HistoryRange range;
        std::size_t pointsPerSeries;
    } cases[] = {
        {720, 5, HistoryRange::hour, 720},
        {800, 5, HistoryRange::hour, 800},
        {801, 5, HistoryRange::hour, 401},  // buckets of 2
        {1440, 60, HistoryRange::day, 720}, // 2 rows each
        {1601, 60, HistoryRange::day, 534}, // buckets of 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const HistoryPlot p = HistoryPlot::make(cpuSpec(), evenRows(1000, c.step, c.rows), c.range);
        // The CPU chart has two series, each with its own buckets.
        EXPECT_EQ(p.points.size(), 2 * c.pointsPerSeries);
        // Ids run across both series; the second series follows the first.
        EXPECT_EQ(p.points.back().id, int(p.points.size()) - 1);
        EXPECT_EQ(p.points.back().key, "System#0");
        EXPECT_TRUE(p.points.back().second);
    }
    const HistoryPlot day = HistoryPlot::make(cpuSpec(), evenRows(1000, 60, 1440), HistoryRange::day);
    EXPECT_EQ(day.points[0].t, 1000);
    // A point ends one step after the last row of its bucket: the rows at 1000 and 1060 give 1060
    // + 60.
    EXPECT_EQ(day.points[0].tEnd, 1000 + 60 + 60);
}

TEST(HistoryPlotMake, MissingValuesAndGapsStartNewSegments)
{
    // A NaN between finite rows; bucket size 2 (801 rows) leaves a one-row
    // bucket before the break.
    auto rows = evenRows(0, 5, 801);
    // Breaks the User series at t = 15. Rows 0 and 1 form the first bucket, row 2 is cut off
    // alone, and rows 4 and 5 open segment 1 at t = 20.
    rows[3].v[0] = kNaN;
    const HistoryPlot p = HistoryPlot::make(cpuSpec(), rows, HistoryRange::hour);
    EXPECT_EQ(p.points[0].key, "User#0");
    EXPECT_EQ(p.points[1].key, "User#0");
    EXPECT_EQ(p.points[1].t, 10); // row 2 alone
    EXPECT_EQ(p.points[1].tEnd, 15);
    EXPECT_EQ(p.points[2].key, "User#1");
    EXPECT_EQ(p.points[2].t, 20);

    struct Case {
        HistoryRange range;
        // The limit itself still joins: in the hour, rows at 100 and 130 share a segment, while
        // the row at 161, 31 seconds on, starts a new one.
        std::int64_t keeps, breaks;
    } cases[] = {{HistoryRange::hour, 30, 31}, {HistoryRange::day, 180, 181}, {HistoryRange::week, 1500, 1501}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.range));
        const std::vector<HSample> r{row(100, 1), row(100 + c.keeps, 1), row(100 + c.keeps + c.breaks, 1)};
        const HistoryPlot g = HistoryPlot::make(freeSpec(), r, c.range);
        EXPECT_EQ(keys(g), (std::vector<QString>{"Free#0", "Free#0", "Free#1"}));
        EXPECT_EQ(g.points[0].tEnd, 100 + stepSeconds(c.range));
    }
    // Two breaks in a row skip a segment number.
    std::vector<HSample> r{row(0, 1), row(5, kNaN), row(100, 1)};
    // The NaN at 5 ends segment 0, and the 95 seconds from there to 100 exceed the hour's limit of
    // 30, so the number rises twice. Segment numbers only tell lines apart and need not be
    // consecutive.
    EXPECT_EQ(keys(HistoryPlot::make(freeSpec(), r, HistoryRange::hour)),
              (std::vector<QString>{"Free#0", "Free#2"}));
}

TEST(HistoryPlotMake, WeekBandsDomainAndSummaryUseMinimaAndMaxima)
{
    std::vector<HSample> rows;
    const double v[] = {20, 30, 40}, lo[] = {10, 5, 35}, hi[] = {25, 90, 45};
    for (int i = 0; i < 3; ++i) {
        HSample s = row(i * 600, v[i]);
        s.lo = std::vector<double>(kHColCount, lo[i]);
        s.hi = std::vector<double>(kHColCount, hi[i]);
        rows.push_back(s);
    }
    // Only the pressure column loses its maximum; the free-space chart below reads another column
    // of the same row and still has it.
    rows[2].hi->at(index(HCol::memPressure)) = kNaN; // a non-finite max counts as none
    const HistoryPlot p = HistoryPlot::make(spec(HistoryMetric::memory, 1), rows, HistoryRange::week);
    ASSERT_EQ(p.points.size(), 3u);
    EXPECT_EQ(p.points[1].lo, 5.0);
    EXPECT_EQ(p.points[1].hi, 90.0);
    EXPECT_EQ(p.points[2].hi, std::nullopt);
    // The average is that of the row values, (20 + 30 + 40) / 3, but the peak is the largest
    // maximum, 90, and not the largest row value, 40.
    EXPECT_EQ(p.summaries[0], QString::fromUtf8("Pressure avg 30% · peak 90%"));

    // Not zero-based: the low end comes from the minima, the top from the maxima.
    const HistoryPlot f = HistoryPlot::make(freeSpec(), rows, HistoryRange::week);
    // 15 percent of the span of 85 is 12.75, more than the least padding of 1, so the domain runs
    // from -7.75 to 102.75. The low end is not held at zero.
    const double pad = std::max(1.0, (90.0 - 5.0) * 0.15);
    EXPECT_DOUBLE_EQ(f.yDomain.first, 5 - pad);
    EXPECT_DOUBLE_EQ(f.yDomain.second, 90 + pad);
    // The free-space summary is the last value "now", never an average.
    EXPECT_EQ(f.summaries[0], "Free 40 bytes now");
}

TEST(HistoryPlotMake, DomainCases)
{
    // Builds points with a value only; without minima and maxima the domain rests on the values
    // alone.
    auto pts = [](std::initializer_list<double> vs) {
        std::vector<HPlotPoint> out;
        for (double v : vs)
            out.push_back(HPlotPoint{0, 0, v, {}, {}, {}, false, 0});
        return out;
    };
    const HistoryChartSpec rate = spec(HistoryMetric::network, 0);
    // Without a maxY the top is rounded up to 1, 2 or 5 times a power of ten: 3.2e6 gives 5e6 and
    // 55.5 gives 100. A value already on such a step, like 2e6, stays, and data without a positive
    // value fall back to 1.
    EXPECT_EQ(HistoryPlot::domain(rate, pts({0.7})), std::make_pair(0.0, 1.0));
    EXPECT_EQ(HistoryPlot::domain(rate, pts({3.2e6})), std::make_pair(0.0, 5e6));
    EXPECT_EQ(HistoryPlot::domain(rate, pts({2e6})), std::make_pair(0.0, 2e6));
    EXPECT_EQ(HistoryPlot::domain(rate, pts({55.5})), std::make_pair(0.0, 100.0));
    EXPECT_EQ(HistoryPlot::domain(rate, pts({0, -3})), std::make_pair(0.0, 1.0));
    EXPECT_EQ(HistoryPlot::domain(cpuSpec(), pts({250})), std::make_pair(0.0, 100.0)); // data never widen maxY
    // Equal values have no span, so the least padding of 1 on either side keeps the domain from
    // collapsing.
    EXPECT_EQ(HistoryPlot::domain(freeSpec(), pts({5, 5})), std::make_pair(4.0, 6.0));
    const auto big = HistoryPlot::domain(freeSpec(), pts({100e9, 101e9}));
    // Here the padding is 0.2 percent of the high value, 0.202e9, because that exceeds 15 percent
    // of the span, 0.15e9.
    EXPECT_DOUBLE_EQ(big.first, 100e9 - 0.202e9);
    EXPECT_DOUBLE_EQ(big.second, 101e9 + 0.202e9);
}

// A recorder on its own queue over a temporary folder, as the program has it.
struct NullSource final : HistorySampleSource {
    // The source has no readings to give; the rows these tests expect are those that write()
    // inserted.
    Machine sampleMachine() override { return {}; }
    std::optional<QString> primaryInterface() override { return std::nullopt; }
    std::optional<InterfaceCounterMap> readCounters() override { return InterfaceCounterMap{}; }
    NetworkCounterSource counterSource(const std::optional<QString>&, const InterfaceCounterMap&) override
    {
        return {};
    }
};

class HistoryModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorder = std::make_unique<HistoryRecorder>(queue, clock, std::make_unique<NullSource>(), dir.path());
    }
    // Writes through a store of its own on the recorder's path, into the table that hour loads
    // read. The store is closed on return, before the test asks the model to load.
    void write(const std::vector<HSample>& rows)
    {
        auto store = HistoryStore::open(recorder->databasePath());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insert("s5", rows));
    }
    // Passes the model's completion on to the recorder. It captures the fixture, so the recorder
    // must exist whenever the model loads.
    HistoryModel::Loader loader()
    {
        return [this](HistoryRange r, std::function<void(HistoryModel::Rows)> done) {
            recorder->load(r, std::move(done));
        };
    }
    // Waits (on real threads, bounded) for the model's completion.
    static bool loadAndWait(HistoryModel& m, HistoryRange r)
    {
        bool done = false;
        m.load(r, [&] { done = true; });
        // Measures real time, since the virtual clock moves only when a test advances it. The
        // completion arrives through the event loop, so waiting means processing events; after 5
        // seconds the result is false instead of a hang.
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done;
    }
    std::int64_t now() const { return clock.wallMs() / 1000; }

    QTemporaryDir dir;
    VirtualClock clock;
    DispatchQueue queue{"history test"};
    // Declared last and so destroyed first, while the queue, clock and folder it was made from
    // still exist.
    std::unique_ptr<HistoryRecorder> recorder;
};

TEST_F(HistoryModelTest, RebuildsOnlyWhenTheSignatureChanges)
{
    // 100 rows from 600 to 105 seconds ago, all inside the hour.
    write(evenRows(now() - 600, 5, 100));
    HistoryModel model(loader(), &clock);
    EXPECT_EQ(model.range(), std::nullopt);
    EXPECT_EQ(model.version(), 0);
    int changes = 0;
    QObject::connect(&model, &HistoryModel::changed, [&] { ++changes; });

    ASSERT_TRUE(loadAndWait(model, HistoryRange::hour));
    EXPECT_EQ(model.version(), 1);
    EXPECT_EQ(model.range(), HistoryRange::hour);
    EXPECT_EQ(model.samples().size(), 100u);
    EXPECT_EQ(model.plots().size(), 6);
    EXPECT_EQ(model.plot("CPU load")->points.size(), 200u);
    const std::int64_t loadedAt = model.loadedAtMs();

    // Same rows: nothing rebuilt or published.
    clock.advanceMs(7000);
    // The completion runs even when nothing is rebuilt, otherwise this would time out.
    ASSERT_TRUE(loadAndWait(model, HistoryRange::hour));
    EXPECT_EQ(model.version(), 1);
    // Still the time of the last rebuild, not of the last load, although the clock has moved 7
    // seconds.
    EXPECT_EQ(model.loadedAtMs(), loadedAt);
    EXPECT_EQ(changes, 1);

    // One more row rebuilds.
    write({row(now() - 100, 10)});
    // The added row is newer than the 100 before it, so both the row count and the last time
    // differ from the previous load.
    ASSERT_TRUE(loadAndWait(model, HistoryRange::hour));
    EXPECT_EQ(model.version(), 2);
    EXPECT_EQ(model.loadedAtMs(), clock.wallMs());
    EXPECT_EQ(changes, 2);
}

TEST_F(HistoryModelTest, AnotherRangeWithTheSameRowsRebuilds)
{
    HistoryModel model(loader(), &clock);
    // The first load counts as a change even though it brings no rows.
    ASSERT_TRUE(loadAndWait(model, HistoryRange::hour));
    EXPECT_EQ(model.version(), 1);
    EXPECT_TRUE(model.samples().empty());
    ASSERT_TRUE(loadAndWait(model, HistoryRange::day));
    // Both loads are empty, so the range alone has to make the difference.
    EXPECT_EQ(model.version(), 2);
    EXPECT_EQ(model.range(), HistoryRange::day);
}

TEST_F(HistoryModelTest, ACompletionAfterTheModelIsGoneDoesNothing)
{
    write(evenRows(now() - 600, 5, 10));
    // Lives outside the inner scope, so a late completion could still set it and be noticed.
    bool called = false;
    {
        HistoryModel model(loader(), &clock);
        model.load(HistoryRange::hour, [&] { called = true; });
    }
    queue.drain(); // the load has answered, the model has not seen it
    // Delivers whatever the load posted to this thread, now that the model is destroyed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST_F(HistoryModelTest, ViewingWithoutADatabaseCreatesNone)
{
    HistoryModel model(loader(), &clock);
    ASSERT_TRUE(loadAndWait(model, HistoryRange::week));
    EXPECT_TRUE(model.samples().empty());
    // A missing database is answered with no rows, which is a normal first load and not a failure.
    EXPECT_EQ(model.version(), 1);
    EXPECT_FALSE(QFile::exists(recorder->databasePath()));
}

// Its bytes are kept beside it; viewing creates no new database.
TEST_F(HistoryModelTest, ADamagedDatabaseGivesEmptyChartsAndIsMovedAside)
{
    const QByteArray junk("this is not a database, just bytes\n");
    {
        // The scope closes the file, so the bytes are on disk before the recorder opens it.
        QFile f(recorder->databasePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    HistoryModel model(loader(), &clock);
    ASSERT_TRUE(loadAndWait(model, HistoryRange::day));
    EXPECT_TRUE(model.samples().empty());
    EXPECT_EQ(model.plots().size(), 6);
    // value(0) gives an empty string if the list is empty, so a missing summary fails the
    // comparison instead of reading out of range.
    EXPECT_EQ(model.plot("CPU load")->summaries.value(0), QString::fromUtf8("User —"));
    QFile f(recorder->databasePath() + ".bad");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Equal bytes show that the damaged file was moved as it was and not rewritten.
    EXPECT_EQ(f.readAll(), junk);
    EXPECT_FALSE(QFile::exists(recorder->databasePath()));
}

} // namespace
