#include "MenuBarLabel.h"

#include "NamedImages.h"
#include "Typography.h"

#include <QFontMetricsF>
#include <QPainter>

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

QImage render(const QString& text)
{
    const NamedImagePtr art = NamedImages::find(kGlyphName);
    const QFont font = Typography::font({11.5, QFont::Medium, FontDesign::monospaced});
    const QFontMetricsF fm(font);
    const double start = art ? 20 : 0;
    const int width = int(std::ceil(fm.horizontalAdvance(text) + start));
    constexpr int kHeight = 16;
    QImage img(width * 2, kHeight * 2, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        return img;
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    if (!p.isActive())
        return QImage();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (art)
        art->paint(p, QRectF(0, 0, 16, 16));
    p.setFont(font);
    p.setPen(Qt::black);
    const double top = (kHeight - fm.height()) * 0.5;
    p.drawText(QPointF(start, top + fm.ascent()), text);
    return img;
}

} // namespace MenuBarLabel
