#include "MenuBarLabel.h"

#include "NamedImages.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace MenuBarLabel {

QImage glyph(int px)
{
    QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (NamedImagePtr art = NamedImages::find(kGlyphName)) {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        art->paint(p, QRectF(0, 0, px, px));
    }
    return img;
}

namespace {

// One figure's text, as large as fits the cell and centred in it, into the
// coverage mask; gives the outline's width, which follows the size.
double drawFigure(QPainter& mask, const QString& text, const QRectF& cell)
{
    QFont font = Typography::font({cell.height() * 0.9, QFont::Bold, FontDesign::standard});
    font.setStretch(QFont::SemiCondensed);
    QFontMetricsF fm(font);
    // The digits' own height (cap height) is what must fill the cell.
    const double capFactor = cell.height() * 0.78 / std::max(1.0, fm.capHeight());
    const double widthFactor = (cell.width() - 1) / std::max(1.0, fm.horizontalAdvance(text));
    font = Typography::scaled(font, std::min(capFactor, widthFactor));
    fm = QFontMetricsF(font);
    const double w = fm.horizontalAdvance(text);
    const QPointF origin(cell.center().x() - w / 2, cell.center().y() + fm.capHeight() / 2);
    mask.setFont(font);
    mask.drawText(origin, text);
    return std::max(1.5, cell.height() / 8);
}

// The figures' coverage grown by half the outline's width, as a round pen
// of that width drawn along the glyphs' edges would reach, with a soft
// last pixel: offsets within the radius and the weight of each.
struct Reach {
    int dx, dy;
    int weight; // of 256
};
std::vector<Reach> disc(double radius)
{
    std::vector<Reach> out;
    const int r = int(std::ceil(radius));
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
            const double w = std::clamp(radius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
            if (w > 0)
                out.push_back({dx, dy, int(std::lround(w * 256))});
        }
    return out;
}

// Light digits (the coverage) over their dark outline (the coverage grown),
// premultiplied.
QImage compose(const QImage& fill, double outline)
{
    const std::vector<Reach> reach = disc(outline / 2 + 0.5);
    const int W = fill.width(), H = fill.height();
    QImage out(fill.size(), QImage::Format_ARGB32_Premultiplied);
    constexpr int kOutlineAlpha = 230;
    for (int y = 0; y < H; ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uchar* f = fill.constScanLine(y);
        for (int x = 0; x < W; ++x) {
            int grown = 0;
            for (const Reach& d : reach) {
                const int sx = x + d.dx, sy = y + d.dy;
                if (sx < 0 || sy < 0 || sx >= W || sy >= H)
                    continue;
                grown = std::max(grown, fill.constScanLine(sy)[sx] * d.weight);
                if (grown >= 255 * 256)
                    break;
            }
            const int a_f = f[x];
            const int a_o = (grown / 256) * kOutlineAlpha / 255;
            // White over the outline's black: colour from the fill alone.
            const int alpha = a_f + a_o * (255 - a_f) / 255;
            o[x] = qRgba(a_f, a_f, a_f, alpha);
        }
    }
    return out;
}

} // namespace

QImage numbersIcon(const QStringList& figures, QSize size)
{
    if (figures.isEmpty() || size.isEmpty())
        return size.isEmpty() ? QImage() : glyph(size.height()).scaled(size);
    // The text is drawn once as coverage through the glyph cache; the
    // outline is that coverage grown, which costs far less than stroking
    // the glyphs' outlines as paths.
    QImage fill(size, QImage::Format_Alpha8);
    fill.fill(0);
    double outline = 0;
    {
        QPainter p(&fill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(Qt::white);
        const QRectF all(0, 0, size.width(), size.height());
        const bool two = figures.size() > 1;
        if (two && size.width() >= 2 * size.height()) {
            const double half = all.width() / 2;
            outline = drawFigure(p, figures[0], QRectF(0, 0, half, all.height()));
            drawFigure(p, figures[1], QRectF(half, 0, half, all.height()));
        } else if (two && size.height() >= 32) {
            const double half = all.height() / 2;
            outline = drawFigure(p, figures[0], QRectF(0, 0, all.width(), half));
            drawFigure(p, figures[1], QRectF(0, half, all.width(), half));
        } else {
            outline = drawFigure(p, figures[0], all.adjusted(0, all.height() * 0.1, 0, -all.height() * 0.1));
        }
    }
    return compose(fill, outline);
}

} // namespace MenuBarLabel
