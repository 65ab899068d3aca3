/*
 * Lays widgets out in columns whose number and width follow the grid's own width. Both the height
 * reported to the parent layout and the real placement go through cellHeights() and placeCells(),
 * so the two agree. Cell heights are cached by column width and must be forgotten whenever an
 * item, its order or its content changes. relayout() is the step that stores new cells, moves the
 * widgets and announces the change.
 */
#include "DashboardGrid.h"

#include <QEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

// With width 1000, minWidth 280 and spacing 12, padding is 16, avail 968 and step 292; 980 / 292
// gives 3 columns, and each share is (968 - 24) / 3, about 314.7, below the cap of 504.
GridMetrics GridMetrics::forWidth(double width, double minWidth, double spacing)
{
    GridMetrics m;
    m.spacing = spacing;
    m.padding = spacing + kPaddingExtra;
    const double avail = std::max(0.0, width - 2 * m.padding);
    const double step = minWidth + spacing;
    // n columns need n - 1 gaps, so one spacing is added to avail before dividing by a step that
    // includes a gap.
    m.columns = step > 0 ? std::max(1, int(std::floor((avail + spacing) / step))) : 1;
    const double share = (avail - (m.columns - 1) * spacing) / m.columns;
    // A window narrower than one minimum column gets one column as wide as
    // it is rather than a grid that runs off its edge.
    m.columnWidth = std::max(0.0, std::min(share, minWidth * kMaxWidthFactor));
    return m;
}

// For two columns, padding 16, spacing 12 and heights 100, 150, 80, the first row starts at 16 and
// the second at 16 + 150 + 12 = 178; the total is 178 + 80 + 16 = 274.
GridPlacement placeCells(const GridMetrics& m, const std::vector<double>& heights)
{
    GridPlacement out;
    out.cells.reserve(heights.size());
    double y = m.padding;
    for (std::size_t start = 0; start < heights.size(); start += std::size_t(m.columns)) {
        const std::size_t end = std::min(heights.size(), start + std::size_t(m.columns));
        double rowHeight = 0;
        for (std::size_t i = start; i < end; ++i)
            rowHeight = std::max(rowHeight, heights[i]);
        for (std::size_t i = start; i < end; ++i)
            out.cells.emplace_back(m.columnX(int(i - start)), y, m.columnWidth, heights[i]);
        y += rowHeight + (end < heights.size() ? m.spacing : 0);
    }
    out.height = heights.empty() ? 2 * m.padding : y + m.padding;
    return out;
}

DashboardGrid::DashboardGrid(double minWidth, double spacing, BleedOf bleedOf, QWidget* parent)
    : QWidget(parent), minWidth_(minWidth), spacing_(spacing), bleedOf_(std::move(bleedOf))
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void DashboardGrid::setItems(std::vector<Item> items)
{
    // Widgets that leave the grid are the caller's; those that stay keep
    // their place in the widget tree and only move.
    const bool sameSet = [&] {
        if (items.size() != items_.size())
            return false;
        for (const Item& it : items)
            if (std::none_of(items_.begin(), items_.end(), [&](const Item& o) { return o.widget == it.widget; }))
                return false;
        return true;
    }();
    items_ = std::move(items);
    // Cached heights are matched to items by index, so even a plain reorder makes them wrong.
    heightsByWidth_.clear();
    for (const Item& it : items_) {
        if (!it.widget)
            continue;
        if (it.widget->parentWidget() != this)
            it.widget->setParent(this);
        it.widget->show();
    }
    // A changed set of widgets is placed at once; gliding is kept for a reorder of the same ones
    // while the grid is on screen.
    relayout(sameSet && kMoveMs > 0 && isVisible());
    updateGeometry();
}

QWidget* DashboardGrid::widgetFor(Panel p) const
{
    for (const Item& it : items_)
        if (it.panel == p)
            return it.widget;
    return nullptr;
}

QRect DashboardGrid::cellRect(Panel p) const
{
    // items_ is replaced before relayout() refills cells_, so the two can differ in length for a
    // moment; the loop stops at the shorter.
    for (std::size_t i = 0; i < items_.size() && i < cells_.size(); ++i)
        if (items_[i].panel == p)
            return cells_[i];
    return {};
}

std::optional<Panel> DashboardGrid::panelAt(QPoint pos) const
{
    for (std::size_t i = 0; i < items_.size() && i < cells_.size(); ++i)
        if (cells_[i].contains(pos))
            return items_[i].panel;
    return std::nullopt;
}

