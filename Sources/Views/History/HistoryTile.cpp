/*
 * Runs the dashboard's history tile: a loop reloads the model while the tile is shown, and the
 * model's signals drive the charts and the caption. The stored defaults hold the chosen range and
 * metric, and range() and metric() read them afresh, so a setter must write the store before it
 * triggers work that depends on it. The loop cancels by number: each stop or start raises
 * generation_, and callbacks carrying an older number do nothing. A separate event filter lets a
 * click on a live chart open the history window.
 */
#include "HistoryTile.h"

#include "AppSettings.h"
#include "Defaults.h"
#include "Scheduler.h"
#include "Spinner.h"
#include "Tone.h"
#include "SymbolIcon.h"
#include "WindowId.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QMouseEvent>
#include <QShowEvent>
#include <QToolButton>

// ---- HistoryReloadLoop ------------------------------------------------------

void HistoryReloadLoop::start()
{
    // A second start would otherwise begin a second chain of loads.
    if (running_)
        return;
    running_ = true;
    step(++generation_);
}

void HistoryReloadLoop::restart()
{
    // At generation 3, stop makes it 4 and start 5, so a pause still pending with 3 lapses while
    // the new chain loads at once.
    stop();
    start();
}

void HistoryReloadLoop::step(int generation)
{
    if (generation != generation_)
        return;
    // The model lives at least as long as this loop, so its completion may
    // call back; the pause holds the loop only weakly.
    model_.load(range_(), [this, generation] {
        // After a stop the rows have still reached the model, but no further pause is scheduled.
        if (generation != generation_)
            return;
        // The scheduled call may outlive the loop. It must test alive before step, because step
        // already reads members. The pause starts when a load is done, so loads of one chain do
        // not overlap.
        std::weak_ptr<int> alive = alive_;
        main_.asyncAfter(reloadPeriodMs(range_()), [this, alive, generation] {
            if (alive.lock())
                step(generation);
        });
    });
}

// ---- HistoryTile ------------------------------------------------------------


HistoryTile::HistoryTile(HistoryViewEnv env, QWidget* parent)
    : TileContent(parent), env_(std::move(env)), model_(new HistoryModel(env_.load, env_.clock, this)),
      loop_(*model_, *env_.mainQueue, [this] { return range(); })
{
    // The initialiser list has dereferenced env_.mainQueue, so the environment must supply one;
    // settings, defaults and openWindow may be absent.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Not added to this column: accessory() hands it out for the title row.
    rangePicker_ = new HistoryRangePicker(range(), this);
    connect(rangePicker_, &HistoryRangePicker::rangeChosen, this, &HistoryTile::setRange);

    auto* metrics = new QWidget(this);
    QStringList titles;
    for (HistoryMetric m : kAllHistoryMetrics)
        titles << pickerTitle(m);
    metricPicker_ = makeSegments(metrics, titles, int(metric()));
    connect(metricPicker_, &QButtonGroup::idClicked, this,
            [this](int id) { setMetric(kAllHistoryMetrics[size_t(id)]); });
    column->addWidget(metrics, 0, Qt::AlignLeft);

    chartArea_ = new QWidget(this);
    auto* area = new QVBoxLayout(chartArea_);
    area->setContentsMargins(0, 0, 0, 0);
    spinner_ = new Spinner(chartArea_);
    auto* spinnerBox = new QWidget(chartArea_);
    spinnerBox->setMinimumHeight(150);
    auto* sb = new QVBoxLayout(spinnerBox);
    sb->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->setParent(spinnerBox);
    area->addWidget(spinnerBox);
    column->addWidget(chartArea_);

    auto* footer = new QHBoxLayout;
    caption_ = historyLabel(QString(), 10, QFont::Normal, NamedColor::tertiaryLabel, this);
    footer->addWidget(caption_);
    footer->addStretch(1);
    open_ = new QToolButton(this);
    open_->setText(QStringLiteral("Open History"));
    setSymbolIcon(open_, QStringLiteral("macwindow"), 11, NamedColor::label);
    open_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    open_->setAutoRaise(true);
    open_->setFont(Typography::font({11, QFont::Normal, ThemeEnv::drawEnv(this).fontDesign}));
    connect(open_, &QToolButton::clicked, this, &HistoryTile::openHistory);
    footer->addWidget(open_);
    column->addLayout(footer);

    model_->setStatusSource(env_.status);
    connect(model_, &HistoryModel::changed, this, [this] {
        showCharts();
        syncCaption();
    });
    connect(model_, &HistoryModel::statusChanged, this, &HistoryTile::syncCaption);
    // Drops the old rows at once, then loads afresh if the tile is shown. A hidden tile loads at
    // its next showEvent.
    connect(&env_.navigation(), &HistoryNav::historyCleared, this, [this] {
        model_->clear();
        if (loop_.running())
            loop_.restart();
    });
    if (env_.settings)
        connect(env_.settings, &AppSettings::recordHistoryChanged, this, &HistoryTile::syncCaption);
    syncCaption();
}

