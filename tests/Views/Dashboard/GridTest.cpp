#include "AppSettings.h"
#include "Clock.h"
#include "DashboardGrid.h"
#include "DashboardState.h"
#include "Defaults.h"
#include "FakeScheduler.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GridMetrics, ColumnsFromMinimumWidthAndSpacing)
{
    struct Case {
        double width, minWidth, spacing;
        int columns;
        double columnWidth, padding;
    };
    const Case cases[] = {
        // Default themes (420, 14): 18 points from the edges.
        {900, 420, 14, 2, 425, 18},
        {1500, 420, 14, 3, (1464 - 28) / 3.0, 18},
        {2400, 420, 14, 5, (2364 - 56) / 5.0, 18},
        // Exactly two minimum columns and one spacing.
        {420 * 2 + 14 + 36, 420, 14, 2, 420, 18},
        // One point short of two columns: one column, held at 1.8 × 420.
        {420 * 2 + 14 + 36 - 1, 420, 14, 1, 756, 18},
        // Narrower than one column: one column as wide as the room.
        {300, 420, 14, 1, 264, 18},
        // The dense theme (330, 8): 12 from the edges.
        {1000, 330, 8, 2, 484, 12},
        {1500, 330, 8, 4, (1476 - 24) / 4.0, 12},
    };
    for (const Case& c : cases) {
        const GridMetrics m = GridMetrics::forWidth(c.width, c.minWidth, c.spacing);
        EXPECT_EQ(m.columns, c.columns) << c.width << " " << c.minWidth;
        EXPECT_NEAR(m.columnWidth, c.columnWidth, 1e-9) << c.width << " " << c.minWidth;
        EXPECT_EQ(m.padding, c.padding);
        EXPECT_LE(m.columnWidth, c.minWidth * 1.8);
    }
}

TEST(GridPlacement, RowsAsTallAsTheirTallestCellCellsTopAligned)
{
    const GridMetrics m = GridMetrics::forWidth(1500, 420, 14); // 3 columns
    const GridPlacement p = placeCells(m, {100, 200, 50, 80});
    ASSERT_EQ(p.cells.size(), 4u);
    EXPECT_EQ(p.cells[0].top(), 18);
    EXPECT_EQ(p.cells[2].top(), 18);
    EXPECT_EQ(p.cells[2].height(), 50); // not stretched to the row
    EXPECT_NEAR(p.cells[1].left(), 18 + m.columnWidth + 14, 1e-9);
    EXPECT_EQ(p.cells[3].left(), 18);
    EXPECT_EQ(p.cells[3].top(), 18 + 200 + 14);
    EXPECT_EQ(p.height, 18 + 200 + 14 + 80 + 18);
    EXPECT_EQ(placeCells(m, {}).height, 36);
}

// A widget of a fixed area: its height shrinks as it gets wider.
class AreaWidget : public QWidget {
public:
    explicit AreaWidget(int area) : area_(area) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        ++asked;
        return area_ / std::max(1, w);
    }
    QSize sizeHint() const override { return {100, 100}; }
    // Its content grew or shrank, as a label given a longer text does.
    void setArea(int area)
    {
        area_ = area;
        updateGeometry();
    }
    mutable int asked = 0;

private:
    int area_;
};

TEST(DashboardGrid, ReflowsCellsWithTheWidthAndKeepsBleedOutsideTheCell)
{
    DashboardGrid grid(420, 14, [](QWidget*) { return QMargins(3, 3, 3, 3); });
    auto* a = new AreaWidget(431 * 300);
    auto* b = new AreaWidget(431 * 600);
    auto* c = new AreaWidget(431 * 100);
    grid.setItems({{Panel::overview, a}, {Panel::processor, b}, {Panel::memory, c}});
    grid.show();
    grid.resize(900, grid.heightForWidth(900));
    // Two columns of 425: the widget is 6 wider for its bleed.
    EXPECT_EQ(grid.cellRect(Panel::overview), QRect(18, 18, 425, 294));
    EXPECT_EQ(a->geometry(), QRect(15, 15, 431, 300));
    EXPECT_EQ(grid.cellRect(Panel::memory).top(), 18 + 594 + 14);
    EXPECT_EQ(grid.panelAt(QPoint(500, 30)), Panel::processor);
    EXPECT_FALSE(grid.panelAt(QPoint(5, 5)).has_value());

    // Wider: three columns in one row, each cell asking its height anew.
    grid.resize(1500, grid.heightForWidth(1500));
    EXPECT_EQ(grid.cellRect(Panel::memory).top(), 18);
    EXPECT_LT(grid.cellRect(Panel::processor).height(), 594);
    EXPECT_EQ(grid.heightForWidth(1500), 18 + grid.cellRect(Panel::processor).height() + 18);
}

