/*
 * Paints a rounded accent-coloured outline with a glow at the opacity last set, and lets mouse
 * input through to what lies beneath.
 */
#include "RevealRing.h"

#include "ThemeEnv.h"

#include <QPainter>

RevealRing::RevealRing(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void RevealRing::paintEvent(QPaintEvent*)
{
    if (opacity_ <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QColor accent = ThemeEnv::resolve(this, ThemeEnv::of(this)->palette().accent);
    const QRectF frame = QRectF(rect()).adjusted(kOutside, kOutside, -kOutside, -kOutside);
    // The glow: widening strokes fading out to about 8 points.
    for (int i = 8; i >= 1; --i) {
        QColor c = accent;
        // The alpha rises as the strokes narrow: 0.012 at 19 wide for i = 8, 0.096 at 5 wide for i
        // = 1. Half of 19 still fits inside kOutside.
        c.setAlphaF(0.8 * 0.12 * (9 - i) / 8.0);
        p.setPen(QPen(c, 3 + 2.0 * i));
        p.drawRoundedRect(frame, 12, 12);
    }
    p.setPen(QPen(accent, 3));
    p.drawRoundedRect(frame, 12, 12);
}
