/*
 * Stacks one block per chart of a metric, with a heading, a graph and perhaps a note, and keeps
 * them in step with a HistoryModel. The constructor builds the widgets once; sync then refills
 * them from the model's plots whenever the model reports new rows or a new database state.
 * charts_, blocks_ and graphs_ run parallel, so one index names the same chart in each. The
 * pickers at the end share makeSegments, whose button ids are positions in the list of titles.
 */
#include "HistoryMetricView.h"

#include "FlowRow.h"
#include "Rows.h"
#include "SegmentButton.h"
#include "TileLabel.h"
#include "Tone.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

QLabel* historyLabel(const QString& text, double px, QFont::Weight weight, NamedColor tone, QWidget* parent,
                     bool digits)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(Typography::font({px, weight, ThemeEnv::drawEnv(parent).fontDesign, digits}));
    applyTone(l, tone);
    return l;
}

double HistoryMetricView::chartHeight(int count, bool compact, double chartScale)
{
    // The scale has a floor of 0.8: at chartScale 0.5 each of two compact charts is 0.8 * 78 =
    // 62.4 high, and a lone one 0.8 * 150 = 120.
    const double scale = std::max(chartScale, 0.8);
    const double base = compact ? (count <= 1 ? 150 : 78) : (count <= 1 ? 210 : 150);
    return scale * base;
}

HistoryMetricView::HistoryMetricView(HistoryMetric metric, const HistoryModel* model, bool compact, QWidget* parent)
    : QWidget(parent), metric_(metric), model_(model), hover_(new HistoryHover(this)), charts_(charts(metric))
{
    const Panel panel = colorPanel(metric);
    const ThemePtr& theme = ThemeEnv::of(parent ? parent : this);
    const SeriesColors colors = theme->seriesColors(panel);
    const double height = chartHeight(int(charts_.size()), compact, theme->chartScale());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(compact ? 6 : 10);
    for (const HistoryChartSpec& spec : charts_) {
        auto* block = new QWidget(this);
        auto* v = new QVBoxLayout(block);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(3);
        // Title and legend items on one line where they fit whole; an item
        // that does not fit moves to the next line.
        auto* heading = new FlowRow(10, 2);
        heading->addWidget(historyLabel(spec.title, compact ? 10 : 12, QFont::DemiBold, NamedColor::secondaryLabel, block));
        Block b{block, {}, nullptr};
        for (const HistorySeriesSpec& s : spec.series) {
            auto* entry = new QWidget(block);
            auto* item = new QHBoxLayout(entry);
            item->setContentsMargins(0, 0, 0, 0);
            item->setSpacing(4);
            item->addWidget(new ColorDot(s.second ? colors.second : colors.first, 6, entry), 0, Qt::AlignVCenter);
            // One line, cut with an ellipsis only where the chart is
            // narrower than the item itself.
            auto* text = new ElidedLabel(
                Typography::font({compact ? 10.0 : 11.0, QFont::Normal, ThemeEnv::drawEnv(block).fontDesign, true}),
                entry);
            // Stands until the model has a plot; sync then puts the series' summary here.
            text->setText(s.label);
            applyTone(text, NamedColor::label);
            item->addWidget(text);
            b.legend.push_back(text);
            heading->addWidget(entry);
        }
        v->addLayout(heading);
        auto* graph = new HistoryGraph(spec, panel, model_, hover_, height, block);
        graphs_.push_back(graph);
        v->addWidget(graph);
        // Otherwise b.note stays null, and noteLabel passes that null on to its caller.
        if (!compact && spec.note) {
            b.note = historyLabel(*spec.note, 10, QFont::Normal, NamedColor::tertiaryLabel, block);
            v->addWidget(b.note);
        }
        column->addWidget(block);
        blocks_.push_back(b);
    }
    empty_ = historyLabel(kNoHistory, 11, QFont::Normal, NamedColor::secondaryLabel, this);
    column->addWidget(empty_);
    // Both signals are needed: the database state can change while the rows keep their signature,
    // and then changed does not follow.
    connect(model_, &HistoryModel::changed, this, &HistoryMetricView::sync);
    connect(model_, &HistoryModel::statusChanged, this, &HistoryMetricView::sync);
    // The model may already hold plots, as when the tile switches metric. empty_ has to exist by
    // now, since sync uses it.
    sync();
}

