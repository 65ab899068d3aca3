/*
 * Shows the processor readout, its user and system parts, a history chart, the cores and the top
 * processes. The cores appear as sparklines or as bars, chosen by the theme in the constructor, so
 * exactly one of sparks_ and bars_ is set. refresh() hands the new readings to each widget and
 * skips the one that was not made.
 */
#include "ProcessorTile.h"

#include "CoreBars.h"
#include "CoreSparkGrid.h"
#include "HistoryChart.h"
#include "ProcessList.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "ThemeEnv.h"
#include "TileLabel.h"
#include "TileParts.h"
#include "TileTexts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace TileParts;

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
    // Both dots must exist by now, as they are passed as one set.
    LegendDot::shareScale({user_, system_});
    gauges->addLayout(dots);
    gauges->addStretch(1);
    v->addLayout(gauges);
    chart_ = makeChart(this, Panel::processor, QStringLiteral("User"), QStringLiteral("System"), true, 100.0,
                       percentAxis, 90);
    v->addWidget(chart_);
    if (ThemeEnv::of(this)->showsMiniGraphs()) {
        sparks_ = new CoreSparkGrid(this);
        v->addWidget(sparks_);
    } else {
        bars_ = new CoreBars(this);
        v->addWidget(bars_);
    }
    // The lambda picks and formats the figure shown for an entry; the memory tile gives the same
    // list class a different one.
    list_ = new ProcessList(
        QStringLiteral("TOP CPU (% of one core)"),
        [](const ProcessListEntry& e) { return TileTexts::cpuProcessValue(e.cpu); }, control, this);
    v->addWidget(list_);
}

void ProcessorTile::refresh(const LiveData& live, const StaticInfo& info)
{
    readout_->setMetric(TileTexts::processorMetric(live));
    const auto legend = TileTexts::processorLegend(live, *ThemeEnv::of(this));
    // Entries are taken by fixed place, so processorLegend() must return at least two, user first
    // and system second.
    user_->setValue(legend[0].value);
    system_->setValue(legend[1].value);
    setChart(chart_, live.cpuHistory);
    // The sparklines need each core's history as well as the present readings; the bars make do
    // with the latter.
    if (sparks_)
        sparks_->refresh(live.coreHistory, live.cores, info);
    if (bars_)
        bars_->refresh(live.cores, info);
    // entries_ has to be filled before the list is given it.
    toEntries(live.processes.topCPU, entries_);
    list_->setItems(entries_);
}
