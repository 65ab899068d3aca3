#include "MenuBarLabel.h"
#include "NamedImages.h"
#include "Symbols.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// Light and dark opaque pixels: legible on dark and on light panels.
std::pair<int, int> lightAndDark(const QImage& img)
{
    int light = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) < 200)
                continue;
            light += qGray(p) > 200;
            dark += qGray(p) < 60;
        }
    return {light, dark};
}

TEST(MenuBarLabel, TheFiguresAreDrawnIntoTheIconAtTraySizes)
{
    Symbols::initResources();
    for (int px : {22, 24, 44, 48}) {
        SCOPED_TRACE(px);
        const QImage nine = MenuBarLabel::numbersIcon({"9%"}, QSize(px, px));
        const QImage ninetyNine = MenuBarLabel::numbersIcon({"99%"}, QSize(px, px));
        ASSERT_EQ(nine.size(), QSize(px, px));
        // The figure shows: different pictures for different numbers, and
        // the same text gives the same picture.
        EXPECT_GT(differingPixels(nine, ninetyNine), px);
        EXPECT_EQ(differingPixels(nine, MenuBarLabel::numbersIcon({"9%"}, QSize(px, px))), 0);
        // Not the glyph: the numbers replace it.
        EXPECT_GT(differingPixels(nine, MenuBarLabel::glyph(px)), px);
        const auto [light, dark] = lightAndDark(ninetyNine);
        EXPECT_GT(light, px / 2);
        EXPECT_GT(dark, px / 2);
        // The digits use most of the width.
        int left = px, right = -1;
        for (int y = 0; y < px; ++y)
            for (int x = 0; x < px; ++x)
                if (qAlpha(ninetyNine.pixel(x, y)) > 128) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_GE(right - left, px * 2 / 3);
    }
    // A second figure: a second line where the square is large enough, side
    // by side in a wide pixmap; the small square shows the first alone.
    EXPECT_GT(differingPixels(MenuBarLabel::numbersIcon({"9%", "50%"}, QSize(48, 48)),
                              MenuBarLabel::numbersIcon({"9%"}, QSize(48, 48))),
              48);
    EXPECT_GT(differingPixels(MenuBarLabel::numbersIcon({"9%", "50%"}, QSize(48, 22)),
                              MenuBarLabel::numbersIcon({"9%"}, QSize(48, 22))),
              22);
    EXPECT_EQ(differingPixels(MenuBarLabel::numbersIcon({"9%", "50%"}, QSize(22, 22)),
                              MenuBarLabel::numbersIcon({"9%"}, QSize(22, 22))),
              0);
    // No figures: the glyph.
    EXPECT_EQ(differingPixels(MenuBarLabel::numbersIcon({}, QSize(22, 22)), MenuBarLabel::glyph(22)), 0);
}

TEST(MenuBarLabel, WithoutTheArtworkTheGlyphIsTransparent)
{
    QTemporaryDir empty;
    NamedImages::ScopedFolder folder(empty.path());
    const QImage g = MenuBarLabel::glyph(16);
    EXPECT_EQ(g.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(qAlpha(g.pixel(x, y)), 0);
}

} // namespace
