#pragma once
#include "HistoryTile.h"
#include "ThemeEnv.h"

#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QPointer>
#include <QWidget>


class ThemedRoot;

// One metric of the history window, dressed like a dashboard tile: the
// panel's title row above the metric's charts (a spinner until the first
// load), on the panel's tile background.
class HistorySection : public QWidget {
    Q_OBJECT
public:
    HistorySection(HistoryMetric metric, const HistoryModel* model, QWidget* parent = nullptr);
    HistoryMetric metric() const { return metric_; }
    HistoryMetricView* metricView() const { return view_; }
    Spinner* spinner() const { return spinner_; }
    // How far the background reaches beyond the visible frame.
    QMargins bleed() const;
    // Starts painting the background for the section's size, for its next
    // paint.
    void prepareBackground();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    HistoryMetric metric_;
    const HistoryModel* model_;
    QWidget* spinnerBox_;
    Spinner* spinner_;
    QPointer<HistoryMetricView> view_;
    DrawingCache background_;
};

// The content of the history window: a header with the range picker, the
// range's caption and hints, then all four metrics one below the other in
// the theme chosen in the settings. The model lives outside the themed part,
// so a theme change redraws everything and keeps the loaded data. The window
// shows the navigation's range and scrolls to its metric at every bump of
// its focus token.
class HistoryWindowView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryWindowView(HistoryViewEnv env, QWidget* parent = nullptr);
    ~HistoryWindowView() override;

    static inline const QString kTitle = QStringLiteral("Velmaris History");
    static constexpr QSize kDefaultSize{1000, 860};
    static constexpr QSize kMinimumSize{720, 520};
    static inline const QString kRecordingOff = QStringLiteral("Recording is off");
    static inline const QString kHoverHint = QStringLiteral("Hover a graph for exact values");

    HistoryModel* model() const { return model_; }
    ThemedRoot* themedRoot() const { return root_; }
    // Inside the themed part (made anew with it).
    HistoryRangePicker* rangePicker() const { return picker_; }
    QLabel* caption() const { return caption_; }
    QWidget* recordingOff() const { return recordingOff_; }
    // The line under the header about the database, hidden when all is well.
    QLabel* storeStatus() const { return storeStatus_; }
    QScrollArea* scrollArea() const { return scroll_; }
    HistorySection* section(HistoryMetric m) const { return sections_.value(m); }
    // The running animated scroll, if any.
    QVariantAnimation* scrollAnimation() const { return anim_; }
    // Where the scroll bar stands with the section of m at the top.
    int scrollTarget(HistoryMetric m) const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    QWidget* buildContent(ThemedRoot* root);
    void scrollToMetric(bool animated);
    // Delivers layout requests until none is left.
    void settleLayout();
    void syncHeader();

    HistoryViewEnv env_;
    HistoryModel* model_;
    HistoryReloadLoop loop_;
    ThemedRoot* root_;
    QPointer<HistoryRangePicker> picker_;
    QPointer<QLabel> caption_;
    QPointer<QWidget> recordingOff_;
    QPointer<QLabel> storeStatus_;
    QPointer<QScrollArea> scroll_;
    QHash<HistoryMetric, QPointer<HistorySection>> sections_;
    QPointer<QVariantAnimation> anim_;
    bool scrolling_ = false;   // a scroll of ours is moving the bar
    bool userScrolled_ = false;
    bool firstLoadSeen_ = false;
};
