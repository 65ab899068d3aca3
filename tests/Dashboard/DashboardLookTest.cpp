// What the dashboard shows a person, probed in the pixels of the real window
// in every theme and both schemes.
#include "Appearance.h"
#include "DashboardRig.h"
#include "ThemeEnv.h"
#include "ThemedRoot.h"
#include "Tile.h"

#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace {

struct Look {
    ThemeID theme;
    ColorScheme scheme;
};

// GoogleTest needs these names to be unique and free of spaces and dashes, so theme and scheme are
// joined without a separator.
std::string lookName(const testing::TestParamInfo<Look>& info)
{
    return rawValue(info.param.theme).toStdString() + (info.param.scheme == ColorScheme::dark ? "Dark" : "Light");
}

// Built from the list of themes, so a theme added there is tested in both schemes without a change
// here.
std::vector<Look> allLooks()
{
    std::vector<Look> out;
    for (ThemeID id : ThemeIDs::allCases)
        for (ColorScheme s : {ColorScheme::light, ColorScheme::dark})
            out.push_back({id, s});
    return out;
}

// The largest difference in one of the three channels, with alpha ignored: (10, 20, 30) against
// (12, 15, 30) gives 5.
int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class DashboardLook : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        Appearance::shared().apply(GetParam().scheme);
        rig.settings->setThemeID(GetParam().theme);
    }
    // The appearance is shared by the whole process; a scheme left forced here would carry over
    // into later tests.
    void TearDown() override { Appearance::shared().apply(std::nullopt); }
    DashboardRig rig;
};

// The theme's window background and overlay alone, at the root's size.
QImage backdrop(const ThemedRoot& root)
{
    QImage img(root.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const DrawEnv env = ThemeEnv::drawEnv(&root);
    // The order matters, since the overlay has to lie on top of the background. Either may be null
    // or empty and is then skipped.
    for (const DrawingPtr& d : {root.theme()->windowBackground(), root.theme()->windowOverlay()})
        if (d && !d->isEmpty())
            d->paint(p, QRectF(QPointF(0, 0), root.size()), env);
    return img;
}

} // namespace

TEST_P(DashboardLook, TheGapsBetweenTilesShowTheThemesBackdrop)
{
    DashboardView& v = rig.view();
    rig.tick();
    ThemedRoot* root = v.themedRoot();
    ASSERT_EQ(root->themeID(), GetParam().theme);
    const QImage shown = root->grab().toImage();
    const QImage expected = backdrop(*root);
    DashboardGrid* grid = v.grid();
    ASSERT_GE(grid->items().size(), 2u);
    const QRect first = grid->cellRect(grid->items()[0].panel);
    const QRect second = grid->cellRect(grid->items()[1].panel);
    // The second probe depends on this: if the second tile were in the next row, the midpoint
    // could fall inside a tile.
    ASSERT_LT(first.right(), second.left()) << "the first two tiles share a row";
    // Inside the grid's padding above the first tile, and in the middle of
    // the gap between the first two tiles.
    const QPoint probes[] = {QPoint(first.left() + 4, 3), QPoint((first.right() + second.left()) / 2, first.top() + 2)};
    for (QPoint inGrid : probes) {
        const QPoint at = grid->mapTo(root, inGrid);
        // The grab holds device pixels, while backdrop() draws one pixel per logical unit. At a
        // ratio of 2 the point (10, 3) is read at (20, 6) in the grab but at (10, 3) in the
        // backdrop.
        const QColor got = shown.pixelColor(at * shown.devicePixelRatio());
        const QColor want = expected.pixelColor(at);
        EXPECT_LE(distance(got, want), 6) << "at " << at.x() << "," << at.y() << ": " << got.name().toStdString()
                                          << " instead of the backdrop's " << want.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, DashboardLook, testing::ValuesIn(allLooks()), lookName);
