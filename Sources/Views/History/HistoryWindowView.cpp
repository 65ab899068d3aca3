/*
 * Builds the history window: a header and a scrolling column of metric sections, fed by one model
 * that a reload loop fills while the window is shown. Signals drive it from there: navigation and
 * settings changes reach syncHeader, scrollToMetric or the themed root, and the model's first
 * change puts charts in place of spinners and settles the layout before painting. showEvent starts
 * the loop, and hideEvent and the destructor stop it. The scroll code and the bar's signal share
 * two flags that tell the window's own moves from the user's.
 */
#include "HistoryWindowView.h"

#include "AppSettings.h"
#include "ReadoutView.h"
#include "Spinner.h"
#include "ThemedRoot.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVariantAnimation>

#include <cmath>

// ---- HistorySection ---------------------------------------------------------

HistorySection::HistorySection(HistoryMetric metric, const HistoryModel* model, QWidget* parent)
    : QWidget(parent), metric_(metric), model_(model)
{
    const ThemePtr& t = ThemeEnv::of(parent ? parent : this);
    auto* column = new QVBoxLayout(this);
    const QMargins b = bleed();
    const int pad = int(std::lround(t->tilePadding()));
    // The margins hold the background's bleed plus the tile's own padding: with a bleed of 6.2 and
    // a padding of 12.4 each side gets 7 + 12 = 19.
    column->setContentsMargins(b.left() + pad, b.top() + pad, b.right() + pad, b.bottom() + pad);
    column->setSpacing(10);
    column->addWidget(new TileTitleView(colorPanel(metric), this), 0, Qt::AlignLeft);
    spinnerBox_ = new QWidget(this);
    spinnerBox_->setMinimumHeight(200);
    auto* sb = new QVBoxLayout(spinnerBox_);
    spinner_ = new Spinner(spinnerBox_);
    sb->addWidget(spinner_, 0, Qt::AlignCenter);
    column->addWidget(spinnerBox_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(model_, &HistoryModel::changed, this, &HistorySection::sync);
    // Called once by hand because a section built after the data came, as on a theme change, must
    // show its charts without waiting for another change.
    sync();
}

// Rounds each side up, so that the whole-pixel margin is never smaller than what the background
// paints outside the frame.
QMargins HistorySection::bleed() const
{
    const QMarginsF b = ThemeEnv::of(parentWidget() ? parentWidget() : this)->tileBackground(colorPanel(metric_))->bleed();
    return {int(std::ceil(b.left())), int(std::ceil(b.top())), int(std::ceil(b.right())), int(std::ceil(b.bottom()))};
}

void HistorySection::sync()
{
    // Does its work once: it waits for a model that has a range, and after that view_ is set and
    // later changes return here.
    if (!model_->range() || view_)
        return;
    spinnerBox_->hide();
    view_ = new HistoryMetricView(metric_, model_, false, this);
    layout()->addWidget(view_);
    // Qt keeps a child hidden when it is added to a parent already on screen, so it has to be
    // shown explicitly.
    view_->show();
}

void HistorySection::prepareBackground()
{
    const ThemePtr& t = ThemeEnv::of(this);
    // The rectangle, drawing environment and theme id must match those in paintEvent, so change
    // both places together.
    background_.prepare(t->tileBackground(colorPanel(metric_)), QRectF(rect().marginsRemoved(bleed())),
                        ThemeEnv::drawEnv(this), t->id(), devicePixelRatioF());
}

void HistorySection::paintEvent(QPaintEvent*)
{
    const ThemePtr& t = ThemeEnv::of(this);
    QPainter p(this);
    background_.paint(p, *t->tileBackground(colorPanel(metric_)), QRectF(rect().marginsRemoved(bleed())),
                      ThemeEnv::drawEnv(this), t->id());
}

// ---- HistoryWindowView ------------------------------------------------------


HistoryWindowView::HistoryWindowView(HistoryViewEnv env, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), model_(new HistoryModel(env_.load, env_.clock, this)),
      loop_(*model_, *env_.mainQueue, [this] { return env_.navigation().range(); })
{
    // The initialisers above run in the order the members are declared: env_ first, then the model
    // that takes its load function and clock, then the loop that works on that model. mainQueue is
    // dereferenced there and must not be null.
    setWindowTitle(kTitle);
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    // Settings may be null; the window then opens in the futuristic theme and the settings
    // connections below are skipped.
    const ThemeID theme = env_.settings ? env_.settings->themeID() : ThemeID::futuristic;
    root_ = new ThemedRoot([this](ThemedRoot* r) { return buildContent(r); }, theme, this);
    box->addWidget(root_);

    HistoryNav& nav = env_.navigation();
    // A hidden window only updates its header. Its loop reads the range through the function it
    // was given, so the start in showEvent picks up the new one.
    connect(&nav, &HistoryNav::rangeChanged, this, [this] {
        syncHeader();
        if (loop_.running())
            loop_.restart();
    });
    connect(&nav, &HistoryNav::focusTokenChanged, this, [this] { scrollToMetric(true); });
    if (env_.settings) {
        connect(env_.settings, &AppSettings::themeIDChanged, this,
                [this] { root_->setThemeID(env_.settings->themeID()); });
        connect(env_.settings, &AppSettings::recordHistoryChanged, this, &HistoryWindowView::syncHeader);
    }
    model_->setStatusSource(env_.status);
    connect(model_, &HistoryModel::statusChanged, this, &HistoryWindowView::syncHeader);
    connect(&nav, &HistoryNav::historyCleared, this, [this] {
        model_->clear();
        if (loop_.running())
            loop_.restart();
    });
    connect(model_, &HistoryModel::changed, this, [this] {
        // The flag is not reset on a theme change: sections made anew then find the model's range
        // in their constructor and build their charts at once.
        if (firstLoadSeen_)
            return;
        firstLoadSeen_ = true;
        // The first load puts the charts where the spinners were. Laid out
        // here, before anything paints, the window is painted once, whole;
        // left to the event loop it would be painted with the charts squeezed
        // into the spinners' room first, then again at each step of the
        // layout. Then scroll to the requested metric again, since the
        // sections above it grew, unless the user has scrolled.
        settleLayout();
        if (!userScrolled_)
            scrollToMetric(false);
        // What is in view is painted at once on the pool's threads: the
        // charts' marks (the longest), then the sections' plates.
        HistoryGraph::startMarks(findChildren<HistoryGraph*>());
        // Sections scrolled out of view have an empty visible region and are left to paintEvent.
        for (HistorySection* s : std::as_const(sections_))
            if (s && !s->visibleRegion().isEmpty())
                s->prepareBackground();
    });
}

void HistoryWindowView::settleLayout()
{
    // Each round delivers the layout requests the previous one posted (a
    // section that grew asks its parent in turn); a round that delivers
    // none ends it.
    struct Counter final : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Adds 1 for a layout request and 0 for any other event; returning false lets the
            // event go on to its receiver.
            n += e->type() == QEvent::LayoutRequest;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    // The cap of 16 rounds ends the loop even if layouts keep asking for another; what is left
    // then goes to the event loop.
    for (int round = 0; round < 16; ++round) {
        counter.n = 0;
        // A null receiver means every object, and the type filter keeps other posted events in the
        // queue for later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (counter.n == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

// Stops the loop while env_ and the model still exist: members are destroyed next, and the model,
// a child object, after them.
HistoryWindowView::~HistoryWindowView() { loop_.stop(); }

// Builds the themed part and points the members at its new widgets. The theme is taken from the
// argument, not from root_, which is unset until the constructor has assigned it.
QWidget* HistoryWindowView::buildContent(ThemedRoot* root)
{
    const ThemePtr& t = root->theme();
    auto* content = new QWidget(root);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 10, 20, 10);
    header->setSpacing(14);
    picker_ = new HistoryRangePicker(env_.navigation().range(), content);
    // The picker only writes to the navigation; the header and the reload follow from the
    // navigation's rangeChanged.
    connect(picker_, &HistoryRangePicker::rangeChosen, this, [this](HistoryRange r) { env_.navigation().setRange(r); });
    header->addWidget(picker_, 0, Qt::AlignVCenter);
    caption_ = historyLabel(QString(), 11, QFont::Normal, NamedColor::secondaryLabel, content);
    header->addWidget(caption_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    recordingOff_ = new QWidget(content);
    auto* off = new QHBoxLayout(recordingOff_);
    off->setContentsMargins(0, 0, 0, 0);
    off->setSpacing(4);
    off->addWidget(new SymbolView(QStringLiteral("pause.circle"), 11, NamedColor::secondaryLabel, recordingOff_));
    off->addWidget(historyLabel(kRecordingOff, 11, QFont::Normal, NamedColor::secondaryLabel, recordingOff_));
    header->addWidget(recordingOff_, 0, Qt::AlignVCenter);
    header->addWidget(historyLabel(kHoverHint, 11, QFont::Normal, NamedColor::tertiaryLabel, content), 0, Qt::AlignVCenter);
    column->addLayout(header);
    storeStatus_ = historyLabel(QString(), 11, QFont::Normal, NamedColor::secondaryLabel, content);
    storeStatus_->setWordWrap(true);
    storeStatus_->setContentsMargins(20, 0, 20, 8);
    column->addWidget(storeStatus_);

    // The sections, in a scroll area that shows the window background.
    scroll_ = new QScrollArea(content);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(scroll_);
    inner->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(inner);
    sections_.clear();
    const int spacing = int(std::lround(t->tileSpacing()));
    QMargins bleed;
    for (HistoryMetric m : kAllHistoryMetrics) {
        auto* s = new HistorySection(m, model_, inner);
        bleed = s->bleed();
        sections_.insert(m, s);
        stack->addWidget(s);
    }
    // Spacing and padding are between the visible frames; the sections
    // carry their background's bleed inside them.
    const int pad = spacing + 4;
    // With a tile spacing of 16 and a bleed of 6 on every side, the stack's spacing is 16 - 6 - 6
    // = 4 and its margins are 20 - 6 = 14, so visible frames stand 16 apart and 20 from the edge.
    // A bleed larger than the gap gives 0, not a negative value.
    stack->setSpacing(std::max(0, spacing - bleed.top() - bleed.bottom()));
    stack->setContentsMargins(std::max(0, pad - bleed.left()), std::max(0, pad - bleed.top()),
                              std::max(0, pad - bleed.right()), std::max(0, pad - bleed.bottom()));
    stack->addStretch(1);
    scroll_->setWidget(inner);
    column->addWidget(scroll_, 1);

    userScrolled_ = false;
    // The bar reports every move alike, so a move counts as the user's unless scrolling_ is set
    // around it.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!scrolling_)
            userScrolled_ = true;
    });
    // Fills the labels created empty above. The scroll that follows is queued, so it runs after
    // this method has handed its content back.
    syncHeader();
    // Shown anew (first show, theme change): at the metric, without animation.
    QMetaObject::invokeMethod(this, [this] { scrollToMetric(false); }, Qt::QueuedConnection);
    return content;
}

void HistoryWindowView::syncHeader()
{
    const HistoryRange r = env_.navigation().range();
    // The themed widgets are replaced on a theme change, so each pointer is checked before use.
    if (picker_)
        picker_->setRange(r);
    if (caption_)
        caption_->setText(rangeCaption(r));
    if (recordingOff_)
        recordingOff_->setVisible(env_.settings && !env_.settings->recordHistory());
    if (storeStatus_) {
        const std::optional<QString> text = storeStatusText(model_->status());
        storeStatus_->setText(text.value_or(QString()));
        storeStatus_->setVisible(text.has_value());
    }
}

int HistoryWindowView::scrollTarget(HistoryMetric m) const
{
    HistorySection* s = sections_.value(m);
    if (!s || !scroll_)
        return 0;
    // Lay out what changed since (new charts), so that the section's place
    // and the scroll range are current.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Leaves the same gap above the frame as the first section has: with y 500, bleed 6 and tile
    // spacing 16 the target is 500 + 6 - 20 = 486.
    const int top = s->y() + s->bleed().top() - int(std::lround(root_->theme()->tileSpacing() + 4));
    // A section near the end may not reach the top; the bar then stops at its maximum.
    return std::clamp(std::max(0, top), 0, scroll_->verticalScrollBar()->maximum());
}

void HistoryWindowView::scrollToMetric(bool animated)
{
    if (!scroll_)
        return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    const int to = scrollTarget(env_.navigation().metric());
    if (anim_)
        anim_->stop();
    // Nobody sees an animation in a hidden window, so the bar jumps. setValue signals before it
    // returns, so the flag need only span the call.
    if (!animated || !isVisible()) {
        scrolling_ = true;
        bar->setValue(to);
        scrolling_ = false;
        return;
    }
    auto* a = new QVariantAnimation(this);
    anim_ = a;
    // Read after the previous animation was stopped, so a new request carries on from where that
    // one had got to.
    a->setStartValue(bar->value());
    a->setEndValue(to);
    a->setDuration(250);
    a->setEasingCurve(QEasingCurve::InOutCubic);
    // The bar is the connection's context: if a theme change deletes it during the animation, the
    // remaining steps no longer call this function.
    connect(a, &QVariantAnimation::valueChanged, bar, [this, bar](const QVariant& v) {
        scrolling_ = true;
        bar->setValue(v.toInt());
        scrolling_ = false;
    });
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void HistoryWindowView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Spontaneous events come from the window system, as when a minimised window is restored. They
    // are ignored here and in hideEvent, so minimising does not stop the loop.
    if (!e->spontaneous()) {
        // Laid out by now: the window's background is painted on a pool
        // thread while the rows load.
        root_->prepareBackground();
        loop_.start();
    }
}

void HistoryWindowView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (!e->spontaneous())
        loop_.stop();
}
