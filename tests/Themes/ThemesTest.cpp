// The Color, Car Dashboard, Old School and Tech Heavy themes: their tables,
// and what they draw, probed relationally in rendered images.
#include "CarDashboardTheme.h"
#include "ColorTheme.h"
#include "Effects.h"
#include "LEDReadout.h"
#include "OldSchoolTheme.h"
#include "TechHeavyTheme.h"
#include "Themes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <gtest/gtest.h>

namespace {
using S = SystemColor;

// Takes the text colours from the theme for the same scheme that goes into the environment. Mixing
// the two would draw, say, light text on a light plate, and the pixel checks below would no longer
// describe what the theme shows.
DrawEnv envFor(const DashboardTheme& t, ColorScheme s)
{
    return {s, t.textColor(s), t.fontDesign(), t.secondaryTextColor(s), t.tertiaryTextColor(s)};
}

QImage paint(const Drawing& d, QSize size, const DrawEnv& env, QColor bg = Qt::black)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    // The callers pass an opaque ground, so a pixel the drawing leaves alone reads back as bg and
    // see-through paint reads as a blend with it. The tests choose black or white depending on
    // whether they look for light or dark marks.
    img.fill(bg);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing gets the whole image from the origin, so one point is one pixel and probe
    // coordinates can be read as distances from the edge.
    d.paint(p, QRectF(QPointF(0, 0), QSizeF(size)), env);
    return img;
}

// The text stays 42% whatever the fraction, so readouts made with and without one differ by the
// gauge alone. The percent scale brings its red zone from 0.8 on.
Metric percent(std::optional<double> f) { return {"42%", "Load", f, GaugeScale::percent(), std::nullopt}; }

// The image's bounding box of pixels that differ from bg.
QRect inked(const QImage& img, QColor bg)
{
    // A null rectangle adds nothing to a union, so the box starts with the first differing pixel,
    // and an image that is all bg gives back QRect().
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg.rgb())
                box |= QRect(x, y, 1, 1);
    return box;
}
} // namespace

TEST(Themes, MakeGivesEachIdentifierItsOwnTheme)
{
    for (ThemeID id : ThemeIDs::allCases)
        EXPECT_EQ(Themes::make(id)->id(), id) << rawValue(id).toStdString();
    // Two settings that no other theme shares, read through the theme object, show that the object
    // answers from its own row of the scalar table.
    EXPECT_EQ(Themes::make(ThemeID::carDashboard)->tileMinHeight(), 340);
    EXPECT_EQ(Themes::make(ThemeID::techHeavy)->chartScale(), 0.62);
}

// Text levels are worked out on sample tiles of sizes of their own, once
// per theme and scheme; none of their shadows is left behind for the
// program's life.
TEST(Themes, WorkingOutTextLevelsKeepsNoShadow)
{
    // Read before the first theme is made. The total is compared inside the loop, so a failure
    // names the theme that left a shadow behind.
    const int kept = Effects::keptShadowKiB();
    for (ThemeID id : ThemeIDs::allCases)
        for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
            // The colour is thrown away; the call is made for the sample drawing it can cause.
            Themes::make(id)->textColor(s);
            EXPECT_EQ(Effects::keptShadowKiB(), kept) << rawValue(id).toStdString();
        }
}

