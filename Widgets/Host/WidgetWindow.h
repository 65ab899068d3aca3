#pragma once
#include "WidgetBundleInterface.h"

#include <QPoint>
#include <QTimer>
#include <QWidget>

// One placed widget on the desktop: a frameless top-level window of the
// family's size that paints the latest entry. It repaints only for a new
// entry, a colour-scheme change or a resize. A drag moves it (through the
// window manager, by hand without one), a click without movement taps it,
// the right button offers "Add Widget…" and "Remove Widget".
class WidgetWindow : public QWidget {
    Q_OBJECT
public:
    WidgetWindow(QString id, const WidgetKindInfo& kind, WidgetFamily family, QWidget* parent = nullptr);

    static QSize sizeFor(WidgetFamily family);

    const QString& id() const { return id_; }
    const WidgetKindInfo& kind() const { return kind_; }
    WidgetFamily family() const { return family_; }

    // A new entry to show; repaints.
    void setEntry(WidgetEntryPtr entry);
    const WidgetEntryPtr& entry() const { return entry_; }
    void setScheme(ColorScheme scheme);
    // Shows the window with its desktop hints.
    void showOnDesktop();

Q_SIGNALS:
    void tapped(const QString& id);
    // The window came to rest at a new position after a drag.
    void moved(const QString& id);
    void removeRequested(const QString& id);
    void galleryRequested();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;

private:
    QString id_;
    WidgetKindInfo kind_;
    WidgetFamily family_;
    WidgetEntryPtr entry_;
    ColorScheme scheme_ = ColorScheme::light;
    // Drag state.
    bool pressed_ = false;
    bool dragging_ = false;
    bool manualDrag_ = false;
    QPoint pressGlobal_;
    QPoint pressWindowPos_;
    QTimer settle_; // the move has ended once positions stop arriving
};
