#pragma once
#include <QByteArray>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QVector>

#include <functional>
#include <optional>

class Defaults;
class Scheduler;
class SystemMonitor;
class QWidget;

// Keeps one window frame per dashboard layout (full and compact) in the
// defaults store, as the base64 of QWidget::saveGeometry() under
// "Velmaris.full" and "Velmaris.compact". attach() binds it to the window,
// tells the monitor which window is the dashboard and applies the frame of
// the layout; moves and resizes are saved, a quarter of a second after the
// last one (the store rewrites its file on every change), and a pending
// save is written under the layout it was recorded in before another
// layout's frame is applied, when the window closes and when the program
// quits.
class WindowFrameKeeper : public QObject {
    Q_OBJECT
public:
    WindowFrameKeeper(Defaults& defaults, Scheduler& mainQueue, SystemMonitor* monitor, QObject* parent = nullptr);
    ~WindowFrameKeeper() override;

    static QString frameName(bool compact);
    // The size a layout gets when no frame is saved for it.
    static QSize defaultSize(bool compact);
    static constexpr int kSaveDelayMs = 250;

    // A frame made to fit the screens (their available areas; primary is
    // the index of the primary one): the screen holding most of it (none:
    // the primary); shrunk to that area but never below minimum; moved
    // inside it. No screens: the frame as it is.
    static QRect keepOnScreen(const QRect& frame, const QSize& minimum, const QVector<QRect>& screens,
                              int primary = 0);

    // Binds the keeper to window (nothing without one), tells the monitor
    // (once the window has its native window) and applies the layout's
    // frame when the layout differs from the one applied last.
    void attach(QWidget* window, bool compact);
    // Writes a pending save now.
    void flush();
    // The window is about to take another layout's minimum size, which may
    // stretch the frame: what is pending is written now, and frame changes
    // until the next attach() belong to no layout.
    void layoutWillChange();

    // The layout whose frame was applied last (none: nothing applied yet).
    std::optional<bool> mode() const { return mode_; }
    QWidget* window() const { return window_; }
    // The decorations the window manager puts around the window (none
    // known yet: empty).
    QMargins decoration() const;
    // Called once the decorations are known, before the frame is fitted
    // with them (the window may lower its minimum to fit).
    void setFramed(std::function<void()> framed) { framed_ = std::move(framed); }

    // Frames written to the store (tests).
    int writes() const { return writes_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void apply(bool compact, std::optional<bool> oldMode);
    // Fits the frame with its decorations into the available area; whether
    // it had to move.
    bool fitOnScreen();
    void fitWhenFramed();
    void record();
    void write(bool compact, const QByteArray& geometry);

    Defaults& defaults_;
    Scheduler& queue_;
    SystemMonitor* monitor_;
    QPointer<QWidget> window_;
    std::optional<bool> mode_;
    bool applying_ = false;
    bool switching_ = false;
    bool fitAfterFrame_ = false;
    std::function<void()> framed_;
    struct Pending {
        bool compact;
        QByteArray geometry;
    };
    std::optional<Pending> pending_;
    quint64 generation_ = 0;
    int writes_ = 0;
};
