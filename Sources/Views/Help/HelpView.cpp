/*
 * Turns a Markdown guide into a two-pane window, with topic titles on the left and the chosen
 * topic's text on the right. The guide is cut at its "## " headings into sections, each a title
 * and its non-blank lines. The shipped guide is read once and shared, while a view can also be
 * given sections of its own. Choosing a row stores that section's title, and the right pane is
 * then rebuilt from the section the title leads back to. Without sections the window shows a
 * notice instead. A button that opens the window through a callback is defined at the end.
 */
#include "HelpView.h"

#include "Contrast.h"
#include "InlineMarkdown.h"
#include "Symbols.h"
#include "Typography.h"
#include "WindowId.h"
#include "WindowTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kTitlePx = 26;
constexpr double kLinePx = 15;
constexpr int kLineGap = 4;   // extra space between the wrapped lines of one paragraph
constexpr int kItemGap = 15;  // between the title and the lines, and between lines
constexpr int kPadding = 28;
constexpr int kTextWidth = 660;
constexpr int kBulletGap = 9;
// The topic list in the sidebar style: rows of 28 px whose selection is a
// rounded plate inset 8 px from the list's sides, the title 10 px inside it.
constexpr int kRowHeight = 28;
constexpr int kRowInset = 8;
constexpr int kRowTextPadding = 10;
constexpr double kRowRadius = 6;

// Draws a topic row of the sidebar: the chosen one on a plate in the
// window's selection colour, the others as plain text.
class TopicDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Adds the space that paint takes off again: 8 px of inset and 10 px of padding on each side,
    // 36 px in all. A larger font can make the row taller than 28 px, but never shorter.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QSize base = QStyledItemDelegate::sizeHint(option, index);
        return {base.width() + 2 * (kRowInset + kRowTextPadding), std::max(base.height(), kRowHeight)};
    }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool chosen = option.state & QStyle::State_Selected;
        // Disabled is tested first, so a disabled row looks disabled even in the active window. An
        // inactive window uses its own selection colour from the palette.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const QRectF plate = QRectF(option.rect).adjusted(kRowInset, 1, -kRowInset, -1);
        // The view uses one painter for its rows, so the pen, brush, font and render hint set here
        // must not carry over to the next row.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (chosen) {
            p->setPen(Qt::NoPen);
            p->setBrush(option.palette.color(group, QPalette::Highlight));
            p->drawRoundedRect(plate, kRowRadius, kRowRadius);
        } else if (option.state & QStyle::State_MouseOver) {
            QColor hover = option.palette.color(group, QPalette::Text);
            hover.setAlphaF(0.07f);
            p->setPen(Qt::NoPen);
            p->setBrush(hover);
            p->drawRoundedRect(plate, kRowRadius, kRowRadius);
        }
        const QRectF text = plate.adjusted(kRowTextPadding, 0, -kRowTextPadding, 0);
        p->setFont(option.font);
        // On the plate the ink is worked out from the plate's own colour, because the normal text
        // colour is chosen for the list background.
        p->setPen(chosen ? Contrast::inkOn(option.palette.color(group, QPalette::Highlight))
                         : option.palette.color(group, QPalette::Text));
        // A row 215 px wide leaves 215 - 16 - 20 = 179 px for the title. A longer one ends in an
        // ellipsis, and the item's tooltip holds it in full.
        const QString title = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            int(text.width()));
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        p->restore();
    }
};

// The topic's title: a heading for assistive technology.
class HelpHeading final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};

