// What the dashboard shows a person, probed in the pixels of the real window
// in every theme and both schemes.
#include "Appearance.h"
#include "ControlPalette.h"
#include "Contrast.h"
#include "Looks.h"
#include "VolumeTiles.h"
#include "DashboardRig.h"
#include "HistoryTile.h"
#include "IconInk.h"
#include "ThemeEnv.h"
#include "ThemedRoot.h"
#include "Tile.h"
#include "Tiles.h"
#include "ProcessList.h"
#include "ReadoutView.h"

#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

// The largest difference in one channel, from 0 to 255; alpha does not count. (10,20,30) and
// (12,15,30) differ by 2, 5 and 0, which gives 5.
int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class DashboardLook : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // The look's scheme is handed over without asking the theme for a forced one. Tests that
        // need the scheme in force read it back from Appearance, not from the look.
        Appearance::shared().apply(GetParam().scheme);
        rig.settings->setThemeID(GetParam().theme);
    }
    // Appearance is shared by the whole process, so the scheme set here would carry over into
    // later tests.
    void TearDown() override { Appearance::shared().apply(std::nullopt); }
    DashboardRig rig;
};

// The theme's window background and overlay alone, at the root's size.
QImage backdrop(const ThemedRoot& root)
{
    QImage img(root.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and translucent parts of the drawings would blend with
    // them.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const DrawEnv env = ThemeEnv::drawEnv(&root);
    // The order matters: the overlay is painted over the background. A theme may lack either one,
    // so null and empty drawings are passed over.
    for (const DrawingPtr& d : {root.theme()->windowBackground(), root.theme()->windowOverlay()})
        if (d && !d->isEmpty())
            d->paint(p, QRectF(QPointF(0, 0), root.size()), env);
    return img;
}

} // namespace

TEST_P(DashboardLook, TheGapsBetweenTilesShowTheThemesBackdrop)
{
    DashboardView& v = rig.view();
    rig.tick();
    ThemedRoot* root = v.themedRoot();
    ASSERT_EQ(root->themeID(), GetParam().theme);
    const QImage shown = root->grab().toImage();
    const QImage expected = backdrop(*root);
    DashboardGrid* grid = v.grid();
    ASSERT_GE(grid->items().size(), 2u);
    const QRect first = grid->cellRect(grid->items()[0].panel);
    const QRect second = grid->cellRect(grid->items()[1].panel);
    // The second probe takes the middle between the first tile's right edge and the second one's
    // left edge, which is a gap only while both lie side by side.
    ASSERT_LT(first.right(), second.left()) << "the first two tiles share a row";
    // Inside the grid's padding above the first tile, and in the middle of
    // the gap between the first two tiles.
    const QPoint probes[] = {QPoint(first.left() + 4, 3), QPoint((first.right() + second.left()) / 2, first.top() + 2)};
    for (QPoint inGrid : probes) {
        const QPoint at = grid->mapTo(root, inGrid);
        // The grab can have several pixels to a point, so the probe is scaled by its ratio: at
        // ratio 2 the point (10, 3) is read at pixel (20, 6). The expected picture has one pixel
        // to a point and takes the probe as it is.
        const QColor got = shown.pixelColor(at * shown.devicePixelRatio());
        const QColor want = expected.pixelColor(at);
        EXPECT_LE(distance(got, want), 6) << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString()
                                          << " instead of the backdrop's " << want.name().toStdString();
    }
}

// This also covers the TEST_P tests further down: gtest joins tests and instantiations when it
// registers them, whatever their order in the source.
INSTANTIATE_TEST_SUITE_P(Themes, DashboardLook, testing::ValuesIn(allLooks()), lookName);

