// What the program gives back once its dashboard has closed.
#include "IdleMemory.h"
#include "KeptBlocks.h"
#include "Symbols.h"
#include "Typography.h"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainterPath>
#include <QPainter>
#include <QStringList>
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

namespace {

std::size_t heapInUse() { return mallinfo2().uordblks; }

// The same outline, every point within a 64th of a pixel.
bool sameShape(const QPainterPath& a, const QPainterPath& b)
{
    if (a.elementCount() != b.elementCount())
        return false;
    for (int i = 0; i < a.elementCount(); ++i) {
        const QPainterPath::Element p = a.elementAt(i), q = b.elementAt(i);
        if (p.type != q.type || std::abs(p.x - q.x) > 1.0 / 64 || std::abs(p.y - q.y) > 1.0 / 64)
            return false;
    }
    return true;
}

// Whether two pictures of black text on white are the same but for the
// edges' antialiasing (glyphs placed within a tenth of a pixel): no pixel
// more than an eighth of full ink off, and as much ink in all. A glyph
// missing, or drawn in another font, is far off in both.
::testing::AssertionResult sameText(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes differ";
    int most = 0;
    double inkA = 0, inkB = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int p = 255 - qGray(a.pixel(x, y)), q = 255 - qGray(b.pixel(x, y));
            most = std::max(most, std::abs(p - q));
            inkA += p;
            inkB += q;
        }
    if (most > 32 || std::abs(inkA - inkB) > 0.005 * inkB)
        return ::testing::AssertionFailure() << "a pixel " << most << " levels off, ink " << inkA << " against " << inkB;
    return ::testing::AssertionSuccess();
}

TEST(IdleMemory, TheClosedTilesMeasuredTextsAndTheirFontsAreGivenBack)
{
    // Tiles measure each new value in a font made for the call; every
    // remembered width keeps its text and its own copy of the font.
    std::vector<QFont> sizes;
    for (double px : {11.0, 12.5, 14.0})
        sizes.push_back(Typography::font({px, QFont::DemiBold}));
    // Their engines, shaping tables and glyphs are not what is looked at.
    for (const QFont& f : sizes)
        QFontMetricsF(f).horizontalAdvance(QStringLiteral("0123456789. GB"));
    IdleMemory::releaseNow(true);
    const std::size_t before = heapInUse();
    for (int i = 0; i < 600; ++i)
        Typography::advance(QStringLiteral("%1.%2 GB").arg(i).arg(i % 10),
                            Typography::font({11.0 + 1.5 * (i % 3), QFont::DemiBold}));
    ASSERT_EQ(Typography::rememberedAdvances(), 600);
    const std::size_t held = heapInUse();

    IdleMemory::releaseNow(true);
    EXPECT_EQ(Typography::rememberedAdvances(), 0);
    const std::size_t left = heapInUse();
    EXPECT_LT(left, before + (held - before) / 4) << "before " << before << ", held " << held << ", left " << left;
    // Measuring again gives what measuring gives.
    const QString text = QStringLiteral("12.3 GB");
    EXPECT_EQ(Typography::advance(text, sizes[1]), QFontMetricsF(sizes[1]).horizontalAdvance(text));
}

TEST(IdleMemory, TheGlyphOutlinesKeptForTheClosedTilesAreGivenBack)
{
    const QFont f = Typography::font({30.0, QFont::Bold});
    const QString value = QStringLiteral("87.5 %");
    const QPainterPath first = Typography::textPath(value, f, {10, 40});
    // Readings in many sizes: each size's glyphs kept as outlines. The
    // fonts' engines, which stay, are made first.
    auto outline = [] {
        for (int i = 0; i < 30; ++i)
            Typography::textPath(QStringLiteral("0123456789 %.GBMKs"), Typography::font({20.0 + i, QFont::Bold}), {0, 30});
    };
    outline();
    IdleMemory::releaseNow(true);
    const std::size_t before = heapInUse();
    outline();
    const std::size_t held = heapInUse();
    ASSERT_GT(held, before + 16 * 1024) << "before " << before << ", held " << held;

    IdleMemory::releaseNow(true);
    const std::size_t left = heapInUse();
    EXPECT_LT(left, before + (held - before) / 2) << "before " << before << ", held " << held << ", left " << left;
    // Outlined again, the text is the same shape (to FreeType's 64ths of a
    // pixel: its engine is made again at the release).
    EXPECT_TRUE(sameShape(Typography::textPath(value, f, {10, 40}), first));
}