void HistoryMetricView::sync()
{
    for (std::size_t i = 0; i < charts_.size(); ++i) {
        const HistoryPlot* plot = model_->plot(charts_[i].title);
        // Before the first rebuild there are no plots and the block is hidden. An empty load still
        // yields a plot without points, so the chart then stays visible above the empty line.
        blocks_[i].widget->setVisible(plot != nullptr);
        for (std::size_t k = 0; k < blocks_[i].legend.size(); ++k) {
            // Summaries and legend labels both follow the order of spec.series, so k fits both.
            const bool has = plot && k < std::size_t(plot->summaries.size());
            blocks_[i].legend[k]->setText(has ? plot->summaries[qsizetype(k)] : charts_[i].series[k].label);
        }
    }
    empty_->setVisible(model_->samples().empty());
    empty_->setText(model_->status().store == HistoryStatus::Store::busy ? kBusyHistory : kNoHistory);
    // One label column for all charts of the card, so one moment sits at one x.
    double reserve = 0;
    // Two passes, because the widest label must be known before a graph is given it: widths of 28
    // and 41 reserve 41 in both.
    for (HistoryGraph* g : graphs_)
        reserve = std::max(reserve, g->valueLabelWidth());
    for (HistoryGraph* g : graphs_)
        g->setLabelReserve(reserve);
}

QStringList HistoryMetricView::legendTexts(int chart) const
{
    QStringList out;
    if (chart >= 0 && std::size_t(chart) < blocks_.size())
        for (QLabel* l : blocks_[size_t(chart)].legend)
            out << l->text();
    return out;
}

QLabel* HistoryMetricView::noteLabel(int chart) const
{
    return chart >= 0 && std::size_t(chart) < blocks_.size() ? blocks_[size_t(chart)].note : nullptr;
}

// ---- pickers ----------------------------------------------------------------


QButtonGroup* makeSegments(QWidget* owner, const QStringList& titles, int checked)
{
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new SegmentButton(i == 0, i == titles.size() - 1, owner);
        b->setText(titles[i]);
        b->setCheckable(true);
        b->setChecked(i == checked);
        b->setAttribute(Qt::WA_Hover);
        b->setFont(Typography::font({11, QFont::Normal, ThemeEnv::drawEnv(owner).fontDesign}));
        // The id is the position i. The pickers check a button by the enum's int value and turn an
        // id back through the kAll array, so enum values and array order must agree.
        group->addButton(b, i);
        row->addWidget(b);
    }
    owner->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return group;
}

HistoryRangePicker::HistoryRangePicker(HistoryRange range, QWidget* parent) : QWidget(parent), range_(range)
{
    QStringList titles;
    for (HistoryRange r : kAllHistoryRanges)
        titles << rangeSegmentTitle(r);
    group_ = makeSegments(this, titles, int(range));
    setToolTip(ThemeEnv::plainToolTip(kToolTip));
    // idClicked answers clicks, not setChecked, so setRange emits nothing and a slot may call it
    // without a loop. A click on the checked segment reports the same range again.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        const HistoryRange r = kAllHistoryRanges[size_t(id)];
        range_ = r;
        Q_EMIT rangeChosen(r);
    });
}

void HistoryRangePicker::setRange(HistoryRange r)
{
    range_ = r;
    if (QAbstractButton* b = group_->button(int(r)))
        b->setChecked(true);
}

QAbstractButton* HistoryRangePicker::button(HistoryRange r) const { return group_->button(int(r)); }
