#pragma once
#include "HistoryGraph.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

// All charts of one history metric from a model that its owner loads: per
// chart a heading with the legend (each series' summary), the chart and, in
// the large form, the chart's note; a line under them when the range has no
// rows. Compact in the dashboard tile, full size in the history window. The
// charts share one hover object, made with the view.
class HistoryMetricView : public QWidget {
    Q_OBJECT
public:
    HistoryMetricView(HistoryMetric metric, const HistoryModel* model, bool compact, QWidget* parent = nullptr);

    HistoryMetric metric() const { return metric_; }
    HistoryHover* hover() const { return hover_; }
    const std::vector<HistoryGraph*>& graphs() const { return graphs_; }
    QLabel* emptyLabel() const { return empty_; }
    // The legend texts of chart i, in series order.
    QStringList legendTexts(int chart) const;
    QLabel* noteLabel(int chart) const;

    // Height of each chart when the metric has count charts, in the theme's
    // chart scale (at least 0.8).
    static double chartHeight(int count, bool compact, double chartScale);

    static inline const QString kNoHistory = QStringLiteral("No history recorded for this period yet.");
    // An empty range while another program holds the history file.
    static inline const QString kBusyHistory =
        QStringLiteral("The history is busy: another program is using the history file.");

private:
    void sync();

    struct Block {
        QWidget* widget;
        std::vector<QLabel*> legend;
        QLabel* note;
    };
    HistoryMetric metric_;
    const HistoryModel* model_;
    HistoryHover* hover_;
    std::vector<HistoryChartSpec> charts_;
    std::vector<Block> blocks_;
    std::vector<HistoryGraph*> graphs_;
    QLabel* empty_;
};

// The range picker: "1H", "1D", "1W" as one exclusive group of buttons at
// their natural size. Choosing a segment reports it at once.
class HistoryRangePicker : public QWidget {
    Q_OBJECT
public:
    explicit HistoryRangePicker(HistoryRange range, QWidget* parent = nullptr);
    HistoryRange range() const { return range_; }
    void setRange(HistoryRange r);
    QAbstractButton* button(HistoryRange r) const;

    static inline const QString kToolTip = QStringLiteral("History range: last hour, day or week");

Q_SIGNALS:
    void rangeChosen(HistoryRange r);

private:
    HistoryRange range_;
    QButtonGroup* group_;
};

// A plain-text label of the history views in the themed font design.
QLabel* historyLabel(const QString& text, double px, QFont::Weight weight, NamedColor tone, QWidget* parent,
                     bool digits = false);

// A segmented choice as checkable buttons in an exclusive group, shared by
// the range and metric pickers.
QButtonGroup* makeSegments(QWidget* owner, const QStringList& titles, int checked);
