/*
 * Keeps the widgets that refresh() updates, plus two pieces of state between refreshes: the rows
 * last handed to the process list and the pressure level on display.
 */
#pragma once
#include "ProcessListModel.h"
#include "TileContent.h"

#include <vector>

class ColorDot;
class HistoryChart;
class LegendDot;
class ProcessList;
class QLabel;
class ReadoutView;
class SegmentBar;

class MemoryTile : public TileContent {
    Q_OBJECT
public:
    /* control is passed on to the process list; the tile keeps no pointer to it. */
    MemoryTile(ProcessRowControl* control, QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    ReadoutView* readout() const { return readout_; }
    QLabel* pressureLabel() const { return pressure_; }
    QLabel* kernelLabel() const { return kernel_; }
    ColorDot* pressureDot() const { return dot_; }
    SegmentBar* bar() const { return bar_; }
    const std::vector<LegendDot*>& legend() const { return legend_; }
    HistoryChart* chart() const { return chart_; }
    ProcessList* processes() const { return list_; }

private:
    ReadoutView* readout_;
    ColorDot* dot_;
    QLabel* pressure_;
    QLabel* kernel_;
    SegmentBar* bar_;
    std::vector<LegendDot*> legend_;
    HistoryChart* chart_;
    ProcessList* list_;
    std::vector<ProcessListEntry> entries_;
    /* 0 until a refresh brings another level; the dot and its text are touched only when the new
       level differs from this. */
    int shownLevel_ = 0;
};
