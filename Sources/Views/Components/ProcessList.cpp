/*
 * Paints a titled list of processes as a single widget and turns pointer input into quit requests.
 * setItems replaces the rows and works out the smallest repaint; painting, hit testing, tooltips
 * and the menu all take their geometry from rowRect and quitControlRect. Hover and a pressed quit
 * control are remembered by process id, because the row at an index can change with each reading.
 * What may be done with a row is asked of the ProcessRowControl when needed and not kept.
 */
#include "ProcessList.h"

#include "Effects.h"
#include "OutsideText.h"
#include "Shapes.h"
#include "Symbols.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPad = 3;        // row padding left and right
constexpr double kControlW = 22;  // the quit control's frame
constexpr double kSpacing = 4;    // between title and rows, and between rows

// Value texts ask for monospaced digits, so that digits of a changing reading keep one width.
QFont rowFont(const QWidget* w, bool monoDigits = false)
{
    return Typography::font({12, QFont::Normal, ThemeEnv::of(w)->fontDesign(), monoDigits});
}
QFont titleFont(const QWidget* w) { return Typography::font({11, QFont::DemiBold, ThemeEnv::of(w)->fontDesign()}); }
} // namespace

ProcessList::ProcessList(const QString& title, ValueText value, ProcessRowControl* control, QWidget* parent)
    : QWidget(parent), title_(title), value_(std::move(value)), control_(control)
{
    // Without tracking, Qt sends move events only while a button is held, and hovering would not
    // work.
    setMouseTracking(true);
    // The fixed vertical policy ties the height to sizeHint, which is why a changed row count has
    // to call updateGeometry.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProcessList::setItems(std::vector<ProcessListEntry> items)
{
    // Compared before items_ is replaced below; afterwards the old count is gone.
    const bool sizeChanged = items.size() != items_.size();
    // Rows that show what they showed (the same processes, names and value
    // texts: a footprint that moved by a few pages still reads "212.6 MB")
    // need no repaint; the others repaint alone.
    // Each row's value text as shown, formatted once per reading.
    QStringList values;
    values.reserve(qsizetype(items.size()));
    for (const ProcessListEntry& e : items)
        values << (value_ ? value_(e) : QString());
    // Indexes of rows to repaint alone. They are collected only when the count is unchanged, since
    // a new count repaints the whole list anyway.
    std::vector<int> changed;
    if (!sizeChanged)
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ProcessListEntry &a = items[i], &b = items_[i];
            if (a.id != b.id || a.name != b.name || a.path != b.path || values[qsizetype(i)] != values_.value(qsizetype(i)))
                changed.push_back(int(i));
        }
    // values_ is replaced together with items_, so that index i means the same row in both at the
    // next comparison.
    values_ = std::move(values);
    const std::optional<qint32> hoveredBefore = hovered_;
    items_ = std::move(items);
    // The rows may have moved under a still pointer: the hover is the row
    // now under it, not the process it was over before.
    if (pointer_) {
        // rowAt reads items_, so this has to come after the new rows are in place.
        const int i = rowAt(*pointer_);
        hovered_ = i >= 0 ? std::optional<qint32>(items_[size_t(i)].id) : std::nullopt;
    } else {
        hovered_.reset();
    }
    if (sizeChanged)
        updateGeometry();
    // A moved hover changes two rows, the one that loses the highlight and the one that gains it,
    // so everything is repainted. If the count and the hovered pid are both unchanged, the
    // highlight stays where it was and only the changed rows follow.
    if (sizeChanged || hovered_ != hoveredBefore) {
        update();
        return;
    }
    for (const int i : changed)
        update(rowRect(i).toAlignedRect());
}

// Both heights are rounded up to whole pixels, so rows start on whole coordinates and the aligned
// update rectangles do not spill into neighbouring rows.
double ProcessList::titleHeight() const { return std::ceil(QFontMetricsF(titleFont(this)).height()); }
double ProcessList::rowHeight() const { return std::max(16.0, std::ceil(QFontMetricsF(rowFont(this)).height())); }

// The index is not checked against the list. With a title 14 high and rows 16 high, rows start at
// y = 18, 38 and 58.
QRectF ProcessList::rowRect(int index) const
{
    const double y = titleHeight() + kSpacing + index * (rowHeight() + kSpacing);
    return {0, y, double(width()), rowHeight()};
}

