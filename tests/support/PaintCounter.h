/*
 * An event filter that tallies paints without holding any back.
 */
#pragma once
#include <QEvent>
#include <QObject>
#include <QWidget>

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The comparison adds 1 for a paint, else 0.
        paints += e->type() == QEvent::Paint;
        return false;
    }
};
