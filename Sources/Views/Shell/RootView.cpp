#include "RootView.h"

#include "AppCommands.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "SystemMonitor.h"
#include "WindowFrameKeeper.h"
#include "WindowRouter.h"
#include "WindowId.h"
#include "WindowTheme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// The help key is application-wide while the dashboard window exists.
class HelpKeyFilter final : public QObject {
public:
    explicit HelpKeyFilter(std::function<bool()> onHelp) : onHelp_(std::move(onHelp)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Every key press reaches the filter once per widget it travels
        // through; only the window's own delivery counts.
        if (e->type() == QEvent::ShortcutOverride || e->type() == QEvent::KeyPress) {
            auto* ke = static_cast<QKeyEvent*>(e);
            if (watched->isWidgetType() && RootView::isHelpKey(ke->key(), ke->modifiers())) {
                if (e->type() == QEvent::ShortcutOverride) {
                    e->accept(); // keep it from shortcuts; handled as a key press
                    return false;
                }
                if (onHelp_())
                    return true;
            }
        }
        return false;
    }

private:
    std::function<bool()> onHelp_;
};
} // namespace

RootView::RootView(DashboardEnv env, WindowRouter& router, Defaults& defaults, RootViewHooks hooks, QWidget* parent)
    : QWidget(parent), env_(std::move(env)), router_(router), defaults_(defaults), hooks_(std::move(hooks))
{
    setWindowTitle(kTitle);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    if (hooks_.commands) {
        // The Compact Mode command exists only where there is a compact layout.
        hooks_.commands->compactMode()->setVisible(bool(hooks_.makeCompact));
        QMenuBar* bar = hooks_.commands->makeMenuBar(this);
        v->setMenuBar(bar);
        WindowTheme::dress(bar, WindowTheme::Surface::band);
    }
    content_ = new QWidget(this);
    auto* c = new QVBoxLayout(content_);
    c->setContentsMargins(0, 0, 0, 0);
    c->setSpacing(0);
    v->addWidget(content_);
    resize(kDefaultSize);
    showLayout();
    // The saved frame of the layout is applied before the window is first
    // shown, so it maps where it belongs.
    keeper_ = new WindowFrameKeeper(defaults_, *env_.mainQueue, env_.monitor, this);
    keeper_->setFramed([this] { fitMinimum(); });
    keeper_->attach(this, showsCompact());
    connect(env_.settings, &AppSettings::compactModeChanged, this, &RootView::showLayout);
    connect(env_.settings, &AppSettings::intervalChanged, this, [this] {
        // Setting the same value again does not restart the timer.
        const double now = env_.settings->interval();
        if (startedInterval_ == 0 || now == startedInterval_)
            return;
        startedInterval_ = now;
        env_.monitor->start(now, env_.settings->autoExternalIP());
    });
}

RootView::~RootView()
{
    removeHelpKey();
}

bool RootView::showsCompact() const
{
    return env_.settings->compactMode() && hooks_.makeCompact;
}

void RootView::attachFrameKeeper()
{
    // On the next turn of the main queue: after the layout in force has set
    // the window's minimum, and once the window exists.
    QPointer<RootView> self(this);
    env_.mainQueue->async([self] {
        if (self)
            self->keeper_->attach(self, self->showsCompact());
    });
}

void RootView::showLayout()
{
    const bool compact = showsCompact();
    if (keeper_)
        keeper_->layoutWillChange();
    if (compact && !compact_) {
        compact_ = hooks_.makeCompact(content_);
        content_->layout()->addWidget(compact_);
    }
    if (!compact && !dashboard_) {
        DashboardEnv e = env_;
        e.compactAvailable = bool(hooks_.makeCompact);
        dashboard_ = new DashboardView(std::move(e), content_);
        content_->layout()->addWidget(dashboard_);
        if (hooks_.watchReveals) {
            QPointer<DashboardView> d = dashboard_;
            hooks_.watchReveals(dashboard_, [d](std::optional<Panel> target) {
                if (d)
                    d->reveal(target);
            });
        }
    }
    if (compact_)
        compact_->setVisible(compact);
    if (dashboard_)
        dashboard_->setVisible(!compact);
    fitMinimum();
    if (keeper_)
        attachFrameKeeper();
}

