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

namespace {
struct SixEntries {
    SixEntries(QWidget* parent, int width)
    {
        auto* l = new QVBoxLayout(&top);
        grid = new LegendGrid(3, 16, 4);
        const char* labels[] = {"App", "Wired", "Compressed", "Cached", "Free", "Swap"};
        for (const char* label : labels) {
            auto* d = new LegendDot(ThemeColor(QColor(Qt::red)), QString::fromLatin1(label), QStringLiteral("1 GB"));
            d->setReserve({QStringLiteral("0000.00 GB"), QStringLiteral("0000 bytes")});
            dots.push_back(d);
        }
        grid->setDots(dots);
        l->addWidget(grid);
        l->addStretch(1);
        (void)parent;
        top.resize(width, 300);
        top.show();
        QApplication::processEvents();
        QApplication::processEvents();
    }
    std::vector<QRect> geometry() const
    {
        std::vector<QRect> out;
        for (LegendDot* d : dots)
            out.push_back(d->geometry());
        return out;
    }
    QWidget top;
    LegendGrid* grid;
    std::vector<LegendDot*> dots;
};
} // namespace

// The place of every entry is kept for the widest value of its unit, so
// entries do not move, shrink or lose their labels as the digits change.
TEST(LegendGrid, TheLayoutDoesNotFollowTheDigits)
{
    SixEntries legend(nullptr, 520);
    const auto before = legend.geometry();
    const double scale = legend.dots.front()->shownScale();
    for (LegendDot* d : legend.dots)
        d->setValue(QStringLiteral("1023.99 GB"));
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(legend.geometry(), before);
    EXPECT_DOUBLE_EQ(legend.dots.front()->shownScale(), scale);
    for (LegendDot* d : legend.dots)
        EXPECT_TRUE(d->fitsWhole()) << d->width();
}

// Where three columns would cut labels, the legend takes more rows.
TEST(LegendGrid, ANarrowLegendTakesMoreRowsBeforeCuttingALabel)
{
    for (int width : {520, 330, 230, 160}) {
        SCOPED_TRACE(width);
        SixEntries legend(nullptr, width);
        for (LegendDot* d : legend.dots)
            d->setValue(QStringLiteral("1023.99 GB"));
        QApplication::processEvents();
        QApplication::processEvents();
        for (LegendDot* d : legend.dots) {
            EXPECT_TRUE(d->fitsWhole()) << d->width();
            EXPECT_LE(d->geometry().right(), legend.grid->width());
            EXPECT_GE(d->shownScale(), 0.7);
        }
        EXPECT_GE(legend.grid->height(), legend.grid->heightForWidth(legend.grid->width()));
    }
}
