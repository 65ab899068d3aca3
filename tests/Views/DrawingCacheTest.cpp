/*
 * Paints each theme's tile background through DrawingCache and compares it, pixel by pixel, with
 * the same drawing kept in one piece. Whole forwards the drawing's bleed, key and painting but not
 * its repeats, so painting it through a separate cache gives the reference picture. A second cache
 * paints the real drawing twice, once to render it and once from what it kept, and its byte and
 * render counts are checked.
 */
#include "ThemeEnv.h"
#include "Themes.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace {
// The largest difference in a single channel of any pixel, 0 to 255. The walk follows a's size, so
// b must be at least as large.
int maxChannelDiff(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                              std::abs(qBlue(u) - qBlue(v)), std::abs(qAlpha(u) - qAlpha(v))});
        }
    return worst;
}

QImage canvas(const QSizeF& size, double dpr)
{
    // Rounded up so that part of a device pixel still gets room: 613 points at 1.5 are 919.5
    // pixels and take 920.
    QImage img(QSize(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    // A new QImage has undefined contents; unfilled, the untouched margins could differ between
    // two pictures.
    img.fill(Qt::transparent);
    return img;
}
// The same drawing without its repeats: kept whole, as every drawing was.
class Whole final : public Drawing {
public:
    explicit Whole(DrawingPtr d) : d_(std::move(d)) {}
    QMarginsF bleed() const override { return d_->bleed(); }
    // The key is the wrapped drawing's own and can't tell the two apart, so the test gives each
    // its own cache.
    QString cacheKey() const override { return d_->cacheKey(); }
    void paint(QPainter& p, const QRectF& r, const DrawEnv& e) const override { d_->paint(p, r, e); }

private:
    DrawingPtr d_;
};
} // namespace

// Tile plates are kept with their repeating middle left out; drawn back they
// must be the picture of the whole drawing kept, in every theme, scheme and
// scale, while keeping a fraction of the pixels.
TEST(DrawingCache, KeptPlatesDrawTheDrawingsOwnPicture)
{
    struct Case {
        QSizeF size;
        double dpr;
    };
    const Case cases[] = {{{420, 330}, 1}, {{613, 287}, 1}, {{1000, 520}, 1}, {{613, 287}, 1.5}, {{420, 331}, 2}};
    for (const ThemeID id : ThemeIDs::allCases) {
        const ThemePtr theme = Themes::make(id);
        for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
            const DrawingPtr plate = theme->tileBackground(Panel::memory);
            const QMarginsF b = plate->bleed();
            const DrawEnv env{scheme, theme->textColor(scheme), theme->fontDesign(), theme->secondaryTextColor(scheme),
                              theme->tertiaryTextColor(scheme)};
            for (const Case& c : cases) {
                SCOPED_TRACE(rawValue(id).toStdString() + " " + std::to_string(c.size.width()) + "x" +
                             std::to_string(c.size.height()) + " @" + std::to_string(c.dpr) +
                             (scheme == ColorScheme::dark ? " dark" : " light"));
                // Whole device pixels from the canvas's corner, as in a window.
                const QSizeF room = c.size + QSizeF(b.left() + b.right() + 4, b.top() + b.bottom() + 4);
                // Two points stay free beyond the bleed on each side, hence the 4 added to the
                // room.
                const QRectF rect(QPointF(b.left() + 2, b.top() + 2), c.size);
                QImage direct = canvas(room, c.dpr);
                {
                    QPainter p(&direct);
                    DrawingCache whole;
                    whole.paint(p, Whole(plate), rect, env, id);
                }
                QImage kept = canvas(room, c.dpr);
                DrawingCache cache;
                {
                    QPainter p(&kept);
                    cache.paint(p, *plate, rect, env, id);
                }
                EXPECT_LE(maxChannelDiff(direct, kept), 1);
                // Four bytes for each device pixel, bleed included. Without bleed, 613 by 287 at
                // 1.5 would be 920 × 431 × 4 = 1,586,080.
                const qsizetype full = qsizetype(std::ceil((c.size.width() + b.left() + b.right()) * c.dpr)) *
                                       qsizetype(std::ceil((c.size.height() + b.top() + b.bottom()) * c.dpr)) * 4;
                const Repeats rep = plate->repeats();
                // A plate repeating in neither direction is kept complete. For the others the
                // limit of a third applies from 600 points of width; the 420 point cases are only
                // compared as pictures.
                if (!rep.columns && !rep.rows) {
                    EXPECT_EQ(cache.keptBytes(), full);
                } else if (c.size.width() >= 600) {
                    EXPECT_LT(cache.keptBytes(), full / 3);
                }
                // Drawn again, the same pixels from what is kept.
                QImage again = canvas(room, c.dpr);
                {
                    QPainter p(&again);
                    cache.paint(p, *plate, rect, env, id);
                }
                EXPECT_EQ(again, kept);
                EXPECT_EQ(cache.renders(), 1u);
            }
        }
    }
}
