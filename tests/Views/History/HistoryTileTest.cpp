/*
 * Drives the history tile, and the clicks on live charts that open the history window, through
 * real widgets. A tile asks for rows when shown; the request waits in the rig's queue until the
 * test calls answer(), and reloads come only as the virtual clock is advanced. A test therefore
 * writes stored choices, shows the tile, answers, then advances. The two click tests do without
 * the tile rig: one wires a bare chart to a navigation object of its own, the other builds a whole
 * dashboard on the shared one.
 */
#include "HistoryViewRig.h"

#include "DashboardRig.h"
#include "HistoryChart.h"
#include "Spinner.h"
#include "Tile.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The tile is built at the first call of tile(), so a test can write defaults or settings before
// it exists.
struct TileRig : HistoryViewRig {
    HistoryTile& tile()
    {
        if (!tile_) {
            tile_ = std::make_unique<HistoryTile>(env());
            tile_->resize(560, 420);
            tile_->show();
            QCoreApplication::processEvents();
        }
        return *tile_;
    }
    // Declared in the derived struct, so it is destroyed before the settings, scheduler and
    // navigation object in the base whose addresses env() gave it.
    std::unique_ptr<HistoryTile> tile_;
};

TEST(HistoryTileTest, LoadsWhenShownAndShowsASpinnerUntilTheFirstAnswer)
{
    TileRig rig;
    rig.defaults.setString(HistoryTile::kRangeKey, "day");
    HistoryTile& t = rig.tile();
    ASSERT_EQ(rig.requests.size(), 1u);
    EXPECT_EQ(rig.requests.front().range, HistoryRange::day);
    EXPECT_TRUE(t.spinner()->isVisible());
    // The spinner's room is at least as tall as the 150-pixel graph that takes its place after the
    // answer.
    EXPECT_GE(t.spinner()->parentWidget()->minimumHeight(), 150);
    EXPECT_EQ(t.caption()->text(), QString::fromUtf8("Last day · 1-minute averages"));
    EXPECT_EQ(t.metricView(), nullptr);

    rig.answer(rig.rows(HistoryRange::day));
    EXPECT_FALSE(t.spinner()->isVisible());
    ASSERT_TRUE(t.metricView());
    EXPECT_EQ(t.metricView()->metric(), HistoryMetric::cpu);
    EXPECT_EQ(t.metricView()->graphs().front()->height(), 150);
    EXPECT_TRUE(t.accessory()->button(HistoryRange::day)->isChecked());
}