TEST_P(DashboardLook, SecondaryAndTertiaryTextTakeTheThemesTextColour)
{
    DashboardView& v = rig.view();
    rig.tick();
    const ThemePtr& theme = v.themedRoot()->theme();
    const ColorScheme s = Appearance::shared().scheme();
    const QColor secondary = theme->secondaryTextColor(s), tertiary = theme->tertiaryTextColor(s);
    // The theme's own text colour (or the system's label colours), its
    // hue kept, at three levels that read as three: each a step less
    // contrast than the one above on the theme's window colour.
    const QColor window = theme->windowColor(s);
    const QColor text = theme->textColor(s);
    const QColor base = theme->palette().text ? theme->palette().text->resolve(s)
                                              : namedColor(NamedColor::secondaryLabel).resolve(s);
    auto hueOf = [](const QColor& c) { return c.toHsl().hslHueF(); };
    // The hue of a near-grey says little, as a small change in one channel swings it, so hues are
    // compared only where both colours have a saturation above 0.2.
    for (const QColor& level : {secondary, tertiary})
        if (base.toHsl().hslSaturationF() > 0.2 && level.toHsl().hslSaturationF() > 0.2)
            EXPECT_NEAR(hueOf(level), hueOf(base), 0.03) << level.name().toStdString() << " from "
                                                         << base.name().toStdString();
    // Each level is laid over the window colour before it is measured, so a translucent one counts
    // with the contrast it has on screen.
    EXPECT_GT(Contrast::ratio(Contrast::over(text, window), window),
              Contrast::ratio(Contrast::over(secondary, window), window));
    EXPECT_GT(Contrast::ratio(Contrast::over(secondary, window), window),
              Contrast::ratio(Contrast::over(tertiary, window), window));
    // A secondary label (the status line), the secondary heading of a
    // process list and the drag handle's tertiary level, as shown.
    EXPECT_EQ(v.statusBar()->intervalLabel()->palette().color(QPalette::WindowText), secondary);
    auto* cpu = qobject_cast<ProcessorTile*>(v.content(Panel::processor));
    ASSERT_TRUE(cpu);
    // Taken at the process list, deep inside the tile, so a theme that did not reach the nested
    // widgets would show here.
    const DrawEnv env = ThemeEnv::drawEnv(cpu->processes());
    EXPECT_EQ(env.secondaryText(), secondary);
    EXPECT_EQ(env.tertiaryText(), tertiary);

    // In pixels: the heading "TOP CPU" is drawn in the theme's hue.
    Tile* tile = v.tile(Panel::processor);
    const QImage img = tile->grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    const QPoint at = cpu->processes()->mapTo(tile, QPoint(0, 0));
    // The plain background, read near the list's right end, where the short heading does not
    // reach.
    const QColor bg = img.pixelColor((at + QPoint(cpu->processes()->width() - 30, 2)) * dpr);
    QColor ink = bg;
    // Smoothed glyph edges are mixtures of text and background. The pixel farthest from the
    // background comes closest to the text's real colour, so that one is kept from the 60 by 14
    // points at the list's top left.
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 60; ++x)
            if (const QColor c = img.pixelColor((at + QPoint(x, y)) * dpr); distance(c, bg) > distance(ink, bg))
                ink = c;
    // Only this theme has its hue checked in pixels: green must lead red by more than 60. For the
    // others it is enough that a heading was drawn.
    if (theme->id() == ThemeID::oldSchool) {
        EXPECT_GT(ink.green(), ink.red() + 60) << ink.name().toStdString() << " is not phosphor green";
    }
    // ink starts out as the background, so an empty heading area leaves the distance at 0 and
    // fails.
    EXPECT_GT(distance(ink, bg), 40) << "no heading drawn";
}

// The toolbar continues the top of the theme's backdrop: no lighter band
// above the tiles (Futuristic's was (52,68,90) over (3,5,15)).
TEST_P(DashboardLook, TheToolbarLiesInTheColourOfTheBackdropsTopEdge)
{
    DashboardView& v = rig.view();
    rig.tick();
    const QImage root = v.themedRoot()->grab().toImage();
    const QImage bar = v.toolbar()->grab().toImage();
    // Row 1 is averaged over the full width, so a gradient or pattern along the top edge comes
    // down to one colour to compare with.
    double r = 0, g = 0, b = 0;
    for (int x = 0; x < root.width(); ++x) {
        const QColor c = root.pixelColor(x, 1);
        r += c.red(), g += c.green(), b += c.blue();
    }
    const QColor edge(int(r / root.width()), int(g / root.width()), int(b / root.width()));
    // An empty stretch at the toolbar's right end.
    const QColor band = bar.pixelColor(bar.width() - 4, bar.height() / 2);
    // Some room is left because the edge is an average. The band named above would still fail:
    // (52,68,90) and (3,5,15) differ by 49, 63 and 75, and 75 is well over 24.
    EXPECT_LE(distance(band, edge), 24) << "toolbar " << band.name().toStdString() << " over a backdrop of "
                                        << edge.name().toStdString();
}

