/*
 * Checks the compact dashboard from its figures up to its widgets. Live readings go through
 * Compact::cards, which yields CPU, memory, GPU, network and disk cards in that order, and the
 * text, fractions and spark series are compared with values worked out by hand. The scale and
 * column helpers are called directly, and the painters are judged by sampled pixels. The view
 * tests run the real widget on a rig: a reading placed in src->next reaches the cards once the
 * fake scheduler moves on. A theme change replaces the cards, so a card pointer must be fetched
 * again after one.
 */
#include "DashboardRig.h"
#include "AppSettings.h"
#include "CompactCards.h"
#include "CompactDashboardView.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "Fmt.h"
#include "PluginState.h"
#include "IconInk.h"
#include "TestEnv.h"
#include "ThemedRoot.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Ids count up from 1 in list order, like consecutive ticks. Each pair fills the two values of one
// point, and the card under test decides whether they are added up or kept as two series.
std::vector<HistoryPoint> series(std::initializer_list<std::pair<double, double>> v)
{
    std::vector<HistoryPoint> out;
    std::int64_t id = 0;
    for (auto [a, b] : v)
        out.push_back({++id, a, b});
    return out;
}

// One LiveData is changed in steps, and c is a snapshot of it: cards() has to be called again
// before each new group of checks.
TEST(CompactCards, CpuMemoryAndGpuCards)
{
    LiveData live;
    // User 70 and system 40 add up to 110. The text and the fraction stop at 100% and 1, but the
    // history keeps the plain sum 110; the fixed maxValue of 100 sets the scale of the spark line.
    live.cpu = {70, 40};
    live.cpuHistory = series({{10, 5}, {70, 40}});
    live.memory.total = 0;
    live.memory.app = 5;
    auto c = Compact::cards(live);
    EXPECT_EQ(c[0].title, "CPU");
    EXPECT_EQ(c[0].value, "100%");
    EXPECT_EQ(c[0].detail, "user 70% · sys 40%");
    EXPECT_DOUBLE_EQ(c[0].fraction, 1.0);
    EXPECT_EQ(c[0].a, (std::vector<double>{15, 110}));
    EXPECT_EQ(c[0].maxValue, 100.0);
    EXPECT_FALSE(c[0].b.has_value());

    // A memory total of 0: nothing divided by it.
    EXPECT_EQ(c[1].detail, "of Zero KB · 0%");
    EXPECT_DOUBLE_EQ(c[1].fraction, 0.0);

    // No GPU reading.
    EXPECT_EQ(c[2].value, "0%");
    EXPECT_EQ(c[2].detail, "renderer 0%");
    EXPECT_DOUBLE_EQ(c[2].fraction, 0.0);

    live.memory = {};
    // Used memory is app + wired + compressed: 4 + 2 + 2 = 8 GB of 16 GB, hence 50% and a fraction
    // of 0.5.
    live.memory.total = 16ull << 30;
    live.memory.app = 4ull << 30;
    live.memory.wired = 2ull << 30;
    live.memory.compressed = 2ull << 30;
    live.memoryHistory = series({{20, 0}, {50, 0}});
    live.gpu = GPUSnapshot{};
    // The value and the fraction follow the device figure, 42 giving 0.42. The renderer figure
    // appears in the detail text, where 17.4 is shown as 17%.
    live.gpu->deviceUtilization = 42;
    live.gpu->rendererUtilization = 17.4;
    c = Compact::cards(live);
    EXPECT_EQ(c[1].value, "8 GB");
    EXPECT_EQ(c[1].detail, "of 16 GB · 50%");
    EXPECT_DOUBLE_EQ(c[1].fraction, 0.5);
    EXPECT_EQ(c[1].a, (std::vector<double>{20, 50}));
    EXPECT_EQ(c[2].value, "42%");
    EXPECT_EQ(c[2].detail, "renderer 17%");
    EXPECT_DOUBLE_EQ(c[2].fraction, 0.42);

    // Counters beyond the signed range are shown at its top, not wrapped.
    live.memory.total = std::numeric_limits<std::uint64_t>::max();
    c = Compact::cards(live);
    EXPECT_FALSE(c[1].detail.contains('-'));
}

