/*
 * Stores what set() is given and draws it at the next paint event, over a tint that marks the area
 * even when there are no values.
 */
#include "MiniSparkView.h"

#include "Gauges.h"
#include "ThemeEnv.h"
#include "TileParts.h"

#include <QPainter>

#include <cmath>

using namespace TileParts;

MiniSparkView::MiniSparkView(double height, QWidget* parent) : QWidget(parent), height_(height)
{
    // sizeHint() rounds in the same way, so both give the same height: 17.5 becomes 18.
    setFixedHeight(int(std::lround(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiniSparkView::set(std::vector<double> values, ThemeColor color, std::optional<double> maxValue)
{
    values_ = std::move(values);
    color_ = color;
    max_ = maxValue;
    update();
}

QSize MiniSparkView::sizeHint() const
{
    return {60, int(std::lround(height_))};
}

void MiniSparkView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), withOpacity(secondary(this), 0.07));
    MiniSpark{values_, color_, max_}.paint(p, QRectF(rect()), ThemeEnv::drawEnv(this));
}
