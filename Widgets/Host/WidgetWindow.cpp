#include "WidgetWindow.h"

#include "DesktopWindowHints.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace {
constexpr int kDragThreshold = 4;
constexpr int kSettleMs = 400;
} // namespace

WidgetWindow::WidgetWindow(QString id, const WidgetKindInfo& kind, WidgetFamily family, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnBottomHint),
      id_(std::move(id)), kind_(kind), family_(family)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(sizeFor(family));
    setWindowTitle(kind.displayName);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (!pressed_)
            Q_EMIT moved(id_);
    });
}

QSize WidgetWindow::sizeFor(WidgetFamily family)
{
    switch (family) {
    case WidgetFamily::systemSmall:
        return {170, 170};
    case WidgetFamily::systemMedium:
        return {364, 170};
    case WidgetFamily::systemLarge:
        return {364, 382};
    }
    return {170, 170};
}

void WidgetWindow::setEntry(WidgetEntryPtr entry)
{
    if (entry == entry_)
        return;
    entry_ = std::move(entry);
    update();
}

void WidgetWindow::setScheme(ColorScheme scheme)
{
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    update();
}

void WidgetWindow::showOnDesktop()
{
    winId(); // the native window, not yet mapped
    DesktopWindowHints::applyBeforeMap(this);
    show();
    DesktopWindowHints::requestAfterMap(this);
}

void WidgetWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!entry_ || !kind_.paint) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // Painted on a picture of the window's own format that goes with the
    // paint, then copied: the raster engine keeps the buffers its strokes
    // and fills grew to with the picture it paints on, and the window's
    // picture lives as long as the window, though it is painted once a
    // minute.
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    if (QPaintDevice* device = p.device(); device && device->devType() == QInternal::Image)
        if (const auto* target = static_cast<const QImage*>(device); !target->isNull())
            format = target->format();
    const double dpr = devicePixelRatioF();
    QImage canvas((QSizeF(size()) * dpr).toSize(), format);
    canvas.setDevicePixelRatio(dpr);
    {
        QPainter cp(&canvas);
        cp.setRenderHint(QPainter::Antialiasing);
        kind_.paint(cp, QRectF(rect()), *entry_, family_, scheme_);
    }
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(0, 0), canvas);
}

void WidgetWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    pressed_ = true;
    dragging_ = false;
    manualDrag_ = false;
    pressGlobal_ = e->globalPosition().toPoint();
    pressWindowPos_ = pos();
}

void WidgetWindow::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_)
        return;
    const QPoint delta = e->globalPosition().toPoint() - pressGlobal_;
    if (!dragging_ && delta.manhattanLength() < kDragThreshold)
        return;
    if (!dragging_) {
        dragging_ = true;
        // The window manager moves it; without one, we do.
        manualDrag_ = !(windowHandle() && windowHandle()->startSystemMove());
        if (!manualDrag_)
            pressed_ = false; // the window manager owns the pointer now
    }
    if (manualDrag_)
        move(pressWindowPos_ + delta);
}

void WidgetWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(e);
    pressed_ = false;
    if (!dragging_)
        Q_EMIT tapped(id_);
    else if (manualDrag_)
        Q_EMIT moved(id_);
    dragging_ = false;
}

void WidgetWindow::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    if (dragging_ && !manualDrag_)
        settle_.start();
}

void WidgetWindow::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu menu(this);
    menu.addAction(QCoreApplication::translate("VelmarisWidgetHost", "Add Widget…"), this,
                   [this] { Q_EMIT galleryRequested(); });
    menu.addAction(QCoreApplication::translate("VelmarisWidgetHost", "Remove Widget"), this,
                   [this] { Q_EMIT removeRequested(id_); });
    menu.exec(e->globalPos());
}
