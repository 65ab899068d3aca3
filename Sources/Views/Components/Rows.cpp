#include "Rows.h"

#include "Fraction.h"
#include "Shapes.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include <cmath>

namespace {
QFont rowFont(const QWidget* w, double px, QFont::Weight weight = QFont::Normal, bool monoDigits = false)
{
    return Typography::font({px, weight, ThemeEnv::of(w)->fontDesign(), monoDigits});
}

void setTextColor(QWidget* w, NamedColor c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, ThemeEnv::resolve(w, namedColor(c)));
    w->setPalette(pal);
}
} // namespace

// ---- ColorDot ---------------------------------------------------------------

ColorDot::ColorDot(const ThemeColor& c, double size, QWidget* parent) : QWidget(parent), color_(c)
{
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
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(label);
    l->setFont(rowFont(parent, 12.5));
    setTextColor(l, NamedColor::secondaryLabel);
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
    grid->addWidget(cell, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return v;
}

MiddleElidedLabel::MiddleElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), full_(text), maxLines_(maxLines)
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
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
    relayout(width());
    updateGeometry();
}

void MiddleElidedLabel::relayout(int width)
{
    if (width <= 0) {
        QLabel::setText(full_);
        return;
    }
    QLabel::setText(Typography::wrapElideMiddle(full_, font(), width, maxLines_).join(QLatin1Char('\n')));
}

int MiddleElidedLabel::heightForWidth(int w) const
{
    const int lines = int(Typography::wrapElideMiddle(full_, font(), w, maxLines_).size());
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * std::max(1, lines)));
}

QSize MiddleElidedLabel::sizeHint() const
{
    const QFontMetricsF fm(font());
    const int w = width() > 0 ? width() : int(std::ceil(fm.horizontalAdvance(full_)));
    return {int(std::ceil(fm.horizontalAdvance(full_))), heightForWidth(w)};
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {0, heightForWidth(std::max(1, width()))}; }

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
    value_ = value;
    updateGeometry();
    update();
}

double LegendDot::naturalWidth(const QFont& f) const
{
    const QFontMetricsF fm(f);
    return 8 + 5 + fm.horizontalAdvance(label_) + 5 + fm.horizontalAdvance(value_);
}

double LegendDot::scaleForWidth(double width) const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    const double natural = naturalWidth(f);
    if (natural <= width)
        return 1.0;
    // The dot and gaps keep their size; only the texts shrink.
    const double texts = natural - 18;
    return std::clamp((width - 18) / std::max(1.0, texts), 0.7, 1.0);
}

QSize LegendDot::sizeHint() const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    return {int(std::ceil(naturalWidth(f))), int(std::ceil(QFontMetricsF(f).height()))};
}

QSize LegendDot::minimumSizeHint() const
{
    const QFont f = rowFont(this, 11.5, QFont::Normal, true);
    return {8, int(std::ceil(QFontMetricsF(f).height()))};
}

void LegendDot::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = scaleForWidth(width());
    const QFont f = Typography::scaled(rowFont(this, 11.5, QFont::Normal, true), s);
    const QFontMetricsF fm(f);
    const double cy = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeEnv::resolve(this, color_));
    p.drawEllipse(QRectF(0, cy - 4, 8, 8));
    double x = 13;
    const double valueW = fm.horizontalAdvance(value_);
    // What does not fit after shrinking is cut from the label.
    const double labelRoom = std::max(0.0, width() - x - 5 - valueW);
    const QString label = fm.horizontalAdvance(label_) <= labelRoom ? label_ : fm.elidedText(label_, Qt::ElideRight, labelRoom);
    p.setFont(f);
    p.setPen(ThemeEnv::resolve(this, namedColor(NamedColor::secondaryLabel)));
    const double lw = fm.horizontalAdvance(label);
    p.drawText(QRectF(x, 0, lw + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    x += lw + 5;
    p.setPen(ThemeEnv::drawEnv(this).foreground);
    p.drawText(QRectF(x, 0, std::max(0.0, width() - x), height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(value_, Qt::ElideRight, std::max(0.0, width() - x)));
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
        x += width + 1;
    }
    return out;
}

void SegmentBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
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
