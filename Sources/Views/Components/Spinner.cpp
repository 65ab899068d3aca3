/*
 * Draws eight spokes of stepped opacity and moves the pattern on by one spoke every 80 ms, a full
 * turn in 640 ms. The timer runs between the show and hide events, and timer_ is 0 while it is
 * stopped.
 */
#include "Spinner.h"

#include "ThemeEnv.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

Spinner::Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

void Spinner::showEvent(QShowEvent*)
{
    // Show events can come more than once, and a second timer would double the speed and lose the
    // first id.
    if (!timer_)
        timer_ = startTimer(80);
}

void Spinner::hideEvent(QHideEvent*)
{
    if (timer_)
        killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*)
{
    step_ = (step_ + 1) % 8;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = ThemeEnv::text(this, NamedColor::secondaryLabel);
    const QPointF centre = QRectF(rect()).center();
    for (int i = 0; i < 8; ++i) {
        const double a = (i * 45.0) * M_PI / 180;
        // Adding 8 keeps the remainder from going negative. At step 3, spoke 2 has opacity 1.0,
        // spoke 1 about 0.89 and spoke 3 only 0.2, so the bright end leads clockwise.
        const double fade = 0.2 + 0.8 * (((i - step_) + 8) % 8) / 7.0;
        p.setPen(QPen(withOpacity(c, fade), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * 3.5, centre + QPointF(std::cos(a), std::sin(a)) * 6.5);
    }
}

