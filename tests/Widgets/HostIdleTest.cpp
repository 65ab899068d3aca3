// What the widget host gives back between paints, offscreen.
#include "HostIdle.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <malloc.h>

namespace {

// Text in the given pixel sizes, each size its own font engine.
QImage drawText(int fromPx, int toPx)
{
    QImage img(900, 60, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(Qt::black);
    for (int px = fromPx; px <= toPx; ++px) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(px);
        p.setFont(f);
        p.drawText(QPointF(4, 50), QStringLiteral("The quick brown fox 0123456789 %/s MB GHz"));
    }
    return img;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

} // namespace

TEST(HostIdle, FontEnginesNoLongerDrawnWithAreGivenBackAndTextDrawsAlikeAfterwards)
{
    const QImage before = drawText(10, 13);
    // Engines for sizes nothing draws with any more, as a widget that was
    // laid out again or a closed gallery leaves them.
    drawText(14, 45);
    const std::size_t held = heapInUse();
    HostIdle::giveBack();
    const std::size_t left = heapInUse();
    EXPECT_LT(left + 256 * 1024, held) << "held " << held << ", left " << left;
    // The next paint finds its engines again and draws the same pixels.
    EXPECT_EQ(drawText(10, 13), before);
}
