/*
 * Paints one button of a joined row entirely by itself from the palette, without calling the base
 * class, so the text is shown but an icon set on the button is not. The checked state picks the
 * fill and the lettering, and the place in the row picks which corners stay round.
 */
#include "SegmentButton.h"

#include "Contrast.h"
#include "ThemeColor.h"

#include <QPainter>
#include <QPainterPath>

QSize SegmentButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 18, fm.height() + 8};
}

void SegmentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // A disabled choice is drawn in the disabled colours, its selection too.
    const QPalette::ColorGroup g = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // Half a pixel in, so the 1-pixel outline falls on whole pixels and is not cut at the edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = 5;
    QPainterPath shape;
    shape.addRoundedRect(r, radius, radius);
    // Square the inner edges so neighbours join.
    if (!first_)
        shape = shape.united([&] { QPainterPath q; q.addRect(r.adjusted(0, 0, -r.width() / 2, 0)); return q; }());
    if (!last_)
        shape = shape.united([&] { QPainterPath q; q.addRect(r.adjusted(r.width() / 2, 0, 0, 0)); return q; }());
    const bool on = isChecked();
    const QColor selection = isEnabled() ? pal.color(QPalette::Highlight) : withOpacity(pal.color(QPalette::Highlight), 0.45);
    p.fillPath(shape, on ? selection : withOpacity(pal.color(g, QPalette::Button), underMouse() ? 0.9 : 0.6));
    p.setPen(QPen(withOpacity(pal.color(g, QPalette::WindowText), 0.25), 1));
    p.drawPath(shape);
    // On the selection colour: black or white, whichever reads.
    p.setPen(on ? Contrast::inkOn(pal.color(QPalette::Highlight)) : pal.color(g, QPalette::ButtonText));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}