void RootView::fitMinimum()
{
    // The menu bar adds to the layout's minimum; the window's minimum
    // follows at once, so a frame applied next already meets it. On a
    // screen too small for it, the minimum leaves room for the whole frame:
    // the tiles scroll, the status line stays on screen.
    QSize minimum = minimumFor(showsCompact());
    if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        const QMargins m = keeper_ ? keeper_->decoration() : QMargins();
        const int bar = layout()->menuBar() ? layout()->menuBar()->sizeHint().height() : 0;
        const QSize room = s->availableGeometry().size() - QSize(m.left() + m.right(), m.top() + m.bottom() + bar);
        minimum = minimum.boundedTo(room.expandedTo(QSize(1, 1)));
    }
    content_->setMinimumSize(minimum);
    layout()->invalidate();
    layout()->activate();
}

void RootView::showEvent(QShowEvent* e)
{
    // The menu bar knows its height once it is polished.
    if (!e->spontaneous())
        fitMinimum();
    QWidget::showEvent(e);
    if (!e->spontaneous())
        appear();
}

void RootView::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (!e->spontaneous() && !isVisible())
        removeHelpKey();
}

void RootView::open(const QString& id)
{
    router_.open(id);
}

void RootView::appear()
{
    AppSettings& s = *env_.settings;
    SystemMonitor& m = *env_.monitor;
    if (hooks_.installNavigation) {
        // The opener goes through the router, never through this window:
        // a notification click or a link may come after the window closed
        // and was deleted.
        QPointer<WindowRouter> router(&router_);
        hooks_.installNavigation(
            [router](const QString& id) {
                if (router)
                    router->open(id);
            },
            &s);
    }
    s.applyAppearance();
    installHelpKey();
    startedInterval_ = s.interval();
    m.start(s.interval(), s.autoExternalIP());
    // The frame keeper tells the monitor which window is the dashboard.
    attachFrameKeeper();
    if (hooks_.monitorSelfTest)
        hooks_.monitorSelfTest();
    if (hooks_.processSelfTest)
        hooks_.processSelfTest();
    if (hooks_.toolkitTestHooks && hooks_.toolkitTestHooks())
        open(WindowId::kToolkit);
    if (const auto value = defaults_.string(QStringLiteral("SelfTestHistory")))
        if (const auto focus = parseHistoryHook(*value)) {
            if (hooks_.focusHistory)
                hooks_.focusHistory(focus->range, focus->metric);
            open(WindowId::kHistory);
        }
}

void RootView::installHelpKey()
{
    if (helpKey_)
        return;
    helpKey_ = new HelpKeyFilter([this] {
        if (!router_.knows(WindowId::kHelp))
            return false; // no help window in this program: the key passes
        open(WindowId::kHelp);
        return true;
    });
    qApp->installEventFilter(helpKey_);
}

void RootView::removeHelpKey()
{
    if (!helpKey_)
        return;
    qApp->removeEventFilter(helpKey_);
    delete helpKey_;
    helpKey_ = nullptr;
}

bool RootView::isHelpKey(int key, Qt::KeyboardModifiers mods)
{
    if (key != Qt::Key_Question)
        return false;
    return mods.testFlag(Qt::ControlModifier) && !mods.testFlag(Qt::AltModifier) &&
           !mods.testFlag(Qt::MetaModifier);
}

std::optional<RootView::HistoryFocus> RootView::parseHistoryHook(const QString& value)
{
    const QStringList pieces = value.split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    HistoryFocus f;
    static const QStringList ranges{QStringLiteral("hour"), QStringLiteral("day"), QStringLiteral("week")};
    static const QStringList metrics{QStringLiteral("cpu"), QStringLiteral("memory"), QStringLiteral("disk"),
                                     QStringLiteral("network")};
    if (ranges.contains(pieces[0]))
        f.range = pieces[0];
    f.metric = pieces.size() > 1 && metrics.contains(pieces[1]) ? pieces[1] : QStringLiteral("cpu");
    return f;
}