// Sits inside the right padding: in a list 200 wide it runs from x = 175 to 197.
QRectF ProcessList::quitControlRect(int index) const
{
    const QRectF r = rowRect(index);
    return {r.right() - kPad - kControlW, r.top(), kControlW, r.height()};
}

// Returns -1 over the title, below the last row and in the gaps between rows, so callers must test
// the result before indexing items_.
int ProcessList::rowAt(QPointF pos) const
{
    for (int i = 0; i < int(items_.size()); ++i)
        if (rowRect(i).contains(pos))
            return i;
    return -1;
}

// Every row counts with the spacing above it, so nothing is added below the last: a title of 14
// and five rows of 16 give 14 + 5 × 20 = 114, the bottom of row 4. An empty list keeps room for
// one line of text.
QSize ProcessList::sizeHint() const
{
    const int n = int(items_.size());
    const double rows = n == 0 ? kSpacing + std::ceil(QFontMetricsF(rowFont(this)).height())
                               : n * (rowHeight() + kSpacing);
    return {200, int(std::ceil(titleHeight() + rows))};
}

QSize ProcessList::minimumSizeHint() const { return {60, sizeHint().height()}; }

// Needs a valid index. The answer is fetched anew on each call, so call it only where it is used.
ProcRowActions ProcessList::actionsFor(int index) const
{
    const ProcessListEntry& e = items_[size_t(index)];
    if (control_)
        return control_->actions(e);
    // Without a control nothing may be quit.
    return {QStringLiteral("This process can’t be inspected"), {e.id, e.name, false, 0}, std::nullopt};
}

// The themes that draw text measure it in the same font that paintQuitGlyph uses; change a font or
// a text in both places.
QSizeF ProcessList::quitGlyphSize(ThemeID theme)
{
    switch (theme) {
    case ThemeID::color: return {Symbols::boxForFont(13), Symbols::boxForFont(13)};
    case ThemeID::carDashboard: return {15, 15};
    case ThemeID::futuristic: return {16, 16};
    case ThemeID::oldSchool: {
        const QFontMetricsF fm(Typography::font({11, QFont::Bold, FontDesign::monospaced}));
        return {fm.horizontalAdvance(QStringLiteral("[X]")), fm.height()};
    }
    case ThemeID::techHeavy: {
        const QFontMetricsF fm(Typography::font({9, QFont::Medium, FontDesign::monospaced}));
        // The extra 6 leaves 3 on either side of the word for the frame drawn around it.
        return {fm.horizontalAdvance(QStringLiteral("kill")) + 6, fm.height()};
    }
    }
    return {16, 16};
}

