#include "Tile.h"

#include "KeptBlocks.h"
#include "ReadoutView.h"
#include "ThemedRoot.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {
// The title row: the title at the leading edge, the tile's controls and the
// drag handle at the trailing edge. Where title and controls do not fit on
// one line, the controls move to a line of their own under it, still at the
// trailing edge, and the handle stays beside the title: neither the controls
// nor the handle is squeezed.
class TitleRowLayout final : public QLayout {
public:
    explicit TitleRowLayout(int spacing) : spacing_(spacing) { setContentsMargins(0, 0, 0, 0); }
    ~TitleRowLayout() override
    {
        for (QLayoutItem* i : items_)
            delete i;
    }
    // In order: title, handle, then the controls if any.
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[std::size_t(i)] : nullptr; }
    QLayoutItem* takeAt(int i) override
    {
        if (i < 0 || i >= count())
            return nullptr;
        QLayoutItem* item = items_[std::size_t(i)];
        items_.erase(items_.begin() + i);
        return item;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(QRect(0, 0, w, 0), false); }
    QSize sizeHint() const override
    {
        int w = 0, h = 0;
        for (const QLayoutItem* i : items_) {
            w += (w ? spacing_ : 0) + i->sizeHint().width();
            h = std::max(h, i->sizeHint().height());
        }
        return {w, h};
    }
    QSize minimumSize() const override
    {
        // Title and handle on the first line, the controls on the second.
        int w = 0;
        if (count() >= 2)
            w = items_[0]->minimumSize().width() + spacing_ + items_[1]->sizeHint().width();
        if (count() >= 3)
            w = std::max(w, items_[2]->sizeHint().width());
        return {w, heightForWidth(w)};
    }
    void setGeometry(const QRect& r) override
    {
        QLayout::setGeometry(r);
        place(r, true);
    }

private:
    bool oneLine(int width) const
    {
        return count() < 3 || sizeHint().width() <= width;
    }
    int place(const QRect& r, bool apply) const
    {
        if (count() < 2)
            return 0;
        QLayoutItem* title = items_[0];
        QLayoutItem* handle = items_[1];
        QLayoutItem* controls = count() >= 3 ? items_[2] : nullptr;
        const QSize th = title->sizeHint(), hh = handle->sizeHint(), ch = controls ? controls->sizeHint() : QSize();
        const bool single = oneLine(r.width());
        const int line1 = std::max({th.height(), hh.height(), single ? ch.height() : 0});
        if (apply) {
            const int handleX = r.right() + 1 - hh.width();
            handle->setGeometry(QRect(handleX, r.top() + (line1 - hh.height()) / 2, hh.width(), hh.height()));
            // The last column left of the handle, a spacing apart.
            int right = handleX - spacing_ - 1;
            if (controls && single) {
                const int cx = right + 1 - ch.width();
                controls->setGeometry(QRect(cx, r.top() + (line1 - ch.height()) / 2, ch.width(), ch.height()));
                right = cx - spacing_ - 1;
            }
            const int tw = std::max(0, std::min(th.width(), right + 1 - r.left()));
            title->setGeometry(QRect(r.left(), r.top() + (line1 - th.height()) / 2, tw, th.height()));
            if (controls && !single) {
                const int cw = std::min(ch.width(), r.width());
                controls->setGeometry(QRect(r.right() + 1 - cw, r.top() + line1 + spacing_, cw, ch.height()));
            }
        }
        return single ? line1 : line1 + spacing_ + ch.height();
    }

    std::vector<QLayoutItem*> items_;
    int spacing_;
};

// The opaque inside of a tile's plate, under the tile's other children.
// Where the plate itself is translucent, the inside paints the window's
// ground under it too, and keeps that picture where it is repainted again
// and again (under the content that changes).
class PlateInside final : public QWidget {
public:
    explicit PlateInside(Tile* tile) : QWidget(tile), tile_(tile)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    qsizetype keptBytes() const { return blocks_.keptBytes(); }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        const ThemedRoot* root = tile_->groundRoot();
        if (!root) {
            // The plate in the tile's coordinates; the painter clips to the
            // mask and the exposed part.
            p.translate(-pos());
            tile_->paintPlate(p, true);
            return;
        }
        const QPoint at = mapTo(root, QPoint(0, 0));
        const QString key = root->groundKey() + QLatin1Char('|') + rawValue(tile_->panel()) + QLatin1Char('|') +
                            QString::number(at.x()) + QLatin1Char(',') + QString::number(at.y());
        blocks_.paint(p, e->region(), visibleRegion(), size(), key, [&](QPainter& q) {
            q.save();
            q.translate(-at);
            root->paintGround(q);
            q.restore();
            q.save();
            q.translate(-pos());
            tile_->paintPlate(q, false);
            q.restore();
        });
    }