TEST(Themes, SeriesPairs)
{
    struct Case {
        ThemeID theme;
        Panel panel;
        ThemeColor first, second;
    };
    // Held as ThemeColor so that one table can mix these fixed colours with system colours that
    // change with the appearance.
    const ThemeColor orange = CarDashboardTheme::orange(), ice = CarDashboardTheme::ice();
    const ThemeColor phosphor = OldSchoolTheme::phosphor(), amber = OldSchoolTheme::amber();
    // Color varies its pair by panel, with processor, audio and temperatures sharing blue and
    // pink. Car Dashboard and Old School show one pair for the panels listed, and Tech Heavy gives
    // processor and displays the same green and orange.
    const Case cases[] = {
        {ThemeID::color, Panel::processor, systemColor(S::blue), systemColor(S::pink)},
        {ThemeID::color, Panel::memory, systemColor(S::purple), systemColor(S::pink)},
        {ThemeID::color, Panel::gpu, systemColor(S::green), systemColor(S::mint)},
        {ThemeID::color, Panel::network, systemColor(S::teal), systemColor(S::orange)},
        {ThemeID::color, Panel::storage, systemColor(S::orange), systemColor(S::purple)},
        {ThemeID::color, Panel::audio, systemColor(S::blue), systemColor(S::pink)},
        {ThemeID::color, Panel::temperatures, systemColor(S::blue), systemColor(S::pink)},
        {ThemeID::carDashboard, Panel::processor, orange, ice},
        {ThemeID::carDashboard, Panel::memory, orange, ice},
        {ThemeID::carDashboard, Panel::history, orange, ice},
        {ThemeID::oldSchool, Panel::network, phosphor, amber},
        {ThemeID::oldSchool, Panel::overview, phosphor, amber},
        {ThemeID::techHeavy, Panel::memory, systemColor(S::cyan), systemColor(S::pink)},
        {ThemeID::techHeavy, Panel::network, systemColor(S::cyan), systemColor(S::orange)},
        {ThemeID::techHeavy, Panel::storage, systemColor(S::mint), systemColor(S::purple)},
        {ThemeID::techHeavy, Panel::processor, systemColor(S::green), systemColor(S::orange)},
        {ThemeID::techHeavy, Panel::displays, systemColor(S::green), systemColor(S::orange)},
    };
    for (const Case& c : cases) {
        // Kept as a value, since the theme made in this statement is released at its end.
        const SeriesColors got = Themes::make(c.theme)->seriesColors(c.panel);
        EXPECT_EQ(got.first, c.first) << rawValue(c.theme).toStdString() << " " << rawValue(c.panel).toStdString();
        EXPECT_EQ(got.second, c.second) << rawValue(c.theme).toStdString() << " " << rawValue(c.panel).toStdString();
    }
    // The two ambers differ in blue.
    EXPECT_NE(CarDashboardTheme::amber(), OldSchoolTheme::amber());
    // The palette's text is optional, and an empty one compares unequal, so this also checks that
    // a text colour is set.
    EXPECT_EQ(Themes::make(ThemeID::oldSchool)->palette().text, ThemeColor(OldSchoolTheme::phosphor()));
}

TEST(Themes, TitleTextsAndCodes)
{
    // A code is the first four letters of the raw value in capitals, not of the title: overview
    // gives OVER although its title is System. With gpu there are just three letters to take.
    const std::pair<Panel, const char*> codes[] = {
        {Panel::overview, "OVER"}, {Panel::processor, "PROC"},   {Panel::memory, "MEMO"},
        {Panel::gpu, "GPU"},       {Panel::network, "NETW"},     {Panel::storage, "STOR"},
        {Panel::volumes, "VOLU"},  {Panel::driveFormats, "DRIV"}, {Panel::displays, "DISP"},
        {Panel::audio, "AUDI"},    {Panel::temperatures, "TEMP"}, {Panel::history, "HIST"},
    };
    for (auto [panel, code] : codes)
        EXPECT_EQ(TechHeavyTheme::panelCode(panel), QString::fromLatin1(code));
    EXPECT_EQ(TechHeavyTheme::codeText(Panel::processor), "[PROC]");
    // The blanks on both sides belong to the text. They give the inverse block its margin and
    // count towards its width, which a later test measures.
    EXPECT_EQ(OldSchoolTheme::titleText(Panel::storage), " STARTUP DISK ");
    EXPECT_EQ(OldSchoolTheme::ruleText(), QString::fromUtf8("══════"));
}