// Only the centre of rect matters: the glyph keeps its own size and is neither scaled nor clipped
// to rect. The painter's state is saved and restored, so the caller's pen, brush and font survive.
void ProcessList::paintQuitGlyph(QPainter& p, const QRectF& rect, const DashboardTheme& theme, const DrawEnv& env)
{
    const QSizeF s = quitGlyphSize(theme.id());
    const QRectF box(rect.center() - QPointF(s.width() / 2, s.height() / 2), s);
    const QColor accent = theme.palette().accent.resolve(env.scheme);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    switch (theme.id()) {
    case ThemeID::color:
        // two levels: the mark white, the disc pink
        Symbols::paint(p, QStringLiteral("xmark.circle.fill"), box,
                       systemColor(SystemColor::pink).resolve(env.scheme), Qt::white);
        break;
    case ThemeID::carDashboard: {
        p.setPen(Qt::NoPen);
        p.setBrush(srgb(0.85, 0.12, 0.08));
        p.drawEllipse(box);
        const double m = Symbols::boxForFont(8);
        Symbols::paint(p, QStringLiteral("xmark"), QRectF(box.center() - QPointF(m / 2, m / 2), QSizeF(m, m)), Qt::white);
        // The rim runs from light at the top to dark at the bottom and is drawn last, over the red
        // disc.
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0, srgb(0.85, 0.85, 0.85));
        g.setColorAt(1, srgb(0.3, 0.3, 0.3));
        p.setPen(QPen(QBrush(g), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(Shapes::strokeInside(box, 1.2));
        break;
    }
    case ThemeID::futuristic: {
        const QPainterPath chamfer = ChamferShape{4, 0}.path(box);
        // The glow comes first so that the mark and the crisp outline lie on top of it.
        Effects::strokeGlow(p, chamfer, QPen(accent, 1.0), accent, 4);
        const double m = Symbols::boxForFont(10);
        Symbols::paint(p, QStringLiteral("xmark"), QRectF(box.center() - QPointF(m / 2, m / 2), QSizeF(m, m)), accent);
        p.setPen(QPen(accent, 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(chamfer);
        break;
    }
    case ThemeID::oldSchool:
        p.setPen(accent);
        p.setFont(Typography::font({11, QFont::Bold, FontDesign::monospaced}));
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("[X]"));
        break;
    case ThemeID::techHeavy: {
        const QColor red = systemColor(SystemColor::red).resolve(env.scheme);
        p.setPen(red);
        p.setFont(Typography::font({9, QFont::Medium, FontDesign::monospaced}));
        p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("kill"));
        p.setPen(QPen(withOpacity(red, 0.6), 0.7));
        p.setBrush(Qt::NoBrush);
        p.drawPath(Shapes::continuousRoundedRect(Shapes::strokeInside(box, 0.7), 2));
        break;
    }
    }
    p.restore();
}

void ProcessList::paintEvent(QPaintEvent* event)
{
    const QRect exposed = event->rect();
    const ThemePtr& theme = ThemeEnv::of(this);
    const DrawEnv env = ThemeEnv::drawEnv(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = env.secondaryText();
    const QColor tertiary = env.tertiaryText();
    p.setFont(titleFont(this));
    p.setPen(secondary);
    // A repaint of changed rows lays out no other text.
    if (const QRectF title(0, 0, width(), titleHeight()); exposed.intersects(title.toAlignedRect()))
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   Typography::fitLine(title_, p.font(), width(), 1.0).text);
    const QFont nameFont = rowFont(this), valueFont = rowFont(this, true);
    if (items_.empty()) {
        p.setFont(nameFont);
        p.setPen(tertiary);
        p.drawText(QRectF(0, titleHeight() + kSpacing, width(), rowHeight()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Collecting…"));
        return;
    }
    const QFontMetricsF nfm(nameFont), vfm(valueFont);
    // Rows are tested against the exposed region, not its bounding rectangle: when rows 0 and 4
    // change, the rectangle also spans rows 1 to 3, which then need no text layout.
    for (int i = 0; i < int(items_.size()); ++i) {
        const ProcessListEntry& e = items_[size_t(i)];
        const bool hover = hovered_ && *hovered_ == e.id;
        const QRectF r = rowRect(i);
        if (!event->region().intersects(r.toAlignedRect()))
            continue;
        if (hover)
            p.fillPath(Shapes::continuousRoundedRect(r, ProcessMenu::hoverRadius(theme->id())),
                       theme->palette().accent.opacity(0.12).resolve(env.scheme));
        const QRectF control = quitControlRect(i);
        const QString value = value_ ? value_(e) : QString();
        // The value is measured first and shown in full; the name gets what remains and is
        // shortened to fit.
        const double valueW = Typography::advance(value, valueFont);
        const double valueRight = control.left() - 6;
        p.setFont(valueFont);
        p.setPen(secondary);
        p.drawText(QRectF(valueRight - valueW, r.top(), valueW + 1, r.height()),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, value);
        // In a list 200 wide the control starts at 175 and the value ends at 169. A value 50 wide
        // leaves 169 - 50 - 6 - 4 - 3 = 106 for the name, which keeps 10 free before the value. A
        // narrow list would go negative, hence the lower bound of 0.
        const double nameRoom = std::max(0.0, valueRight - valueW - 6 - 4 - (r.left() + kPad));
        p.setFont(nameFont);
        p.setPen(env.foreground);
        p.drawText(QRectF(r.left() + kPad, r.top(), nameRoom, r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   Typography::fitLine(OutsideText::plain(e.name), nameFont, nameRoom, 1.0).text);
        // The control keeps its place while hidden and shows only on hover;
        // only then is the service asked (it reads the process every time).
        if (!hover)
            continue;
        const ProcRowActions a = actionsFor(i);
        if (a.protectedReason) {
            const double s = Symbols::boxForFont(9);
            Symbols::paint(p, QStringLiteral("lock.fill"),
                           QRectF(control.right() - s, control.center().y() - s / 2, s, s), tertiary);
        } else {
            // The rectangle is exactly as wide as the glyph, so centring in it sets the glyph
            // flush with the control's right edge, where the lock also ends.
            const QSizeF gs = quitGlyphSize(theme->id());
            paintQuitGlyph(p, QRectF(control.right() - gs.width(), control.top(), gs.width(), control.height()), *theme,
                           env);
        }
    }
}

// The early return matters because every pointer move comes through here; without it each one
// would repaint the list.
void ProcessList::setHovered(std::optional<qint32> pid)
{
    if (pid == hovered_)
        return;
    hovered_ = pid;
    update();
}

void ProcessList::mouseMoveEvent(QMouseEvent* e)
{
    // Kept even when no row is under the pointer, so that setItems can hover a row that later
    // appears there.
    pointer_ = e->position();
    const int i = rowAt(e->position());
    setHovered(i >= 0 ? std::optional<qint32>(items_[size_t(i)].id) : std::nullopt);
}

void ProcessList::leaveEvent(QEvent*)
{
    // If the position stayed, the next setItems would hover a row although the pointer has left.
    pointer_.reset();
    setHovered(std::nullopt);
}

void ProcessList::mousePressEvent(QMouseEvent* e)
{
    // Any new press drops the earlier one, so pressing another button while the left one is held
    // cancels the quit.
    pressedQuit_.reset();
    const int i = rowAt(e->position());
    // The process id is kept, not the index: a reading may reorder the rows before the button is
    // released.
    if (e->button() == Qt::LeftButton && i >= 0 && quitControlRect(i).contains(e->position()))
        pressedQuit_ = items_[size_t(i)].id;
}

// Acts only if the release lands on the quit control of the same process that was pressed. Sliding
// off the control, or another process taking over the row, drops the click.
void ProcessList::mouseReleaseEvent(QMouseEvent* e)
{
    const std::optional<qint32> pressed = pressedQuit_;
    pressedQuit_.reset();
    const int i = rowAt(e->position());
    if (!pressed || i < 0 || items_[size_t(i)].id != *pressed || !quitControlRect(i).contains(e->position()))
        return;
    // Asked again here, so the decision rests on the process's state now and not on what was last
    // painted.
    const ProcRowActions a = actionsFor(i);
    // The lock is not a button.
    if (a.protectedReason || !control_)
        return;
    // The button asks for the ordinary quit, and for a helper it targets the parent application;
    // force quit and quitting the helper alone are left to the menu.
    control_->confirmAndQuit(ProcessMenu::quitTarget(a), false, std::nullopt);
}

// An index out of range gives an empty menu, not a null pointer.
QMenu* ProcessList::buildMenu(int index, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (index < 0 || index >= int(items_.size()))
        return menu;
    const ProcessListEntry e = items_[size_t(index)];
    for (const ProcMenuItem& item : ProcessMenu::items(e, actionsFor(index))) {
        switch (item.kind) {
        case ProcMenuItem::Kind::divider: menu->addSeparator(); break;
        case ProcMenuItem::Kind::text: menu->addAction(OutsideText::menuText(item.title))->setEnabled(false); break;
        case ProcMenuItem::Kind::button: {
            QAction* act = menu->addAction(OutsideText::menuText(item.title));
            // The action captures copies of the control pointer and the item, not the list or an
            // index. An open menu therefore still means the process it was built for after
            // setItems has replaced the rows; the control must outlive the menu.
            ProcessRowControl* control = control_;
            connect(act, &QAction::triggered, menu, [control, item] {
                if (control)
                    control->confirmAndQuit(item.target, item.force, item.helperOf);
            });
            break;
        }
        }
    }
    return menu;
}

void ProcessList::contextMenuEvent(QContextMenuEvent* e)
{
    const int i = rowAt(e->pos());
    if (i < 0)
        return;
    QMenu* menu = buildMenu(i, this);
    // Each request builds a new menu, and closed ones would otherwise pile up as children of the
    // list.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup, never exec: a theme change may delete this list meanwhile.
    menu->popup(e->globalPos());
}

bool ProcessList::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const int i = rowAt(he->pos());
        if (i >= 0 && quitControlRect(i).contains(he->pos())) {
            // The rectangle makes Qt hide the tip once the pointer leaves this control, so another
            // row does not keep showing this row's text.
            QToolTip::showText(he->globalPos(), ThemeEnv::plainToolTip(ProcessMenu::quitHelp(actionsFor(i))), this,
                               quitControlRect(i).toAlignedRect());
        } else {
            QToolTip::hideText();
            e->ignore();
        }
        // Handled in both cases, so QWidget's own tooltip handling does not run as well.
        return true;
    }
    return QWidget::event(e);
}
