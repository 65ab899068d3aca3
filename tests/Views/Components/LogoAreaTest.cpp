/*
 * Checks how a logo is arranged for a block's size and theme, then draws it off screen and
 * measures the pixels. The plan tests compare numbers only, while the drawing tests render into a
 * transparent image and reduce it to a bounding box and a strongest alpha, so they need no
 * reference pictures. Further tests cover which named picture is chosen, the text drawn when there
 * is none, and a widget that takes its theme from the root it sits in.
 */
#include "LogoArea.h"
#include "NamedImages.h"
#include "ThemedRoot.h"
#include "Themes.h"

#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using K = BrandLogo::Kind;
using T = LogoArea::Treatment;

// Takes every text colour from the theme for the given scheme, so a test that draws passes the
// same theme and scheme to both.
DrawEnv envFor(const DashboardTheme& t, ColorScheme s)
{
    return {s, t.textColor(s), t.fontDesign(), t.secondaryTextColor(s), t.tertiaryTextColor(s)};
}


// The image starts fully transparent, so any pixel with alpha was put there by the callback.
QImage render(QSize size, const std::function<void(QPainter&)>& draw)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    draw(p);
    return img;
}

// An empty box with maxAlpha 0 means nothing was drawn.
struct Ink {
    QRect box;
    int maxAlpha = 0;
};
// Joins a one-pixel rectangle for each pixel that isn't fully transparent; joining with the
// initial null box gives the first pixel's own rectangle. Ink at (3, 5) and (7, 6) gives a box 5
// wide and 2 high. Even the faintest glow pixel counts towards the box.
Ink ink(const QImage& img)
{
    Ink k;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int a = qAlpha(img.pixel(x, y));
            if (a > 0)
                k.box |= QRect(x, y, 1, 1);
            k.maxAlpha = std::max(k.maxAlpha, a);
        }
    return k;
}
} // namespace

TEST(LogoArea, ArrangementBySize)
{
    struct Case {
        QSizeF size;
        bool visible;
        K kind;
        double maxW, maxH;
    };
    // The first two sizes are one unit too narrow and one too low, next to 120 × 44, which is
    // shown. The expected widths are 0.62 of the block when stacked and 0.78 when horizontal. The
    // heights equal the block's less 16, up to 170 stacked and 70 horizontal: 50 gives 34, while
    // 100 gives 84 stacked but 70 horizontal.
    const Case cases[] = {
        {{119, 200}, false, K::horizontal, 0, 0},
        {{300, 43}, false, K::horizontal, 0, 0},
        {{120, 44}, true, K::stacked, 0.62 * 120, 28},  // ratio 2.7
        {{400, 100}, true, K::horizontal, 312, 70},     // ratio 4
        {{320, 100}, true, K::stacked, 0.62 * 320, 84},  // ratio 3.2 exactly
        {{330, 100}, true, K::horizontal, 0.78 * 330, 70},
        {{300, 400}, true, K::stacked, 186, 170},
        {{200, 50}, true, K::horizontal, 156, 34},
    };
    for (const Case& c : cases) {
        const LogoArea::Plan p = LogoArea::plan(c.size, ThemeID::futuristic, false);
        EXPECT_EQ(p.visible, c.visible) << c.size.width() << "x" << c.size.height();
        // A hidden plan is checked for visibility alone; the zeros in its row are placeholders.
        if (!c.visible)
            continue;
        EXPECT_EQ(p.kind, c.kind) << c.size.width() << "x" << c.size.height();
        EXPECT_DOUBLE_EQ(p.maxW, c.maxW) << c.size.width() << "x" << c.size.height();
        EXPECT_DOUBLE_EQ(p.maxH, c.maxH) << c.size.width() << "x" << c.size.height();
    }
}

