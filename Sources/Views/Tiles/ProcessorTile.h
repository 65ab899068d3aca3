/*
 * Keeps the widgets that refresh() writes to and the rows it last gave to the process list.
 */
#pragma once
#include "ProcessListModel.h"
#include "TileContent.h"

#include <vector>

class CoreBars;
class CoreSparkGrid;
class HistoryChart;
class LegendDot;
class ProcessList;
class ReadoutView;

class ProcessorTile : public TileContent {
    Q_OBJECT
public:
    ProcessorTile(ProcessRowControl* control, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    ReadoutView* readout() const { return readout_; }
    LegendDot* userDot() const { return user_; }
    LegendDot* systemDot() const { return system_; }
    HistoryChart* chart() const { return chart_; }
    /* Null when the theme showed mini graphs at construction; sparks() is null when it did not.
       Callers must check before use. */
    CoreBars* bars() const { return bars_; }
    CoreSparkGrid* sparks() const { return sparks_; }
    ProcessList* processes() const { return list_; }

private:
    ReadoutView* readout_;
    LegendDot* user_;
    LegendDot* system_;
    HistoryChart* chart_;
    /* Both start as null because the constructor makes only one of the two. */
    CoreBars* bars_ = nullptr;
    CoreSparkGrid* sparks_ = nullptr;
    ProcessList* list_;
    std::vector<ProcessListEntry> entries_;
};