TEST(CompactCards, RatesOnTheLogScale)
{
    // 1e6 bytes per second sits halfway and 1e9 at the top. Faster and infinite rates stay at 1,
    // negative and NaN ones at 0, so an odd reading cannot take the fraction out of 0 to 1.
    const struct {
        double rate, fraction, tolerance;
    } cases[] = {
        {0, 0, 0},       {1e6, 0.5, 0.001},    {2e9, 1, 0},  {1e9, 1, 0.0001},
        {NAN, 0, 0},     {-5, 0, 0},           {INFINITY, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Compact::logRateFraction(c.rate), c.fraction, c.tolerance) << c.rate;

    LiveData live;
    live.network.downBytesPerSec = 1e6;
    live.network.upBytesPerSec = 2500;
    // The two directions stay separate series here, unlike user and system: {1, 2} and {3, 4}
    // become a = 1, 3 and b = 2, 4. There is no fixed maximum for a rate, so maxValue stays empty.
    live.netHistory = series({{1, 2}, {3, 4}});
    live.disk.readBytesPerSec = 1e9;
    live.disk.writeBytesPerSec = 1e9;
    live.disk.externalReadBytesPerSec = 5e9; // external volumes are not the disk card's
    live.disk.externalWriteBytesPerSec = 5e9;
    live.diskHistory = series({{7, 8}});
    const auto c = Compact::cards(live);
    EXPECT_EQ(c[3].value, QStringLiteral("↓ ") + Fmt::rate(1e6));
    EXPECT_EQ(c[3].detail, QStringLiteral("↑ ") + Fmt::rate(2500));
    EXPECT_NEAR(c[3].fraction, 0.5, 0.001);
    EXPECT_EQ(c[3].a, (std::vector<double>{1, 3}));
    EXPECT_EQ(c[3].b, (std::vector<double>{2, 4}));
    EXPECT_FALSE(c[3].maxValue.has_value());
    EXPECT_EQ(c[4].value, QStringLiteral("R ") + Fmt::rate(1e9));
    EXPECT_EQ(c[4].detail, QStringLiteral("W ") + Fmt::rate(1e9));
    EXPECT_DOUBLE_EQ(c[4].fraction, 1.0);
    EXPECT_EQ(c[4].b, (std::vector<double>{8}));
}

TEST(CompactCards, SparkTopLEDBarsNeonSliverAndColumns)
{
    // A given maxValue wins over the data. Without one the top is the largest value of both series
    // but at least 1, so {0.2, 0.5} gives 1 while {3, 9} with {12} gives 12.
    CompactCard card;
    EXPECT_DOUBLE_EQ(Compact::sparkTop(card), 1.0); // empty series, no top given
    card.a = {0.2, 0.5};
    EXPECT_DOUBLE_EQ(Compact::sparkTop(card), 1.0);
    card.a = {3, 9};
    card.b = std::vector<double>{12};
    EXPECT_DOUBLE_EQ(Compact::sparkTop(card), 12.0);
    card.maxValue = 100;
    EXPECT_DOUBLE_EQ(Compact::sparkTop(card), 100.0);

    // The share of eight bars is rounded up, so any small load lights one: 0.124 * 8 = 0.992 gives
    // 1 bar, 0.126 * 8 = 1.008 gives 2. NaN lights none and 3 is held at 8.
    const std::pair<double, int> bars[] = {{0, 0}, {0.01, 1}, {0.5, 4}, {1, 8}, {0.124, 1}, {0.126, 2}, {NAN, 0}, {3, 8}};
    for (auto [f, lit] : bars)
        EXPECT_EQ(Compact::litBars(f), lit) << f;

    // The full arc covers three quarters of the circle, so 1 ends at 0.75. At 0 a minimum of 0.002
    // remains, which keeps a visible dot.
    EXPECT_DOUBLE_EQ(Compact::neonValueEnd(0), 0.002);
    EXPECT_DOUBLE_EQ(Compact::neonValueEnd(1), 0.75);

    // Columns of at least 230 with spacing 14 and padding 16 each side.
    const std::pair<double, int> cols[] = {{250, 1}, {200, 1}, {506, 2}, {505, 1}, {750, 3}, {0, 1}, {-40, 1}};
    // Two columns need 2 * 230 + 14 + 2 * 16 = 506, so 505 still gives one; three need 750. Zero
    // and negative widths also give one, which keeps the column count usable as a divisor.
    for (auto [w, n] : cols)
        EXPECT_EQ(Compact::columns(w, 14), n) << w;
    // 250 less 32 of padding leaves 218, below the minimum of 230. For 506 it is (474 - 14) / 2 =
    // 230.
    EXPECT_DOUBLE_EQ(Compact::columnWidth(250, 14), 218); // one column takes what there is
    EXPECT_DOUBLE_EQ(Compact::columnWidth(506, 14), 230);
}

// Pixels of a drawing on a black square.
QImage drawn(const std::function<void(QPainter&, const QRectF&)>& paint, QSize size = {48, 48})
{
    // The paint rectangle is inset by 4 on each side. At the default size that is 40 by 40 around
    // (24, 24), and the pixel positions in the painter test depend on it.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    paint(p, QRectF(4, 4, size.width() - 8, size.height() - 8));
    return img;
}

TEST(CompactPainters, LEDColumnLightsFromTheBottomAndTheNeonArcKeepsASliver)
{
    const QColor accent(0, 255, 0);
    const QImage half = drawn([&](QPainter& p, const QRectF& r) { Compact::paintLEDColumn(p, r, 0.5, accent); });
    // Bar centres from the bottom: lit ones bright green, the others dim.
    const double top = 24 - Compact::kLEDColumnSize.height() / 2;
    for (int i = 0; i < 8; ++i) {
        // Bars repeat every 5 pixels, and 1.75 is the way from a bar's lower edge to its middle.
        // With a fraction of 0.5, bars 0 to 3 are lit and 4 to 7 are not.
        const int y = int(top + Compact::kLEDColumnSize.height() - i * 5 - 1.75);
        const int g = qGreen(half.pixel(24, y));
        if (i < 4)
            EXPECT_GT(g, 200) << i;
        else
            EXPECT_LT(g, 60) << i;
    }

    // At 0 the value arc is a sliver at the lower left: brighter than the
    // track (15 % of the colour) right where the arc starts.
    const QColor cyan(0, 255, 255);
    const QImage zero = drawn([&](QPainter& p, const QRectF& r) { Compact::paintNeonArc(p, r, 0, cyan); });
    const QImage track = drawn([&](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        Compact::paintNeonArc(p, r, 0, cyan);
    });
    // Start of the arc: 135° clockwise from 3 o'clock, on the circle of radius 20.
    const double a = 135 * M_PI / 180;
    // Gives (10, 38). Image y grows downwards, so a positive sine lies below the centre. The
    // search around it allows for rounding and soft edges.
    const QPoint start(int(24 + 20 * std::cos(a) + 1), int(24 + 20 * std::sin(a)));
    int brightest = 0;
    for (int dx = -2; dx <= 2; ++dx)
        for (int dy = -2; dy <= 2; ++dy)
            brightest = std::max(brightest, qBlue(zero.pixel(start + QPoint(dx, dy))));
    // The track alone reaches about 38 of 255 in blue, so a result above 58 has to come from the
    // value arc.
    EXPECT_GT(brightest, 0.15 * 255 + 20);
    (void)track;
    // The bottom stays open.
    EXPECT_LT(qBlue(zero.pixel(24, 44)), 20);
}

// The view is a member of the derived struct, so it is destroyed before the settings, monitor and
// scheduler of the base that its environment refers to.
struct ViewRig : DashboardRig {
    std::unique_ptr<CompactDashboardView> view;
    CompactDashboardView& make(QSize size = {340, 660})
    {
        view = std::make_unique<CompactDashboardView>(env());
        view->resize(size);
        view->show();
        // Lets pending show and layout events run, since the tests read card geometry right after
        // this.
        QCoreApplication::processEvents();
        return *view;
    }
    // Looks the card up on each call, because a theme change rebuilds the list. make() must have
    // run first, or view is null.
    CompactMetric* card(int i) const { return view->cards()[std::size_t(i)]; }
};

TEST(CompactView, CardsPerThemeFollowThePartsRules)
{
    for (ThemeID id : ThemeIDs::allCases) {
        ViewRig rig;
        rig.settings->setThemeID(id);
        CompactDashboardView& v = rig.make();
        SCOPED_TRACE(rawValue(id).toStdString());
        CompactMetric* cpu = rig.card(0);
        ASSERT_NE(cpu, nullptr);
        const CompactMetric::Parts parts = cpu->parts();
        // The tech-heavy theme is the exception in the layout: no indicator, tighter padding, a
        // lower strip, and a title that starts at the padding instead of 10 after the indicator.
        const bool tech = id == ThemeID::techHeavy;
        EXPECT_EQ(parts.indicator.isEmpty(), tech);
        EXPECT_DOUBLE_EQ(parts.padding, tech ? 8 : 11);
        EXPECT_DOUBLE_EQ(parts.strip.height(), tech ? 18 : 24);
        EXPECT_DOUBLE_EQ(parts.strip.left() - parts.frame.left(), parts.padding);
        EXPECT_DOUBLE_EQ(parts.frame.bottom() - parts.strip.bottom(), parts.padding);
        if (!tech)
            EXPECT_DOUBLE_EQ(parts.title.left(), parts.indicator.right() + 10);
        else
            EXPECT_DOUBLE_EQ(parts.title.left(), parts.frame.left() + 8);
        const bool upper = id == ThemeID::futuristic || id == ThemeID::oldSchool;
        EXPECT_EQ(rig.card(1)->shownTitle(), upper ? "MEMORY" : "Memory");
        EXPECT_DOUBLE_EQ(cpu->titleFont().tracking, id == ThemeID::futuristic ? 1.5 : 0);
        // Five cards, one per row in a narrow window, all inside the
        // viewport (no horizontal scrolling).
        const int viewport = v.scrollArea()->viewport()->width();
        for (int i = 0; i < 5; ++i) {
            // A card widget is larger than its visible frame by the bleed margins. They are taken
            // off first, because the margins of neighbouring cards may overlap while their frames
            // may not.
            const QRect frame = rig.card(i)->geometry().marginsRemoved(rig.card(i)->bleed());
            EXPECT_LE(frame.right(), viewport) << i;
            if (i > 0) {
                EXPECT_GT(frame.top(), rig.card(i - 1)->geometry().marginsRemoved(rig.card(i - 1)->bleed()).bottom());
            }
        }
        // The strip's background is painted: it differs from the card's
        // background just above the strip.
        QImage img(cpu->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it is cleared before the card is rendered into
        // it.
        img.fill(Qt::transparent);
        cpu->render(&img);
        EXPECT_NE(img.pixel(parts.strip.center().toPoint() + QPoint(-40, 0)),
                  img.pixel(QPoint(int(parts.strip.center().x()) - 40, int(parts.strip.top()) - 3)));
    }
}

TEST(CompactView, WideWindowsPutCardsSideBySideTopAligned)
{
    ViewRig rig;
    // With a spacing of 14, three columns need 750 and four need 994, so at 800 the fourth card,
    // index 3, starts the second row.
    CompactDashboardView& v = rig.make({800, 660});
    const int spacing = int(v.themedRoot()->theme()->tileSpacing());
    const int cols = Compact::columns(v.scrollArea()->viewport()->width(), spacing);
    ASSERT_GE(cols, 3);
    EXPECT_EQ(rig.card(0)->y(), rig.card(1)->y());
    EXPECT_EQ(rig.card(0)->y(), rig.card(2)->y());
    EXPECT_GT(rig.card(1)->x(), rig.card(0)->x());
    EXPECT_GT(rig.card(3)->y(), rig.card(0)->y());
}

TEST(CompactView, ReadingsUpdateTheSameCardsOnlyWhileShown)
{
    ViewRig rig;
    rig.src->next.cpu = {30, 10};
    CompactDashboardView& v = rig.make();
    rig.tick();
    CompactMetric* cpu = rig.card(0);
    EXPECT_EQ(cpu->card().value, "40%");
    EXPECT_EQ(v.header()->nameLabel()->text(), rig.monitor->info().computerName);
    EXPECT_EQ(v.header()->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(v.header()->stateLabel()->text(), "Nominal");

    // 50 + 20 = 70%. The reading is only queued here; advancing the fake scheduler by a second has
    // it sampled.
    rig.src->next.cpu = {50, 20};
    rig.src->next.thermal = ThermalState::serious;
    rig.sched.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.card(0), cpu); // the same widget, updated in place
    EXPECT_EQ(cpu->card().value, "70%");
    EXPECT_EQ(v.header()->stateLabel()->text(), "Serious");

    // Hidden: no work; shown again: caught up.
    v.hide();
    const int drawn = v.refreshes();
    rig.src->next.cpu = {5, 5};
    rig.sched.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.refreshes(), drawn);
    EXPECT_EQ(cpu->card().value, "70%");
    v.show();
    // No time passes and no events are processed between show() and this check, so showing the
    // view itself must bring in the 5 + 5 = 10% sampled while it was hidden.
    EXPECT_EQ(cpu->card().value, "10%");

    // A theme change rebuilds the cards with the reading in them.
    rig.settings->setThemeID(ThemeID::oldSchool);
    QCoreApplication::processEvents();
    // The old cpu pointer must not be used from here on, as the rebuild may have deleted that
    // widget.
    ASSERT_NE(rig.card(0), nullptr);
    EXPECT_EQ(rig.card(0)->card().value, "10%");
}

TEST(CompactView, ToolbarGoesBackToTheFullDashboardAndShowsSettingsOnlyWhenThereAreSome)
{
    ViewRig rig;
    rig.settings->setCompactMode(true);
    CompactDashboardView& v = rig.make();
    EXPECT_EQ(v.fullDashboardAction()->toolTip(), "Full dashboard (Ctrl+Shift+M)");
    EXPECT_EQ(v.toolbar()->widgetForAction(v.fullDashboardAction())->accessibleName(), "Full dashboard");
    // The rig's environment has no openSettings callback, and without one the view creates no
    // settings action, so callers must expect null.
    EXPECT_EQ(v.settingsAction(), nullptr);
    v.fullDashboardAction()->trigger();
    EXPECT_FALSE(rig.settings->compactMode());

    int opened = 0;
    DashboardEnv e = rig.env();
    e.openSettings = [&] { ++opened; };
    CompactDashboardView withSettings(e);
    ASSERT_NE(withSettings.settingsAction(), nullptr);
    withSettings.settingsAction()->trigger();
    EXPECT_EQ(opened, 1);
}

} // namespace

TEST(CompactView, ToolbarIconsFollowThePaletteTheWindowIsDressedIn)
{
    ViewRig rig;
    rig.settings->setCompactMode(true);
    DashboardEnv e = rig.env();
    e.openSettings = [] {};
    CompactDashboardView v(e);
    // The window's themed palette reaches the toolbar, as when the theme
    // changes from a dark look to a light one.
    for (const QColor text : {QColor(240, 240, 240), QColor(20, 30, 40)}) {
        // Two opposite text colours in turn: an icon drawn once in a fixed colour could match one
        // of them but not both.
        QPalette pal = v.palette();
        pal.setColor(QPalette::ButtonText, text);
        v.setPalette(pal);
        for (QAction* a : {v.fullDashboardAction(), v.settingsAction()}) {
            // Red and blue may be off by 12 in total, which leaves room for rounding in the drawn
            // icon.
            const QColor ink = iconInk(a->icon(), 18);
            EXPECT_LE(std::abs(ink.red() - text.red()) + std::abs(ink.blue() - text.blue()), 12)
                << a->text().toStdString() << ": " << ink.name().toStdString() << " for " << text.name().toStdString();
        }
    }
}
