// A gauge whose reading shows the same text and fraction paints nothing.
#include "ReadoutView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Counts the paint events of the widget it is installed on and returns false, so the widget still
// paints as usual.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
} // namespace

TEST(ReadoutView, AnUnchangedReadingRepaintsNothing)
{
    const Metric m{"42%", "total load", 0.42, GaugeScale::percent(), std::nullopt};
    ReadoutView view(m, Panel::processor);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PaintCounter counter;
    view.installEventFilter(&counter);
    QCoreApplication::processEvents();
    // How many paints the first showing takes is not fixed, so the later checks count from this
    // settled number.
    const int settled = counter.paints;

    view.setMetric(m); // the next reading, the same figures
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, settled);

    Metric next = m;
    next.value = "43%";
    next.fraction = 0.43;
    view.setMetric(next);
    QCoreApplication::processEvents();
    // Text and fraction both changed, yet one setMetric() call may cost only one paint.
    EXPECT_EQ(counter.paints, settled + 1);
    EXPECT_EQ(view.metric().value, "43%");
}
