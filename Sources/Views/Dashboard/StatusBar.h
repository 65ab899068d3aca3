#pragma once
#include "LiveData.h"

#include <QWidget>

class QLabel;

// The status line under the grid: the update interval, what the program
// itself costs, a note when some processes could not be read, and the drag
// hint. Updated in place from each reading.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(QWidget* parent = nullptr);
    void refresh(double interval, const ProcessSnapshot& processes);
    QLabel* intervalLabel() const { return interval_; }
    QLabel* selfLabel() const { return self_; }
    QLabel* unreadableLabel() const { return unreadable_; }
    QLabel* dragHintLabel() const { return hint_; }

private:
    QLabel* interval_;
    QLabel* self_;
    QLabel* unreadable_;
    QLabel* hint_;
};
