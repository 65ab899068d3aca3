/*
 * Builds the small parts of a tile: fact rows, coloured dots, legends and segmented bars. Fonts
 * come from the theme of the widget they are made for, and colours are looked up while painting,
 * so a repaint is enough to pick up a changed colour. Texts are measured first and the results
 * kept, because layouts ask for sizes far more often than texts change. In a legend, LegendGrid
 * reads the full-size width of its entries, picks the columns and one scale, then hands each entry
 * that scale and its rectangle. A LegendDot outside a grid works out its scale itself, together
 * with its group.
 */
#include "Rows.h"

#include "Fraction.h"
#include "Shapes.h"
#include "TileLabel.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {
QFont rowFont(const QWidget* w, double px, QFont::Weight weight = QFont::Normal, bool monoDigits = false)
{
    return Typography::font({px, weight, ThemeEnv::of(w)->fontDesign(), monoDigits});
}
} // namespace

// ---- ColorDot ---------------------------------------------------------------

ColorDot::ColorDot(const ThemeColor& c, double size, QWidget* parent) : QWidget(parent), color_(c)
{
    // Fractions of a pixel are dropped: 8.5 becomes 8.
    setFixedSize(int(size), int(size));
}

void ColorDot::setColor(const ThemeColor& c)
{
    if (c == color_)
        return;
    color_ = c;
    update();
}

void ColorDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeEnv::resolve(this, color_));
    p.drawEllipse(QRectF(rect()));
}

// ---- InfoRow ----------------------------------------------------------------

QLabel* InfoRow::addTo(QGridLayout* grid, int row, QWidget* parent) const
{
    // Both cells are children of parent, which also supplies the theme font. The returned label is
    // a MiddleElidedLabel: change its text through setFullText, since a plain setText would be
    // overwritten with the old full text at the next change of width.
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(label);
    l->setFont(rowFont(parent, 12.5));
    // Kept in the colour of the appearance in force: the desktop may turn
    // dark while the tile stays.
    TileLabel::setColor(l, NamedColor::secondaryLabel);
    grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* cell = new QWidget(parent);
    auto* h = new QHBoxLayout(cell);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    if (color)
        h->addWidget(new ColorDot(*color, 8, cell), 0, Qt::AlignVCenter);
    auto* v = new MiddleElidedLabel(value, 2, cell);
    v->setFont(rowFont(parent, 12.5));
    h->addWidget(v, 1);
    // The cell takes the whole column: the value wraps at the width the
    // tile has, not at the width of its first line.
    grid->addWidget(cell, row, 1, Qt::AlignVCenter);
    return v;
}

// full_ holds the text as given, while QLabel's own text is the wrapped and perhaps shortened
// form, so text() and fullText() can differ.
MiddleElidedLabel::MiddleElidedLabel(const QString& text, int maxLines, QWidget* parent, bool keepsLines)
    : QLabel(parent), full_(text), maxLines_(maxLines), keepsLines_(keepsLines)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // relayout puts in the line breaks itself; wrapping by QLabel as well could break those lines
    // again and exceed maxLines_.
    setWordWrap(false);
    // Never squeezed below the lines it shows (height for width); free in
    // width down to nothing.
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Minimum);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    QLabel::setText(full_);
}

void MiddleElidedLabel::setFullText(const QString& text)
{
    full_ = text;
    // The width may stay the same, in which case no resize event would wrap the new text. The
    // geometry update is needed too, as the number of lines may have changed.
    relayout(width());
    updateGeometry();
}

void MiddleElidedLabel::relayout(int width)
{
    // Without a width there is nothing to wrap to, so the whole text stands until a resize brings
    // one.
    if (width <= 0) {
        QLabel::setText(full_);
        return;
    }
    QLabel::setText(Typography::wrapElideMiddle(full_, font(), width, maxLines_).join(QLatin1Char('\n')));
}

int MiddleElidedLabel::heightForWidth(int w) const
{
    if (const auto h = heights_.find(w, full_, font()))
        return *h;
    const int lines = int(Typography::wrapElideMiddle(full_, font(), w, maxLines_).size());
    // An empty text still takes the height of one line. Rounding up keeps the last line whole: two
    // lines at a spacing of 15.2 give 31.
    const int h = int(std::ceil(QFontMetricsF(font()).lineSpacing() * std::max(1, lines)));
    heights_.store(w, h);
    return h;
}