class HeadingAccessible final : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Heading) {}
    QString text(QAccessible::Text t) const override
    {
        // QAccessibleWidget does not take a name from a label's text, so it is supplied here. An
        // accessible name set on the widget is therefore not consulted.
        if (t == QAccessible::Name)
            return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Qt passes the class name from the meta-object, which is why HelpHeading carries Q_OBJECT.
// Renaming that class means changing the string here too. Returning null leaves other objects to
// the remaining factories.
QAccessibleInterface* headingFactory(const QString& className, QObject* o)
{
    if (className == QLatin1String("HelpHeading") && o && o->isWidgetType())
        return new HeadingAccessible(static_cast<QWidget*>(o));
    return nullptr;
}

QLabel* paragraph(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::RichText);
    // The line-distance type adds kLineGap between wrapped lines instead of setting a line height.
    // The zero margin leaves the space between paragraphs to the layout that holds them.
    l->setText(QStringLiteral("<p style=\"margin:0; line-height:") + QString::number(kLineGap) +
               QStringLiteral("px; -qt-line-height-type:line-distance\">") + InlineMarkdown::toHtml(text) +
               QStringLiteral("</p>"));
    l->setWordWrap(true);
    l->setFont(Typography::font(FontSpec{kLinePx}));
    // The keyboard flags also make the label focusable, so Tab can reach the text and its links.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                               Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    l->setOpenExternalLinks(true); // through QDesktopServices
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

// A "- " line: its text, with the bullet painted in the margin before the
// first line's baseline (painted, so screen readers read only the text).
class BulletLine final : public QWidget {
public:
    BulletLine(const QString& text, QWidget* parent) : QWidget(parent)
    {
        label_ = paragraph(text, this);
        auto* h = new QHBoxLayout(this);
        // The left margin reserves room for the bullet: an advance of 5.3 px, for example, is
        // rounded up to 6 and gives a margin of 15 px.
        h->setContentsMargins(bulletWidth() + kBulletGap, 0, 0, 0);
        h->addWidget(label_);
    }
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(label_->font());
        p.setPen(palette().color(QPalette::WindowText));
        // drawText with a point places the baseline there, not the top of the glyph. Adding the
        // font's ascent to the top of the label's contents puts the bullet level with the first
        // line, however many lines follow.
        const double baseline = label_->y() + label_->contentsRect().top() + QFontMetricsF(label_->font()).ascent();
        p.drawText(QPointF(0, baseline), QStringLiteral("\u2022"));
    }

private:
    int bulletWidth() const
    {
        // Uses the same font spec as paragraph, which must stay so, or the reserved margin no
        // longer matches the bullet that is painted with the label's font.
        return int(std::ceil(QFontMetricsF(Typography::font(FontSpec{kLinePx})).horizontalAdvance(u'\u2022')));
    }
    QLabel* label_;
};

} // namespace

// ---- topics ------------------------------------------------------------------

QVector<HelpView::Section> HelpView::parse(const QString& guide)
{
    // Piece 0 is whatever precedes the first heading and is not shown. For "# Guide\n## A\nx\n\n-
    // y\n## B" the pieces are "# Guide", "A\nx\n\n- y" and "B", giving section A with the lines
    // "x" and "- y", and section B with none. A "### " line does not match the separator and stays
    // an ordinary line.
    const QStringList pieces = guide.split(QStringLiteral("\n## "));
    QVector<Section> out;
    if (pieces.size() < 2)
        return out;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        // Dropping empty parts removes the blank lines between paragraphs, so each line left
        // becomes one paragraph or bullet. A piece of nothing but newlines yields no section.
        const QStringList lines = pieces[i].split(u'\n', Qt::SkipEmptyParts);
        if (lines.isEmpty())
            continue;
        out.push_back(Section{lines.first(), lines.mid(1)});
    }
    return out;
}

QVector<HelpView::Section> HelpView::load(const Loader& loader)
{
    // A missing loader and one that returns nothing both end as an empty list, which the
    // constructor answers with the notice.
    const std::optional<QString> text = loader ? loader() : std::nullopt;
    return text ? parse(*text) : QVector<Section>{};
}

std::optional<QString> HelpView::readShippedGuide()
{
    QFile f(QStringLiteral(":/USER_GUIDE.md"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    // readAll can return part of the data when it fails, so the error is checked before the bytes
    // are used.
    if (f.error() != QFileDevice::NoError)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

const QVector<HelpView::Section>& HelpView::sections()
{
    // Loaded on the first call and kept until the program ends. A failed load is kept as well, as
    // an empty list, and is not tried again.
    static const QVector<Section> s = load(&HelpView::readShippedGuide);
    return s;
}

// ---- the view ------------------------------------------------------------------

HelpView::HelpView(QWidget* parent) : HelpView(sections(), parent) {}

HelpView::HelpView(QVector<Section> sections, QWidget* parent) : QWidget(parent), sections_(std::move(sections))
{
    WindowTheme::dress(this);
    // Qt keeps its accessibility factories for the whole program, so the static makes the first
    // view install this one and later views skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(headingFactory);
        return true;
    }();
    (void)factoryInstalled;

    setWindowTitle(kTitle);
    resize(kDefaultSize);
    setMinimumSize(610, 400);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setChildrenCollapsible(false);
    h->addWidget(split_);

    list_ = new QListWidget(split_);
    list_->setAccessibleName(QStringLiteral("Help topics"));
    list_->setMinimumWidth(175);
    list_->setMaximumWidth(275);
    list_->setFrameShape(QFrame::NoFrame);
    // The list does not take ownership of its delegate, so the delegate is parented to the list to
    // be deleted with it.
    list_->setItemDelegate(new TopicDelegate(list_));
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    // Hover tracking repaints the row under the pointer, and the delegate draws its faint plate
    // from the resulting mouse-over state.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    for (const Section& s : std::as_const(sections_)) {
        auto* item = new QListWidgetItem(s.title, list_);
        item->setToolTip(s.title);
    }

    right_ = new QWidget(split_);
    right_->setMinimumWidth(360);
    auto* rv = new QVBoxLayout(right_);
    rv->setContentsMargins(0, 0, 0, 0);
    split_->setStretchFactor(0, 0);
    // Extra width goes to the text side when the window grows, while the list keeps its width.
    split_->setStretchFactor(1, 1);
    split_->setSizes({215, kDefaultSize.width() - 215});

    // This branch returns before the row signal is connected, so no topic pane is built and
    // currentIndex gives -1.
    if (sections_.isEmpty()) {
        auto* empty = new QWidget(right_);
        auto* ev = new QVBoxLayout(empty);
        ev->addStretch(1);
        auto* icon = new QLabel(empty);
        icon->setObjectName(QStringLiteral("helpUnavailableIcon"));
        const QColor tone = palette().color(QPalette::PlaceholderText);
        // The pixmap is sized in device pixels, 96 by 96 at a ratio of 2, and then told its ratio,
        // so the drawing below keeps to 48 by 48 units and stays sharp.
        QPixmap pm(QSize(48, 48) * devicePixelRatioF());
        pm.setDevicePixelRatio(devicePixelRatioF());
        pm.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is handed to the label.
            QPainter p(&pm);
            Symbols::paint(p, QStringLiteral("questionmark.circle"), QRectF(0, 0, 48, 48), tone);
        }
        icon->setPixmap(pm);
        icon->setAlignment(Qt::AlignCenter);
        ev->addWidget(icon);
        auto* title = new QLabel(kUnavailable, empty);
        title->setObjectName(QStringLiteral("helpUnavailable"));
        title->setTextFormat(Qt::PlainText);
        title->setAlignment(Qt::AlignCenter);
        title->setFont(Typography::font(FontSpec{20, QFont::Bold}));
        ev->addWidget(title);
        ev->addStretch(1);
        rv->addWidget(empty);
        return;
    }

    selection_ = sections_.first().title;
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The list reports row -1 when no row is current. The topic on show then stays.
        if (row < 0 || row >= sections_.size())
            return;
        selection_ = sections_[row].title;
        showTopic();
    });
    list_->setCurrentRow(0);
    showTopic();
    list_->setFocus(); // Up and Down change the topic; Tab reaches the text
}

