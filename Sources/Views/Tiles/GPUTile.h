/*
 * Keeps pointers to the message, the statistics part and the widgets inside it; of these, only the
 * legend dots are replaced during refresh().
 */
#pragma once
#include "TileContent.h"

#include <QString>
#include <vector>

class FactGrid;
class HistoryChart;
class LegendDot;
class QLabel;
class QVBoxLayout;
class ReadoutView;

class GPUTile : public TileContent {
    Q_OBJECT
public:
    explicit GPUTile(QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    QLabel* unavailableLabel() const { return none_; }
    QWidget* statsPart() const { return stats_; }
    ReadoutView* readout() const { return readout_; }
    /* A later refresh() may delete these dots, so their pointers must not be kept. */
    const std::vector<LegendDot*>& legend() const { return legend_; }
    FactGrid* facts() const { return facts_; }
    HistoryChart* chart() const { return chart_; }
    QLabel* note() const { return note_; }

private:
    QLabel* none_;
    QWidget* stats_;
    ReadoutView* readout_;
    QVBoxLayout* dots_;
    std::vector<LegendDot*> legend_;
    /* The labels the present dots were made for, compared on each refresh with a reading. */
    std::vector<QString> legendLabels_;
    HistoryChart* chart_;
    FactGrid* facts_;
    QLabel* note_;
};