QSize MiddleElidedLabel::sizeHint() const
{
    // The width asked for is that of the whole text on one line, but the height is the one needed
    // at the present width, so a label already squeezed to two lines asks for two.
    const QFontMetricsF fm(font());
    const int w = width() > 0 ? width() : int(std::ceil(fm.horizontalAdvance(full_)));
    return {int(std::ceil(fm.horizontalAdvance(full_))), heightForWidth(w)};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    if (keepsLines_ && minWidthFor_ != full_) {
        // The narrowest width whose wrap needs no shortening (searched once
        // per text: a reading that changes nothing costs nothing here).
        int w = 0;
        if (!full_.isEmpty()) {
            const QString ell = QStringLiteral("…");
            // Binary search: hi starts just above the full one-line width, where nothing needs
            // shortening, and lo rises past each width that brings in an ellipsis. For a text 200
            // wide the first try is (1 + 201) / 2 = 101. A text with an ellipsis of its own never
            // counts as shortened, so its search ends at 1.
            int lo = 1, hi = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1;
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                const QStringList lines = Typography::wrapElideMiddle(full_, font(), mid, maxLines_);
                if (lines.join(QString()).contains(ell) && !full_.contains(ell))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            w = lo;
        }
        minWidthFor_ = full_;
        minWidth_ = w;
    }
    const int w = keepsLines_ ? minWidth_ : 0;
    // The height is taken at the present width, but not below the minimum width just found; the 1
    // keeps a width of zero out of the wrapping.
    return {w, heightForWidth(std::max({1, width(), w}))};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    if (e->oldSize().width() != e->size().width())
        relayout(e->size().width());
}

// ---- LegendDot --------------------------------------------------------------

LegendDot::LegendDot(const ThemeColor& color, const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent), color_(color), label_(label), value_(value)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LegendDot::setValue(const QString& value)
{
    if (value == value_)
        return;
    // Must be measured before value_ is replaced, as naturalWidth() reads the current value. With
    // a reserve set, a value no wider than the reserve leaves the width as it was.
    const double before = naturalWidth();
    value_ = value;
    // A value as wide as the last one (digits are of one width) moves
    // nothing: only this entry repaints, and the tile is not laid out again.
    if (naturalWidth() != before)
        updateGeometry();
    update();
}

double LegendDot::naturalWidth(const QFont& f) const
{
    // Measured once per value and font: legends repaint every tick.
    if (measuredValue_ != value_ || measuredFont_ != f || measuredWidth_ < 0) {
        // The value and the font are the key of the stored width; the label is not part of it
        // because it is fixed at construction. The sum is dot 8, gap 5, label, gap 5, value, and
        // its fixed parts add up to kFixedWidth, so the two must be changed together.
        measuredValue_ = value_;
        measuredFont_ = f;
        double value = Typography::advance(value_, f);
        for (const QString& r : reserve_)
            value = std::max(value, Typography::advance(r, f));
        measuredWidth_ = 8 + 5 + Typography::advance(label_, f) + 5 + value;
    }
    return measuredWidth_;
}

void LegendDot::setReserve(const QStringList& widest)
{
    if (widest == reserve_)
        return;
    reserve_ = widest;
    // The reserve is not part of the key in naturalWidth, so the stored width has to be thrown
    // away here.
    measuredWidth_ = -1;
    updateGeometry();
    update();
}

// Judged by the natural width, which includes the reserve: an entry can report false although its
// present, shorter value would fit.
bool LegendDot::fitsWhole() const
{
    const double s = shownScale();
    return kFixedWidth + (naturalWidth() - kFixedWidth) * s <= width() + 1.0; // the column widths are floored
}

// The dots share ownership of one list. It holds QPointers, so an entry deleted later reads as
// null and is passed over by the others.
void LegendDot::shareScale(const std::vector<LegendDot*>& dots)
{
    auto group = std::make_shared<std::vector<QPointer<LegendDot>>>();
    for (LegendDot* d : dots) {
        group->push_back(d);
        d->group_ = group;
    }
}

double LegendDot::naturalWidth() const { return naturalWidth(rowFont(this, 11.5, QFont::Normal, true)); }

void LegendDot::setFixedScale(std::optional<double> s)
{
    if (s == fixedScale_)
        return;
    fixedScale_ = s;
    // A repaint is enough, because the size hint is measured at full size and does not depend on
    // the scale.
    update();
}

double LegendDot::shownScale() const
{
    // A scale set by the grid wins over the group. Otherwise the smallest scale among the visible
    // entries counts, so a hidden entry does not shrink the rest.
    if (fixedScale_)
        return *fixedScale_;
    double s = scaleForWidth(width());
    if (group_)
        for (const QPointer<LegendDot>& d : *group_)
            if (d && d->isVisible())
                s = std::min(s, d->scaleForWidth(d->width()));
    return s;
}

