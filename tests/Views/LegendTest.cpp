#include "Pictures.h"
#include "Rows.h"

#include <QApplication>
#include <QVBoxLayout>
#include <gtest/gtest.h>

// Legends change their values every tick; one whose new value is as wide as
// the old one must not lay its tile out again, a wider one must.
TEST(LegendDot, OnlyAWiderValueLaysTheLegendOutAgain)
{
    QWidget top;
    auto* l = new QVBoxLayout(&top);
    auto* grid = new LegendGrid(2, 12, 4);
    auto* used = new LegendDot(ThemeColor(QColor(Qt::red)), QStringLiteral("Used"), QStringLiteral("12.3 GB"));
    auto* free = new LegendDot(ThemeColor(QColor(Qt::green)), QStringLiteral("Free"), QStringLiteral("3.1 GB"));
    grid->setDots({used, free});
    l->addWidget(grid);
    top.resize(400, 100);
    top.show();
    QApplication::processEvents();
    QApplication::processEvents();

    EventCounter requests(QEvent::LayoutRequest, grid);
    const int before = used->width();
    used->setValue(QStringLiteral("45.6 GB"));
    free->setValue(QStringLiteral("0.9 GB"));
    QApplication::processEvents();
    EXPECT_EQ(requests.count, 0);
    EXPECT_EQ(used->width(), before);

    used->setValue(QStringLiteral("1,045.6 GB"));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_GE(requests.count, 1);
    EXPECT_GT(used->width(), before);
}
