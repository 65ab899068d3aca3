#include "MenuBarLabel.h"
#include "NamedImages.h"
#include "Symbols.h"

#include <QFontMetricsF>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The leftmost column (in pixels) that holds a visible pixel, or -1.
int firstInkColumn(const QImage& img, int from = 0)
{
    for (int x = from; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (qAlpha(img.pixel(x, y)) > 40)
                return x;
    return -1;
}

TEST(MenuBarLabel, StripHoldsTheGlyphThenTheTextAtTwiceThePointResolution)
{
    Symbols::initResources();
    const QImage img = MenuBarLabel::render(QStringLiteral("CPU  42%"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.devicePixelRatio(), 2.0);
    EXPECT_EQ(img.height(), 32);
    EXPECT_EQ(img.width() % 2, 0);
    EXPECT_GT(img.width(), 2 * 20 + 40);
    // The glyph fills the first 16 points; the text starts at 20 points.
    EXPECT_GE(firstInkColumn(img), 0);
    EXPECT_LT(firstInkColumn(img), 32);
    int textInk = firstInkColumn(img.copy(32, 0, img.width() - 32, 32));
    ASSERT_GE(textInk, 0);
    EXPECT_GE(textInk + 32, 40);
    // The text is drawn in black (the host tints it).
    bool black = false;
    for (int x = 40; x < img.width() && !black; ++x)
        for (int y = 0; y < 32 && !black; ++y) {
            const QRgb p = img.pixel(x, y);
            black = qAlpha(p) > 200 && qRed(p) < 40 && qGreen(p) < 40 && qBlue(p) < 40;
        }
    EXPECT_TRUE(black);
    // Icon pixmaps come in the usual tray sizes.
    for (int px : {16, 22, 24, 32, 48}) {
        const QImage g = MenuBarLabel::glyph(px);
        EXPECT_EQ(g.size(), QSize(px, px));
        EXPECT_GE(firstInkColumn(g), 0);
    }
}

TEST(MenuBarLabel, WithoutTheGlyphTheTextStartsAtZero)
{
    QTemporaryDir empty;
    NamedImages::ScopedFolder folder(empty.path());
    const QImage img = MenuBarLabel::render(QStringLiteral("MEM 64%"));
    ASSERT_FALSE(img.isNull());
    EXPECT_LT(firstInkColumn(img), 8);
    EXPECT_EQ(firstInkColumn(MenuBarLabel::glyph(16)), -1);
}

} // namespace
