/*
 * Checks the history window as a whole: what it loads, where it scrolls, how often it paints and
 * what it says about the recorder. It takes its range and metric from the navigation object, so
 * tests set them before window() builds and shows the view, which then asks for one load. Sections
 * show spinners until answer() delivers rows, even an empty set, so metric views are fetched after
 * that, and again after a theme change. Layout and scrolling settle in the event loop, which is
 * run before positions are measured.
 */
#include "HistoryViewRig.h"

#include "HistoryWindowView.h"
#include "Spinner.h"
#include "TileLabel.h"
#include "ThemedRoot.h"

#include <QAbstractButton>
#include <QPainter>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <map>

namespace {

// Builds the window on first use, after the test has set up navigation and settings. The two
// position checks use the window directly, so window() must have been called before them.
struct WindowRig : HistoryViewRig {
    HistoryWindowView& window()
    {
        if (!window_) {
            window_ = std::make_unique<HistoryWindowView>(env());
            window_->show();
            QCoreApplication::processEvents();
        }
        return *window_;
    }
    // The section's frame within the visible part of the scroll area.
    bool wholeOnScreen(HistoryMetric m)
    {
        QCoreApplication::processEvents();
        HistorySection* s = window_->section(m);
        QScrollArea* a = window_->scrollArea();
        const QRect inViewport(s->mapTo(a->viewport(), QPoint(0, 0)), s->size());
        // The section widget is larger than its frame by the bleed margins. They are taken off
        // first, so a bleed cut by the viewport's edge does not count against the section.
        return a->viewport()->rect().contains(inViewport.marginsRemoved(s->bleed()));
    }
    // Weaker than wholeOnScreen(): only the frame's top edge must lie in the upper quarter of the
    // viewport. In a viewport 520 pixels high, tops from 0 to 129 pass, so a section taller than
    // the view can still pass.
    bool topOnScreen(HistoryMetric m)
    {
        QCoreApplication::processEvents();
        HistorySection* s = window_->section(m);
        QScrollArea* a = window_->scrollArea();
        const int top = s->mapTo(a->viewport(), QPoint(0, s->bleed().top())).y();
        return top >= 0 && top < a->viewport()->height() / 4;
    }
    // Destroyed before the base's members, which the window reaches through the pointers from
    // env().
    std::unique_ptr<HistoryWindowView> window_;
};

TEST(HistoryWindowTest, OpenedForNetworkShowsNetworkAfterItsFirstLoad)
{
    WindowRig rig;
    rig.nav.setRange(HistoryRange::day);
    rig.nav.setMetric(HistoryMetric::network);
    // The bump comes before the window exists, so the window has to honour it on opening and not
    // only when it hears a later one.
    rig.nav.bumpFocus();
    HistoryWindowView& w = rig.window();
    EXPECT_EQ(w.windowTitle(), "Velmaris History");
    EXPECT_EQ(w.minimumSize(), QSize(720, 520));
    EXPECT_EQ(w.caption()->text(), QString::fromUtf8("Last day · 1-minute averages"));
    // One load serves all the sections; the single answer below gives each of them its charts.
    ASSERT_EQ(rig.requests.size(), 1u);
    EXPECT_EQ(rig.requests.front().range, HistoryRange::day);
    for (HistoryMetric m : kAllHistoryMetrics)
        EXPECT_TRUE(w.section(m)->spinner()->isVisible());

    rig.answer(rig.rows(HistoryRange::day));
    for (HistoryMetric m : kAllHistoryMetrics)
        ASSERT_TRUE(w.section(m)->metricView());
    EXPECT_TRUE(rig.wholeOnScreen(HistoryMetric::network));
    // The window's charts are the full-size ones.
    EXPECT_EQ(w.section(HistoryMetric::cpu)->metricView()->graphs().front()->height(), 210);
}

// The first rows put the charts where the spinners were. The window is
// painted with them once, laid out as it stays: never first with the charts
// squeezed into the spinners' room and their legends cut short.
TEST(HistoryWindowTest, TheFirstRowsArePaintedOnceAsTheyAreLaidOut)
{
    WindowRig rig;
    rig.settings.setThemeID(ThemeID::color);
    rig.nav.setRange(HistoryRange::week);
    HistoryWindowView& w = rig.window();
    // Installed on the application, this sees the events of every widget and notes the size each
    // section, graph or label has at the moment it is painted. It goes in after the window has
    // settled with its spinners, so only paints that follow the rows are counted.
    struct Paints final : QObject {
        std::vector<std::pair<QWidget*, QSize>> seen;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                if (auto* wd = qobject_cast<QWidget*>(o);
                    qobject_cast<HistorySection*>(o) || qobject_cast<HistoryGraph*>(o) || qobject_cast<ElidedLabel*>(o))
                    seen.emplace_back(wd, wd->size());
            // False lets the event go on to its widget; true would swallow the paint being
            // counted.
            return false;
        }
    } paints;
    QCoreApplication::instance()->installEventFilter(&paints);
    rig.answer(rig.rows(HistoryRange::week));
    // Handling one event can post another, such as a layout request or a repaint. Several rounds
    // give a late second paint the chance to show up in the count.
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::instance()->removeEventFilter(&paints);