TEST(Themes, OnlyOldSchoolLaysScanLinesOverTheWindow)
{
    // Both sides are booleans, so this demands an empty overlay for four themes and a filled one
    // for Old School.
    for (ThemeID id : ThemeIDs::allCases)
        EXPECT_EQ(Themes::make(id)->windowOverlay()->isEmpty(), id != ThemeID::oldSchool) << rawValue(id).toStdString();
    const ThemePtr t = Themes::make(ThemeID::oldSchool);
    // On a white ground the darkening of a scan line shows up directly; on black it could not be
    // seen.
    const QImage img = paint(*t->windowOverlay(), {60, 9}, envFor(*t, ColorScheme::dark), Qt::white);
    EXPECT_LT(qRed(img.pixel(30, 6)), qRed(img.pixel(30, 7)));
}

TEST(ColorTheme, TilesDifferOnlyInHueAndReadoutReservesNoRingWithoutFraction)
{
    const ColorTheme t;
    const DrawEnv env = envFor(t, ColorScheme::light);
    // Size, scheme and ground are the same for both plates, so whatever differs between the two
    // images comes from the panel.
    const QImage cpu = paint(*t.tileBackground(Panel::processor), {200, 120}, env, Qt::white);
    const QImage gpu = paint(*t.tileBackground(Panel::gpu), {200, 120}, env, Qt::white);
    const QRgb cc = cpu.pixel(40, 40), gc = gpu.pixel(40, 40);
    EXPECT_GT(qRed(cc), qGreen(cc));   // pink tint
    EXPECT_GT(qGreen(gc), qRed(gc));   // green tint
    // the same panel, the same plate
    EXPECT_EQ(cpu, paint(*t.tileBackground(Panel::processor), {200, 120}, env, Qt::white));
    // Light and dark appearance give different colours.
    EXPECT_NE(cpu.pixel(100, 60),
              paint(*t.tileBackground(Panel::processor), {200, 120}, envFor(t, ColorScheme::dark), Qt::white)
                  .pixel(100, 60));

    const QSizeF with = t.readout(percent(0.42), Panel::processor)->size({400, 400}, env);
    const QSizeF without = t.readout(percent(std::nullopt), Panel::processor)->size({400, 400}, env);
    // The fraction adds the ring and a gap of 12 to the width and nothing else, because both
    // readings carry the same text.
    EXPECT_DOUBLE_EQ(with.width() - without.width(), ColorTheme::kRing + 12);
    // The ring's height is not reserved either: without it the readout is only as tall as its
    // text.
    EXPECT_LT(without.height(), ColorTheme::kRing);
}

TEST(CarDashboardTheme, PlateIsTheSameForEveryPanelWithAGrooveInside)
{
    const CarDashboardTheme t;
    const DrawEnv env = envFor(t, ColorScheme::dark);
    const QImage a = paint(*t.tileBackground(Panel::processor), {240, 160}, env);
    EXPECT_EQ(a, paint(*t.tileBackground(Panel::history), {240, 160}, env));
    // Along the middle row: bright bezel at the edge, plate, dark groove at 5 points in, plate again.
    const int y = 80;
    // Just the order of brightness in the green channel is checked, so shades may be tuned as long
    // as the groove stays darker than the plate. The bezel need only differ from it.
    const int bezel = qGreen(a.pixel(0, y)), groove = qGreen(a.pixel(5, y)), plate = qGreen(a.pixel(9, y));
    EXPECT_LT(groove, plate);
    EXPECT_GT(plate, 0);
    EXPECT_NE(bezel, plate);
    // Resizing moves the groove with the plate.
    const QImage b = paint(*t.tileBackground(Panel::processor), {300, 160}, env);
    // The same distances from the right edge of the wider plate: its last column is 299, so 294
    // lies 5 in, on the groove, and 290 lies 9 in, on the plate. A groove kept at fixed
    // coordinates would fail here.
    EXPECT_LT(qGreen(b.pixel(294, y)), qGreen(b.pixel(290, y)));

    // A reading with a fraction is a 132-point dial; one without is text.
    EXPECT_EQ(t.readout(percent(0.42), Panel::memory)->size({400, 400}, env), QSizeF(132, 132));
    EXPECT_LT(t.readout(percent(std::nullopt), Panel::memory)->size({400, 400}, env).height(), 132);
}

