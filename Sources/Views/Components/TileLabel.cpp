#include "TileLabel.h"

#include "SymbolIcon.h"
#include "Symbols.h"
#include "ThemeEnv.h"
#include "Tone.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>

QFont TileLabel::font(const QWidget* w, double px, QFont::Weight weight, bool monoDigits)
{
    return Typography::font({px, weight, ThemeEnv::of(w)->fontDesign(), monoDigits});
}

QFont TileLabel::font(FontDesign design, double px, QFont::Weight weight)
{
    return Typography::font({px, weight, design});
}

void TileLabel::setColor(QWidget* w, const QColor& c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::Text, c);
    w->setPalette(pal);
}

void TileLabel::setColor(QWidget* w, NamedColor c) { applyTone(w, c); }

QLabel* TileLabel::make(const QString& text, double px, QWidget* parent, std::optional<NamedColor> color,
                        QFont::Weight weight, bool monoDigits)
{
    // A label that is narrower than its text shows it cut with an ellipsis,
    // never cut off at the tile's edge.
    auto* l = new ElidedLabel(font(parent, px, weight, monoDigits), parent, true);
    l->setText(text);
    if (color)
        setColor(l, *color);
    return l;
}

QLabel* TileLabel::plain(const QString& text, double px, QWidget* parent, NamedColor color, QFont::Weight weight)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font(FontDesign::standard, px, weight));
    setColor(l, color);
    return l;
}

QToolButton* TileLabel::symbolButton(const QString& symbol, double px, NamedColor color, const QString& toolTip,
                                     QWidget* parent)
{
    QToolButton* b = symbolButton(symbol, px, ThemeEnv::text(parent, color), toolTip, parent);
    // Drawn again in the colour of the appearance whenever it changes.
    setSymbolIcon(b, symbol, px, color);
    return b;
}

QToolButton* TileLabel::symbolButton(const QString& symbol, double px, const QColor& color, const QString& toolTip,
                                     QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    const double s = Symbols::boxForFont(px);
    b->setIcon(symbolIcon(symbol, px, color));
    b->setIconSize(QSize(int(std::ceil(s)), int(std::ceil(s))));
    b->setToolTip(ThemeEnv::plainToolTip(toolTip));
    b->setAccessibleName(toolTip);
    return b;
}

ElidedLabel::ElidedLabel(const QFont& font, QWidget* parent, bool keepsWidth) : QLabel(parent), keepsWidth_(keepsWidth)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
    // Asks for its whole text, takes less when the row is narrower.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (wordWrap() || keepsWidth_)
        return QLabel::minimumSizeHint();
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 3, fm.height()};
}

int ElidedLabel::heightForWidth(int w) const
{
    // Only a wrapping label has a height that follows its width.
    if (!wordWrap())
        return QLabel::heightForWidth(w);
    if (const auto h = heights_.find(w, text(), font()))
        return *h;
    const int h = QLabel::heightForWidth(w);
    heights_.store(w, h);
    return h;
}

QString ElidedLabel::shownText() const
{
    // QLabel measures in whole pixels: a text as wide as the label fits. The
    // width is measured once per text (labels repaint every tick).
    if (wordWrap())
        return text();
    if (measuredText_ != text() || measuredFont_ != font()) {
        measuredText_ = text();
        measuredFont_ = font();
        measuredWidth_ = QFontMetrics(font()).horizontalAdvance(text());
    }
    if (measuredWidth_ <= contentsRect().width())
        return text();
    return Typography::fitLine(text(), font(), contentsRect().width(), 1.0).text;
}

void ElidedLabel::paintEvent(QPaintEvent* e)
{
    const QString t = shownText();
    if (t == text()) {
        // Fits: the label's own drawing, with its alignment and selection.
        QLabel::paintEvent(e);
        return;
    }
    const Typography::FittedLine shown = Typography::fitLine(text(), font(), contentsRect().width(), 1.0);
    QPainter p(this);
    p.setFont(shown.font);
    p.setPen(palette().color(QPalette::WindowText));
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    p.drawText(contentsRect(), int((h ? h : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine), shown.text);
}

namespace {
// A vertical scroll area as tall as its content up to a cap: a short list
// shows all its rows and the tile grows with it; only a list longer than
// the cap scrolls.
class ContentScrollArea final : public QScrollArea {
public:
    ContentScrollArea(int maxHeight, QWidget* parent) : QScrollArea(parent), max_(maxHeight) {}
    // Sizes the area to its content (called once the content is set).
    void regrow()
    {
        const QWidget* inner = widget();
        if (!inner)
            return;
        const int w = viewport()->width() > 0 ? viewport()->width() : inner->sizeHint().width();
        const int wanted = inner->hasHeightForWidth() ? inner->heightForWidth(w) : inner->sizeHint().height();
        const QMargins m = contentsMargins();
        const int h = std::clamp(wanted + m.top() + m.bottom(), 0, max_);
        // A fixed height is a minimum the tile's layouts keep to, so the
        // tile grows with the list.
        if (minimumHeight() != h || maximumHeight() != h)
            setFixedHeight(h);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The content's rows changed (a row came, a banner showed).
        if (o == widget() && (e->type() == QEvent::LayoutRequest || e->type() == QEvent::ShowToParent ||
                              e->type() == QEvent::HideToParent))
            regrow();
        return QScrollArea::eventFilter(o, e);
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QScrollArea::resizeEvent(e);
        // A new width can re-wrap the content's lines.
        if (e->oldSize().width() != e->size().width())
            regrow();
    }

private:
    int max_;
};
} // namespace

QScrollArea* TileLabel::clearScrollArea(QWidget* inner, int maxHeight, QWidget* parent)
{
    auto* scroll = new ContentScrollArea(maxHeight, parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(inner);
    // setWidget() makes the inner widget paint its own background.
    inner->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->regrow();
    return scroll;
}

QVBoxLayout* TileLabel::column(QWidget* owner, int spacing)
{
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

QHBoxLayout* TileLabel::row(int spacing)
{
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    return h;
}
