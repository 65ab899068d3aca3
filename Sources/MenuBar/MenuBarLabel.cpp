#include "MenuBarLabel.h"

#include "NamedImages.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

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

// One figure, as large as fits the cell, centred in it: white with a dark
// outline whose width follows the size.
void drawFigure(QPainter& p, const QString& text, const QRectF& cell)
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
    const QPainterPath path = Typography::textPath(text, font, origin);
    const double outline = std::max(1.5, cell.height() / 8);
    p.setPen(QPen(QColor(0, 0, 0, 230), outline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
}

} // namespace

QImage numbersIcon(const QStringList& figures, QSize size)
{
    if (figures.isEmpty() || size.isEmpty())
        return size.isEmpty() ? QImage() : glyph(size.height()).scaled(size);
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0, 0, size.width(), size.height());
    const bool two = figures.size() > 1;
    if (two && size.width() >= 2 * size.height()) {
        const double half = all.width() / 2;
        drawFigure(p, figures[0], QRectF(0, 0, half, all.height()));
        drawFigure(p, figures[1], QRectF(half, 0, half, all.height()));
    } else if (two && size.height() >= 32) {
        const double half = all.height() / 2;
        drawFigure(p, figures[0], QRectF(0, 0, all.width(), half));
        drawFigure(p, figures[1], QRectF(0, half, all.width(), half));
    } else {
        drawFigure(p, figures[0], all.adjusted(0, all.height() * 0.1, 0, -all.height() * 0.1));
    }
    return img;
}

} // namespace MenuBarLabel
