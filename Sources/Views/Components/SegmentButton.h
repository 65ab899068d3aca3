#pragma once
#include <QToolButton>

// One segment of a segmented choice: a capsule part that the chosen one
// fills in the selection colour, lettered in black or white, whichever
// reads on it; the row's ends are rounded.
class SegmentButton : public QToolButton {
public:
    // first, last: the segment begins or ends its row (its outer end is round).
    SegmentButton(bool first, bool last, QWidget* parent) : QToolButton(parent), first_(first), last_(last)
    {
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool first_, last_;
};
