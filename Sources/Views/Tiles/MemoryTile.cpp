/*
 * Lays out the memory readout, pressure line, segment bar, legend, chart and process list once,
 * then changes only their contents in refresh(). Most parts are fed from live.memory, while the
 * chart takes the memory history and the list takes the top processes. TileTexts turns the
 * snapshot into texts and fractions, and the theme's palette supplies the bar's colours.
 */
#include "MemoryTile.h"

#include "HistoryChart.h"
#include "ProcessList.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace TileParts;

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
    // Level 1 only lends the dot a colour to start with; the text beside it stays empty until
    // refresh() sets both.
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
    // An empty snapshot is enough here, as labels, colours and reserves are what counts and
    // refresh() replaces the values. This rests on memoryLegend() listing its entries in the same
    // order each time.
    const auto legend = TileTexts::memoryLegend(MemorySnapshot{}, theme);
    for (const auto& l : legend) {
        const ThemeColor clear(QColor(0, 0, 0, 0));
        legend_.push_back(new LegendDot(l.color.value_or(clear), l.label, l.value, grid));
        legend_.back()->setReserve(l.reserve);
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
    // shownLevel_ starts at 0, so a first reading of level 1 still counts as a change and fills in
    // the text.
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
    // Colours go by index, with the accent colour for the rest: given four colours, a fifth
    // fraction (i = 4) would take the accent.
    for (std::size_t i = 0; i < fr.size(); ++i)
        segs.push_back({fr[i], i < mc.size() ? mc[i] : ThemeEnv::of(this)->palette().accent});
    bar_->setSegments(std::move(segs));

    const auto legend = TileTexts::memoryLegend(m, *ThemeEnv::of(this));
    // Dots and entries are paired by index, and the shorter list ends the loop.
    for (std::size_t i = 0; i < legend.size() && i < legend_.size(); ++i)
        legend_[i]->setValue(legend[i].value);
    setChart(chart_, live.memoryHistory);
    // entries_ is a member, so its storage can be used again on the next refresh.
    toEntries(live.processes.topMemory, entries_);
    list_->setItems(entries_);
}
