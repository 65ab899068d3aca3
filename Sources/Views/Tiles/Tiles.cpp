/*
 * Turns one reading of the machine into the six dashboard tiles and paints the small graphs and
 * per-core bars they hold. Constructors build the widgets and layouts once; each refresh passes
 * LiveData and StaticInfo through TileTexts and hands the resulting strings, fractions and metrics
 * to those widgets. Label setters and FactGrid compare before they write, so a steady reading
 * leaves the layout alone. The painted widgets keep their own copy of the data in refresh and draw
 * from it later in paintEvent, looking up the theme at that moment. Event filters recolour labels
 * and symbol icons when the palette changes. A tile's refresh relies on the order of the entries
 * that TileTexts returns, because values are matched to widgets by index.
 */
#include "Tiles.h"

#include "TileLabel.h"

#include "Gauges.h"
#include "HistoryChart.h"
#include "ProcessList.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "Symbols.h"
#include "Typography.h"
#include "Fmt.h"

#include <QAbstractButton>
#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

QFont monoFont(double px)
{
    return Typography::font({px, QFont::Normal, FontDesign::monospaced});
}

QColor secondary(const QWidget* w)
{
    return ThemeEnv::text(w, NamedColor::secondaryLabel);
}

// Keeps a widget's text in a named colour across palette changes. The constructor colours it once,
// and as an event filter it looks the colour up again whenever the palette changes. It is a child
// of the widget, so it goes away with it.
class Tone final : public QObject {
public:
    Tone(QWidget* w, NamedColor c) : QObject(w), color_(c) { apply(w); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // Without the busy_ check, the palette change sent by apply itself would come back here
        // and recurse without end.
        if (!busy_ && (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange))
            apply(static_cast<QWidget*>(o));
        // The event is only observed; returning false lets the widget still handle its own palette
        // change.
        return false;
    }

private:
    void apply(QWidget* w)
    {
        busy_ = true; // setting the palette sends another PaletteChange
        TileLabel::setColor(w, ThemeEnv::text(w, color_));
        busy_ = false;
    }
    NamedColor color_;
    bool busy_ = false;
};

// Repaints a symbol in the host's button text colour whenever the host's palette changes, and
// gives the icon to set_. Owner and host are separate because a QAction has no palette: the owner
// decides how long the filter lives, the host supplies the events and the colour. Since the filter
// dies with the owner, the pointer captured in set_ is not used after the owner is gone. Setting
// an icon sends no palette change, so no guard like Tone's is needed.
class SymbolTint final : public QObject {
public:
    SymbolTint(QObject* owner, QWidget* host, QString name, double px, std::function<void(const QIcon&)> set)
        : QObject(owner), name_(std::move(name)), px_(px), set_(std::move(set))
    {
        host->installEventFilter(this);
        apply(host);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange)
            apply(static_cast<QWidget*>(o));
        return false;
    }

private:
    void apply(QWidget* host) { set_(symbolIcon(name_, px_, host->palette().color(QPalette::ButtonText))); }
    QString name_;
    double px_;
    std::function<void(const QIcon&)> set_;
};

// Sets a label's text only when it differs, so an unchanged reading causes no
// relayout.
void setText(QLabel* l, const QString& t)
{
    if (l->text() != t)
        l->setText(t);
}

// Chosen by the pointer's static type. A MiddleElidedLabel held as a QLabel* would take the
// overload above, which compares and sets the plain text instead of the full one, so such callers
// cast first.
void setText(MiddleElidedLabel* l, const QString& t)
{
    if (l->fullText() != t)
        l->setFullText(t);
}

// Replaces the content of out and returns out itself, not a copy. The caller can therefore move
// from the result, which empties its own buffer.
std::vector<ChartPoint>& chartPoints(const std::vector<HistoryPoint>& h, std::vector<ChartPoint>& out)
{
    out.clear();
    out.reserve(h.size());
    for (const HistoryPoint& p : h)
        out.push_back({p.id, p.a, p.b});
    return out;
}

// The points are built in a local vector and moved into the chart, so the whole history is handed
// over afresh each time and nothing is appended.
void setChart(HistoryChart* chart, const std::vector<HistoryPoint>& h)
{
    std::vector<ChartPoint> pts;
    chart->setPoints(std::move(chartPoints(h, pts)));
}

QString percentAxis(double v)
{
    return TileTexts::wholePercentAxis(v);
}

// The series colours are looked up when the chart is built, from the theme that applies to parent:
// a gets the panel's first colour and b the second. The percentage charts pass 100 as maxY; the
// rate charts pass no maximum, since a transfer rate has no natural top. The parent owns the
// returned chart.
HistoryChart* makeChart(QWidget* parent, Panel panel, QString a, QString b, bool stacked, std::optional<double> maxY,
                        std::function<QString(double)> yFormat, double height)
{
    const SeriesColors c = ThemeEnv::of(parent)->seriesColors(panel);
    HistoryChart::Spec spec{std::move(a), std::move(b), c.first, c.second, stacked, maxY, std::move(yFormat), height};
    return new HistoryChart(std::move(spec), parent);
}

} // namespace

