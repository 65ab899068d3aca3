/*
 * Builds and feeds the compact dashboard: a toolbar above a themed, scrolling column with a header
 * and five metric cards. The themed root calls buildContent() to create the widgets, and its
 * contentRebuilt signal leads to refresh(), which fills them from the monitor. Later readings take
 * the same path through refresh(), which hands each card its values; the card stores them and
 * repaints. Card geometry depends on the theme and not on the values, so new readings cause no new
 * layout of the cards. frameHeight() and parts() work out the same measures separately and have to
 * be changed together.
 */
#include "CompactDashboardView.h"

#include "AnalogDial.h"
#include "AppSettings.h"
#include "Effects.h"
#include "Fraction.h"
#include "GaugeScale.h"
#include "Gauges.h"
#include "LogoArea.h"
#include "Rows.h"
#include "SystemMonitor.h"
#include "ThemedRoot.h"
#include "TileLabel.h"
#include "TileTexts.h"
#include "SymbolIcon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kRowGap = 10;   // indicator to text column
constexpr double kStripGap = 6;  // row to sparkline strip
constexpr double kLineGap = 1;   // between the three lines
constexpr double kTitlePx = 10;

double lineHeight(const FontSpec& f)
{
    // Rounded up so that a line of fractional height is not cut, and so that frameHeight() and
    // parts() add up the same whole numbers.
    return std::ceil(QFontMetricsF(Typography::font(f)).height());
}

QColor secondary(const DrawEnv& env)
{
    return namedColor(NamedColor::secondaryLabel).resolve(env.scheme);
}

// The column of the header and the cards: the header on top, then the
// cards in rows of as many columns as fit; spacing + 2 of padding around.
class CompactColumn final : public QWidget {
public:
    // The spacing is fixed for the life of the column; a theme with another tile spacing needs a
    // new column, which buildContent() makes.
    CompactColumn(double spacing, QWidget* parent) : QWidget(parent), s_(spacing)
    {
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Narrower widths mean fewer columns and more rows, so the height has to be asked for per
        // width.
        sp.setHeightForWidth(true);
        setSizePolicy(sp);
    }
    void setParts(CompactHeader* header, std::vector<CompactMetric*> cards)
    {
        header_ = header;
        cards_ = std::move(cards);
        // The height hint depends on the parts, so layouts that hold an earlier hint must ask
        // again.
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same arithmetic as the real placement but moves nothing, so the height promised and
    // the height used cannot drift apart.
    int heightForWidth(int w) const override { return int(std::ceil(place(w, nullptr))); }
    QSize sizeHint() const override
    {
        // The narrowest width that holds one full column: with a spacing of 10 this is 230 + 24 =
        // 254.
        const int w = int(Compact::kMinColumn + 2 * (s_ + 2));
        return {w, heightForWidth(w)};
    }
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), this); }

private:
    // Places the parts for a width (when `apply`); returns the height needed.
    double place(int width, CompactColumn* apply) const
    {
        // Has to equal the padding that Compact::columns() and columnWidth() subtract, or the
        // cells would not line up with the header's edges.
        const double pad = s_ + 2;
        const double inner = std::max(0.0, width - 2 * pad);
        const double headerH = header_ ? header_->sizeHint().height() : 0;
        if (apply && header_)
            header_->setGeometry(QRectF(pad, pad, inner, headerH).toAlignedRect());
        double y = pad + headerH;
        // Without cards the gap below the header is dropped too.
        if (cards_.empty())
            return y + pad;
        y += s_;
        GridMetrics m;
        // Gets the full width, not inner: the function takes the padding off itself, and passing
        // inner would take it off twice.
        m.columns = Compact::columns(width, s_);
        m.columnWidth = Compact::columnWidth(width, s_);
        m.spacing = s_;
        // The padding is already in pad and y, so the grid starts at its own zero and the cells
        // are shifted afterwards.
        m.padding = 0;
        std::vector<double> heights;
        for (CompactMetric* c : cards_)
            heights.push_back(c->frameHeight());
        const GridPlacement g = placeCells(m, heights);
        if (apply)
            for (std::size_t i = 0; i < cards_.size(); ++i) {
                const QRectF cell = g.cells[i].translated(pad, y);
                // The widget is made larger than its cell by the bleed, giving the theme's
                // background room to paint outside the card frame. CompactMetric::parts() takes
                // the same margins off again, so the visible frame fills the cell. Neighbouring
                // widgets may therefore overlap in their bleed.
                cards_[i]->setGeometry(cell.toAlignedRect().marginsAdded(cards_[i]->bleed()));
            }
        return y + g.height + pad;
    }

    double s_;
    CompactHeader* header_ = nullptr;
    std::vector<CompactMetric*> cards_;
};

} // namespace