// The theme picker's arrow keeps a gap from the theme's name.
TEST_P(DashboardLook, TheThemePickersArrowStandsClearOfItsText)
{
    DashboardView& v = rig.view();
    // Found by its accessible name, so renaming that in the toolbar breaks this test at the
    // assertion below.
    QToolButton* picker = nullptr;
    for (QToolButton* b : v.toolbar()->findChildren<QToolButton*>())
        if (b->accessibleName() == "Theme")
            picker = b;
    ASSERT_TRUE(picker);
    const QImage img = picker->grab().toImage();
    // Inside the button's frame: columns with ink, as runs; the last run
    // is the arrow.
    constexpr int kFrame = 3;
    // Each pair holds the first and last column of a run, both included.
    std::vector<std::pair<int, int>> runs;
    for (int x = kFrame; x < img.width() - kFrame; ++x) {
        bool ink = false;
        // Each pixel is compared with the one at the left end of its own row, so a fill that
        // changes from top to bottom does not count as ink. The loop ends at the first ink found
        // in the column.
        for (int y = kFrame; y < img.height() - kFrame && !ink; ++y)
            ink = distance(img.pixelColor(x, y), img.pixelColor(kFrame, y)) > 60;
        // A column starts a new run unless the one before it had ink too. Ink in columns 10 to 12
        // and 20 to 21 gives {10, 12} and {20, 21}.
        if (ink && (runs.empty() || runs.back().second != x - 1))
            runs.push_back({x, x});
        else if (ink)
            runs.back().second = x;
    }
    // The gap reads the last run but one, which would be out of range with fewer than two.
    ASSERT_GE(runs.size(), 2u);
    // Both ends belong to their runs, hence the 1 taken off: with {10, 12} and {20, 21} the gap is
    // 20 - 12 - 1 = 7 columns.
    const int gap = runs.back().first - runs[runs.size() - 2].second - 1;
    EXPECT_GE(gap, 6) << "the arrow is " << gap << " px from the text";
}

TEST_P(DashboardLook, ToolbarIconsAreDrawnInTheToolbarsTextAlsoAfterAThemeSwitch)
{
    // The test builds its own view because these entries have to be in the environment before the
    // view is made. They account for the two icons counted at the end.
    DashboardEnv e = rig.env();
    e.compactAvailable = true;
    e.openSettings = [] {};
    DashboardView v(e);
    // The look this test is about, reached by switching from one of the
    // other brightness, as a person changes themes in the running program.
    const ThemeID start = GetParam().theme == ThemeID::futuristic ? ThemeID::color : ThemeID::futuristic;
    // The starting theme differs from the target in every look: Futuristic is reached from Color,
    // all others from Futuristic. The second call is therefore a real change.
    rig.settings->setThemeID(start);
    rig.settings->setThemeID(GetParam().theme);
    QCoreApplication::processEvents();
    int icons = 0;
    for (QAction* a : v.toolbar()->actions()) {
        // Actions such as separators carry no icon and have no ink to measure.
        if (a->icon().isNull())
            continue;
        ++icons;
        const QColor text = v.toolbar()->palette().color(QPalette::ButtonText);
        EXPECT_LE(distance(iconInk(a->icon()), text), 8)
            << a->text().toStdString() << ": " << iconInk(a->icon()).name().toStdString() << " on a toolbar whose text is "
            << text.name().toStdString();
    }
    // The count keeps the test from passing when the toolbar has no icons and the loop compares
    // nothing.
    EXPECT_EQ(icons, 2); // compact mode and settings
}