// Members are destroyed before child objects, so the loop goes before the model it refers to.
HistoryTile::~HistoryTile() { loop_.stop(); }

HistoryRange HistoryTile::range() const
{
    // No store, no entry or an unknown text all give the last hour.
    const auto s = env_.defaults ? env_.defaults->string(kRangeKey) : std::nullopt;
    return s ? historyRangeFromRaw(*s).value_or(HistoryRange::hour) : HistoryRange::hour;
}

HistoryMetric HistoryTile::metric() const
{
    const auto s = env_.defaults ? env_.defaults->string(kMetricKey) : std::nullopt;
    return s ? historyMetricFromRaw(*s).value_or(HistoryMetric::cpu) : HistoryMetric::cpu;
}

void HistoryTile::setRange(HistoryRange r)
{
    rangePicker_->setRange(r);
    // Must precede the restart, as the loop asks range() for what to load. The picker was set
    // without emitting, so this does not call itself again.
    if (env_.defaults && env_.defaults->string(kRangeKey) != rawValue(r))
        env_.defaults->setString(kRangeKey, rawValue(r));
    if (loop_.running())
        loop_.restart();
    syncCaption();
}

void HistoryTile::setMetric(HistoryMetric m)
{
    if (QAbstractButton* b = metricPicker_->button(int(m)))
        b->setChecked(true);
    if (env_.defaults && env_.defaults->string(kMetricKey) != rawValue(m))
        env_.defaults->setString(kMetricKey, rawValue(m));
    // The model holds every metric's plots: nothing to load.
    if (view_ && view_->metric() != m) {
        // Deleting clears the QPointer, which makes showCharts build a new view. That view takes
        // its metric from the store, written just above.
        delete view_;
        showCharts();
    }
}

void HistoryTile::showCharts()
{
    // No range means no rows have arrived yet, so the spinner stays. Later its whole box is
    // hidden, as the box holds the minimum height of 150.
    if (!model_->range())
        return;
    spinner_->parentWidget()->hide();
    if (!view_) {
        view_ = new HistoryMetricView(metric(), model_, true, chartArea_);
        chartArea_->layout()->addWidget(view_);
        view_->show();
    }
}

void HistoryTile::syncCaption()
{
    // What holds the history up comes first; the caption wraps for it.
    const std::optional<QString> store = storeStatusText(model_->status());
    caption_->setWordWrap(store.has_value());
    applyTone(caption_, store ? NamedColor::secondaryLabel : NamedColor::tertiaryLabel);
    if (store)
        caption_->setText(*store);
    else if (env_.settings && !env_.settings->recordHistory())
        caption_->setText(kRecordingOff);
    else
        caption_->setText(rangeCaption(model_->range().value_or(range())));
}

void HistoryTile::openHistory()
{
    HistoryNav& nav = env_.navigation();
    // The choice is placed in nav before the window is asked for, so it is there when openWindow
    // runs.
    nav.setRange(range());
    nav.setMetric(metric());
    nav.bumpFocus();
    if (env_.openWindow)
        env_.openWindow(WindowId::kHistory);
}

void HistoryTile::showEvent(QShowEvent* e)
{
    TileContent::showEvent(e);
    // Spontaneous events come from the window system, for example on minimising; the loop follows
    // only shows and hides made by the program.
    if (!e->spontaneous())
        loop_.start();
}

void HistoryTile::hideEvent(QHideEvent* e)
{
    TileContent::hideEvent(e);
    if (!e->spontaneous())
        loop_.stop();
}

// ---- click to open ----------------------------------------------------------

OpenHistoryOnClick::OpenHistoryOnClick(QWidget* target, HistoryMetric metric,
                                       std::function<void(const QString&)> openWindow, HistoryNav& nav)
    : QObject(target), metric_(metric), open_(std::move(openWindow)), nav_(nav)
{
    target->installEventFilter(this);
    target->setToolTip(ThemeEnv::plainToolTip(kToolTip));
}

bool OpenHistoryOnClick::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton)
            pressedAt_ = me->globalPosition();
    } else if (e->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && pressedAt_) {
            // Horizontal and vertical movement are added: with a drag distance of 10, a move of 4
            // and 5 is a click, one of 6 and 4 is not.
            const bool click =
                (me->globalPosition() - *pressedAt_).manhattanLength() < QApplication::startDragDistance();
            // Cleared before anything opens, so one press leads to at most one opening.
            pressedAt_.reset();
            if (click) {
                nav_.setMetric(metric_);
                nav_.bumpFocus();
                if (open_)
                    open_(WindowId::kHistory);
            }
        }
    }
    // The base class returns false, so the chart still receives the event.
    return QObject::eventFilter(watched, e);
}

void opensHistory(QWidget* chart, HistoryMetric metric, std::function<void(const QString&)> openWindow,
                  HistoryNav& nav)
{
    // The chart owns the filter as its parent, so nothing has to delete it. nav is held by
    // reference and must outlive the chart.
    if (chart)
        new OpenHistoryOnClick(chart, metric, std::move(openWindow), nav);
}
