#pragma once
#include <QColor>
#include <QIcon>
#include <QImage>

// The colour of an icon's most opaque pixel at a size: the ink it is drawn in.
inline QColor iconInk(const QIcon& icon, int px = 18)
{
    const QImage img = icon.pixmap(QSize(px, px)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink(Qt::transparent);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (const QColor c = img.pixelColor(x, y); c.alpha() > ink.alpha())
                ink = c;
    return ink;
}
