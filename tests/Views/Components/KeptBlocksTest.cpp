#include "KeptBlocks.h"

#include <QLinearGradient>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {
// The largest difference in one channel.
int channelGap(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}
// Pictures of few colours (steps of a gradient: runs) and of many (every
// pixel its own: kept as they are).
void fewColours(QPainter& p)
{
    p.fillRect(QRect(0, 0, 300, 200), QColor(10, 20, 40));
    for (int x = 0; x < 300; x += 37)
        p.fillRect(QRect(x, 0, 1, 200), QColor(20, 60, 90));
    p.fillRect(QRect(0, 90, 300, 30), QColor(200, 40, 120));
}
void manyColours(QPainter& p)
{
    QLinearGradient g(0, 0, 300, 200);
    g.setColorAt(0, QColor(0, 0, 0));
    g.setColorAt(1, QColor(255, 200, 100));
    p.fillRect(QRect(0, 0, 300, 200), g);
}
} // namespace

// A part painted again is kept and then copied, giving the pixels a direct
// paint gives (within 1/255 for a gradient, which Qt steps from where each
// painted span starts); an expose of the whole keeps nothing.
TEST(KeptBlocks, PartsPaintedAgainAreKeptAndCopiedAsPainted)
{
    const QSize size(300, 200);
    const QRegion part = QRegion(20, 30, 150, 70) + QRegion(180, 100, 100, 90);
    struct Picture {
        const char* what;
        void (*paint)(QPainter&);
        int tolerance;
    };
    for (const auto& [what, picture, tolerance] : {Picture{"few colours", &fewColours, 0}, Picture{"many colours", &manyColours, 1}})
        for (const double dpr : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << what << " @" << dpr);
            QImage direct((QSizeF(size) * dpr).toSize(), QImage::Format_RGB32);
            direct.setDevicePixelRatio(dpr);
            {
                QPainter p(&direct);
                picture(p);
            }
            KeptBlocks blocks;
            const auto paint = [&](const QRegion& exposed) {
                QImage out(direct.size(), QImage::Format_RGB32);
                out.setDevicePixelRatio(dpr);
                out.fill(Qt::black);
                QPainter p(&out);
                p.setClipRegion(exposed);
                blocks.paint(p, exposed, QRegion(QRect(QPoint(), size)), size, QStringLiteral("test"),
                             [&](QPainter& q) { picture(q); });
                return out;
            };
            paint(QRegion(QRect(QPoint(), size)));
            paint(QRegion(QRect(QPoint(), size)));
            EXPECT_EQ(blocks.keptBytes(), 0);
            paint(part);
            EXPECT_EQ(blocks.keptBytes(), 0);
            const QImage copied = paint(part);
            EXPECT_GT(blocks.keptBytes(), 0);
            // No more than the blocks the part touches, at four bytes a pixel.
            EXPECT_LE(blocks.keptBytes(), qsizetype(part.boundingRect().width() + 2 * KeptBlocks::kBlockWidth) *
                                              (part.boundingRect().height() + 2 * KeptBlocks::kBlockHeight) * 4 *
                                              dpr * dpr);
            for (const QRect& r : part)
                for (int y = int(r.top() * dpr); y < int((r.bottom() + 1) * dpr); ++y)
                    for (int x = int(r.left() * dpr); x < int((r.right() + 1) * dpr); ++x)
                        ASSERT_LE(channelGap(copied.pixel(x, y), direct.pixel(x, y)), tolerance)
                            << x << ',' << y;
            // Another key forgets what was kept.
            QImage other(direct.size(), QImage::Format_RGB32);
            other.setDevicePixelRatio(dpr);
            QPainter p(&other);
            blocks.paint(p, part, QRegion(QRect(QPoint(), size)), size, QStringLiteral("other"), [&](QPainter& q) {
                picture(q);
            });
            EXPECT_EQ(blocks.keptBytes(), 0);
        }
}