TEST(OldSchoolTheme, DoubleFrameInverseTitleAndOneReadoutForAll)
{
    const OldSchoolTheme t;
    const DrawEnv env = envFor(t, ColorScheme::dark);
    const QImage pane = paint(*t.tileBackground(Panel::memory), {100, 60}, env);
    // Three probes at half height, away from the corners: the outer line at the edge, the gap at 2
    // and the inner line at 3. The inner line is dimmer than the outer one but brighter than the
    // gap.
    const int outer = qGreen(pane.pixel(0, 30)), gap = qGreen(pane.pixel(2, 30)), inner = qGreen(pane.pixel(3, 30));
    EXPECT_GT(outer, inner);
    EXPECT_GT(inner, gap);

    // The phosphor block is exactly as wide as " TITLE ", and six rule
    // characters follow it.
    const DrawingPtr title = t.tileTitle(Panel::storage);
    const QSizeF ts = title->size({400, 40}, env);
    // Rounded up so that no partly covered column is lost, with 10 columns to spare on the right.
    const QImage img = paint(*title, QSize(int(std::ceil(ts.width())) + 10, int(std::ceil(ts.height()))), env);
    const int mid = img.height() / 2;
    const QRgb g = OldSchoolTheme::phosphor().rgb();
    int run = 0;
    // Walks right along row 1, near the top edge, where no letter may interrupt the block. Pixels
    // close to phosphor count as well, so a slight blend does not end the run early.
    while (run < img.width() && (img.pixel(run, 1) == g || qGreen(img.pixel(run, 1)) > 200))
        ++run;
    // This must be the font the title is drawn with, or the measured advance says nothing about
    // the block. The tolerance of 1.5 allows for a fractional advance ending between two pixels.
    const QFontMetricsF fm(Typography::font({12, QFont::Bold, FontDesign::monospaced}));
    EXPECT_NEAR(run, fm.horizontalAdvance(OldSchoolTheme::titleText(Panel::storage)), 1.5);
    int dark = 0;  // black letters on the block
    // The middle row crosses the letters. Green below 60 inside the bright block can only come
    // from dark glyphs.
    for (int x = 0; x < run; ++x)
        dark += qGreen(img.pixel(x, mid)) < 60;
    EXPECT_GT(dark, 0);
    // Light at either of the two columns past the block is enough, so a dark spot at one of them
    // does not fail the check.
    EXPECT_GT(qGreen(img.pixel(run + 10, mid)) + qGreen(img.pixel(run + 14, mid)), 0);  // the rule

    // Every panel gets the same LED readout in phosphor with the amber warning.
    const QImage a = paint(*t.readout(percent(0.9), Panel::processor), {200, 80}, env);
    EXPECT_EQ(a, paint(*t.readout(percent(0.9), Panel::storage), {200, 80}, env));
    bool amber = false;
    // Both loop conditions stop at the first hit. The match is exact, so at least one pixel must
    // be covered fully by amber; blended edges do not count.
    for (int y = 0; y < a.height() && !amber; ++y)
        for (int x = 0; x < a.width() && !amber; ++x)
            amber = a.pixel(x, y) == OldSchoolTheme::amber().rgb();
    EXPECT_TRUE(amber);
}