// The release lets Qt's font engines go and makes those of the fonts in use
// again: fonts held across it (as the tray's and other windows' are) measure
// and draw as before, and so do fonts made anew. A glyph missing or drawn
// from the wrong engine is far more than a few levels off.
TEST(IdleMemory, FontsMeasureAndDrawTheSameAfterTheirEnginesAreRemade)
{
    const QString text = QStringLiteral("Kernel 6.1 · 23.4 GB ↓ 0 B/s 87.5 °C");
    std::vector<QFont> fonts;
    for (FontDesign d : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced})
        for (double px : {9.0, 13.5, 30.0, 90.0}) // 90: drawn as outlines, not cached glyphs
            fonts.push_back(Typography::font({px, QFont::DemiBold, d, px < 20}));
    auto draw = [&](const std::vector<QFont>& with) {
        QImage canvas(700, 520, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        double y = 0;
        for (const QFont& f : with) {
            p.setFont(f);
            y += QFontMetricsF(f).height();
            p.drawText(QPointF(3.25, y), text);
        }
        return canvas;
    };
    auto widths = [&](const std::vector<QFont>& with) {
        std::vector<double> w;
        for (const QFont& f : with)
            w.push_back(QFontMetricsF(f).horizontalAdvance(text));
        return w;
    };
    const QImage before = draw(fonts);
    const std::vector<double> measured = widths(fonts);
    ASSERT_FALSE(Typography::fontsInUse().isEmpty());

    IdleMemory::releaseNow(true);
    EXPECT_TRUE(Typography::fontsInUse().isEmpty()) << "the fonts in use were remade";
    EXPECT_EQ(widths(fonts), measured);
    EXPECT_TRUE(sameText(draw(fonts), before));
    // Twice over: the engines remade at the first release go at the second.
    std::vector<QFont> fresh;
    for (FontDesign d : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced})
        for (double px : {9.0, 13.5, 30.0, 90.0})
            fresh.push_back(Typography::font({px, QFont::DemiBold, d, px < 20}));
    IdleMemory::releaseNow(true);
    EXPECT_TRUE(sameText(draw(fresh), before));
    EXPECT_EQ(widths(fresh), measured);
}

TEST(IdleMemory, TheSymbolsDocumentsAreGivenBackAndTheirPicturesKept)
{
    Symbols::initResources();
    QStringList names = QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")});
    ASSERT_GE(names.size(), 20);
    for (QString& n : names)
        n.chop(4);
    QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
    auto paintAll = [&](double side, const QColor& color) {
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        for (const QString& n : names)
            Symbols::paint(p, n, QRectF(0, 0, side, side), color);
    };
    IdleMemory::releaseNow(true);
    const std::size_t before = heapInUse();
    paintAll(12, Qt::black);
    const QImage drawn = canvas.copy();
    paintAll(30, Qt::red);
    const QImage larger = canvas.convertToFormat(QImage::Format_Alpha8);
    const std::size_t held = heapInUse();
    ASSERT_GT(held, before + 32 * 1024) << "before " << before << ", held " << held;

    IdleMemory::releaseNow(true);
    const std::size_t left = heapInUse();
    EXPECT_LT(left, before + (held - before) / 2) << "before " << before << ", held " << held << ", left " << left;
    // Drawn again as before, from the kept pictures: nothing is read again.
    paintAll(12, Qt::black);
    EXPECT_EQ(canvas, drawn);
    EXPECT_LT(heapInUse(), left + 8 * 1024);
    // A colour not drawn before reads the symbols again, to the same shapes.
    paintAll(30, Qt::black);
    EXPECT_EQ(canvas.convertToFormat(QImage::Format_Alpha8), larger);
}

TEST(IdleMemory, TheBandKeptBlocksAreCopiedThroughIsGivenBack)
{
    const QSize size(300, 200);
    const QRegion all(QRect(QPoint(), size));
    const QRegion part(20, 30, 150, 70);
    KeptBlocks blocks;
    auto paint = [&](const QRegion& exposed) {
        QImage out(size, QImage::Format_RGB32);
        QPainter p(&out);
        p.setClipRegion(exposed);
        blocks.paint(p, exposed, all, size, QStringLiteral("idle"), [](QPainter& q) {
            q.fillRect(QRect(0, 0, 300, 200), QColor(10, 20, 40));
            q.fillRect(QRect(0, 90, 300, 30), QColor(200, 40, 120));
        });
        return out.copy(part.boundingRect());
    };
    paint(part);
    const QImage copied = paint(part); // kept now, copied through the band
    ASSERT_GT(KeptBlocks::scratchBytes(), 0);
    IdleMemory::releaseNow(true);
    EXPECT_EQ(KeptBlocks::scratchBytes(), 0);
    EXPECT_EQ(paint(part), copied);
}

} // namespace