QIcon symbolIcon(const QString& name, double px, const QColor& color)
{
    const double box = Symbols::boxForFont(px);
    QIcon icon;
    // One pixmap for normal and one for double-density screens, so QIcon can pick a sharp one.
    // Sizes are rounded up so the symbol is not cut: a box of 12.5 gives 13 and 25 pixels. With
    // the device pixel ratio set, painting uses the same logical box for both.
    for (double dpr : {1.0, 2.0}) {
        QPixmap pm(QSize(int(std::ceil(box * dpr)), int(std::ceil(box * dpr))));
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        Symbols::paint(p, name, QRectF(0, 0, box, box), color);
        // The painter has to finish with the pixmap before the icon takes its copy.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// Call this once per action. An earlier tint stays installed on the host, and as filters run
// newest first, the older one would have the last word at the next palette change and bring its
// own symbol back.
void setSymbolIcon(QAction* action, QWidget* host, const QString& name, double px)
{
    new SymbolTint(action, host, name, px, [action](const QIcon& icon) { action->setIcon(icon); });
}

// The button is both owner and host here, as it has a palette of its own. The rule of one call per
// button holds as for actions.
void setSymbolIcon(QAbstractButton* button, const QString& name, double px)
{
    new SymbolTint(button, button, name, px, [button](const QIcon& icon) { button->setIcon(icon); });
}

// Tone colours the widget in its constructor, before it is installed as a filter, so that first
// palette change does not reach it. Later ones do.
void applyTone(QWidget* w, NamedColor c)
{
    w->installEventFilter(new Tone(w, c));
}

// ---- FactGrid ---------------------------------------------------------------

FactGrid::FactGrid(QWidget* parent) : QWidget(parent)
{
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(14);
    grid_->setVerticalSpacing(7);
    // The value column takes all spare width, so labels stay as narrow as their text.
    grid_->setColumnStretch(1, 1);
}

// Tells a change of shape from a change of value. If the number of facts, a label or a colour
// differs, the rows are rebuilt; otherwise only the labels whose value changed are written. With
// eight facts of which one has a new value, one label is set and no widget is created. The size is
// compared first because std::equal walks facts_ for the length of facts.
void FactGrid::setFacts(const std::vector<TileTexts::Fact>& facts)
{
    const bool sameShape = facts.size() == facts_.size() && std::equal(facts.begin(), facts.end(), facts_.begin(),
                                                                        [](const auto& a, const auto& b) {
                                                                            return a.label == b.label &&
                                                                                   a.color == b.color;
                                                                        });
    if (!sameShape) {
        // rebuild reads facts_, so the new facts must be stored before the call.
        facts_ = facts;
        rebuild();
        return;
    }
    for (std::size_t i = 0; i < facts.size(); ++i)
        if (facts_[i].value != facts[i].value) {
            // facts_ is kept in step with what is shown, since the next call compares against it.
            facts_[i].value = facts[i].value;
            setText(values_[i], facts[i].value);
        }
}

// Position is the index of the fact the row stands before; at or past the end, the row comes last.
// The grid takes over the widget and rebuild puts it back each time, so callers may keep pointers
// to it and its children.
void FactGrid::setCustomRow(int position, const QString& label, QWidget* value)
{
    custom_ = {position, label, value};
    value->setParent(this);
    rebuild();
}

// Deletes the row widgets and lays the rows out again from facts_ and custom_. Pointers in values_
// and cells_ do not survive it, which is why both lists are emptied and refilled here.
void FactGrid::rebuild()
{
    ++builds_;
    // cells_ holds the fact labels, their value cells and the custom row's label, but not the
    // custom widget, which has to outlive each rebuild.
    for (QWidget* w : cells_)
        delete w;
    cells_.clear();
    values_.clear();
    // Frees the layout items that remain, such as the custom widget's. Deleting a layout item does
    // not delete its widget, so that one can be added again below.
    while (QLayoutItem* it = grid_->takeAt(0))
        delete it;
    int r = 0;
    auto addCustom = [&] {
        if (!custom_.widget)
            return;
        auto* l = TileLabel::make(QString(), 12.5, this, NamedColor::secondaryLabel);
        l->setText(custom_.label);
        grid_->addWidget(l, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        cells_.push_back(l);
        grid_->addWidget(custom_.widget, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
        // Giving a widget a new parent hides it, so it must be shown explicitly.
        custom_.widget->show();
        ++r;
    };
    for (std::size_t i = 0; i < facts_.size(); ++i) {
        // The row number r runs ahead of i once the custom row is in. With position 3 and four
        // facts, facts 0 to 2 take rows 0 to 2, the custom row takes row 3 and fact 3 takes row 4.
        if (int(i) == custom_.position)
            addCustom();
        const TileTexts::Fact& f = facts_[i];
        // The cast on the next line is unchecked, so the label InfoRow returns must be a
        // MiddleElidedLabel. The entry's place in values_ must match the fact's place in facts_,
        // as setFacts indexes both with the same i.
        QLabel* v = InfoRow{f.label, f.value, f.color}.addTo(grid_, r, this);
        values_.push_back(static_cast<MiddleElidedLabel*>(v));
        // The label and the value cell are the grid's two new widgets.
        cells_.push_back(grid_->itemAtPosition(r, 0)->widget());
        cells_.push_back(grid_->itemAtPosition(r, 1)->widget());
        ++r;
    }
    // Covers a position beyond the last fact, and also the time before the first setFacts, when
    // facts_ is empty and the custom row stands alone.
    if (custom_.position >= int(facts_.size()))
        addCustom();
}

// ---- MiniSparkView ----------------------------------------------------------

MiniSparkView::MiniSparkView(double height, QWidget* parent) : QWidget(parent), height_(height)
{
    setFixedHeight(int(std::lround(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the data and only schedules a repaint, so several calls before the next paint cost one
// drawing. Without a maxValue the choice of scale is left to MiniSpark.
void MiniSparkView::set(std::vector<double> values, ThemeColor color, std::optional<double> maxValue)
{
    values_ = std::move(values);
    color_ = color;
    max_ = maxValue;
    update();
}

QSize MiniSparkView::sizeHint() const
{
    return {60, int(std::lround(height_))};
}

void MiniSparkView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), withOpacity(secondary(this), 0.07));
    MiniSpark{values_, color_, max_}.paint(p, QRectF(rect()), ThemeEnv::drawEnv(this));
}

// ---- Small multiples --------------------------------------------------------

namespace {
// A grid of small graphs: `columns` flexible columns (at least 10 points),
// header line over a sparkline.
struct SparkCells {
    int columns;
    double spacing;
    double headerPx;
    double sparkHeight;
    double topPad;

    // Measured from the font and rounded up, so the header line is not clipped and the graph below
    // starts at the same offset in each cell.
    double headerHeight() const { return std::ceil(QFontMetricsF(monoFont(headerPx)).height()); }
    double cellHeight() const { return headerHeight() + 1 + sparkHeight; }
    // Rows are the count divided by the columns, rounded up: 8 graphs in 4 columns give (8 + 3) /
    // 4 = 2 rows, and 10 in 6 columns give (10 + 5) / 6 = 2. Zero is handled first because rows -
    // 1 is unsigned and would wrap to a huge number.
    double height(std::size_t n) const
    {
        if (n == 0)
            return topPad;
        const std::size_t rows = (n + std::size_t(columns) - 1) / std::size_t(columns);
        return topPad + double(rows) * cellHeight() + double(rows - 1) * spacing;
    }
    // Cells fill from left to right, then downwards. For the strip at width 338, w is (338 - 3 *
    // 6) / 4 = 80, so cell 5 lies in row 1, column 1, at x = 86. The minimum of 10 keeps w
    // positive, at the price that cells run past the right edge of a very narrow widget.
    QRectF cell(std::size_t i, double width) const
    {
        const double w = std::max(10.0, (width - (columns - 1) * spacing) / columns);
        const std::size_t r = i / std::size_t(columns), c = i % std::size_t(columns);
        return {double(c) * (w + spacing), topPad + double(r) * (cellHeight() + spacing), w, cellHeight()};
    }
};

// The strip's numbers are 4 columns, 6 spacing, a header of 8.5 pixels, graphs 20 high and 4 of
// space on top. The per-core grid below follows the same order.
constexpr SparkCells kStripCells{4, 6, 8.5, 20, 4};
constexpr SparkCells kCoreCells{6, 4, 8.5, 18, 0};

// Header: a coloured left text and the value in the secondary colour,
// shrunk to 0.7 before it is cut.
void paintSparkCell(QPainter& p, const QWidget* w, const SparkCells& g, const QRectF& cell, const QString& left,
                    const QColor& leftColor, const QString& value, const std::vector<double>& values,
                    const ThemeColor& color, std::optional<double> maxValue)
{
    const QFont f = monoFont(g.headerPx);
    const QRectF head(cell.left(), cell.top(), cell.width(), g.headerHeight());
    // The left text is limited to the cell's width. The value gets what is left after a gap of 2,
    // so a long label squeezes the value and not the other way round.
    const double leftW = std::min(head.width(), QFontMetricsF(f).horizontalAdvance(left));
    p.setFont(f);
    p.setPen(leftColor);
    p.drawText(QRectF(head.left(), head.top(), leftW, head.height()), Qt::AlignLeft | Qt::AlignVCenter, left);
    p.setPen(secondary(w));
    Typography::drawFittedLine(p, head.adjusted(leftW + 2, 0, 0, 0), value, f, 0.7, Qt::AlignRight);
    const QRectF spark(cell.left(), head.bottom() + 1, cell.width(), g.sparkHeight);
    p.fillRect(spark, withOpacity(secondary(w), 0.07));
    MiniSpark{values, color, maxValue}.paint(p, spark, ThemeEnv::drawEnv(w));
}
} // namespace

MiniGraphStrip::MiniGraphStrip(QWidget* parent) : QWidget(parent)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void MiniGraphStrip::refresh(const LiveData& live)
{
    TileTexts::miniGraphs(live, entries_);
    update();
}

// Uses the fixed count of eight instead of entries_.size(), so the strip has its full height
// before the first refresh and does not move the layout when data arrives. The width plays no
// part, because the columns stretch while the number of rows stays the same.
int MiniGraphStrip::heightForWidth(int) const
{
    return int(std::ceil(kStripCells.height(8)));
}

QSize MiniGraphStrip::sizeHint() const
{
    return {200, heightForWidth(200)};
}

void MiniGraphStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const TileTexts::MiniGraph& e = entries_[i];
        const SeriesColors sc = theme.seriesColors(e.panel);
        const ThemeColor& c = e.second ? sc.second : sc.first;
        paintSparkCell(p, this, kStripCells, kStripCells.cell(i, width()), e.label, ThemeEnv::resolve(this, c),
                       e.value, e.values, c, e.maxValue);
    }
}

// ---- CoreBars ---------------------------------------------------------------

namespace {
constexpr double kBarHeight = 44;
constexpr double kBarSpacing = 3;
double barLabelHeight()
{
    return std::ceil(QFontMetricsF(Typography::font({9, QFont::Medium})).height());
}
// At least 9, the side of the colour square that paintEvent centres in this height.
double legendHeight()
{
    return std::ceil(std::max(9.0, QFontMetricsF(Typography::font({10})).height()));
}
} // namespace

namespace {
// Counts how often track pixmaps were drawn, across all CoreBars together. It shows whether the
// kept pixels are really being reused.
std::atomic<quint64> gTrackRenders{0};
}

// Applies to all CoreBars at once. When false, paintEvent draws the tracks directly and neither
// uses nor updates the pixmap.
bool CoreBars::keepTracks = true;

quint64 CoreBars::trackRenders() { return gTrackRenders.load(); }

CoreBars::CoreBars(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(true);
}

// cores_, tiers_ and labels_ must keep the same length, because paintEvent reads all three with
// one index. The count follows the load list, and TileTexts supplies fallbacks where StaticInfo
// has fewer entries.
void CoreBars::refresh(const std::vector<CoreLoad>& cores, const StaticInfo& info)
{
    cores_ = cores;
    tiers_.resize(cores.size());
    labels_.resize(qsizetype(cores.size()));
    for (std::size_t k = 0; k < cores.size(); ++k) {
        tiers_[k] = TileTexts::tierOf(info, k);
        labels_[qsizetype(k)] = TileTexts::labelOf(info, k);
    }
    if (legend_ != info.tiers) {
        legend_ = info.tiers;
        updateGeometry();
    }
    update();
}

QSize CoreBars::sizeHint() const
{
    return {200, int(kBarHeight + 2 + barLabelHeight() + 4 + legendHeight())};
}

// A minimum width of 0 lets the layout shrink the bars as far as it needs to; only the height is
// insisted on.
QSize CoreBars::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

// The column for core k, bar and label together, used for painting and for finding the column
// under the mouse. With 8 cores and a width of 341, each column is (341 - 7 * 3) / 8 = 40 wide and
// column 2 starts at 86. No cores or an index past the end give an empty rectangle, and the width
// is held at 0 when the gaps alone exceed the widget.
QRectF CoreBars::columnRect(std::size_t k) const
{
    const std::size_t n = cores_.size();
    if (n == 0 || k >= n)
        return {};
    const double w = (width() - kBarSpacing * double(n - 1)) / double(n);
    return {double(k) * (w + kBarSpacing), 0, std::max(0.0, w), kBarHeight + 2 + barLabelHeight()};
}

// Only x matters: y is fixed at 1, which lies inside the columns, so the tip also appears with the
// mouse over the legend below. In the gap between two columns there is no match.
std::optional<std::size_t> CoreBars::columnAt(double x) const
{
    for (std::size_t k = 0; k < cores_.size(); ++k)
        if (columnRect(k).contains(x, 1))
            return k;
    return std::nullopt;
}

// Tool tips are answered here because the text depends on the column under the mouse, while a
// widget's own tool tip is one text for its whole area. Where there is no column, a tip still on
// show is taken down.
bool CoreBars::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        if (const auto k = columnAt(he->pos().x()))
            QToolTip::showText(he->globalPos(), TileTexts::coreToolTip(cores_, *k), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void CoreBars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    // The system share has the same colour on every bar; only the user share below it takes the
    // colour of the core's tier.
    const QColor sys = ThemeEnv::resolve(this, theme.seriesColors(Panel::processor).second);
    const QColor sec = secondary(this);
    const QFont labelFont = TileLabel::font(this, 9, QFont::Medium);
    // The bars' tracks: static, and together a fill large enough for the
    // raster engine to split across its thread pool, so they are kept as
    // pixels of the widget's size and copied 1:1.
    const QColor trackColor = withOpacity(sec, 0.15);
    // Takes the painter as an argument because the same drawing goes either into the kept pixmap
    // or straight onto the widget.
    auto paintTracks = [&](QPainter& tp) {
        for (std::size_t k = 0; k < cores_.size(); ++k) {
            const QRectF col = columnRect(k);
            QPainterPath track;
            track.addRoundedRect(QRectF(col.left(), 0, col.width(), kBarHeight), 2, 2);
            tp.fillPath(track, trackColor);
        }
    };
    // Copied 1:1 only where the widget's origin falls on a whole device
    // pixel under a plain scale (the painter's scale is the device pixel
    // ratio, also when painting is redirected into an image).
    const QTransform dt = p.deviceTransform();
    const QPointF origin = dt.map(QPointF(0, 0));
    // Rotation, shear and unequal scales are ruled out, and so is an origin between pixels. At a
    // scale of 1.25, a widget at x = 3 starts at device pixel 3.75; copying there would resample
    // and blur the tracks, so they are painted directly instead.
    const bool oneToOne = dt.type() <= QTransform::TxScale && dt.m11() == dt.m22() &&
                          origin == QPointF(std::round(origin.x()), std::round(origin.y()));
    if (keepTracks && oneToOne) {
        const double dpr = dt.m11();
        // The key names what the tracks depend on: width, number of cores, pixel ratio and colour.
        // Anything new that alters their look has to be added, or an outdated pixmap would stay in
        // use.
        const QString key = QString::number(width()) + QLatin1Char('x') + QString::number(cores_.size()) +
                            QLatin1Char('@') + QString::number(dpr) + QLatin1Char('|') +
                            QString::number(trackColor.rgba64(), 16);
        if (key != tracksKey_ || tracks_.isNull()) {
            // Sized in device pixels: a width of 300 at ratio 2 gives 600 by 92. The 2 extra
            // points of height are transparent room below the bars.
            tracks_ = QPixmap((QSizeF(width(), kBarHeight + 2) * dpr).toSize());
            tracks_.setDevicePixelRatio(dpr);
            tracks_.fill(Qt::transparent);
            // This painter ends with the block, so the pixmap is finished before it is drawn
            // below.
            QPainter tp(&tracks_);
            tp.setRenderHint(QPainter::Antialiasing);
            paintTracks(tp);
            tracksKey_ = key;
            ++gTrackRenders;
        }
        p.drawPixmap(QPointF(0, 0), tracks_);
    } else {
        paintTracks(p);
    }
    for (std::size_t k = 0; k < cores_.size(); ++k) {
        const QRectF col = columnRect(k);
        const QRectF area(col.left(), 0, col.width(), kBarHeight);
        QPainterPath clip;
        clip.addRoundedRect(area, 2, 2);
        const double H = area.height();
        const double user = std::clamp(cores_[k].user, 0.0, 100.0), system = std::clamp(cores_[k].system, 0.0, 100.0);
        // User load is stacked from the bottom and system load on top of it, limited to the space
        // left. With 75 % user and 50 % system on a height of 44, uh is 33 and sh is min(11, 22) =
        // 11, so the stack ends at the top of the track.
        const double uh = H * user / 100, sh = std::min(H - uh, H * system / 100);
        p.save();
        p.setClipPath(clip);
        p.fillRect(QRectF(area.left(), area.bottom() - uh, area.width(), uh),
                   ThemeEnv::resolve(this, TileTexts::tierColor(theme, tiers_[k])));
        p.fillRect(QRectF(area.left(), area.bottom() - uh - sh, area.width(), sh), sys);
        // Drops the clip to the rounded bar. The label lies below the bar and would not show with
        // the clip still set.
        p.restore();
        p.setFont(labelFont);
        p.setPen(sec);
        // The text area is 4 wider than the column on each side, so a label on a narrow bar can
        // reach into the gaps while staying centred.
        p.drawText(QRectF(col.left() - 4, kBarHeight + 2, col.width() + 8, barLabelHeight()), Qt::AlignCenter,
                   labels_[qsizetype(k)]);
    }
    // The tiers' legend, centred as one row.
    const QFont lf = TileLabel::font(this, 10);
    const QFontMetricsF fm(lf);
    double total = 0;
    std::vector<QString> texts;
    for (const CoreTier& t : legend_) {
        texts.push_back(TileTexts::tierLegend(t));
        // Each entry takes a square of 9, a gap of 4 and its text, with 10 between entries. Texts
        // 60 and 50 wide add up to 73 + 63 + 10 = 146, so in a width of 200 the row starts at x =
        // 27.
        total += 9 + 4 + fm.horizontalAdvance(texts.back());
    }
    // The empty case is separate because size() - 1 is unsigned and would wrap.
    total += legend_.empty() ? 0 : 10.0 * double(legend_.size() - 1);
    // A legend wider than the widget starts at the left edge and is cut on the right, so its first
    // entry stays visible.
    double x = std::max(0.0, (width() - total) / 2);
    const double y = kBarHeight + 2 + barLabelHeight() + 4;
    p.setFont(lf);
    for (std::size_t i = 0; i < legend_.size(); ++i) {
        QPainterPath sw;
        sw.addRoundedRect(QRectF(x, y + (legendHeight() - 9) / 2, 9, 9), 2, 2);
        p.fillPath(sw, ThemeEnv::resolve(this, TileTexts::tierColor(theme, legend_[i].id)));
        x += 13;
        p.setPen(sec);
        const double tw = fm.horizontalAdvance(texts[i]);
        p.drawText(QRectF(x, y, tw + 1, legendHeight()), Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        x += tw + 10;
    }
}

// ---- CoreSparkGrid ----------------------------------------------------------

CoreSparkGrid::CoreSparkGrid(QWidget* parent) : QWidget(parent)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Fixed);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void CoreSparkGrid::refresh(const std::vector<std::vector<double>>& history, const std::vector<CoreLoad>& cores,
                            const StaticInfo& info)
{
    // Has to be compared before history_ is overwritten. It is true for any change in the number
    // of cores, fewer as well as more, since either can change the number of rows: going from 6 to
    // 7 adds one.
    const bool grew = history.size() != history_.size();
    history_ = history;
    cores_ = cores;
    headers_.resize(qsizetype(history.size()));
    tiers_.resize(history.size());
    // The history decides how many cells there are. cores may be shorter, since paintEvent reads
    // the load through coreLoad, which copes with a missing entry.
    for (std::size_t k = 0; k < history.size(); ++k) {
        headers_[qsizetype(k)] = TileTexts::sparkHeader(info, k);
        tiers_[k] = TileTexts::tierOf(info, k);
    }
    if (grew)
        updateGeometry();
    update();
}

int CoreSparkGrid::heightForWidth(int) const
{
    return int(std::ceil(kCoreCells.height(history_.size())));
}

QSize CoreSparkGrid::sizeHint() const
{
    return {200, heightForWidth(200)};
}

void CoreSparkGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    for (std::size_t k = 0; k < history_.size(); ++k) {
        const ThemeColor c = TileTexts::tierColor(theme, tiers_[k]);
        paintSparkCell(p, this, kCoreCells, kCoreCells.cell(k, width()), headers_[qsizetype(k)],
                       ThemeEnv::resolve(this, c), Fmt::percent(TileTexts::coreLoad(cores_, k), 0), history_[k], c,
                       100.0);
    }
}

// Overwrites out in the order of the samples, so the list keeps their ranking. The tiles pass a
// member vector, whose storage is reused from one refresh to the next.
void toEntries(const std::vector<ProcSample>& in, std::vector<ProcessListEntry>& out)
{
    out.resize(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = {in[i].id, in[i].name, in[i].cpu, in[i].memory, in[i].path};
}

// ---- OverviewTile -----------------------------------------------------------

OverviewTile::OverviewTile(QWidget* logo, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    name_ = TileLabel::make(QString(), 20, this, std::nullopt, QFont::DemiBold);
    v->addWidget(name_);
    facts_ = new FactGrid(this);
    v->addWidget(facts_);
    // Decided once, when the tile is built. Without mini graphs strip_ is left unset, and refresh
    // tests it before use.
    if (ThemeEnv::of(this)->showsMiniGraphs()) {
        strip_ = new MiniGraphStrip(this);
        v->addWidget(strip_);
    }
    // The logo is optional. When given, the tile becomes its parent and it takes the remaining
    // height, being the one item with a stretch.
    if (logo) {
        logo->setParent(this);
        v->addWidget(logo, 1);
    }
}

void OverviewTile::refresh(const LiveData& live, const StaticInfo& info)
{
    setText(name_, info.computerName);
    facts_->setFacts(TileTexts::overviewFacts(info, live));
    if (strip_)
        strip_->refresh(live);
}

// ---- ProcessorTile ----------------------------------------------------------

ProcessorTile::ProcessorTile(ProcessRowControl* control, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    const SeriesColors c = ThemeEnv::of(this)->seriesColors(Panel::processor);
    auto* gauges = TileLabel::row(18);
    readout_ = new ReadoutView(Metric{}, Panel::processor, this);
    gauges->addWidget(readout_, 0, Qt::AlignVCenter);
    auto* dots = new QVBoxLayout;
    dots->setSpacing(3);
    user_ = new LegendDot(c.first, QStringLiteral("User"), QString(), this);
    system_ = new LegendDot(c.second, QStringLiteral("System"), QString(), this);
    dots->addWidget(user_);
    dots->addWidget(system_);
    LegendDot::shareScale({user_, system_});
    gauges->addLayout(dots);
    gauges->addStretch(1);
    v->addLayout(gauges);
    // Stacked, because user and system load are shares of the same total, and so together fit
    // under the fixed top of 100.
    chart_ = makeChart(this, Panel::processor, QStringLiteral("User"), QStringLiteral("System"), true, 100.0,
                       percentAxis, 90);
    v->addWidget(chart_);
    // One of the two per-core views is built, never both: histories when the theme shows mini
    // graphs, bars otherwise. refresh updates whichever exists.
    if (ThemeEnv::of(this)->showsMiniGraphs()) {
        sparks_ = new CoreSparkGrid(this);
        v->addWidget(sparks_);
    } else {
        bars_ = new CoreBars(this);
        v->addWidget(bars_);
    }
    list_ = new ProcessList(
        QStringLiteral("TOP CPU (% of one core)"),
        [](const ProcessListEntry& e) { return TileTexts::cpuProcessValue(e.cpu); }, control, this);
    v->addWidget(list_);
}

void ProcessorTile::refresh(const LiveData& live, const StaticInfo& info)
{
    readout_->setMetric(TileTexts::processorMetric(live));
    const auto legend = TileTexts::processorLegend(live, *ThemeEnv::of(this));
    // Relies on processorLegend returning at least two entries, user first and system second. The
    // labels and colours were set in the constructor, so only the values are taken from it here.
    user_->setValue(legend[0].value);
    system_->setValue(legend[1].value);
    setChart(chart_, live.cpuHistory);
    if (sparks_)
        sparks_->refresh(live.coreHistory, live.cores, info);
    if (bars_)
        bars_->refresh(live.cores, info);
    toEntries(live.processes.topCPU, entries_);
    list_->setItems(entries_);
}

// ---- MemoryTile -------------------------------------------------------------

MemoryTile::MemoryTile(ProcessRowControl* control, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    const DashboardTheme& theme = *ThemeEnv::of(this);
    auto* gauges = TileLabel::row(18);
    readout_ = new ReadoutView(Metric{}, Panel::memory, this);
    gauges->addWidget(readout_, 0, Qt::AlignVCenter);
    gauges->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    auto* pline = TileLabel::row(5);
    // Level 1 only supplies a starting colour. The text beside the dot stays empty until a reading
    // arrives whose level differs from shownLevel_.
    dot_ = new ColorDot(TileTexts::pressure(1).color, 8, this);
    pressure_ = TileLabel::make(QString(), 12, this, std::nullopt);
    pline->addWidget(dot_, 0, Qt::AlignVCenter);
    pline->addWidget(pressure_, 0, Qt::AlignVCenter);
    right->addLayout(pline);
    kernel_ = TileLabel::make(QString(), 12, this, NamedColor::secondaryLabel);
    kernel_->setAlignment(Qt::AlignRight);
    kernel_->hide();
    right->addWidget(kernel_, 0, Qt::AlignRight);
    gauges->addLayout(right);
    v->addLayout(gauges);

    bar_ = new SegmentBar({}, 10, this);
    v->addWidget(bar_);

    auto* grid = new LegendGrid(3, 16, 4, this);
    // An empty snapshot is enough to get the labels, colours and order. refresh later copies
    // values by index alone, so memoryLegend has to return the same entries in the same order for
    // every reading.
    const auto legend = TileTexts::memoryLegend(MemorySnapshot{}, theme);
    for (const auto& l : legend) {
        // An entry without a colour gets a fully transparent dot, which keeps its text in line
        // with the others in its column.
        const ThemeColor clear(QColor(0, 0, 0, 0));
        legend_.push_back(new LegendDot(l.color.value_or(clear), l.label, l.value, grid));
    }
    grid->setDots(legend_);
    v->addWidget(grid);

    chart_ = makeChart(this, Panel::memory, QStringLiteral("Used"), QStringLiteral("Compressed"), false, 100.0,
                       percentAxis, 80);
    v->addWidget(chart_);
    list_ = new ProcessList(
        QStringLiteral("TOP MEMORY"), [](const ProcessListEntry& e) { return TileTexts::memoryBytes(e.memory); },
        control, this);
    v->addWidget(list_);
}

void MemoryTile::refresh(const LiveData& live, const StaticInfo&)
{
    const MemorySnapshot& m = live.memory;
    readout_->setMetric(TileTexts::memoryMetric(m));
    // Dot and text depend on the level alone, so both are left untouched while it stays the same.
    if (m.pressureLevel != shownLevel_) {
        shownLevel_ = m.pressureLevel;
        dot_->setColor(TileTexts::pressure(m.pressureLevel).color);
        setText(pressure_, TileTexts::pressureText(m.pressureLevel));
    }
    const auto kernel = TileTexts::kernelFreeText(m);
    if (kernel)
        setText(kernel_, *kernel);
    kernel_->setVisible(kernel.has_value());

    const auto& mc = ThemeEnv::of(this)->palette().memory;
    const auto fr = TileTexts::memorySegments(m);
    std::vector<SegmentBar::Segment> segs;
    // Segment i takes the palette's memory colour i, so the order of memorySegments and of the
    // palette must agree. If there are more segments than colours, the rest use the accent colour.
    for (std::size_t i = 0; i < fr.size(); ++i)
        segs.push_back({fr[i], i < mc.size() ? mc[i] : ThemeEnv::of(this)->palette().accent});
    bar_->setSegments(std::move(segs));

    const auto legend = TileTexts::memoryLegend(m, *ThemeEnv::of(this));
    for (std::size_t i = 0; i < legend.size() && i < legend_.size(); ++i)
        legend_[i]->setValue(legend[i].value);
    setChart(chart_, live.memoryHistory);
    toEntries(live.processes.topMemory, entries_);
    list_->setItems(entries_);
}

// ---- GPUTile ----------------------------------------------------------------

GPUTile::GPUTile(QWidget* parent) : TileContent(parent)
{
    // No spacing here, because the message and the statistics are never visible together; stats_
    // sets its own spacing.
    auto* v = TileLabel::column(this, 0);
    none_ = TileLabel::make(QString(), 13, this, NamedColor::secondaryLabel);
    none_->setText(TileTexts::kNoGPU);
    none_->setWordWrap(true);
    v->addWidget(none_);

    stats_ = new QWidget(this);
    auto* sv = TileLabel::column(stats_, 10);
    auto* gauges = TileLabel::row(18);
    readout_ = new ReadoutView(Metric{}, Panel::gpu, stats_);
    gauges->addWidget(readout_, 0, Qt::AlignVCenter);
    dots_ = new QVBoxLayout;
    dots_->setSpacing(3);
    gauges->addLayout(dots_);
    gauges->addStretch(1);
    sv->addLayout(gauges);
    chart_ = makeChart(stats_, Panel::gpu, QStringLiteral("Device"), QStringLiteral("Renderer"), false, 100.0,
                       percentAxis, 100);
    sv->addWidget(chart_);
    facts_ = new FactGrid(stats_);
    sv->addWidget(facts_);
    note_ = TileLabel::make(QString(), 11, stats_, NamedColor::secondaryLabel);
    note_->setWordWrap(true);
    sv->addWidget(note_);
    v->addWidget(stats_);
    stats_->hide();
}

void GPUTile::refresh(const LiveData& live, const StaticInfo& info)
{
    // Two alternatives: the one-line message, or the whole statistics part.
    none_->setVisible(!live.gpu);
    stats_->setVisible(live.gpu.has_value());
    // The hidden statistics keep their last values and are overwritten when a reading comes back.
    if (!live.gpu)
        return;
    const GPUSnapshot& g = *live.gpu;
    readout_->setMetric(TileTexts::gpuMetric(g));
    const auto legend = TileTexts::gpuLegend(g, *ThemeEnv::of(this));
    std::vector<QString> labels;
    for (const auto& l : legend)
        labels.push_back(l.label);
    // Which entries there are can differ between readings, so the dots are rebuilt when the labels
    // change and otherwise kept. Deleting a dot also takes it out of dots_, and the new set has to
    // be given to shareScale again.
    if (labels != legendLabels_) {
        for (LegendDot* d : legend_)
            delete d;
        legend_.clear();
        for (const auto& l : legend) {
            auto* d = new LegendDot(l.color.value_or(ThemeColor(QColor(0, 0, 0, 0))), l.label, l.value, stats_);
            dots_->addWidget(d);
            legend_.push_back(d);
        }
        LegendDot::shareScale(legend_);
        legendLabels_ = labels;
    }
    // legend_ has one dot per entry at this point: either it was just rebuilt or the labels equal
    // those it was built from. The shared index therefore needs no second bound.
    for (std::size_t i = 0; i < legend.size(); ++i)
        legend_[i]->setValue(legend[i].value);
    setChart(chart_, live.gpuHistory);
    facts_->setFacts(TileTexts::gpuFacts(g));
    const auto note = TileTexts::gpuNote(g, info);
    if (note)
        setText(note_, *note);
    note_->setVisible(note.has_value());
}

// ---- NetworkTile ------------------------------------------------------------

NetworkTile::NetworkTile(std::function<void()> lookup, QString host, QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    auto* gauges = TileLabel::row(22);
    down_ = new ReadoutView(Metric{}, Panel::network, this);
    up_ = new ReadoutView(Metric{}, Panel::network, this);
    gauges->addWidget(down_, 0, Qt::AlignVCenter);
    gauges->addWidget(up_, 0, Qt::AlignVCenter);
    gauges->addStretch(1);
    v->addLayout(gauges);
    chart_ = makeChart(this, Panel::network, QStringLiteral("Down"), QStringLiteral("Up"), false, std::nullopt,
                       [](double r) { return Fmt::rate(r); }, 90);
    v->addWidget(chart_);

    facts_ = new FactGrid(this);
    // FactGrid takes a single widget for its custom row, so the address and its button are wrapped
    // in one.
    auto* ipCell = new QWidget(this);
    auto* ipRow = TileLabel::row(6);
    ipCell->setLayout(ipRow);
    ip_ = TileLabel::make(QString(), 12.5, ipCell, std::nullopt);
    ip_->setText(TileTexts::externalIPText(std::nullopt));
    ip_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ipRow->addWidget(ip_, 0, Qt::AlignVCenter);
    button_ = new QToolButton(ipCell);
    button_->setAutoRaise(true);
    button_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), 12, secondary(this)));
    button_->setToolTip(ThemeEnv::plainToolTip(TileTexts::lookupToolTip(host)));
    // The handler keeps its own copy of lookup. Calling an empty std::function throws, so a tile
    // built without one has a button that does nothing.
    connect(button_, &QToolButton::clicked, this, [lookup] {
        if (lookup)
            lookup();
    });
    ipRow->addWidget(button_, 0, Qt::AlignVCenter);
    ipRow->addStretch(1);
    // "External IP" stands between "Local IP" and "Since boot".
    facts_->setCustomRow(3, QStringLiteral("External IP"), ipCell);
    v->addWidget(facts_);
    status_ = TileLabel::make(QString(), 10.5, this, NamedColor::tertiaryLabel);
    status_->setWordWrap(true); // a failure's error text can be long
    status_->setText(QStringLiteral("Not fetched yet"));
    v->addWidget(status_);
}