TEST(LogoArea, TreatmentByTheme)
{
    struct Case {
        ThemeID theme;
        bool techArt;
        T treatment;
        K kind;
        // Empty means the treatment leaves light or dark open, which is different from forcing
        // light with false.
        std::optional<bool> forceDark;
        bool themed;
        double opacity, maxW, maxH;
    };
    // A 300 × 200 block: stacked unless Tech Heavy has no artwork.
    const Case cases[] = {
        {ThemeID::color, false, T::colorShadow, K::stacked, std::nullopt, true, 1, 186, 170},
        {ThemeID::carDashboard, false, T::carBadge, K::stacked, true, true, 1, 186, 170},
        {ThemeID::futuristic, false, T::glow, K::stacked, true, true, 1, 186, 170},
        {ThemeID::oldSchool, false, T::phosphor, K::stacked, true, true, 1, 186, 170},
        {ThemeID::techHeavy, true, T::techThemed, K::stacked, std::nullopt, true, 0.9, 186, 170},
        {ThemeID::techHeavy, false, T::techPlain, K::horizontal, std::nullopt, false, 0.6, 126, 24},
    };
    // At 300 wide the stacked limit is 0.62 × 300 = 186, and 200 − 16 = 184 is cut to 170. The
    // plain treatment has its own limits, 0.42 × 300 = 126 by 24.
    for (const Case& c : cases) {
        const LogoArea::Plan p = LogoArea::plan({300, 200}, c.theme, c.techArt);
        const std::string name = rawValue(c.theme).toStdString();
        EXPECT_EQ(p.treatment, c.treatment) << name;
        EXPECT_EQ(p.kind, c.kind) << name;
        EXPECT_EQ(p.forceDark, c.forceDark) << name;
        EXPECT_EQ(p.themed, c.themed) << name;
        EXPECT_DOUBLE_EQ(p.opacity, c.opacity) << name;
        EXPECT_DOUBLE_EQ(p.maxW, c.maxW) << name;
        EXPECT_DOUBLE_EQ(p.maxH, c.maxH) << name;
    }
}

TEST(LogoArea, TechHeavyHasArtworkOnlyOnDark)
{
    const ThemePtr tech = Themes::make(ThemeID::techHeavy);
    // This overload gets the theme and scheme instead of a flag, so the choice between artwork and
    // plain logo is made inside the call.
    const LogoArea::Plan light = LogoArea::plan({300, 200}, *tech, ColorScheme::light);
    EXPECT_EQ(light.treatment, T::techPlain);
    EXPECT_EQ(light.kind, K::horizontal);  // horizontal even in a tall block
    const LogoArea::Plan dark = LogoArea::plan({300, 200}, *tech, ColorScheme::dark);
    EXPECT_EQ(dark.treatment, T::techThemed);
    EXPECT_EQ(dark.kind, K::stacked);

    // Drawn in light appearance: 42 % of the width at most, 24 high, at 0.6.
    const Ink k = ink(render({400, 100}, [&](QPainter& p) {
        LogoArea::paint(p, QRectF(0, 0, 400, 100), *tech, envFor(*tech, ColorScheme::light));
    }));
    // An empty box would pass the upper limits below, so it has to be ruled out first.
    ASSERT_FALSE(k.box.isEmpty());
    EXPECT_LE(k.box.width(), 0.42 * 400 + 1);
    EXPECT_LE(k.box.height(), 24 + 1);
    EXPECT_NEAR(k.box.center().x(), 200, 2);
    // 0.6 × 255 is 153, so the strongest pixel must lie between 151 and 155. The lower limit needs
    // at least one pixel that the logo covers fully.
    EXPECT_LE(k.maxAlpha, int(0.6 * 255) + 2);
    EXPECT_GE(k.maxAlpha, int(0.6 * 255) - 2);
}

