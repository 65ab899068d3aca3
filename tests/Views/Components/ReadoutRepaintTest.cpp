// A gauge whose reading shows the same text and fraction paints nothing.
#include "Pictures.h"
#include "ReadoutView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

TEST(ReadoutView, AnUnchangedReadingRepaintsNothing)
{
    const Metric m{"42%", "total load", 0.42, GaugeScale::percent(), std::nullopt};
    ReadoutView view(m, Panel::processor);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EventCounter counter(QEvent::Paint, &view);
    QCoreApplication::processEvents();
    const int settled = counter.count;

    view.setMetric(m); // the next reading, the same figures
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count, settled);

    Metric next = m;
    next.value = "43%";
    next.fraction = 0.43;
    view.setMetric(next);
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.count, settled + 1);
    EXPECT_EQ(view.metric().value, "43%");
}
