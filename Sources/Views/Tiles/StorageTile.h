/*
 * Declares a tile that keeps raw pointers to its widgets and hands them out through const getters.
 * New readings come in through refresh(), while the header button is built by a static factory
 * that needs no tile instance.
 */
#pragma once
#include "TileContent.h"

#include <functional>

class HistoryChart;
class LegendDot;
class QLabel;
class ReadoutView;
class SegmentBar;

class StorageTile : public TileContent {
    Q_OBJECT
public:
    explicit StorageTile(QWidget* parent = nullptr);
    void refresh(const LiveData& live, const StaticInfo& info) override;
    // The tile header's "Drive Toolkit…" button; it calls openToolkit.
    static QWidget* makeAccessory(std::function<void()> openToolkit, QWidget* parent);
    ReadoutView* readout() const { return readout_; }
    QLabel* sideLabel() const { return side_; }
    SegmentBar* bar() const { return bar_; }
    LegendDot* readDot() const { return read_; }
    LegendDot* writeDot() const { return write_; }
    HistoryChart* chart() const { return chart_; }
    QLabel* note() const { return note_; }

private:
    // None of these pointers has an initializer, so the constructor must set each one before its
    // getter is called.
    ReadoutView* readout_;
    QLabel* side_;
    SegmentBar* bar_;
    LegendDot* read_;
    LegendDot* write_;
    HistoryChart* chart_;
    QLabel* note_;
};
