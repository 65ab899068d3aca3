#pragma once
#include "HistoryMetricView.h"
#include "TileContent.h"

#include <QPointer>

#include <functional>

class AppSettings;
class Clock;
class Defaults;
class QButtonGroup;
class QLabel;
class QToolButton;
class Scheduler;
class Spinner;

// What the history tile and window need from the program.
struct HistoryViewEnv {
    AppSettings* settings = nullptr;
    Defaults* defaults = nullptr;      // the tile's two stored choices
    HistoryModel::Loader load;         // the recorder's load
    std::function<HistoryStatus()> status; // the recorder's database state
    Scheduler* mainQueue = nullptr;    // the pauses between reloads
    std::function<void(const QString&)> openWindow;
    HistoryNav* nav = nullptr;         // HistoryNav::shared() when none
    const Clock* clock = nullptr;      // the model's "now"; the system clock when none

    HistoryNav& navigation() const { return nav ? *nav : HistoryNav::shared(); }
};

// Keeps a range's model loaded while a view is on screen: the first load
// when it is shown, then again after the range's pause (10 s, 60 s, 300 s);
// a new range loads at once. Stopping ends the loop; a load already asked
// for still lands in the model.
class HistoryReloadLoop {
public:
    HistoryReloadLoop(HistoryModel& model, Scheduler& mainQueue, std::function<HistoryRange()> range)
        : model_(model), main_(mainQueue), range_(std::move(range))
    {
    }
    void start();
    void stop() { ++generation_; running_ = false; }
    // Stops and starts again (the range changed).
    void restart();
    bool running() const { return running_; }

private:
    void step(int generation);
    HistoryModel& model_;
    Scheduler& main_;
    std::function<HistoryRange()> range_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int generation_ = 0;
    bool running_ = false;
};

// The dashboard tile of the history panel: one metric of the recorded
// history in compact form, the metric chosen in the tile and the range in
// the title row, both kept in the defaults store. Its "Open History" button
// opens the history window at the tile's metric and range.
class HistoryTile : public TileContent {
    Q_OBJECT
public:
    explicit HistoryTile(HistoryViewEnv env, QWidget* parent = nullptr);
    ~HistoryTile() override;

    // Loads run on their own loop, not on the live ticks.
    void refresh(const LiveData&, const StaticInfo&) override {}

    // The range picker for the tile's title row.
    HistoryRangePicker* accessory() const { return rangePicker_; }
    QButtonGroup* metricPicker() const { return metricPicker_; }
    QToolButton* openButton() const { return open_; }
    QLabel* caption() const { return caption_; }
    Spinner* spinner() const { return spinner_; }
    HistoryMetricView* metricView() const { return view_; }
    HistoryModel* model() const { return model_; }

    HistoryRange range() const;
    HistoryMetric metric() const;
    void setRange(HistoryRange r);
    void setMetric(HistoryMetric m);
    void openHistory();

    static inline const QString kRangeKey = QStringLiteral("historyTileRange");
    static inline const QString kMetricKey = QStringLiteral("historyTileMetric");
    static inline const QString kRecordingOff = QStringLiteral("History recording is off (Settings).");

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void showCharts();
    void syncCaption();

    HistoryViewEnv env_;
    HistoryModel* model_;
    HistoryReloadLoop loop_;
    HistoryRangePicker* rangePicker_;
    QButtonGroup* metricPicker_;
    QWidget* chartArea_;
    Spinner* spinner_;
    QPointer<HistoryMetricView> view_;
    QLabel* caption_;
    QToolButton* open_;
};

// One click on a tile's small live chart opens the history window at a
// metric (the window keeps its range). A press and release within the drag
// distance counts as a click; the filter takes no event, so a tile dragged
// from its chart moves and opens nothing.
class OpenHistoryOnClick : public QObject {
    Q_OBJECT
public:
    OpenHistoryOnClick(QWidget* target, HistoryMetric metric, std::function<void(const QString&)> openWindow,
                       HistoryNav& nav);
    static inline const QString kToolTip = QStringLiteral("Click for this graph's history (last hour, day and week)");

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    HistoryMetric metric_;
    std::function<void(const QString&)> open_;
    HistoryNav& nav_;
    std::optional<QPointF> pressedAt_;
};

// Applies OpenHistoryOnClick to a chart.
void opensHistory(QWidget* chart, HistoryMetric metric, std::function<void(const QString&)> openWindow,
                  HistoryNav& nav = HistoryNav::shared());