std::vector<double> DashboardGrid::cellHeights(double columnWidth) const
{
    const int key = int(std::floor(columnWidth));
    for (const auto& [w, hs] : heightsByWidth_)
        if (w == key)
            return hs;
    std::vector<double> hs;
    hs.reserve(items_.size());
    for (const Item& it : items_) {
        QWidget* w = it.widget;
        if (!w) {
            hs.push_back(0);
            continue;
        }
        // The widget is asked for its size with the bleed included, and the bleed is taken off the
        // answer. With a column of 314.7 and 10 of bleed on each side, it is asked for width 334,
        // and an answer of 220 makes a cell 200 high.
        const QMargins b = bleedOf_ ? bleedOf_(w) : QMargins();
        const int outerW = int(std::floor(columnWidth)) + b.left() + b.right();
        int h = w->hasHeightForWidth() ? w->heightForWidth(outerW) : -1;
        if (h < 0)
            h = w->sizeHint().height();
        h = std::max(h, w->minimumSizeHint().height());
        hs.push_back(std::max(0, h - b.top() - b.bottom()));
    }
    // A handful of widths is all a layout pass asks for.
    constexpr std::size_t kWidthsKept = 4;
    // The entry stored first is dropped first.
    if (heightsByWidth_.size() >= kWidthsKept)
        heightsByWidth_.erase(heightsByWidth_.begin());
    heightsByWidth_.emplace_back(key, hs);
    return hs;
}

int DashboardGrid::heightForWidth(int w) const
{
    const GridMetrics m = GridMetrics::forWidth(w, minWidth_, spacing_);
    return int(std::ceil(placeCells(m, cellHeights(m.columnWidth)).height));
}

QSize DashboardGrid::sizeHint() const
{
    const int w = int(std::ceil(minWidth_ + 2 * (spacing_ + GridMetrics::kPaddingExtra)));
    return {w, heightForWidth(w)};
}

QSize DashboardGrid::minimumSizeHint() const
{
    // Half a column is allowed as the minimum because forWidth() narrows a single column to fit.
    return {int(std::ceil(minWidth_ / 2)), 0};
}

void DashboardGrid::relayout(bool animate)
{
    // Placing widgets below can lead back here; the nested call is dropped.
    if (inLayout_)
        return;
    inLayout_ = true;
    const GridMetrics m = metrics();
    const GridPlacement place = placeCells(m, cellHeights(m.columnWidth));
    cells_.clear();
    std::vector<std::pair<QWidget*, std::pair<QRect, QRect>>> moves;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const QRectF& c = place.cells[i];
        // The width is floored just as cellHeights() floors it, so a widget gets the width its
        // height was worked out for; the height is rounded up so that content is not cut.
        const QRect cell(int(std::lround(c.x())), int(std::lround(c.y())), int(std::floor(c.width())),
                         int(std::ceil(c.height())));
        cells_.push_back(cell);
        QWidget* w = items_[i].widget;
        if (!w)
            continue;
        const QRect target = cell.marginsAdded(bleedOf_ ? bleedOf_(w) : QMargins());
        if (animate && w->geometry() != target && w->geometry().isValid())
            moves.push_back({w, {w->geometry(), target}});
        else
            w->setGeometry(target);
    }
    // The start positions were read above, so a reorder during a running move continues from where
    // the widgets are now. The old animation must go, or it would keep pulling them to outdated
    // cells.
    if (moving_) {
        moving_->stop();
        delete moving_.data();
    }
    if (!moves.empty()) {
        auto* anim = new QVariantAnimation(this);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        anim->setDuration(kMoveMs);
        anim->setEasingCurve(QEasingCurve::InOutQuad);
        connect(anim, &QVariantAnimation::valueChanged, this, [moves](const QVariant& v) {
            const double t = v.toDouble();
            for (const auto& [w, fromTo] : moves) {
                const auto& [a, b] = fromTo;
                auto lerp = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
                // Size jumps to its final value on the first step and only the position glides,
                // which spares the content a new layout on each frame. From x 16 to 342, half way
                // gives 179.
                w->setGeometry(lerp(a.x(), b.x()), lerp(a.y(), b.y()), b.width(), b.height());
            }
        });
        connect(anim, &QVariantAnimation::finished, anim, &QObject::deleteLater);
        moving_ = anim;
        anim->start();
    }
    inLayout_ = false;
    // cellRect() already gives the final cells here, although widgets may still be gliding towards
    // them.
    Q_EMIT cellsMoved();
}

void DashboardGrid::resizeEvent(QResizeEvent*)
{
    relayout(false);
}

bool DashboardGrid::event(QEvent* e)
{
    // A cell whose content grew or shrank asks its parent, the grid, for
    // another layout.
    if (e->type() == QEvent::LayoutRequest) {
        heightsByWidth_.clear();
        relayout(false);
        // Tells the parent layout that the height for this width may have changed.
        updateGeometry();
        return true;
    }
    switch (e->type()) {
    // A hidden grid is sent no layout requests; what its cells did meanwhile
    // is asked again. Fonts, styles and cells coming or going change heights
    // too.
    case QEvent::Show:
    case QEvent::Polish:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::ScreenChangeInternal:
        // Nothing is placed here; the next height question or relayout() fills the cache again.
        heightsByWidth_.clear();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}