void LegendDot::resizeEvent(QResizeEvent*)
{
    // The group's scale may change with this one's width.
    if (group_)
        for (const QPointer<LegendDot>& d : *group_)
            if (d && d != this)
                d->update();
}

double LegendDot::scaleForWidth(double width) const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    const double natural = naturalWidth(f);
    if (natural <= width)
        return 1.0;
    // The dot and gaps keep their size; only the texts shrink.
    const double texts = natural - kFixedWidth;
    // With a natural width of 118 and 100 available, the texts have 82 for their 100 and are drawn
    // at 0.82. At a width of 80 the quotient is 0.62, which is raised to 0.7, and painting then
    // cuts the label.
    return std::clamp((width - kFixedWidth) / std::max(1.0, texts), 0.7, 1.0);
}

QSize LegendDot::sizeHint() const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    return {int(std::ceil(naturalWidth(f))), int(std::ceil(QFontMetricsF(f).height()))};
}

QSize LegendDot::minimumSizeHint() const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    // Narrow enough for the dot alone, so a layout may squeeze the entry well below its readable
    // width.
    return {8, int(std::ceil(QFontMetricsF(f).height()))};
}

void LegendDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = shownScale();
    const QFont f = Typography::scaled(rowFont(this, 11.5, QFont::Normal, true), s);
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeEnv::resolve(this, color_));
    p.drawEllipse(QRectF(0, cy - 4, 8, 8));
    double x = 13;
    const double valueW = Typography::advance(value_, f);
    // What does not fit after shrinking is cut from the label.
    const double labelRoom = std::max(0.0, width() - x - 5 - valueW);
    const QString label = Typography::fitLine(label_, f, labelRoom, 1.0).text;
    p.setFont(f);
    p.setPen(ThemeEnv::text(this, NamedColor::secondaryLabel));
    const double lw = Typography::advance(label, f);
    p.drawText(QRectF(x, 0, lw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    x += lw + 5;
    p.setPen(ThemeEnv::drawEnv(this).foreground);
    p.drawText(QRectF(x, 0, std::max(0.0, width() - x), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               Typography::fitLine(value_, f, std::max(0.0, width() - x), 1.0).text);
}

// ---- LegendGrid -------------------------------------------------------------

LegendGrid::LegendGrid(int columns, double hSpacing, double vSpacing, QWidget* parent)
    : QWidget(parent), columns_(std::max(1, columns)), hSpacing_(hSpacing), vSpacing_(vSpacing)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void LegendGrid::setDots(const std::vector<LegendDot*>& dots)
{
    dots_ = dots;
    for (LegendDot* d : dots_) {
        // setParent hides a widget, so each entry has to be shown again. The grid keeps plain
        // pointers: an entry must not be deleted while it is still in dots_.
        d->setParent(this);
        d->show();
    }
    updateGeometry();
    place();
}

std::vector<double> LegendGrid::columnWidths(int columns) const
{
    std::vector<double> w(std::size_t(columns), 0.0);
    // Entries run row by row, so entry i belongs to column i % columns.
    for (std::size_t i = 0; i < dots_.size(); ++i)
        w[i % std::size_t(columns)] = std::max(w[i % std::size_t(columns)], dots_[i]->naturalWidth());
    return w;
}

double LegendGrid::neededScale(double width, int columns) const
{
    const std::vector<double> cols = columnWidths(columns);
    const int used = int(std::min<std::size_t>(dots_.size(), std::size_t(columns)));
    double texts = 0;
    for (int c = 0; c < used; ++c)
        texts += std::max(0.0, cols[std::size_t(c)] - LegendDot::kFixedWidth);
    // Gaps, dots and inner spacing do not shrink, so they come off the width first. The result can
    // be negative at very small widths; callers clamp it or compare it with 0.7.
    const double room = width - (used - 1) * hSpacing_ - used * LegendDot::kFixedWidth;
    if (texts <= 0 || room >= texts)
        return 1.0;
    return room / texts;
}

int LegendGrid::columnsFor(double width) const
{
    // Takes the largest number of columns whose texts stay at 0.7 or above; the tiny tolerance
    // absorbs rounding. Two columns with texts of 100 each and a spacing of 12 have 152 for 200 at
    // width 200, which is 0.76 and fits; at width 180 it is 132 for 200, or 0.66, so one column is
    // used.
    for (int c = columns_; c > 1; --c)
        if (neededScale(width, c) >= 0.7 - 1e-9)
            return c;
    return 1;
}

double LegendGrid::scaleForWidth(double width) const
{
    return std::clamp(neededScale(width, columnsFor(width)), 0.7, 1.0);
}

int LegendGrid::heightForWidth(int w) const
{
    if (dots_.empty())
        return 0;
    const std::size_t columns = std::size_t(columnsFor(w));
    // Division rounded up: five entries in two columns take three rows. At an entry height of 14
    // and a spacing of 4 that is 3 * 14 + 2 * 4 = 50.
    const std::size_t rows = (dots_.size() + columns - 1) / columns;
    const int h = dots_.front()->sizeHint().height();
    return int(std::ceil(double(rows) * h + double(rows - 1) * vSpacing_));
}

QSize LegendGrid::sizeHint() const
{
    double w = 0;
    const std::vector<double> cols = columnWidths(columns_);
    for (std::size_t c = 0; c < cols.size(); ++c)
        w += cols[c] + (c ? hSpacing_ : 0);
    return {int(std::ceil(w)), heightForWidth(int(std::ceil(w)))};
}

// At width 0 entries with text fall back to one column, so the minimum height has room for one row
// per entry.
QSize LegendGrid::minimumSizeHint() const { return {0, heightForWidth(0)}; }

void LegendGrid::resizeEvent(QResizeEvent*) { place(); }

bool LegendGrid::event(QEvent* e)
{
    // An entry's value changed its width.
    if (e->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(e);
}

void LegendGrid::place()
{
    if (dots_.empty())
        return;
    const int columns = columnsFor(width());
    const double s = scaleForWidth(width());
    std::vector<double> cols = columnWidths(columns);
    double total = 0;
    for (double& c : cols) {
        c = LegendDot::kFixedWidth + std::max(0.0, c - LegendDot::kFixedWidth) * s;
        total += c;
    }
    // Still too wide at the smallest size: the widest columns give way
    // first, down to the width of the next widest, so the fewest labels are
    // cut.
    const double room = std::max(0.0, width() - (columns - 1) * hSpacing_);
    while (total > room + 0.01) {
        double widest = 0, next = 0;
        int count = 0;
        for (double c : cols)
            widest = std::max(widest, c);
        for (double c : cols) {
            if (c >= widest - 0.01)
                ++count;
            else
                next = std::max(next, c);
        }
        // Each pass either removes the whole excess or brings the widest columns level with the
        // next, so the loop ends. One column of 126 in a room of 100 has count 1 and next 0: the
        // cut is 26 and one pass is enough.
        const double cut = std::min((total - room) / count, widest - next);
        for (double& c : cols)
            if (c >= widest - 0.01)
                c -= cut;
        total -= cut * count;
    }
    const int h = dots_.front()->sizeHint().height();
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const std::size_t c = i % std::size_t(columns), r = i / std::size_t(columns);
        double x = 0;
        for (std::size_t k = 0; k < c; ++k)
            x += cols[k] + hSpacing_;
        // The fixed scale stops an entry from choosing its own from its floored width, which could
        // come out slightly smaller than its neighbours'.
        dots_[i]->setFixedScale(s);
        dots_[i]->setGeometry(int(std::lround(x)), int(std::lround(double(r) * (h + vSpacing_))),
                              int(std::floor(cols[c])), h);
    }
}

// ---- SegmentBar -------------------------------------------------------------

SegmentBar::SegmentBar(std::vector<Segment> segments, double height, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), height_(height)
{
    setFixedHeight(int(std::lround(height_)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentBar::setSegments(std::vector<Segment> segments)
{
    segments_ = std::move(segments);
    update();
}

std::vector<QRectF> SegmentBar::segmentRects(const std::vector<double>& fractions, double w, double h)
{
    std::vector<QRectF> out;
    out.reserve(fractions.size());
    double x = 0;
    for (double f : fractions) {
        const double width = w * clampFraction(f);
        out.emplace_back(x, 0, width, h);
        // The gap is added to the shares, not taken out of them: 0.5 and 0.5 of a width of 100
        // give 0 to 50 and 51 to 101. A zero fraction draws nothing but still moves the next
        // segment by 1.
        x += width + 1;
    }
    return out;
}

void SegmentBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The clip rounds the ends and also cuts off segments that the gaps, or fractions adding up to
    // more than 1, push past the right edge.
    p.setClipPath(Shapes::capsule(r));
    p.fillRect(r, ThemeEnv::resolve(this, namedColor(NamedColor::secondaryLabel).opacity(0.15)));
    std::vector<double> fr;
    fr.reserve(segments_.size());
    for (const auto& s : segments_)
        fr.push_back(s.first);
    const auto rects = segmentRects(fr, r.width(), r.height());
    for (size_t i = 0; i < rects.size(); ++i)
        p.fillRect(rects[i], ThemeEnv::resolve(this, segments_[i].second));
}