// ---- CompactMetric -----------------------------------------------------------

CompactMetric::CompactMetric(Panel panel, QWidget* parent) : QWidget(parent), panel_(panel)
{
    card_.panel = panel;
    // The card does not promise to cover its whole rectangle, so Qt paints what lies beneath it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CompactMetric::setCard(const CompactCard& card)
{
    card_ = card;
    // A repaint is enough: the size hints use fonts and theme sizes, never the card's texts or
    // numbers.
    update();
}

QString CompactMetric::shownTitle() const
{
    const ThemeID id = ThemeEnv::of(this)->id();
    // Upper case is applied on display only; card_.title keeps its original spelling.
    return id == ThemeID::futuristic || id == ThemeID::oldSchool ? card_.title.toUpper() : card_.title;
}

FontSpec CompactMetric::titleFont() const
{
    const ThemePtr& t = ThemeEnv::of(this);
    FontSpec f{kTitlePx, QFont::DemiBold, t->fontDesign()};
    f.tracking = t->id() == ThemeID::futuristic ? 1.5 : 0;
    return f;
}

// Each style asks for digits of one width, so a changing value does not jitter from one reading to
// the next. Themes without a case of their own get the plain 20 px style at the end.
FontSpec CompactMetric::valueFont(ThemeID theme)
{
    switch (theme) {
    case ThemeID::color:
        return {22, QFont::Black, FontDesign::rounded, true};
    case ThemeID::carDashboard:
        return {20, QFont::Bold, FontDesign::standard, true};
    case ThemeID::futuristic:
        return {20, QFont::Light, FontDesign::monospaced, true};
    case ThemeID::oldSchool:
        return {20, QFont::Bold, FontDesign::monospaced, true};
    case ThemeID::techHeavy:
        return {16, QFont::Medium, FontDesign::monospaced, true};
    }
    return {20, QFont::Normal, FontDesign::standard, true};
}

FontSpec CompactMetric::valueFont() const
{
    return valueFont(ThemeEnv::of(this)->id());
}

// An empty size means that the theme has no indicator: parts() then leaves its rectangle empty and
// starts the text at the left edge. The sizes for the ring and the dial are repeated in
// paintIndicator() and must match.
QSizeF CompactMetric::indicatorSize(ThemeID theme)
{
    switch (theme) {
    case ThemeID::color:
    case ThemeID::futuristic:
        return {40, 40};
    case ThemeID::carDashboard:
        return {56, 56};
    case ThemeID::oldSchool:
        return Compact::kLEDColumnSize;
    case ThemeID::techHeavy:
        return {0, 0};
    }
    return {0, 0};
}

QMargins CompactMetric::bleed() const
{
    const QMarginsF b = ThemeEnv::of(this)->tileBackground(panel_)->bleed();
    // Rounded up on each side, since widget margins are whole pixels and rounding down would clip
    // the edge of the background.
    return {int(std::ceil(b.left())), int(std::ceil(b.top())), int(std::ceil(b.right())), int(std::ceil(b.bottom()))};
}

double CompactMetric::frameHeight() const
{
    const ThemeID id = ThemeEnv::of(this)->id();
    const FontSpec detail{kDetailPx, QFont::Normal, ThemeEnv::of(this)->fontDesign()};
    const double text = lineHeight(titleFont()) + kLineGap + lineHeight(valueFont()) + kLineGap + lineHeight(detail);
    // The taller of indicator and text sets the row. With text lines of 12, 24 and 12 the text is
    // 50 high with its gaps: a 40 px ring leaves the row at 50, the 56 px dial raises it to 56.
    const double row = std::max(indicatorSize(id).height(), text);
    const double pad = paddingFor(id);
    // The result is a whole number, so the cast in sizeHint() loses nothing.
    return std::ceil(pad + row + kStripGap + stripHeightFor(id) + pad);
}

QSize CompactMetric::sizeHint() const
{
    const QMargins b = bleed();
    // Includes the bleed, because the hint describes the widget and not the visible frame.
    return {int(Compact::kMinColumn) + b.left() + b.right(), int(frameHeight()) + b.top() + b.bottom()};
}

QSize CompactMetric::minimumSizeHint() const
{
    return sizeHint();
}

CompactMetric::Parts CompactMetric::parts() const
{
    const ThemeID id = ThemeEnv::of(this)->id();
    Parts p;
    // Undoes the enlargement made in CompactColumn::place(); everything below is measured from
    // this frame.
    p.frame = QRectF(rect().marginsRemoved(bleed()));
    p.padding = paddingFor(id);
    const QRectF inner = p.frame.adjusted(p.padding, p.padding, -p.padding, -p.padding);
    const FontSpec detail{kDetailPx, QFont::Normal, ThemeEnv::of(this)->fontDesign()};
    const double titleH = lineHeight(titleFont()), valueH = lineHeight(valueFont()), detailH = lineHeight(detail);
    const double textH = titleH + kLineGap + valueH + kLineGap + detailH;
    const QSizeF ind = indicatorSize(id);
    // Must follow the same rule as frameHeight(), or the strip would leave its place above the
    // bottom padding.
    const double rowH = std::max(ind.height(), textH);
    if (!ind.isEmpty())
        p.indicator = QRectF(inner.left(), inner.top() + (rowH - ind.height()) / 2, ind.width(), ind.height());
    const double textX = ind.isEmpty() ? inner.left() : p.indicator.right() + kRowGap;
    // Stops at 0 in a very narrow card, where the subtraction would give a negative width.
    const double textW = std::max(0.0, inner.right() - textX);
    // The shorter of text and indicator is centred in the row: in a row of 56, a text block of 50
    // starts 3 px down.
    double y = inner.top() + (rowH - textH) / 2;
    p.title = QRectF(textX, y, textW, titleH);
    y += titleH + kLineGap;
    p.value = QRectF(textX, y, textW, valueH);
    y += valueH + kLineGap;
    p.detail = QRectF(textX, y, textW, detailH);
    p.strip = QRectF(inner.left(), inner.top() + rowH + kStripGap, inner.width(), stripHeightFor(id));
    return p;
}

void CompactMetric::paintEvent(QPaintEvent*)
{
    const ThemePtr& t = ThemeEnv::of(this);
    const DrawEnv env = ThemeEnv::drawEnv(this);
    const Parts parts = this->parts();
    QPainter p(this);
    // Painted first, as the indicator, texts and strip all go on top of it.
    background_.paint(p, *t->tileBackground(panel_), parts.frame, env, t->id());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Themes with an empty indicator size skip this step altogether.
    if (!parts.indicator.isEmpty())
        paintIndicator(p, parts.indicator, *t, env);

    const QColor sec = secondary(env);
    const QColor accent = t->palette().accent.resolve(env.scheme);
    const SeriesColors series = t->seriesColors(panel_);
    const QColor c0 = series.first.resolve(env.scheme);

    // Title.
    const QFont titleF = Typography::font(titleFont());
    p.setFont(titleF);
    p.setPen(t->id() == ThemeID::carDashboard ? accent : sec);
    p.drawText(parts.title, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(titleF).elidedText(shownTitle(), Qt::ElideRight, parts.title.width()));

    // Value: one line, shrinking to 60 %; glowing in two themes.
    const Typography::FittedLine value =
        Typography::fitLine(card_.value, Typography::font(valueFont()), parts.value.width(), 0.6);
    const QFontMetricsF vm(value.font);
    // Centres the text's ascent and descent on the rectangle. With an ascent of 15 and a descent
    // of 5 the baseline lies 5 below the centre, so the line reaches 10 up and 10 down. It uses
    // the fitted font, which may be smaller than the one asked for.
    const QPointF baseline(parts.value.left(), parts.value.center().y() + (vm.ascent() - vm.descent()) / 2);
    // The glow follows the outline of the same text at the same baseline and is painted before the
    // text, which then stays crisp on top.
    if (t->id() == ThemeID::futuristic || t->id() == ThemeID::oldSchool)
        Effects::fillGlow(p, Typography::textPath(value.text, value.font, baseline), withOpacity(c0, 0.7), 4);
    p.setFont(value.font);
    p.setPen(t->id() == ThemeID::oldSchool ? accent : t->textColor(env.scheme));
    p.drawText(baseline, value.text);

    // Detail: one line, shrinking to 70 %.
    p.setPen(sec);
    Typography::drawFittedLine(p, parts.detail, card_.detail,
                               Typography::font(FontSpec{kDetailPx, QFont::Normal, t->fontDesign()}), 0.7,
                               Qt::AlignLeft);
    paintStrip(p, parts.strip, *t, env);
}

void CompactMetric::paintIndicator(QPainter& p, const QRectF& r, const DashboardTheme& t, const DrawEnv& env) const
{
    // Network, disk and the other cards hand over their fraction as it is; clamping here covers
    // every gauge below.
    const double f = clampFraction(card_.fraction);
    const SeriesColors series = t.seriesColors(panel_);
    switch (t.id()) {
    case ThemeID::color: {
        RingGauge ring;
        ring.fraction = f;
        // The first colour is repeated at the end so that the ring's colours close without a seam.
        ring.colors = {series.first, series.second, series.first};
        ring.lineWidth = 5;
        ring.size = 40;
        ring.text = QString(); // no number inside the ring
        ring.paint(p, r, env);
        break;
    }
    case ThemeID::carDashboard: {
        AnalogDial dial;
        dial.fraction = f;
        dial.accent = t.palette().accent;
        dial.scale = GaugeScale::percent();
        dial.size = 56;
        dial.paint(p, r, env);
        break;
    }
    case ThemeID::futuristic:
        Compact::paintNeonArc(p, r, f, series.first.resolve(env.scheme));
        break;
    case ThemeID::oldSchool:
        Compact::paintLEDColumn(p, r, f, t.palette().accent.resolve(env.scheme));
        break;
    // Not reached from paintEvent(), since this theme's indicator size is empty; the case keeps
    // the switch complete.
    case ThemeID::techHeavy:
        break;
    }
}

void CompactMetric::paintStrip(QPainter& p, const QRectF& r, const DashboardTheme& t, const DrawEnv& env) const
{
    p.fillRect(r, withOpacity(secondary(env), t.id() == ThemeID::techHeavy ? 0.08 : 0.04));
    const SeriesColors series = t.seriesColors(panel_);
    // One top for both series keeps them comparable: with peaks of 300 and 900, both are drawn
    // against 900 and the first reaches a third of the height.
    const double top = Compact::sparkTop(card_);
    // The second series goes first so that the main one is drawn over it.
    if (card_.b)
        MiniSpark{*card_.b, series.second, top}.paint(p, r, env);
    MiniSpark{card_.a, series.first, top}.paint(p, r, env);
}

// ---- CompactHeader -----------------------------------------------------------

CompactHeader::CompactHeader(QWidget* parent) : QWidget(parent)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(2, 0, 2, 0);
    h->setSpacing(8);
    BrandLogo::Spec spec;
    spec.kind = BrandLogo::Kind::horizontal;
    spec.maxWidth = 130;
    spec.maxHeight = 26;
    logo_ = new BrandLogo(spec, this);
    h->addWidget(logo_, 0, Qt::AlignVCenter);
    h->addSpacing(4);
    // The stretch takes up the spare width and pushes the name and state to the right edge.
    h->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    name_ = TileLabel::make(QString(), 10.5, this, std::nullopt, QFont::Medium);
    name_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    column->addWidget(name_, 0, Qt::AlignRight);
    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(3);
    // Grey with an empty word beside it, until setThermal() brings the first state.
    dot_ = new ColorDot(systemColor(SystemColor::grey), 6, this);
    stateRow->addWidget(dot_, 0, Qt::AlignVCenter);
    state_ = TileLabel::make(QString(), 10, this, NamedColor::secondaryLabel);
    stateRow->addWidget(state_, 0, Qt::AlignVCenter);
    column->addLayout(stateRow);
    column->setAlignment(stateRow, Qt::AlignRight);
    h->addLayout(column);
}

