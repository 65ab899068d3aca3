#include "Tile.h"

#include "ReadoutView.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>

#include <cmath>

Tile::Tile(Panel panel, QWidget* content, QWidget* accessory, QWidget* parent)
    : QWidget(parent), panel_(panel), content_(content), accessory_(accessory)
{
    // outer: a horizontal box whose strut keeps the minimum height; inner:
    // title row, content, then the free space.
    auto* outer = new QHBoxLayout(this);
    auto* inner = new QVBoxLayout;
    outer->addLayout(inner);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = new TileTitleView(panel, this);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (accessory_)
        row->addWidget(accessory_, 0, Qt::AlignVCenter);
    handle_ = new SymbolView(QStringLiteral("line.3.horizontal"), 11, NamedColor::tertiaryLabel, this);
    handle_->setToolTip(ThemeEnv::plainToolTip(QStringLiteral("Drag to rearrange")));
    row->addWidget(handle_, 0, Qt::AlignVCenter);
    inner->addLayout(row);
    if (content_)
        inner->addWidget(content_);
    inner->addStretch(1);
    applyTheme();
}

QMargins Tile::bleed() const
{
    const QMarginsF b = ThemeEnv::of(this)->tileBackground(panel_)->bleed();
    return {int(std::ceil(b.left())), int(std::ceil(b.top())), int(std::ceil(b.right())), int(std::ceil(b.bottom()))};
}

void Tile::applyTheme()
{
    const ThemePtr& t = ThemeEnv::of(this);
    appliedFor_ = t->id();
    auto* outer = static_cast<QHBoxLayout*>(layout());
    auto* inner = static_cast<QVBoxLayout*>(outer->itemAt(0)->layout());
    const QMargins b = bleed();
    const int pad = int(std::lround(t->tilePadding()));
    outer->setContentsMargins(b.left() + pad, b.top() + pad, b.right() + pad, b.bottom() + pad);
    outer->setSpacing(0);
    // Widget geometry is whole pixels: 0.75 × padding (12, or 7.5 in the
    // dense theme) is rounded.
    inner->setSpacing(int(std::lround(0.75 * t->tilePadding())));
    inner->setContentsMargins(0, 0, 0, 0);
    // The strut makes the frame at least tileMinHeight tall, padding included.
    outer->addStrut(std::max(0, int(std::lround(t->tileMinHeight())) - 2 * pad));
    background_.clear();
    updateGeometry();
    update();
}

bool Tile::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange && ThemeEnv::of(this)->id() != appliedFor_)
        applyTheme();
    return QWidget::event(e);
}

void Tile::paintEvent(QPaintEvent*)
{
    const ThemePtr& t = ThemeEnv::of(this);
    const DrawingPtr bg = t->tileBackground(panel_);
    QPainter p(this);
    background_.paint(p, *bg, QRectF(frameRect()), ThemeEnv::drawEnv(this), t->id());
}