TEST(LogoArea, TooSmallBlocksDrawNothingAndGlowsReachBeyondTheLogo)
{
    const ThemePtr fut = Themes::make(ThemeID::futuristic);
    const DrawEnv env = envFor(*fut, ColorScheme::dark);
    // These are the two sizes that the plan reports as not visible; here painting has to leave
    // every pixel transparent.
    EXPECT_TRUE(ink(render({119, 200}, [&](QPainter& p) { LogoArea::paint(p, QRectF(0, 0, 119, 200), *fut, env); }))
                    .box.isEmpty());
    EXPECT_TRUE(ink(render({300, 43}, [&](QPainter& p) { LogoArea::paint(p, QRectF(0, 0, 300, 43), *fut, env); }))
                    .box.isEmpty());
    const Ink glow =
        ink(render({400, 100}, [&](QPainter& p) { LogoArea::paint(p, QRectF(0, 0, 400, 100), *fut, env); }));
    // The cyan glow reaches beyond the logo drawn without it.
    const Ink plain = ink(render({400, 100}, [&](QPainter& p) {
        // The same 312 × 70 limits that the plan gives a 400 × 100 block, so the two drawings
        // differ by the treatment and not by the logo's size.
        BrandLogo::paint(p, QRectF(0, 0, 400, 100), {K::horizontal, 312, 70, true, true}, *fut, env);
    }));
    ASSERT_FALSE(plain.box.isEmpty());
    EXPECT_TRUE(glow.box.contains(plain.box));
    EXPECT_LT(glow.box.left(), plain.box.left() - 2);
    EXPECT_GT(glow.box.right(), plain.box.right() + 2);

    // The car badge frames the logo in a well wider than the logo.
    const ThemePtr car = Themes::make(ThemeID::carDashboard);
    const QImage badge = render({400, 100}, [&](QPainter& p) {
        LogoArea::paint(p, QRectF(0, 0, 400, 100), *car, envFor(*car, ColorScheme::dark));
    });
    // Inside the badge the logo gets smaller limits, 0.8 of the width and 0.72 of the height:
    // 249.6 × 50.4. The rectangle is worked out from the picture's own size, so the probe point
    // follows the artwork if its proportions change.
    const QRectF carLogo = BrandLogo::fittedRect(
        BrandLogo::image({K::horizontal, 0.8 * 312, 0.72 * 70, true, true}, ThemeID::carDashboard, true)->size(),
        QRectF(0, 0, 400, 100), 0.8 * 312, 0.72 * 70);
    // Twelve pixels left of the logo at half the block's height: outside the logo, but still
    // within the well around it.
    const QPoint well(int(carLogo.left()) - 12, 50);
    EXPECT_EQ(qAlpha(badge.pixel(well)), 255);  // the well's opaque fill left of the logo
    // Opaque alone would also fit a bright fill; the low red value shows that the well is dark.
    EXPECT_LT(qRed(badge.pixel(well)), 60);
}

TEST(BrandLogo, ArtworkChoice)
{
    struct Case {
        BrandLogo::Spec spec;
        ThemeID theme;
        bool dark;
        const char* name;
    };
    // Themed pictures come first where the theme has one. The mark falls back to the common
    // picture even in a theme with its own logos, and so does a spec whose last field is false.
    // For the common pictures the dark flag picks the name's ending.
    const Case cases[] = {
        {{K::horizontal, 100, 20, std::nullopt, true}, ThemeID::futuristic, true, "ThemeLogoH-futuristic"},
        {{K::stacked, 100, 20, std::nullopt, true}, ThemeID::oldSchool, false, "ThemeLogoS-old-school"},
        {{K::mark, 100, 20, std::nullopt, true}, ThemeID::futuristic, true, "VelmarisMarkOnDark"},
        {{K::horizontal, 100, 20, std::nullopt, true}, ThemeID::color, true, "VelmarisLogoOnDark"},
        {{K::stacked, 100, 20, std::nullopt, true}, ThemeID::techHeavy, false, "VelmarisLogoStackedOnLight"},
        {{K::horizontal, 100, 20, std::nullopt, false}, ThemeID::carDashboard, false, "VelmarisLogoOnLight"},
    };
    for (const Case& c : cases) {
        const NamedImagePtr img = BrandLogo::image(c.spec, c.theme, c.dark);
        // Stops here on a null picture, since the next line reads its name.
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->name(), QString::fromLatin1(c.name));
    }
    // Darkness: forceDark decides, then the theme's forced scheme, then the view's scheme.
    EXPECT_FALSE(BrandLogo::isDark(false, ColorScheme::dark, ColorScheme::dark));
    EXPECT_TRUE(BrandLogo::isDark(true, std::nullopt, ColorScheme::light));
    EXPECT_TRUE(BrandLogo::isDark(std::nullopt, ColorScheme::dark, ColorScheme::light));
    EXPECT_FALSE(BrandLogo::isDark(std::nullopt, std::nullopt, ColorScheme::light));

    // The picture keeps its aspect ratio inside the frame, centred.
    const QRectF r = BrandLogo::fittedRect({200, 50}, QRectF(0, 0, 300, 100), 130, 26);
    // The height is the tighter limit: 26 / 50 = 0.52 against 130 / 200 = 0.65, so the width is
    // 200 × 0.52 = 104 and not 130.
    EXPECT_DOUBLE_EQ(r.width(), 104);
    EXPECT_DOUBLE_EQ(r.height(), 26);
    EXPECT_DOUBLE_EQ(r.center().x(), 150);
}

