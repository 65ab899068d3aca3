/*
 * Widgets that show what the current theme draws: a metric's readout, a tile's title and a single
 * symbol. ReadoutView keeps the drawing the theme made for its metric, along with the minimum
 * width and recent heights derived from it, and rebuilds them together when the metric or theme
 * changes. The title asks the theme for its drawing each time. Both add a drawing's bleed margins
 * when reporting a size and take them off again when painting.
 */
#include "ReadoutView.h"

#include "Symbols.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace {
// Rounds up so that a fractional drawing is not cut: 80.2 becomes 81.
QSize ceilSize(QSizeF s) { return {int(std::ceil(s.width())), int(std::ceil(s.height()))}; }
} // namespace

ReadoutView::ReadoutView(const Metric& metric, Panel panel, QWidget* parent)
    : QWidget(parent), metric_(metric), panel_(panel)
{
    rebuild();
}

void ReadoutView::setMetric(const Metric& metric)
{
    // A reading that shows the same text and fraction changes nothing on
    // screen: no new drawing, no relayout, no repaint.
    if (metric == metric_ && drawing_)
        return;
    // Taken before rebuild, while the old drawing can still be measured.
    const QSize before = sizeHint();
    metric_ = metric;
    rebuild();
    if (sizeHint() != before)
        updateGeometry();
    update();
}

// Everything derived from the drawing is renewed here. The width -1 marks an empty cache slot;
// heights left from the previous drawing would give layouts wrong answers.
void ReadoutView::rebuild()
{
    const ThemePtr& t = ThemeEnv::of(this);
    builtFor_ = t->id();
    drawing_ = t->readout(metric_, panel_);
    minimumWidth_ = drawing_ ? drawing_->minimumWidth(ThemeEnv::drawEnv(this)) : std::nullopt;
    heights_.fill({-1, 0});
}

QRectF ReadoutView::drawingRect() const
{
    return QRectF(rect()).marginsRemoved(drawing_ ? drawing_->bleed() : QMarginsF());
}

QSize ReadoutView::sizeHint() const
{
    if (!drawing_)
        return {};
    const QMarginsF b = drawing_->bleed();
    const QSizeF s = drawing_->size(QSizeF(400, 400), ThemeEnv::drawEnv(this));
    return ceilSize(QSizeF(s.width() + b.left() + b.right(), s.height() + b.top() + b.bottom()));
}

// A drawing without a minimum width cannot shrink, so its full size is also its minimum.
QSize ReadoutView::minimumSizeHint() const
{
    if (!drawing_)
        return {};
    const std::optional<double> w = minimumWidth_;
    if (!w)
        return sizeHint();
    const QMarginsF b = drawing_->bleed();
    // With a minimum of 120 and a bleed of 8 on each side the outer width is 136; heightForWidth
    // takes the 16 off again and lays out at 120.
    const int outer = int(std::ceil(*w + b.left() + b.right()));
    return {outer, heightForWidth(outer)};
}

bool ReadoutView::hasHeightForWidth() const { return minimumWidth_.has_value(); }

int ReadoutView::heightForWidth(int w) const
{
    if (!drawing_)
        return 0;
    // Layouts ask for the same few widths many times per reading; laying
    // the texts out is the costly part.
    for (const auto& [cw, ch] : heights_)
        if (cw == w)
            return ch;
    const QMarginsF b = drawing_->bleed();
    const QSizeF s = drawing_->size(QSizeF(std::max(0.0, w - b.left() - b.right()), 400), ThemeEnv::drawEnv(this));
    const int h = int(std::ceil(s.height() + b.top() + b.bottom()));
    // Overwrites the slots in turn, so the oldest entry goes first when the cache is full.
    heights_[nextHeight_] = {w, h};
    nextHeight_ = (nextHeight_ + 1) % heights_.size();
    return h;
}

bool ReadoutView::event(QEvent* e)
{
    // A widget built before it joined its themed root picks the root's
    // theme up when it is reparented.
    if (e->type() == QEvent::ParentChange && ThemeEnv::of(this)->id() != builtFor_) {
        rebuild();
        updateGeometry();
    }
    return QWidget::event(e);
}

void ReadoutView::paintEvent(QPaintEvent*)
{
    if (!drawing_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    drawing_->paint(p, drawingRect(), ThemeEnv::drawEnv(this));
}

TileTitleView::TileTitleView(Panel panel, QWidget* parent) : QWidget(parent), panel_(panel) {}

QSize TileTitleView::sizeHint() const
{
    const DrawingPtr d = ThemeEnv::of(this)->tileTitle(panel_);
    const QMarginsF b = d->bleed();
    const QSizeF s = d->size(QSizeF(400, 40), ThemeEnv::drawEnv(this));
    return ceilSize(QSizeF(s.width() + b.left() + b.right(), s.height() + b.top() + b.bottom()));
}

void TileTitleView::paintEvent(QPaintEvent*)
{
    const ThemePtr& t = ThemeEnv::of(this);
    const DrawingPtr d = t->tileTitle(panel_);
    QPainter p(this);
    cache_.paint(p, *d, QRectF(rect()).marginsRemoved(d->bleed()), ThemeEnv::drawEnv(this), t->id());
}

SymbolView::SymbolView(const QString& name, double px, NamedColor color, QWidget* parent)
    : QWidget(parent), name_(name), px_(px), color_(color)
{
}

// The hint is rounded up, while painting uses the exact box size and centres it in whatever space
// the widget gets.
QSize SymbolView::sizeHint() const
{
    const int s = int(std::ceil(Symbols::boxForFont(px_)));
    return {s, s};
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double s = Symbols::boxForFont(px_);
    const QRectF box(QRectF(rect()).center() - QPointF(s / 2, s / 2), QSizeF(s, s));
    Symbols::paint(p, name_, box, ThemeEnv::text(this, color_));
}