private:
    Tile* tile_;
    KeptBlocks blocks_;
};
} // namespace

Tile::Tile(Panel panel, QWidget* content, QWidget* accessory, QWidget* parent)
    : QWidget(parent), panel_(panel), content_(content), accessory_(accessory)
{
    // outer: a horizontal box whose strut keeps the minimum height; inner:
    // title row, content, then the free space.
    auto* outer = new QHBoxLayout(this);
    auto* inner = new QVBoxLayout;
    outer->addLayout(inner);
    auto* row = new TitleRowLayout(8);
    title_ = new TileTitleView(panel, this);
    row->addWidget(title_);
    handle_ = new SymbolView(QStringLiteral("line.3.horizontal"), 11, NamedColor::tertiaryLabel, this);
    handle_->setToolTip(ThemeEnv::plainToolTip(QStringLiteral("Drag to rearrange")));
    row->addWidget(handle_);
    if (accessory_)
        row->addWidget(accessory_);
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
    placeInside();
    updateGeometry();
    update();
}

bool Tile::event(QEvent* e)
{
    if (e->type() == QEvent::ParentChange) {
        if (ThemeEnv::of(this)->id() != appliedFor_)
            applyTheme();
        else
            placeInside();
    }
    return QWidget::event(e);
}

void Tile::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintPlate(p, false);
}

void Tile::paintPlate(QPainter& p, bool inside)
{
    const ThemePtr& t = ThemeEnv::of(this);
    const DrawingPtr bg = t->tileBackground(panel_);
    const QRectF frame(frameRect());
    if (inside_ && bg->paintsInside()) {
        p.setRenderHint(QPainter::Antialiasing);
        // The rim is left to the tile, which paints only when exposed as a
        // whole: not worth keeping either.
        if (inside)
            bg->paintInside(p, frame, ThemeEnv::drawEnv(this));
        else
            bg->paint(p, frame, ThemeEnv::drawEnv(this));
        return;
    }
    if (inside_ && groundRoot()) {
        // The inside keeps ground and plate together where they are
        // repainted; the plate alone is painted on exposes only.
        p.setRenderHint(QPainter::Antialiasing);
        bg->paint(p, frame, ThemeEnv::drawEnv(this));
        return;
    }
    background_.paint(p, *bg, frame, ThemeEnv::drawEnv(this), t->id());
}

void Tile::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    placeInside();
}

const ThemedRoot* Tile::groundRoot() const
{
    const DrawingPtr bg = ThemeEnv::of(this)->tileBackground(panel_);
    if (!bg->opaqueShape(frameRect()).isEmpty())
        return nullptr;
    for (const QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* root = qobject_cast<const ThemedRoot*>(p))
            return root->groundKeptWhereRepainted() ? root : nullptr;
    return nullptr;
}

qsizetype Tile::keptInsideBytes() const
{
    return inside_ ? static_cast<const PlateInside*>(inside_)->keptBytes() : 0;
}

void Tile::placeInside()
{
    // A translucent plate on a ground kept only where repainted: the inside
    // is the whole frame, ground and plate in one opaque picture.
    const QRegion region = groundRoot()
                               ? QRegion(frameRect())
                               : wholePixelsInside(ThemeEnv::of(this)->tileBackground(panel_)->opaqueShape(frameRect()));
    if (region.isEmpty()) {
        delete inside_;
        inside_ = nullptr;
        return;
    }
    if (!inside_) {
        inside_ = new PlateInside(this);
        inside_->show();
    }
    const QRect box = region.boundingRect();
    inside_->setGeometry(box);
    inside_->setMask(region.translated(-box.topLeft()));
    inside_->lower();
}