TEST(BrandLogo, NameShrinksToFitWithoutArtwork)
{
    QTemporaryDir empty;
    // Pictures are looked up in an empty folder while this object lives, so the name has to be
    // drawn as text. It is declared after the directory and therefore goes away before it.
    NamedImages::ScopedFolder folder(empty.path());
    const ThemePtr t = Themes::make(ThemeID::color);
    const DrawEnv env = envFor(*t, ColorScheme::light);
    QRectF drawn;
    const Ink k = ink(render({300, 60}, [&](QPainter& p) {
        // Paint returns the rectangle it used, which is kept to compare with the ink actually
        // found.
        drawn = BrandLogo::paint(p, QRectF(0, 0, 300, 60), {K::horizontal, 130, 26, std::nullopt, true}, *t, env);
    }));
    ASSERT_FALSE(k.box.isEmpty());
    EXPECT_LE(drawn.width(), 130.5);
    EXPECT_LE(drawn.height(), 26.5);
    // the whole word is there: its ink spans most of the width it shrank to
    EXPECT_GT(k.box.width(), 0.8 * drawn.width());
    // One pixel of slack on each side allows for smoothed glyph edges.
    EXPECT_GE(k.box.left(), drawn.left() - 1);
    EXPECT_LE(k.box.right(), drawn.right() + 1);
}

TEST(LogoArea, DrawsInItsRootsTheme)
{
    // The phosphor treatment in the Old School root, the cyan glow in the
    // Futuristic one: the block takes the theme from where it is placed.
    auto greenest = [](ThemeID id) {
        // The factory makes the block a child of the root, so the theme can only reach it from
        // there.
        ThemedRoot root([](ThemedRoot* r) { return new LogoArea(r); }, id);
        root.resize(400, 100);
        const QImage img = root.content()->grab().toImage();
        int green = 0, blue = 0;
        // Loops over the image's own size, which can exceed 400 × 100 on a screen with a higher
        // pixel ratio.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb v = img.pixel(x, y);
                // Each comparison adds 0 or 1. Strong green with limited blue counts as phosphor,
                // strong blue and green together as cyan; red is not looked at.
                green += qGreen(v) > 200 && qBlue(v) < 160;
                blue += qBlue(v) > 200 && qGreen(v) > 180;
            }
        return std::pair{green, blue};
    };
    const auto [osGreen, osBlue] = greenest(ThemeID::oldSchool);
    const auto [fuGreen, fuBlue] = greenest(ThemeID::futuristic);
    EXPECT_GT(osGreen, 50);
    EXPECT_GT(fuBlue, 50);
    // Comparing the roots with each other shows that the colours come from the theme and not from
    // something both draw.
    EXPECT_GT(osGreen, fuGreen);
    EXPECT_GT(fuBlue, osBlue);
    EXPECT_EQ(LogoArea().accessibleName(), "Velmaris");
}