void CompactHeader::setComputerName(const QString& name)
{
    // refresh() calls this on each update, though the name rarely changes; the check avoids
    // needless label updates.
    if (name_->text() != name)
        name_->setText(name); // plain text: the name is the user's
}

void CompactHeader::setThermal(ThermalState state)
{
    // shown_ remembers the state behind the current word and colour, so both are written together
    // and only on a change.
    if (shown_ == state)
        return;
    shown_ = state;
    const TileTexts::Thermal t = TileTexts::thermal(state);
    state_->setText(t.word);
    dot_->setColor(t.color);
}

// ---- CompactDashboardView ----------------------------------------------------

CompactDashboardView::CompactDashboardView(DashboardEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env))
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    toolbar_ = new QToolBar(QStringLiteral("Compact dashboard"), this);
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setIconSize(QSize(18, 18));
    // Only used in the tooltip text; the key combination is not bound to the action here.
    const QString keys = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M).toString(QKeySequence::NativeText);
    full_ = toolbar_->addAction(QStringLiteral("Full dashboard"));
    setSymbolIcon(full_, toolbar_, QStringLiteral("arrow.up.left.and.arrow.down.right"), 15);
    full_->setToolTip(QStringLiteral("Full dashboard (") + keys + u')');
    // A toolbar makes its own button for an action, so the accessible name has to be set on that
    // widget.
    if (QWidget* b = toolbar_->widgetForAction(full_))
        b->setAccessibleName(QStringLiteral("Full dashboard"));
    connect(full_, &QAction::triggered, this, [this] { env_.settings->setCompactMode(false); });
    // The button appears only when the environment supplies a way to open the settings, so
    // settings_ is not assigned otherwise.
    if (env_.openSettings) {
        settings_ = toolbar_->addAction(QStringLiteral("Settings"));
        setSymbolIcon(settings_, toolbar_, QStringLiteral("gearshape"), 15);
        settings_->setToolTip(QStringLiteral("Settings"));
        if (QWidget* b = toolbar_->widgetForAction(settings_))
            b->setAccessibleName(QStringLiteral("Settings"));
        connect(settings_, &QAction::triggered, this, [this] { env_.openSettings(); });
    }
    v->addWidget(toolbar_);

    // The builder uses the root it is given rather than root_, which is not assigned until this
    // constructor call has returned.
    root_ = new ThemedRoot([this](ThemedRoot* r) { return buildContent(r); }, env_.settings->themeID(), this);
    v->addWidget(root_, 1);
    // Rebuilt widgets start without values, so they are filled at once instead of staying blank
    // until the next reading.
    connect(root_, &ThemedRoot::contentRebuilt, this, [this] { refresh(); });
    connect(env_.settings, &AppSettings::themeIDChanged, this, [this] { root_->setThemeID(env_.settings->themeID()); });
    connect(env_.monitor, &SystemMonitor::liveChanged, this, &CompactDashboardView::refresh);
    connect(env_.monitor, &SystemMonitor::infoChanged, this, &CompactDashboardView::refresh);
}