// Looks the section up by its title. Only an empty list gives -1; a selection that matches no
// title falls back to the first topic.
int HelpView::currentIndex() const
{
    if (sections_.isEmpty())
        return -1;
    for (int i = 0; i < sections_.size(); ++i)
        if (selection_ && sections_[i].title == *selection_)
            return i;
    return 0;
}

void HelpView::showTopic()
{
    const int index = currentIndex();
    if (index < 0)
        return;
    // A fresh scroll area per topic, so the new topic starts at its top.
    delete pane_;
    pane_ = new QScrollArea(right_);
    pane_->setObjectName(QStringLiteral("helpTopic"));
    pane_->setFrameShape(QFrame::NoFrame);
    pane_->setWidgetResizable(true);
    // A bar that is always there keeps the text width the same for short and long topics, so the
    // lines do not wrap differently from one to the next.
    pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane_->viewport()->setBackgroundRole(QPalette::Base);
    // The page is built without a parent, and the scroll area takes ownership of it here, so
    // deleting the pane deletes the page too.
    pane_->setWidget(buildTopic(sections_[index]));
    // Deleting the old pane also removed it from this layout, which leaves the new one as its only
    // item.
    right_->layout()->addWidget(pane_);
}

QWidget* HelpView::buildTopic(const Section& s)
{
    auto* page = new QWidget;
    page->setBackgroundRole(QPalette::Base);
    page->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    auto* stack = new QWidget(page);
    // Caps the column so that lines stay readable in a wide window; in a narrow one the labels
    // wrap earlier.
    stack->setMaximumWidth(kTextWidth);
    auto* v = new QVBoxLayout(stack);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(kItemGap);

    auto* title = new HelpHeading(s.title, stack);
    title->setObjectName(QStringLiteral("helpTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(Typography::font(FontSpec{kTitlePx, QFont::Bold}));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    v->addWidget(title);
    for (const QString& line : s.lines) {
        // "- Save" becomes a bullet line with the text "Save". The marker must start the line, so
        // an indented one is shown as a paragraph, dash included.
        if (line.startsWith(QStringLiteral("- ")))
            v->addWidget(new BulletLine(line.mid(2), stack));
        else
            v->addWidget(paragraph(line, stack));
    }
    outer->addWidget(stack);
    // Takes the height left over, so a short topic stays at the top instead of being spread over
    // the pane.
    outer->addStretch(1);
    return page;
}

// ---- the button ----------------------------------------------------------------

HelpButton::HelpButton(std::function<void(const QString&)> openWindow, QWidget* parent)
    : QPushButton(QStringLiteral("Velmaris Help"), parent)
{
    // The callback moves into the connection and lives as long as the button. With an empty
    // callback a click does nothing.
    connect(this, &QPushButton::clicked, this, [open = std::move(openWindow)] {
        if (open)
            open(WindowId::kHelp);
    });
}

#include "HelpView.moc"