TEST_P(DashboardLook, ControlsWearTheThemeAndADisabledButtonLooksDisabled)
{
    DashboardView& v = rig.view();
    rig.tick();
    auto* volumes = qobject_cast<VolumesTile*>(v.content(Panel::volumes));
    ASSERT_TRUE(volumes);
    QPushButton* ejectAll = volumes->ejectAllButton();
    const ThemePtr& theme = v.themedRoot()->theme();
    const ColorScheme s = Appearance::shared().scheme();
    const QPalette app = QApplication::palette();

    // The controls' surfaces come from the theme's backdrop, their text is
    // the theme's: not the desktop's grey.
    const QPalette pal = ejectAll->palette();
    EXPECT_EQ(pal.color(QPalette::Active, QPalette::ButtonText), theme->textColor(s));
    EXPECT_LE(distance(pal.color(QPalette::Window), ControlPalette::backdrop(*theme, s)), 1);
    const QColor button = pal.color(QPalette::Active, QPalette::Button);
    // The toolbar and the scroll bar sit outside the tile, so an equal button colour shows that
    // the same palette reached all three places.
    EXPECT_EQ(v.toolbar()->palette().color(QPalette::Active, QPalette::Button), button);
    EXPECT_EQ(v.scrollArea()->verticalScrollBar()->palette().color(QPalette::Active, QPalette::Button), button);
    EXPECT_NE(pal.color(QPalette::Active, QPalette::Window), app.color(QPalette::Active, QPalette::Window));

    // No volumes: "Eject All…" is disabled, and shows it.
    ASSERT_FALSE(ejectAll->isEnabled());
    // Both pictures are taken at the button's full size, so the text is whole in each and only the
    // state differs.
    ejectAll->resize(ejectAll->sizeHint());
    // Gives the greatest distance from the background, which is read three rows from the top in
    // the middle column, above the text. A higher result means stronger text.
    auto inkOf = [](QWidget* w) {
        const QImage img = w->grab().toImage();
        const QColor bg = img.pixelColor(img.width() / 2, 3);
        int best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                best = std::max(best, distance(img.pixelColor(x, y), bg));
        return best;
    };
    const int disabled = inkOf(ejectAll);
    // Enabled directly, without adding a volume, so the same widget with the same text is measured
    // twice.
    ejectAll->setEnabled(true);
    const int enabled = inkOf(ejectAll);
    EXPECT_GT(enabled, disabled + 20) << "enabled contrast " << enabled << ", disabled " << disabled;
}