TEST(HistoryTileTest, ARangeChangeLoadsAtOnceThenEverySixtySeconds)
{
    TileRig rig;
    HistoryTile& t = rig.tile();
    rig.answer(rig.rows(HistoryRange::hour));
    rig.sched.advance(10'000);
    // requestsFor() counts open requests only and answer() removes the one it serves, so 1 here
    // means one new request, not a running total.
    ASSERT_EQ(rig.requestsFor(HistoryRange::hour), 1) << "the hour reloads every 10 s";
    rig.answer(rig.rows(HistoryRange::hour));

    t.accessory()->button(HistoryRange::day)->click();
    EXPECT_EQ(rig.defaults.string(HistoryTile::kRangeKey), "day");
    ASSERT_EQ(rig.requestsFor(HistoryRange::day), 1);
    rig.answer(rig.rows(HistoryRange::day));
    EXPECT_EQ(t.model()->range(), HistoryRange::day);

    // The old loop's pause ends and loads nothing; the day waits 60 s.
    rig.sched.advance(59'999);
    EXPECT_TRUE(rig.requests.empty());
    rig.sched.advance(1);
    ASSERT_EQ(rig.requestsFor(HistoryRange::day), 1);
    rig.answer(rig.rows(HistoryRange::day));
    rig.sched.advance(60'000);
    EXPECT_EQ(rig.requestsFor(HistoryRange::day), 1);

    // Removed from the screen: the loop ends.
    rig.answer(rig.rows(HistoryRange::day));
    t.hide();
    // Ten of the day's 60 s pauses pass without a load.
    rig.sched.advance(600'000);
    EXPECT_TRUE(rig.requests.empty());
}

TEST(HistoryTileTest, AMetricChangeLoadsNothing)
{
    TileRig rig;
    HistoryTile& t = rig.tile();
    rig.answer(rig.rows(HistoryRange::hour));
    // Taken after the answer, so an equal version later shows that the new metric is drawn from
    // the rows already held.
    const int version = t.model()->version();
    t.metricPicker()->button(int(HistoryMetric::disk))->click();
    EXPECT_TRUE(rig.requests.empty());
    EXPECT_EQ(t.model()->version(), version);
    ASSERT_TRUE(t.metricView());
    EXPECT_EQ(t.metricView()->metric(), HistoryMetric::disk);
    EXPECT_EQ(t.metricView()->graphs().size(), 2u);
    EXPECT_EQ(t.metricView()->graphs().front()->height(), 78);
    EXPECT_EQ(rig.defaults.string(HistoryTile::kMetricKey), "disk");
}

TEST(HistoryTileTest, StoredChoicesThatNameNothingReadAsTheDefaults)
{
    TileRig rig;
    rig.defaults.setString(HistoryTile::kMetricKey, "gpu");
    rig.defaults.setString(HistoryTile::kRangeKey, "month");
    HistoryTile& t = rig.tile();
    EXPECT_EQ(t.metric(), HistoryMetric::cpu);
    EXPECT_EQ(t.range(), HistoryRange::hour);
    EXPECT_TRUE(t.metricPicker()->button(int(HistoryMetric::cpu))->isChecked());
    // The fallback has to reach the loader too, not just the picker.
    EXPECT_EQ(rig.requests.front().range, HistoryRange::hour);

    // Recording off: the caption says so, stored history still shows.
    rig.settings.setRecordHistory(false);
    // The first request is still open here, so the caption follows the setting itself and does not
    // wait for rows.
    EXPECT_EQ(t.caption()->text(), "History recording is off (Settings).");
    rig.answer(rig.rows(HistoryRange::hour));
    EXPECT_TRUE(t.metricView());
    EXPECT_EQ(t.caption()->text(), "History recording is off (Settings).");

    // What holds the history up comes before that.
    rig.status = {HistoryStatus::Store::busy, "database is locked", {}};
    rig.sched.advance(10'000);
    rig.answer(rig.rows(HistoryRange::hour));
    EXPECT_EQ(t.caption()->text(), storeStatusText(rig.status));
    rig.status = {};
    rig.sched.advance(10'000);
    rig.answer(rig.rows(HistoryRange::hour));
    EXPECT_EQ(t.caption()->text(), "History recording is off (Settings).");
}

TEST(HistoryTileTest, OpenHistoryHandsTheTilesMetricAndRangeToTheWindow)
{
    TileRig rig;
    rig.defaults.setString(HistoryTile::kMetricKey, "memory");
    rig.defaults.setString(HistoryTile::kRangeKey, "week");
    HistoryTile& t = rig.tile();
    EXPECT_EQ(t.openButton()->text(), "Open History");
    // The first load is still unanswered at this click: handing over the metric and range needs no
    // rows.
    t.openButton()->click();
    EXPECT_EQ(rig.nav.metric(), HistoryMetric::memory);
    EXPECT_EQ(rig.nav.range(), HistoryRange::week);
    EXPECT_EQ(rig.nav.focusToken(), 1);
    EXPECT_EQ(rig.opened, QStringList{"history"});
}

// Sends the event straight to the widget, so its handlers have run when this returns. A release
// reports no button as still held, while the button that caused it stays the left one.
void mouse(QWidget* w, QEvent::Type type, QPointF pos)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST(HistoryClickToOpen, AClickOpensTheMetricAndADragOpensNothing)
{
    // The navigation object and the list are declared before the chart, so they outlive the click
    // handler that refers to them.
    HistoryNav nav;
    nav.setRange(HistoryRange::day);
    QStringList opened;
    HistoryChart chart(HistoryChart::Spec{});
    chart.resize(300, 90);
    opensHistory(&chart, HistoryMetric::network, [&](const QString& id) { opened << id; }, nav);
    EXPECT_EQ(chart.toolTip(), ThemeEnv::plainToolTip("Click for this graph's history (last hour, day and week)"));

    // The pointer travels 40 pixels between press and release, which makes a drag; the later pair
    // is 1 pixel apart and still counts as a click.
    mouse(&chart, QEvent::MouseButtonPress, {50, 40});
    mouse(&chart, QEvent::MouseMove, {90, 40});
    mouse(&chart, QEvent::MouseButtonRelease, {90, 40});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(nav.focusToken(), 0);

    mouse(&chart, QEvent::MouseButtonPress, {50, 40});
    mouse(&chart, QEvent::MouseButtonRelease, {51, 40});
    EXPECT_EQ(opened, QStringList{"history"});
    EXPECT_EQ(nav.metric(), HistoryMetric::network);
    EXPECT_EQ(nav.range(), HistoryRange::day) << "the window keeps its range";
    EXPECT_EQ(nav.focusToken(), 1);
}

TEST(HistoryClickToOpen, TheDashboardsLiveChartsOpenTheirMetricAndTheHistoryTileIsThere)
{
    DashboardRig rig;
    QStringList opened;
    std::vector<HistoryRange> loads;
    HistoryNav& nav = HistoryNav::shared();
    // The shared object may already have been bumped by other tests in the process, so the checks
    // count from this value: starting at 3, the four clicks must give 4, 5, 6 and 7.
    const int token = nav.focusToken();
    DashboardEnv env = rig.env();
    env.openWindow = [&](const QString& id) { opened << id; };
    env.canOpen = [](const QString& id) { return id == "history"; };
    env.defaults = &rig.defaults;
    // Records the range and never calls back, as this test needs only the fact that a load was
    // asked for.
    env.historyLoad = [&](HistoryRange r, std::function<void(std::vector<HSample>)>) { loads.push_back(r); };
    rig.dashboard = std::make_unique<DashboardView>(env);
    rig.dashboard->resize(1500, 900);
    rig.dashboard->show();
    QCoreApplication::processEvents();

    ASSERT_TRUE(rig.dashboard->tile(Panel::history));
    EXPECT_TRUE(qobject_cast<HistoryTile*>(rig.dashboard->content(Panel::history)));
    EXPECT_TRUE(qobject_cast<HistoryRangePicker*>(rig.dashboard->tile(Panel::history)->accessory()));
    EXPECT_FALSE(loads.empty()) << "the tile loads when shown";

    struct Case {
        Panel panel;
        HistoryMetric metric;
    } cases[] = {{Panel::processor, HistoryMetric::cpu},
                 {Panel::memory, HistoryMetric::memory},
                 {Panel::network, HistoryMetric::network},
                 {Panel::storage, HistoryMetric::disk}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.panel));
        QWidget* content = rig.dashboard->content(c.panel);
        ASSERT_TRUE(content);
        auto* chart = content->findChild<HistoryChart*>();
        ASSERT_TRUE(chart);
        mouse(chart, QEvent::MouseButtonPress, {20, 20});
        mouse(chart, QEvent::MouseButtonRelease, {20, 20});
        EXPECT_EQ(nav.metric(), c.metric);
        // Checked after each click, so a chart that bumps twice or not at all fails under its own
        // panel's trace.
        EXPECT_EQ(nav.focusToken(), token + ++n);
    }
    EXPECT_EQ(opened.size(), 4);
}

} // namespace
