/*
 * Lays items out left to right and wraps them onto further lines when the width runs out. lines()
 * decides the breaks, and place() stacks those lines, either moving the items or just measuring.
 * heightForWidth() and setGeometry() both go through place(), so the height promised to the parent
 * matches the one used.
 */
#include "FlowRow.h"

#include <QWidget>

#include <algorithm>

FlowRow::FlowRow(int hSpacing, int vSpacing) : hSpacing_(hSpacing), vSpacing_(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow()
{
    // A QLayout subclass owns its items and must delete them itself; the widgets belong to their
    // parent widget.
    for (QLayoutItem* item : items_)
        delete item;
}

void FlowRow::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowRow::itemAt(int i) const { return i >= 0 && i < count() ? items_[std::size_t(i)] : nullptr; }

// Ownership of the item passes to the caller, and later items move down one index. The null return
// past the end is what stops a loop that keeps taking item 0.
QLayoutItem* FlowRow::takeAt(int i)
{
    if (i < 0 || i >= count())
        return nullptr;
    QLayoutItem* item = items_[std::size_t(i)];
    items_.erase(items_.begin() + i);
    invalidate();
    return item;
}

int FlowRow::itemWidth(const QLayoutItem* item, int room) const
{
    const int natural = item->sizeHint().width(), least = item->minimumSize().width();
    // Both widths are capped by the room, so even the minimum gives way: natural 150 and minimum
    // 120 in a room of 100 give 100.
    return std::max(std::min(natural, room), std::min(least, room));
}

int FlowRow::itemHeight(const QLayoutItem* item, int width) const
{
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

std::vector<std::vector<int>> FlowRow::lines(int width) const
{
    std::vector<std::vector<int>> out;
    int x = 0;
    for (int i = 0; i < count(); ++i) {
        const QLayoutItem* item = items_[std::size_t(i)];
        // Items of hidden widgets count as empty and take neither width nor spacing.
        if (item->isEmpty())
            continue;
        const int w = itemWidth(item, width);
        // Beside the line's last item only if the whole natural width fits.
        const int natural = std::min(item->sizeHint().width(), width);
        // x is the right edge of the current line. At width 200 with spacing 10, a 70 wide item
        // after a 120 wide one fits exactly, while an 80 wide one would need 210 and wraps.
        if (out.empty() || x + hSpacing_ + natural > width) {
            out.push_back({i});
            x = w;
        } else {
            out.back().push_back(i);
            x += hSpacing_ + w;
        }
    }
    return out;
}

int FlowRow::place(const QRect& r, bool apply) const
{
    int y = r.top();
    bool first = true;
    for (const std::vector<int>& line : lines(r.width())) {
        // The line's full height must be known before any item is moved, since shorter items are
        // centred in it: 20 high in a line of 40 starts 10 down.
        int h = 0;
        for (int i : line) {
            const QLayoutItem* item = items_[std::size_t(i)];
            h = std::max(h, itemHeight(item, itemWidth(item, r.width())));
        }
        if (!first)
            y += vSpacing_;
        first = false;
        int x = r.left();
        for (int i : line) {
            QLayoutItem* item = items_[std::size_t(i)];
            const int w = itemWidth(item, r.width()), ih = itemHeight(item, w);
            if (apply)
                item->setGeometry(QRect(x, y + (h - ih) / 2, w, ih));
            x += w + hSpacing_;
        }
        y += h;
    }
    return y - r.top();
}

int FlowRow::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return place(QRect(0, 0, std::max(0, width - m.left() - m.right()), 0), false) + m.top() + m.bottom();
}

QSize FlowRow::sizeHint() const
{
    // All on one line.
    int w = 0, h = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        w += (w > 0 ? hSpacing_ : 0) + item->sizeHint().width();
        h = std::max(h, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize FlowRow::minimumSize() const
{
    // One item a line, each at its minimum.
    int w = 0;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty())
            w = std::max(w, item->minimumSize().width());
    const QMargins m = contentsMargins();
    // heightForWidth() takes the margins off again, so it is given the outer width.
    return {w + m.left() + m.right(), heightForWidth(w + m.left() + m.right())};
}

void FlowRow::setGeometry(const QRect& r)
{
    // Must come first: it stores the rectangle from which contentsRect() is computed.
    QLayout::setGeometry(r);
    place(contentsRect(), true);
}