TEST(DashboardGrid, AsksItsCellsAgainOnlyWhenOneOfThemChanged)
{
    DashboardGrid grid(420, 14, [](QWidget*) { return QMargins(); });
    auto* a = new AreaWidget(425 * 300);
    auto* b = new AreaWidget(425 * 200);
    grid.setItems({{Panel::overview, a}, {Panel::processor, b}});
    grid.show();
    grid.resize(900, grid.heightForWidth(900));
    QCoreApplication::sendPostedEvents();
    const int tall = grid.heightForWidth(900);
    EXPECT_EQ(tall, 18 + 300 + 18);
    // The same width again: the answers in hand.
    const int asked = a->asked;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(grid.heightForWidth(900), tall);
    EXPECT_EQ(a->asked, asked);

    // A cell that grew is asked again once its request arrives.
    a->setArea(425 * 500);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(grid.heightForWidth(900), 18 + 500 + 18);
    EXPECT_EQ(grid.cellRect(Panel::overview).height(), 500);

    // A hidden grid gets no requests; shown again it asks anew.
    grid.hide();
    b->setArea(425 * 700);
    QCoreApplication::sendPostedEvents();
    grid.show();
    EXPECT_EQ(grid.heightForWidth(900), 18 + 700 + 18);
}

class Reorder : public ::testing::Test {
protected:
    Reorder()
        : defaults(dir.filePath("Velmaris.json")), settings(defaults),
          state(fake, [this](Panel d, Panel t) { settings.move(d, t); })
    {
    }
    void order(std::initializer_list<Panel> ps)
    {
        QVector<Panel> o(ps);
        for (Panel p : Panels::allCases)
            if (!o.contains(p))
                o << p;
        settings.setOrder(o);
    }
    QVector<Panel> head(int n) const { return settings.order().mid(0, n); }

    QTemporaryDir dir;
    Defaults defaults;
    AppSettings settings;
    VirtualClock clock;
    FakeScheduler fake{clock};
    DashboardState state;
};

constexpr Panel A = Panel::overview, B = Panel::processor, C = Panel::memory, D = Panel::gpu;

TEST_F(Reorder, DraggedTileTakesTheTargetsPlace)
{
    struct Case {
        Panel dragged, over;
        QVector<Panel> result;
    };
    const Case cases[] = {
        {A, C, {B, C, A, D}}, // towards the end: just after the target
        {D, B, {A, D, B, C}}, // towards the start: just before it
        {B, B, {A, B, C, D}}, // over itself: nothing
    };
    for (const Case& c : cases) {
        order({A, B, C, D});
        state.beginDrag(c.dragged);
        state.dragEntered(c.over, true);
        state.dropPerformed();
        EXPECT_EQ(head(4), c.result);
        EXPECT_FALSE(state.dragging().has_value());
    }
}

TEST_F(Reorder, TileTravelsAsThePointerPassesOverOthers)
{
    order({A, B, C, D});
    state.beginDrag(A);
    state.dragEntered(B, true);
    state.dragEntered(C, true);
    state.dragEntered(D, true);
    EXPECT_EQ(head(4), (QVector<Panel>{B, C, D, A}));
    EXPECT_EQ(state.dragging(), A);
}

TEST_F(Reorder, TextFromElsewhereNeverReorders)
{
    order({A, B, C, D});
    // Outside text entering while nothing of ours is dragged.
    EXPECT_FALSE(state.dragEntered(C, false));
    state.dropPerformed();

    // A drag of ours cancelled (Escape, or released outside every tile), then
    // text from another program dropped on a tile: the stale panel must not
    // move.
    state.beginDrag(A);
    state.dragEnded();
    EXPECT_FALSE(state.dragging().has_value());
    EXPECT_FALSE(state.dragEntered(C, false));
    EXPECT_FALSE(state.dragEntered(C, true));

    // Even during a drag of ours, an outside drag does not use our panel.
    state.beginDrag(A);
    EXPECT_FALSE(state.dragEntered(C, false));
    EXPECT_EQ(head(4), (QVector<Panel>{A, B, C, D}));
}

TEST_F(Reorder, RevealRingsForTwoAndAHalfSecondsAndEachRevealClearsItsOwn)
{
    QSignalSpy scrolls(&state, &DashboardState::scrollRequested);
    EXPECT_FALSE(state.reveal(std::nullopt));
    EXPECT_EQ(scrolls.count(), 0);

    state.reveal(Panel::memory);
    ASSERT_EQ(scrolls.count(), 1);
    EXPECT_EQ(scrolls.at(0).at(0).value<Panel>(), Panel::memory);
    EXPECT_EQ(state.highlighted(), Panel::memory);
    fake.advance(2499);
    EXPECT_EQ(state.highlighted(), Panel::memory);
    fake.advance(1);
    EXPECT_FALSE(state.highlighted().has_value());

    // A second reveal 1 s after the first loses its ring when the first's
    // clearing runs.
    state.reveal(Panel::memory);
    fake.advance(1000);
    state.reveal(Panel::network);
    fake.advance(1500);
    EXPECT_FALSE(state.highlighted().has_value());
}

} // namespace