TEST(TechHeavyTheme, BarsInThePanelColourAndAppearanceFollowingPlates)
{
    const TechHeavyTheme t;
    for (ColorScheme s : {ColorScheme::light, ColorScheme::dark}) {
        const DrawEnv env = envFor(t, s);
        for (Panel panel : {Panel::memory, Panel::network, Panel::storage, Panel::processor, Panel::gpu}) {
            const DrawingPtr r = t.readout(percent(0.5), panel);
            const QSizeF size = r->size({400, 100}, env);
            // The size is cut to whole pixels, so the probe below, one row above the last, is
            // counted from a row that the drawing fills.
            const QImage img = paint(*r, QSize(int(size.width()), int(size.height())), env);
            // Column 10 near the bottom lies in the filled half of the bar. The expected colour is
            // resolved for the same scheme as the environment, because system colours differ
            // between light and dark.
            EXPECT_EQ(img.pixel(10, img.height() - 2), t.seriesColors(panel).first.resolve(s).rgb())
                << rawValue(panel).toStdString();
        }
    }
    const QImage light = paint(*t.tileBackground(Panel::audio), {80, 60}, envFor(t, ColorScheme::light));
    const QImage dark = paint(*t.tileBackground(Panel::audio), {80, 60}, envFor(t, ColorScheme::dark));
    EXPECT_GT(qRed(light.pixel(40, 30)), qRed(dark.pixel(40, 30)));
    // Audio and history give the same image: the plate follows the appearance but not the panel.
    EXPECT_EQ(dark, paint(*t.tileBackground(Panel::history), {80, 60}, envFor(t, ColorScheme::dark)));
    // An empty box would mean that nothing but the black ground was found, so the light plate must
    // have painted something.
    EXPECT_NE(inked(light, Qt::black), QRect());
}