void NetworkTile::refresh(const LiveData& live, const StaticInfo&)
{
    const NetworkSnapshot& n = live.network;
    down_->setMetric(TileTexts::downloadMetric(n));
    up_->setMetric(TileTexts::uploadMetric(n));
    setChart(chart_, live.netHistory);
    facts_->setFacts(TileTexts::networkFacts(n));
}

// Separate from refresh because the address comes from a lookup and not from the regular reading.
// refresh touches neither label, so new readings cannot overwrite the result. Without an address,
// ip_ goes back to its placeholder while status still says what happened.
void NetworkTile::setExternalIP(const std::optional<QString>& ip, const QString& status)
{
    setText(ip_, TileTexts::externalIPText(ip));
    setText(status_, status);
}

// ---- StorageTile ------------------------------------------------------------

StorageTile::StorageTile(QWidget* parent) : TileContent(parent)
{
    auto* v = TileLabel::column(this, 10);
    const SeriesColors c = ThemeEnv::of(this)->seriesColors(Panel::storage);
    auto* gauges = TileLabel::row(8);
    readout_ = new ReadoutView(Metric{}, Panel::storage, this);
    gauges->addWidget(readout_, 0, Qt::AlignVCenter);
    gauges->addStretch(1);
    // Two lines when the row is narrow, broken between words but never
    // inside a figure and its unit.
    side_ = new MiddleElidedLabel(QString(), 2, this, true);
    side_->setFont(TileLabel::font(this, 12));
    side_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    applyTone(side_, NamedColor::secondaryLabel);
    gauges->addWidget(side_, 1, Qt::AlignVCenter);
    v->addLayout(gauges);
    bar_ = new SegmentBar({}, 10, this);
    v->addWidget(bar_);
    auto* rates = TileLabel::row(18);
    read_ = new LegendDot(c.first, QStringLiteral("Read"), QString(), this);
    write_ = new LegendDot(c.second, QStringLiteral("Write"), QString(), this);
    rates->addWidget(read_);
    rates->addWidget(write_);
    LegendDot::shareScale({read_, write_});
    rates->addStretch(1);
    v->addLayout(rates);
    chart_ = makeChart(this, Panel::storage, QStringLiteral("Read"), QStringLiteral("Write"), false, std::nullopt,
                       [](double r) { return Fmt::rate(r); }, 90);
    v->addWidget(chart_);
    note_ = TileLabel::make(QString(), 11, this, NamedColor::secondaryLabel);
    note_->setWordWrap(true);
    v->addWidget(note_);
}

