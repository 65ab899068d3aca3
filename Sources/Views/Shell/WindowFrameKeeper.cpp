#include "WindowFrameKeeper.h"

#include "Defaults.h"
#include "Scheduler.h"
#include "SystemMonitor.h"
#include "X11Windows.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

WindowFrameKeeper::WindowFrameKeeper(Defaults& defaults, Scheduler& mainQueue, SystemMonitor* monitor, QObject* parent)
    : QObject(parent), defaults_(defaults), queue_(mainQueue), monitor_(monitor)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &WindowFrameKeeper::flush);
}

WindowFrameKeeper::~WindowFrameKeeper()
{
    flush();
}

QString WindowFrameKeeper::frameName(bool compact)
{
    return compact ? QStringLiteral("Velmaris.compact") : QStringLiteral("Velmaris.full");
}

QSize WindowFrameKeeper::defaultSize(bool compact)
{
    return compact ? QSize(340, 660) : QSize(1500, 980);
}

QRect WindowFrameKeeper::keepOnScreen(const QRect& frame, const QSize& minimum, const QVector<QRect>& screens,
                                      int primary)
{
    if (screens.isEmpty())
        return frame;
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect common = frame.intersected(screens[i]);
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    const QRect area = screens[best >= 0 ? best : std::clamp(primary, 0, int(screens.size()) - 1)];
    const QSize size = frame.size().boundedTo(area.size()).expandedTo(minimum);
    // Inside the area; a frame kept larger than it by its minimum starts at
    // the area's top-left corner.
    const int x = std::max(area.left(), std::min(frame.left(), area.left() + area.width() - size.width()));
    const int y = std::max(area.top(), std::min(frame.top(), area.top() + area.height() - size.height()));
    return QRect(QPoint(x, y), size);
}

void WindowFrameKeeper::attach(QWidget* window, bool compact)
{
    if (!window)
        return;
    if (window_ != window) {
        flush();
        if (window_)
            window_->removeEventFilter(this);
        window_ = window;
        mode_.reset();
        window->installEventFilter(this);
    }
    // The monitor samples while this window is on screen: it learns which
    // window that is once the native window exists.
    if (monitor_)
        if (QWindow* handle = window->windowHandle(); handle && monitor_->dashboardWindow() != handle) {
            monitor_->setDashboardWindow(handle);
            monitor_->updateDemand();
        }
    if (!mode_ || *mode_ != compact) {
        // A move recorded under the layout now leaving is written first.
        flush();
        apply(compact, mode_);
    }
    switching_ = false;
}

void WindowFrameKeeper::layoutWillChange()
{
    flush();
    switching_ = true;
}

void WindowFrameKeeper::apply(bool compact, std::optional<bool> oldMode)
{
    mode_ = compact;
    applying_ = true;
    bool restored = false;
    if (const auto stored = defaults_.string(frameName(compact))) {
        const auto decoded =
            QByteArray::fromBase64Encoding(stored->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // A value that does not decode, or that Qt refuses (a frame saved on
        // a much wider screen), counts as no frame.
        restored = decoded && !decoded.decoded.isEmpty() && window_->restoreGeometry(decoded.decoded);
    }
    if (!restored && !(!oldMode && !compact)) {
        // The layout's default size from the window's top-left corner.
        const QPoint topLeft = window_->frameGeometry().topLeft();
        window_->resize(defaultSize(compact).expandedTo(window_->minimumSize()));
        window_->move(topLeft);
    }
    fitOnScreen();
    // Until the window manager has framed the window its decorations are
    // unknown: the frame is fitted again once they are.
    fitAfterFrame_ = true;
    fitWhenFramed();
    if (!restored)
        write(compact, window_->saveGeometry());
    applying_ = false;
}

QMargins WindowFrameKeeper::decoration() const
{
    if (!window_)
        return {};
    if (QWindow* handle = window_->windowHandle())
        if (const std::optional<QMargins> m = X11Windows::frameExtents(handle))
            return *m;
    const QRect frame = window_->frameGeometry();
    const QRect inner = window_->geometry();
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
}

bool WindowFrameKeeper::fitOnScreen()
{
    QVector<QRect> screens;
    int primary = 0;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* s : all) {
        if (s == QGuiApplication::primaryScreen())
            primary = int(screens.size());
        screens << s->availableGeometry();
    }
    // The whole frame, decorations included, goes into the available area.
    const QMargins m = decoration();
    const QRect frame = window_->geometry().marginsAdded(m);
    const QSize extra(m.left() + m.right(), m.top() + m.bottom());
    const QRect target = keepOnScreen(frame, window_->minimumSize() + extra, screens, primary);
    if (target == frame)
        return false;
    if (target.size() != frame.size())
        window_->resize(target.size() - extra);
    window_->move(target.topLeft());
    return true;
}

void WindowFrameKeeper::fitWhenFramed()
{
    if (!fitAfterFrame_ || !window_ || !window_->isVisible())
        return;
    const QMargins m = decoration();
    if (m.isNull())
        return;
    fitAfterFrame_ = false;
    const bool wasApplying = applying_;
    applying_ = true;
    if (framed_)
        framed_();
    fitOnScreen();
    applying_ = wasApplying;
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == window_) {
        switch (e->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            fitWhenFramed();
            record();
            break;
        case QEvent::Show: {
            // The window manager frames the window a moment after it is
            // mapped, and says so in a property that moves nothing.
            QPointer<WindowFrameKeeper> self(this);
            for (int ms : {20, 100, 300, 1000})
                queue_.asyncAfter(ms, [self] {
                    if (self)
                        self->fitWhenFramed();
                });
            break;
        }
        case QEvent::Hide:
        case QEvent::Close:
            flush();
            break;
        default:
            break;
        }
    }
    return false;
}

void WindowFrameKeeper::record()
{
    if (applying_ || switching_ || !window_ || !mode_)
        return;
    // Only the layout the store names: between a switch and the next apply,
    // the window's moves belong to neither layout.
    if (defaults_.boolConverted(QStringLiteral("compactMode")).value_or(false) != *mode_)
        return;
    pending_ = Pending{*mode_, window_->saveGeometry()};
    const quint64 generation = ++generation_;
    QPointer<WindowFrameKeeper> self(this);
    queue_.asyncAfter(kSaveDelayMs, [self, generation] {
        if (self && self->generation_ == generation)
            self->flush();
    });
}

void WindowFrameKeeper::flush()
{
    if (!pending_)
        return;
    const Pending p = *pending_;
    pending_.reset();
    ++generation_;
    write(p.compact, p.geometry);
}

void WindowFrameKeeper::write(bool compact, const QByteArray& geometry)
{
    defaults_.setString(frameName(compact), QString::fromLatin1(geometry.toBase64()));
    ++writes_;
}