TEST(Themes, OneReadingLooksDifferentInEveryTheme)
{
    // a ring beside the value, a dial, a neon arc, an LED bar, a text bar
    std::vector<QImage> images;
    for (ThemeID id : ThemeIDs::allCases) {
        const ThemePtr t = Themes::make(id);
        // All themes are drawn in the dark scheme, so the appearance cannot be what makes two
        // images differ.
        const DrawEnv env = envFor(*t, ColorScheme::dark);
        const DrawingPtr r = t->readout(percent(0.42), Panel::processor);
        const QSizeF s = r->size({400, 300}, env);
        EXPECT_GT(s.width(), 40) << rawValue(id).toStdString();
        // The readout is limited to 200 by 140 and starts at (10, 10), which leaves a margin of 10
        // on each side: 10 + 200 + 10 = 220.
        QImage img(220, 160, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        QPainter p(&img);
        r->paint(p, QRectF(QPointF(10, 10), s.boundedTo({200, 140})), env);
        p.end();
        for (const QImage& other : images)
            EXPECT_NE(img, other) << rawValue(id).toStdString();
        // Each image is compared with all earlier ones before it joins them, so every pair is met
        // once: 0 + 1 + 2 + 3 + 4 = 10 comparisons for five themes.
        images.push_back(img);
    }
}

// Where a plate vouches for opaque paint nothing under it may show (the
// dashboard then keeps no copy of the window's ground), and where it paints
// its inside alone that must give the whole plate's pixels there (nor of
// the plate).
TEST(Themes, OpaqueInsidesAreOpaqueAndPaintedAloneAsByTheWholePlate)
{
    constexpr int kRim = 8;
    // Plates without an opaque inside are skipped, so the loops alone would pass if no plate
    // offered one. The totals checked at the end rule that out.
    int withInside = 0, paintedInside = 0;
    for (const ThemeID id : ThemeIDs::allCases) {
        const ThemePtr theme = Themes::make(id);
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            const DrawEnv env{scheme, Qt::black, theme->fontDesign(), {}, {}};
            for (const Panel panel : Panels::allCases) {
                const DrawingPtr plate = theme->tileBackground(panel);
                // The 100 by 100 frame is just a question: an empty answer means that the plate
                // vouches for no opaque paint.
                if (plate->opaqueShape(QRectF(0, 0, 100, 100)).isEmpty())
                    continue;
                ++withInside;
                const bool cheap = plate->paintsInside();
                paintedInside += cheap;
                // The second frame has an odd origin and odd sides, so a result that holds only
                // for even, round numbers is caught.
                for (const QRect frame : {QRect(40, 30, 420, 330), QRect(37, 41, 613, 287)}) {
                    const QSize size(frame.right() + 60, frame.bottom() + 60);
                    // The copy shares its pixels with the first image until a fill parts them.
                    // Both start with undefined contents, so both have to be cleared before
                    // painting.
                    QImage whole(size, QImage::Format_ARGB32_Premultiplied), inside = whole;
                    whole.fill(Qt::transparent);
                    inside.fill(Qt::transparent);
                    const QRegion region = wholePixelsInside(plate->opaqueShape(QRectF(frame)));
                    // Beyond the corners, all of the plate but a rim of a few
                    // pixels, and the content's corners a padding inside.
                    const auto covers = [&](const QRect& r) { return (QRegion(r) - region).isEmpty(); };
                    // Two bands that form a cross and leave out the 40 by 40 corners. For the
                    // frame of 420 by 330 they measure 404 by 250 and 340 by 314. The region must
                    // contain both completely.
                    EXPECT_TRUE(covers(frame.adjusted(kRim, 40, -kRim, -40)));
                    EXPECT_TRUE(covers(frame.adjusted(40, kRim, -40, -kRim)));
                    const int pad = int(theme->tilePadding());
                    // The content begins one padding inside the plate, 16 points or 10 for Tech
                    // Heavy, so even the corners of that smaller rectangle must lie within the
                    // opaque region.
                    EXPECT_TRUE(covers(frame.adjusted(pad, pad, -pad, -pad)));
                    {
                        QPainter p(&whole);
                        p.setRenderHint(QPainter::Antialiasing);
                        plate->paint(p, QRectF(frame), env);
                    }
                    {
                        QPainter p(&inside);
                        p.setRenderHint(QPainter::Antialiasing);
                        // The inside is clipped to the very region compared below. Clipping can
                        // make a gradient's spans start at another pixel than in the whole plate,
                        // hence the tolerance of one level.
                        p.setClipRegion(region);
                        plate->paintInside(p, QRectF(frame), env);
                    }
                    int worst = 0, clear = 0;
                    // The rectangles of a QRegion do not overlap, so no pixel is visited twice.
                    // QRect's right and bottom are the last pixels inside, hence the inclusive
                    // bounds.
                    for (const QRect& r : region)
                        for (int y = r.top(); y <= r.bottom(); ++y)
                            for (int x = r.left(); x <= r.right(); ++x) {
                                const QRgb a = whole.pixel(x, y), b = inside.pixel(x, y);
                                // The plate was painted on a transparent ground, so any alpha
                                // below 255 is a place where the window would show through.
                                clear += qAlpha(a) != 255;
                                // One number holds the largest gap in any channel of any pixel:
                                // (10, 20, 30) against (11, 20, 28) raises it to 2, which is over
                                // the limit.
                                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                            }
                    // A gradient's steps may fall one pixel apart where its
                    // spans start elsewhere: one level at most.
                    EXPECT_EQ(clear, 0) << rawValue(id).toStdString() << ' ' << rawValue(panel).toStdString();
                    // The comparison counts only for plates that claim to paint their inside
                    // alone; opacity is demanded of the others too.
                    if (cheap) {
                        EXPECT_LE(worst, 1) << rawValue(id).toStdString() << ' ' << rawValue(panel).toStdString()
                                            << (scheme == ColorScheme::dark ? " dark" : " light");
                    }
                }
            }
        }
    }
    // Color, Car and Tech Heavy, each painting its inside alone.
    EXPECT_EQ(withInside, 3 * 2 * int(Panels::allCases.size()));
    // Three themes in two schemes with twelve panels make 72. The same total as above means that
    // no plate with an opaque inside lacks the cheaper way to paint it.
    EXPECT_EQ(paintedInside, 3 * 2 * int(Panels::allCases.size()));
}