    std::map<QWidget*, int> count;
    for (const auto& [widget, size] : paints.seen) {
        // Compares the size when painted with the final size, so a widget painted at an interim
        // size and stretched afterwards fails here.
        EXPECT_EQ(size, widget->size()) << widget->metaObject()->className();
        ++count[widget];
    }
    HistoryMetricView* cpu = w.section(HistoryMetric::cpu)->metricView();
    ASSERT_TRUE(cpu);
    // The map yields 0 for a widget that was never painted, so this catches a missing paint, which
    // the loop at the end cannot see because it visits only widgets in the map.
    EXPECT_EQ(count[w.section(HistoryMetric::cpu)], 1);
    EXPECT_EQ(count[cpu->graphs().front()], 1);
    // The marks are counted apart from the widget's paint events, so drawing them twice for one
    // paint would fail here.
    EXPECT_EQ(cpu->graphs().front()->marksRenders(), 1);
    for (const auto& [widget, n] : count)
        EXPECT_EQ(n, 1) << widget->metaObject()->className();
}

// The marks of every chart in view are painted at once (on the pool's
// threads, in bands of rows where the style allows): each as the chart alone
// paints them, once; the charts out of view wait until they are scrolled to.
TEST(HistoryWindowTest, ChartsInViewAreDrawnTogetherOnceAndAsAlone)
{
    struct Case {
        ThemeID theme;
        HistoryRange range;
    };
    // Bands and lines (week), areas under a gradient (hour), the glow,
    // dashed grid lines and steps.
    for (const Case c : {Case{ThemeID::color, HistoryRange::week}, Case{ThemeID::color, HistoryRange::hour},
                         Case{ThemeID::futuristic, HistoryRange::week}, Case{ThemeID::oldSchool, HistoryRange::week}}) {
        SCOPED_TRACE(rawValue(c.theme).toStdString() + " " + rawValue(c.range).toStdString());
        // A fresh rig and window for each case, so the render counts start from zero.
        WindowRig rig;
        rig.settings.setThemeID(c.theme);
        rig.nav.setRange(c.range);
        HistoryWindowView& w = rig.window();
        rig.answer(rig.rows(c.range));
        QCoreApplication::processEvents();
        HistoryGraph* cpu = w.section(HistoryMetric::cpu)->metricView()->graphs().front();
        HistoryGraph* used = w.section(HistoryMetric::memory)->metricView()->graphs().front();
        HistoryGraph* net = w.section(HistoryMetric::network)->metricView()->graphs().front();
        EXPECT_EQ(cpu->marksRenders(), 1);
        EXPECT_EQ(used->marksRenders(), 1);
        // Network lies below the visible part until the scroll at the end of this case.
        EXPECT_EQ(net->marksRenders(), 0);

        for (const auto& [g, panel] : {std::pair{cpu, Panel::processor}, std::pair{used, Panel::memory}}) {
            QImage shown(g->size(), QImage::Format_ARGB32_Premultiplied);
            QImage alone(g->size(), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels. Both are cleared, or the comparison could fail
            // where neither drawing touches the image.
            shown.fill(Qt::transparent);
            alone.fill(Qt::transparent);
            // The empty flags leave out the window background and child widgets, which render()
            // draws by default, so the image holds the graph's own painting only.
            g->render(&shown, {}, {}, QWidget::RenderFlags());
            {
                // The inner block ends the painter before the image is compared.
                QPainter p(&alone);
                HistoryGraph::paintMarks(p, QRectF(alone.rect()), g->spec(), *w.model()->plot(g->spec().title), c.range,
                                         w.model()->loadedAtMs(), panel, *ThemeEnv::of(g), ThemeEnv::drawEnv(g),
                                         QStringLiteral("alone"));
            }
            EXPECT_EQ(shown, alone);
        }
        // render() has just painted both graphs again, yet the count stays at 1: a repaint reuses
        // the marks already drawn.
        EXPECT_EQ(cpu->marksRenders(), 1);
        w.scrollArea()->verticalScrollBar()->setValue(w.scrollTarget(HistoryMetric::network));
        QCoreApplication::processEvents();
        EXPECT_EQ(net->marksRenders(), 1);
    }
}

TEST(HistoryWindowTest, AUserScrollBeforeTheFirstLoadIsKept)
{
    WindowRig rig;
    rig.nav.setMetric(HistoryMetric::disk);
    HistoryWindowView& w = rig.window();
    // Lets the window finish its own opening scroll, so the one that follows counts as the user's.
    QCoreApplication::processEvents();
    w.scrollArea()->verticalScrollBar()->setValue(0); // the user goes back up
    rig.answer(rig.rows(HistoryRange::hour));
    QCoreApplication::processEvents();
    // Without room to scroll, the value would be 0 whatever the window did, and the next check
    // would prove nothing.
    ASSERT_GT(w.scrollArea()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(w.scrollArea()->verticalScrollBar()->value(), 0);
}

TEST(HistoryWindowTest, ATokenBumpScrollsAndARangeFromThePickerLoadsAtOnce)
{
    WindowRig rig;
    HistoryWindowView& w = rig.window();
    rig.answer(rig.rows(HistoryRange::hour));
    EXPECT_TRUE(rig.topOnScreen(HistoryMetric::cpu));

    // A metric alone does not scroll; the bump does, animated, loading nothing.
    rig.nav.setMetric(HistoryMetric::network);
    EXPECT_TRUE(rig.topOnScreen(HistoryMetric::cpu));
    EXPECT_EQ(w.scrollAnimation(), nullptr);
    rig.nav.bumpFocus();
    ASSERT_TRUE(w.scrollAnimation());
    // The animation is judged by its target, so the test need not wait for it to run.
    EXPECT_EQ(w.scrollAnimation()->endValue().toInt(), w.scrollTarget(HistoryMetric::network));
    EXPECT_GT(w.scrollTarget(HistoryMetric::network), 0);
    EXPECT_TRUE(rig.requests.empty());

    w.rangePicker()->button(HistoryRange::week)->click();
    EXPECT_EQ(rig.nav.range(), HistoryRange::week);
    EXPECT_EQ(w.caption()->text(), QString::fromUtf8("Last week · 10-minute averages with min–max"));
    ASSERT_EQ(rig.requestsFor(HistoryRange::week), 1);
    rig.answer(rig.rows(HistoryRange::week));
    // The week reloads every 300,000 ms, and this stops one short of that. A leftover hour loop,
    // with its 10 s pause, would have asked for rows by now.
    rig.sched.advance(299'999);
    EXPECT_TRUE(rig.requests.empty());
    rig.sched.advance(1);
    EXPECT_EQ(rig.requestsFor(HistoryRange::week), 1);
}

TEST(HistoryWindowTest, AThemeChangeRedrawsAndKeepsTheModel)
{
    WindowRig rig;
    // Sets a known theme first, so the switch below is a real change.
    rig.settings.setThemeID(ThemeID::color);
    rig.nav.setMetric(HistoryMetric::memory);
    HistoryWindowView& w = rig.window();
    rig.answer(rig.rows(HistoryRange::hour));
    HistoryModel* model = w.model();
    const int version = model->version();
    // Kept only to compare addresses, since the theme change puts new content in its place.
    QWidget* before = w.themedRoot()->content();

    rig.settings.setThemeID(ThemeID::techHeavy);
    QCoreApplication::processEvents();
    EXPECT_NE(w.themedRoot()->content(), before);
    EXPECT_EQ(w.themedRoot()->themeID(), ThemeID::techHeavy);
    EXPECT_EQ(w.model(), model);
    EXPECT_EQ(model->version(), version);
    EXPECT_TRUE(rig.requests.empty());
    // At once with charts (no spinner), in the dense theme's heights, at the metric.
    HistoryMetricView* mem = w.section(HistoryMetric::memory)->metricView();
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->graphs().front()->height(), 120);
    EXPECT_TRUE(rig.topOnScreen(HistoryMetric::memory));
}

TEST(HistoryWindowTest, RecordingOffAndAnEmptyRange)
{
    WindowRig rig;
    rig.settings.setRecordHistory(false);
    HistoryWindowView& w = rig.window();
    // Checked before any answer: the notice depends on the setting, not on loaded rows. isHidden()
    // reads the label's own state, whatever its parents' visibility.
    EXPECT_FALSE(w.recordingOff()->isHidden());
    rig.answer({});
    HistoryMetricView* cpu = w.section(HistoryMetric::cpu)->metricView();
    ASSERT_TRUE(cpu);
    EXPECT_FALSE(cpu->emptyLabel()->isHidden());
    rig.settings.setRecordHistory(true);
    // No events are run after the setting changes, so the notice has to follow it directly.
    EXPECT_TRUE(w.recordingOff()->isHidden());
}

// The window says what holds the history up under its header, and an
// empty range while another program holds the file is called busy, not
// empty.
TEST(HistoryWindowTest, TheDatabasesStateIsShown)
{
    using S = HistoryStatus::Store;
    struct Case {
        HistoryStatus status;
        const char* line; // none: hidden
        QString empty;
    };
    // Only the busy state changes the text in the empty charts. The unavailable case quotes the
    // database's message in its line while the busy one leaves it out, and the moved file is named
    // without its directory: the long path becomes history.sqlite.bad.2. The last case follows one
    // with a line, so it also shows that the line goes away again.
    const Case cases[] = {
        {{S::busy, "database is locked", {}},
         "The history is busy: another program is using the history file. New samples wait in memory.",
         HistoryMetricView::kBusyHistory},
        {{S::laterVersion, {}, {}},
         "Recording is paused: the history file was written by a newer version of Velmaris. "
         "Its history is shown but not added to.",
         HistoryMetricView::kNoHistory},
        {{S::unavailable, "unable to open database file", {}},
         "The history file cannot be used (unable to open database file). The last hour is kept in memory only.",
         HistoryMetricView::kNoHistory},
        {{S::ok, {}, "/home/u/.local/share/Velmaris/History/history.sqlite.bad.2"},
         "The damaged history file was moved to history.sqlite.bad.2 and a new one was started.",
         HistoryMetricView::kNoHistory},
        {{}, nullptr, HistoryMetricView::kNoHistory},
    };
    WindowRig rig;
    HistoryWindowView& w = rig.window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "all well");
        // The request is already open at this point, so the window has to use the status as it
        // stands when the answer arrives.
        rig.status = c.status;
        rig.answer();
        EXPECT_EQ(w.storeStatus()->isVisibleTo(&w), c.line != nullptr);
        if (c.line)
            EXPECT_EQ(w.storeStatus()->text(), c.line);
        QLabel* empty = w.section(HistoryMetric::cpu)->metricView()->emptyLabel();
        EXPECT_TRUE(empty->isVisibleTo(&w));
        EXPECT_EQ(empty->text(), c.empty);
        // Opens the request that the next pass answers; answer() fails if none is waiting.
        rig.sched.advance(10'000); // the next reload
    }
}

// Clear History: the window and the tile empty at once, not at their next
// reload, and both load anew.
TEST(HistoryWindowTest, ClearingTheHistoryEmptiesEveryOpenViewAtOnce)
{
    WindowRig rig;
    rig.nav.setRange(HistoryRange::week);
    // The window takes its range from the navigation object and the tile from the defaults, so
    // both are set for the two loads to be of the same range.
    rig.defaults.setString(HistoryTile::kRangeKey, "week");
    HistoryWindowView& w = rig.window();
    // Declared after the rig, so it is destroyed first, while the objects its environment points
    // to still exist.
    HistoryTile tile(rig.env());
    tile.show();
    QCoreApplication::processEvents();
    rig.answer(rig.rows(HistoryRange::week));
    // One answer each for the window and the tile, which load separately.
    rig.answer(rig.rows(HistoryRange::week));
    ASSERT_FALSE(w.model()->samples().empty());
    ASSERT_FALSE(tile.model()->samples().empty());
    // With the queue empty here, the two requests counted at the end can only come from the
    // clearing.
    ASSERT_TRUE(rig.requests.empty());

    rig.nav.announceCleared();
    // No events are run between the announcement and these checks, so both models must be emptied
    // within the call.
    EXPECT_TRUE(w.model()->samples().empty());
    EXPECT_TRUE(tile.model()->samples().empty());
    EXPECT_TRUE(w.section(HistoryMetric::cpu)->metricView()->emptyLabel()->isVisibleTo(&w));
    EXPECT_TRUE(tile.metricView()->emptyLabel()->isVisibleTo(&tile));
    EXPECT_EQ(rig.requestsFor(HistoryRange::week), 2);
}

} // namespace
