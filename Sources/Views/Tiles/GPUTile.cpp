/*
 * Shows either a one-line message or a column of gauge, legend, chart, facts and note, depending
 * on whether live.gpu holds a reading. The constructor builds both parts, and refresh() switches
 * between them and feeds the statistics. The legend dots are made in refresh() instead, as their
 * number and labels come from the reading.
 */
#include "GPUTile.h"

#include "FactGrid.h"
#include "HistoryChart.h"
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

GPUTile::GPUTile(QWidget* parent) : TileContent(parent)
{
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
    // Until the first refresh() the message is the part that shows.
    stats_->hide();
}

void GPUTile::refresh(const LiveData& live, const StaticInfo& info)
{
    // Two alternatives: the one-line message, or the whole statistics part.
    none_->setVisible(!live.gpu);
    stats_->setVisible(live.gpu.has_value());
    // Without a reading the hidden part keeps its last figures; past this return live.gpu may be
    // dereferenced.
    if (!live.gpu)
        return;
    const GPUSnapshot& g = *live.gpu;
    readout_->setMetric(TileTexts::gpuMetric(g));
    const auto legend = TileTexts::gpuLegend(g, *ThemeEnv::of(this));
    std::vector<QString> labels;
    for (const auto& l : legend)
        labels.push_back(l.label);
    // New dots are made only when the labels differ. Afterwards legend_ and legend have the same
    // length and order, which the value loop below relies on.
    if (labels != legendLabels_) {
        for (LegendDot* d : legend_)
            delete d;
        legend_.clear();
        for (const auto& l : legend) {
            // An entry without a colour gets a fully transparent dot.
            auto* d = new LegendDot(l.color.value_or(ThemeColor(QColor(0, 0, 0, 0))), l.label, l.value, stats_);
            dots_->addWidget(d);
            legend_.push_back(d);
        }
        LegendDot::shareScale(legend_);
        legendLabels_ = labels;
    }
    for (std::size_t i = 0; i < legend.size(); ++i)
        legend_[i]->setValue(legend[i].value);
    setChart(chart_, live.gpuHistory);
    facts_->setFacts(TileTexts::gpuFacts(g));
    const auto note = TileTexts::gpuNote(g, info);
    // With no note the old text can stay, since the label is hidden then.
    if (note)
        setText(note_, *note);
    note_->setVisible(note.has_value());
}