// Uses no state of the tile. The button belongs to parent, and the connection has the button as
// its context, so it ends with it. An empty openToolkit is accepted and makes the click do
// nothing.
QWidget* StorageTile::makeAccessory(std::function<void()> openToolkit, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(QStringLiteral("Drive Toolkit…"));
    b->setFont(TileLabel::font(parent, 11));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QObject::connect(b, &QToolButton::clicked, b, [openToolkit] {
        if (openToolkit)
            openToolkit();
    });
    return b;
}

void StorageTile::refresh(const LiveData& live, const StaticInfo&)
{
    const DiskSnapshot& d = live.disk;
    readout_->setMetric(TileTexts::storageMetric(d));
    // The cast selects the setText overload that works on the full text, as this label may show a
    // shortened one.
    setText(static_cast<MiddleElidedLabel*>(side_), TileTexts::storageSide(d));
    const SeriesColors c = ThemeEnv::of(this)->seriesColors(Panel::storage);
    // A single segment for the used share. Its colour is worked out at each refresh because it
    // depends on how full the disk is, while the colours of the read and write dots stay as built.
    bar_->setSegments({{TileTexts::storage(d).fraction, TileTexts::storageBarColor(d, c.first)}});
    read_->setValue(Fmt::rate(d.readBytesPerSec));
    write_->setValue(Fmt::rate(d.writeBytesPerSec));
    setChart(chart_, live.diskHistory);
    setText(note_, TileTexts::storageNote(d));
}