// Two things are checked: tracks drawn from the kept layer look like tracks drawn directly, at two
// widths and two pixel ratios, and new loads at an unchanged size do not render the layer again.
TEST(CoreBarsLook, KeptTracksDrawTheSamePictureAndANewLoadRendersNoNewLayer)
{
    CoreBars bars;
    const StaticInfo info;
    bars.refresh({{30, 7}, {90, 20}, {0, 0}, {55, 45}, {12.5, 3}}, info);
    // keepTracks is static and keeps the value of the last call, so the direct picture is drawn
    // first and the kept one after it. The image is sized in pixels: a width of 197 at ratio 2
    // gives 394.
    auto draw = [&](bool keep, double dpr) {
        CoreBars::keepTracks = keep;
        QImage img((QSizeF(bars.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(QColor(30, 30, 40));
        bars.render(&img);
        return img;
    };
    for (int width : {197, 240}) {
        bars.resize(width, bars.sizeHint().height());
        for (double dpr : {1.0, 2.0}) {
            const QImage direct = draw(false, dpr), kept = draw(true, dpr);
            CoreBars::keepTracks = true;
            ASSERT_EQ(direct.size(), kept.size());
            int worst = 0;
            for (int y = 0; y < direct.height(); ++y)
                for (int x = 0; x < direct.width(); ++x)
                    worst = std::max(worst, distance(direct.pixelColor(x, y), kept.pixelColor(x, y)));
            EXPECT_LE(worst, 1) << width << " @" << dpr;
            // the empty third bar shows its track over the backdrop
            const QRectF empty = bars.columnRect(2);
            // Bar 2 has a load of {0, 0}, so 10 points down its middle there is nothing but track
            // over the fill colour. A distance of 3 or less would mean that no track was drawn.
            EXPECT_GT(distance(kept.pixelColor(int(empty.center().x() * dpr), int(10 * dpr)), QColor(30, 30, 40)), 3);
        }
    }
    // Drawn once so that the layer for this size and ratio exists before the counter is read;
    // otherwise its first rendering would be counted against the new loads.
    draw(true, 1);
    const quint64 layers = CoreBars::trackRenders();
    // The number of bars stays at five. Another number would change the tracks themselves and call
    // for a new layer.
    bars.refresh({{80, 10}, {10, 2}, {60, 30}, {5, 5}, {100, 0}}, info);
    draw(true, 1);
    EXPECT_EQ(CoreBars::trackRenders(), layers);
}

// A new reading repaints the bars whose load changed, alone: not their
// labels, the other bars or the legend; a changed label repaints it all.
TEST(CoreBarsLook, OnlyTheBarsWhoseLoadChangedRepaint)
{
    CoreBars bars;
    const StaticInfo info;
    std::vector<CoreLoad> loads{{30, 7}, {90, 20}, {0, 0}, {55, 45}};
    bars.refresh(loads, info);
    bars.resize(240, bars.sizeHint().height());
    bars.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bars));
    QCoreApplication::processEvents();
    QRegion painted;
    // Collects the regions of the paint events sent to the bars. It is declared after the bars and
    // so destroyed before them, and Qt drops a destroyed filter object by itself.
    struct Regions : QObject {
        QRegion* into;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                *into += static_cast<QPaintEvent*>(e)->region();
            // Returning false lets the event go on to the widget, so the bars still paint as
            // usual.
            return false;
        }
    } regions;
    regions.into = &painted;
    bars.installEventFilter(&regions);

    // The same loads again: nothing may be painted.
    bars.refresh(loads, info);
    QCoreApplication::processEvents();
    EXPECT_TRUE(painted.isEmpty());

    const auto whole = [&] {
        QImage img(bars.size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(QColor(30, 30, 40));
        bars.render(&img);
        return img;
    };
    QImage shown = whole();
    // render() sends its paint event through the filter too, so whole() has just added the full
    // widget. Without clearing it here the checks on the neighbouring bars would fail.
    painted = {};
    loads[1] = {40, 5};
    bars.refresh(loads, info);
    QCoreApplication::processEvents();
    const QRectF col = bars.columnRect(1);
    EXPECT_TRUE(painted.contains(QPoint(int(col.center().x()), 20)));
    // toAlignedRect() rounds outward, so neighbours can share a column of pixels with the changed
    // bar. Each one is narrowed by 2 on the side that faces it, and the rest must be untouched.
    EXPECT_FALSE(painted.intersects(bars.columnRect(0).toAlignedRect().adjusted(0, 0, -2, 0)));
    EXPECT_FALSE(painted.intersects(bars.columnRect(2).toAlignedRect().adjusted(2, 0, 0, 0)));
    // The repainted part ends above the foot of the column, which leaves the label there alone.
    EXPECT_LT(painted.boundingRect().bottom(), int(col.bottom()) - 4);

    // The part repainted over what showed before is what a whole repaint
    // draws.
    const QRegion part = painted;
    // render() puts the region's top left corner at the given offset, so passing that same corner
    // keeps the part in its place. The region comes from a copy, as this call adds to painted
    // again.
    bars.render(&shown, part.boundingRect().topLeft(), part);
    EXPECT_EQ(shown, whole());

    painted = {};
    // A fifth load means a fifth bar, so the columns are laid out anew and the whole widget has to
    // repaint.
    loads.push_back({1, 1});
    bars.refresh(loads, info);
    QCoreApplication::processEvents();
    EXPECT_TRUE(painted.contains(bars.rect()));
}

TEST(DashboardScheme, FactLabelsAndTileButtonsTakeTheNewSchemesColourWhenTheDesktopTurnsDark)
{
    DashboardRig rig;
    rig.settings->setThemeID(ThemeID::techHeavy);
    // Starting from light makes the first step of the loop below a real change.
    Appearance::shared().apply(ColorScheme::light);
    DashboardView& v = rig.view();
    rig.tick();
    // The label and the network tile are looked up once and used through all the scheme changes,
    // so the test relies on a new scheme recolouring these widgets and not replacing them.
    QLabel* model = nullptr;
    for (QLabel* l : v.content(Panel::overview)->findChildren<QLabel*>())
        if (l->text() == "Model")
            model = l;
    ASSERT_NE(model, nullptr);
    auto* network = qobject_cast<NetworkTile*>(v.content(Panel::network));
    ASSERT_NE(network, nullptr);
    // Both directions are covered, and dark comes twice, so a colour that is updated only on the
    // first change is caught.
    for (ColorScheme s : {ColorScheme::dark, ColorScheme::light, ColorScheme::dark}) {
        Appearance::shared().apply(s);
        QCoreApplication::processEvents();
        // The wanted colour is asked for anew after each change, so it follows the scheme and
        // needs no fixed values here.
        EXPECT_EQ(model->palette().color(QPalette::WindowText), ThemeEnv::text(model, NamedColor::secondaryLabel))
            << (s == ColorScheme::dark ? "dark" : "light");
        QToolButton* lookup = network->lookupButton();
        EXPECT_LE(distance(iconInk(lookup->icon(), 16), ThemeEnv::text(lookup, NamedColor::secondaryLabel)), 8)
            << "lookup button, " << (s == ColorScheme::dark ? "dark" : "light");
    }
    // This test has no fixture to lift the shared scheme for it.
    Appearance::shared().apply(std::nullopt);
}

TEST(DashboardScheme, TheHistoryTilesOpenButtonTakesTheNewSchemesColour)
{
    DashboardRig rig;
    rig.settings->setThemeID(ThemeID::color);
    Appearance::shared().apply(ColorScheme::light);
    DashboardEnv e = rig.env();
    // The view gets a pointer into the rig. The rig is declared first and so outlives the view.
    e.defaults = &rig.defaults;
    // Answers at once with no samples, so no history arrives later while the icon is being
    // measured.
    e.historyLoad = [](HistoryRange, std::function<void(std::vector<HSample>)> done) { done({}); };
    DashboardView v(e);
    v.resize(1500, 900);
    v.show();
    QCoreApplication::processEvents();
    auto* history = qobject_cast<HistoryTile*>(v.content(Panel::history));
    ASSERT_NE(history, nullptr);
    QToolButton* open = history->openButton();
    // The view was built in light, so each of the two steps changes the scheme.
    for (ColorScheme s : {ColorScheme::dark, ColorScheme::light}) {
        Appearance::shared().apply(s);
        QCoreApplication::processEvents();
        EXPECT_LE(distance(iconInk(open->icon(), 14), ThemeEnv::text(open, NamedColor::label)), 8)
            << (s == ColorScheme::dark ? "dark" : "light");
    }
    Appearance::shared().apply(std::nullopt);
}

TEST(DashboardNarrowTile, VolumesButtonsMoveUnderTheTitleInsteadOfCuttingIt)
{
    // Four columns of the dense theme in a 1500-point window: the volumes
    // tile's title row has less room than its title and both buttons need;
    // the buttons take a line of their own, whole, and the handle stays.
    DashboardRig rig;
    rig.settings->setThemeID(ThemeID::techHeavy);
    DashboardEnv e = rig.env();
    e.openWindow = [](const QString&) {};
    e.canOpen = [](const QString&) { return true; };
    DashboardView v(e);
    v.resize(1500, 900);
    v.show();
    QCoreApplication::processEvents();
    rig.tick();
    Tile* tile = v.tile(Panel::volumes);
    auto* volumes = qobject_cast<VolumesTile*>(v.content(Panel::volumes));
    ASSERT_TRUE(tile && volumes);
    // With the toolkit button hidden the title row would need less room, and the narrow case this
    // test is about might not arise.
    ASSERT_TRUE(volumes->toolkitButton()->isVisible());
    // geometry() is relative to the parent widget. These rects can be compared with each other and
    // with the frame only while all three are placed directly in the tile.
    const QRect title = tile->titleView()->geometry();
    const QRect accessory = tile->accessory()->geometry();
    const QRect handle = tile->dragHandle()->geometry();
    EXPECT_GE(title.width(), tile->titleView()->sizeHint().width()) << "the title is squeezed";
    EXPECT_FALSE(title.intersects(accessory)) << "the buttons lie over the title";
    EXPECT_FALSE(handle.intersects(accessory)) << "the buttons lie over the handle";
    // QRect::bottom() is the last row inside the rect: a title from row 10 with height 20 ends at
    // 29, so buttons that start at 30 are already below it.
    EXPECT_GT(accessory.top(), title.bottom()) << "the buttons under the title";
    EXPECT_GE(handle.width(), tile->dragHandle()->sizeHint().width());
    EXPECT_LE(handle.right(), tile->frameRect().right());
    for (QPushButton* b : {volumes->toolkitButton(), volumes->ejectAllButton()})
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString() << " is cut";
}