// Makes a fresh widget tree and points header_, cards_ and scroll_ at it, replacing the pointers
// to any earlier one. The parts are children of the column, which belongs to the scroll area, so
// they are destroyed with it.
QWidget* CompactDashboardView::buildContent(ThemedRoot* root)
{
    const double spacing = root->theme()->tileSpacing();
    auto* scroll = new QScrollArea(root);
    scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width and reflows its cards, which is why no horizontal
    // scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new CompactColumn(spacing, scroll);
    column->setAutoFillBackground(false);
    header_ = new CompactHeader(column);
    std::vector<CompactMetric*> cards;
    // The order has to match Compact::cards(), because refresh() pairs cards and values by index
    // alone.
    const Panel panels[] = {Panel::processor, Panel::memory, Panel::gpu, Panel::network, Panel::storage};
    for (std::size_t i = 0; i < 5; ++i) {
        cards_[i] = new CompactMetric(panels[i], column);
        cards.push_back(cards_[i]);
    }
    // Comes before setWidget(), so the column's size hint already counts the header and cards when
    // the scroll area takes it over.
    column->setParts(header_, std::move(cards));
    scroll->setWidget(column);
    scroll_ = scroll;
    return scroll;
}

void CompactDashboardView::refresh()
{
    // The hidden layout does no work; showEvent catches up.
    if (!isVisible())
        return;
    // Counts only the refreshes that did their work, not those skipped while hidden.
    ++refreshes_;
    const LiveData& live = env_.monitor->live();
    if (header_) {
        header_->setComputerName(env_.monitor->info().computerName);
        header_->setThermal(live.thermal);
    }
    const auto values = Compact::cards(live);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (cards_[i])
            cards_[i]->setCard(values[i]);
}

void CompactDashboardView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Updates that arrived while the view was hidden were dropped, so the current reading is
    // fetched now. Qt already reports the widget as visible at this point, which lets refresh()
    // pass its own check.
    refresh();
}
