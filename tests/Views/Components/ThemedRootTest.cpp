#include "KeptBlocks.h"
#include "Pictures.h"
#include "ReadoutView.h"
#include "ThemedRoot.h"
#include "Tile.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// State that must outlive a theme change lives outside the themed tree.
struct Controller {
    int selected = 0;
};

class ContentWithState : public QWidget {
public:
    ContentWithState(Controller& c, QWidget* parent) : QWidget(parent), controller(c)
    {
        auto* l = new QVBoxLayout(this);
        button = new QPushButton("Next", this);
        label = new QLabel(QString::number(c.selected), this);
        l->addWidget(button);
        l->addWidget(label);
        QObject::connect(button, &QPushButton::clicked, this, [this] {
            ++controller.selected;
            label->setText(QString::number(controller.selected));
        });
    }
    Controller& controller;
    QPushButton* button;
    QLabel* label;
};
} // namespace

TEST(ThemedRoot, ThemeChangeRebuildsContentAndControllerStateSurvives)
{
    Controller ctl;
    int built = 0;
    ThemedRoot root([&](ThemedRoot* r) {
        ++built;
        return new ContentWithState(ctl, r);
    });
    root.resize(300, 200);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    EXPECT_EQ(built, 1);
    QPointer<QWidget> first = root.content();
    auto* content = static_cast<ContentWithState*>(root.content());
    QTest::mouseClick(content->button, Qt::LeftButton);
    QTest::mouseClick(content->button, Qt::LeftButton);
    EXPECT_EQ(ctl.selected, 2);

    QSignalSpy rebuilt(&root, &ThemedRoot::contentRebuilt);
    root.setThemeID(ThemeID::futuristic);  // same theme: nothing happens
    EXPECT_EQ(built, 1);
    root.setThemeID(ThemeID::oldSchool);
    EXPECT_EQ(built, 2);
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_TRUE(first.isNull());  // the old tree is gone
    EXPECT_EQ(root.themeID(), ThemeID::oldSchool);
    auto* again = static_cast<ContentWithState*>(root.content());
    EXPECT_EQ(again->label->text(), "2");
    EXPECT_EQ(again->parentWidget(), &root);
    // the overlay stays above the new content
    EXPECT_EQ(root.children().last(), root.overlay());
}

TEST(ThemedRoot, ClicksPassThroughTheOverlay)
{
    Controller ctl;
    ThemedRoot root([&](ThemedRoot* r) { return new ContentWithState(ctl, r); });
    root.resize(300, 200);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* content = static_cast<ContentWithState*>(root.content());
    const QPoint inRoot = content->button->mapTo(&root, content->button->rect().center());
    ASSERT_TRUE(root.overlay()->geometry().contains(inRoot));
    // hit testing skips the overlay, so a click at that point reaches the
    // button below it
    EXPECT_EQ(root.childAt(inRoot), content->button);
    QTest::mouseClick(root.windowHandle(), Qt::LeftButton, {}, inRoot);
    EXPECT_EQ(ctl.selected, 1);
}

TEST(ThemedRoot, RepaintUsesTheCachedBackground)
{
    ThemedRoot root([](ThemedRoot* r) { return new QWidget(r); }, ThemeID::oldSchool);
    root.resize(320, 240);
    QImage img(320, 240, QImage::Format_ARGB32_Premultiplied);
    root.render(&img);
    const quint64 first = root.backgroundRenders();
    EXPECT_EQ(first, 1u);
    root.render(&img);
    EXPECT_EQ(root.backgroundRenders(), first);
    root.resize(330, 240);
    root.render(&img);
    EXPECT_EQ(root.backgroundRenders(), first + 1);
}

TEST(ThemeEnv, WidgetsOutsideARootDrawInTheDefaultTheme)
{
    QWidget loose;
    EXPECT_EQ(ThemeEnv::of(&loose)->id(), ThemeID::futuristic);
    ThemedRoot root([](ThemedRoot* r) { return new QWidget(r); }, ThemeID::futuristic);
    auto* inner = new QWidget(root.content());
    EXPECT_EQ(ThemeEnv::of(inner), root.theme());
    // plain text stays plain in tooltips
    EXPECT_EQ(ThemeEnv::plainToolTip("<b>x</b>"), "<p style='white-space:pre'>&lt;b&gt;x&lt;/b&gt;</p>");
}

TEST(Tile, MinimumHeightPaddingAndTitleRow)
{
    ThemedRoot root([](ThemedRoot* r) {
        auto* small = new QLabel("42", r);
        auto* accessory = new QPushButton("Eject", r);
        return new Tile(Panel::memory, small, accessory, r);
    });
    root.resize(500, 600);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    auto* tile = static_cast<Tile*>(root.content());
    const QMargins bleed = tile->bleed();
    EXPECT_GE(bleed.left(), 9);
    // small content: the frame is exactly the minimum height, padding included
    tile->resize(tile->width(), tile->minimumSizeHint().height());
    EXPECT_EQ(tile->minimumSizeHint().height() - bleed.top() - bleed.bottom(), 330);
    // title row at the top, the content 12 points below it
    const QRect frame = tile->frameRect();
    EXPECT_EQ(tile->titleView()->geometry().top() >= frame.top() + 16, true);
    EXPECT_LT(tile->content()->geometry().top(), frame.top() + 80);
    // accessory immediately left of the handle, 8 points apart; handle at the far right
    EXPECT_EQ(tile->dragHandle()->geometry().left() - tile->accessory()->geometry().right() - 1, 8);
    EXPECT_EQ(frame.right() - tile->dragHandle()->geometry().right(), 16);
    EXPECT_TRUE(tile->dragHandle()->toolTip().contains("Drag to rearrange"));
}

TEST(Tile, TallContentGrowsTheTile)
{
    auto* tall = new QWidget;
    tall->setMinimumHeight(500);
    Tile tile(Panel::processor, tall);
    const QMargins b = tile.bleed();
    EXPECT_GT(tile.minimumSizeHint().height() - b.top() - b.bottom(), 500);
}

TEST(ReadoutView, KeepsRoomForTheGlow)
{
    ReadoutView v({"42%", "Load", 0.42, GaugeScale::percent(), std::nullopt}, Panel::processor);
    const QSize s = v.sizeHint();
    EXPECT_GT(s.width(), 112);
    v.resize(s);
    EXPECT_GE(v.drawingRect().width(), 112);
    // a reading without a gauge is just its value text
    v.setMetric({"1.2 GB", "Swap", std::nullopt, {}, std::nullopt});
    EXPECT_LT(v.sizeHint().height(), s.height());
}

// A repaint of a tile's content paints the plate's inside alone: neither
// the window's ground nor the rest of the plate is painted under it, so the
// ground is not kept as a whole, nor the plate. Where the plate is
// translucent, the inside paints the ground under it as well, and keeps that
// picture under the content repainted again and again, with the same pixels.
TEST(Tile, ContentOnAnOpaquePlateRepaintsAloneAndNothingIsKept)
{
    for (const ThemeID id : {ThemeID::color, ThemeID::carDashboard, ThemeID::techHeavy, ThemeID::futuristic}) {
        SCOPED_TRACE(rawValue(id).toStdString());
        const bool translucent = id == ThemeID::futuristic;
        QLabel* label = nullptr;
        Tile* tile = nullptr;
        ThemedRoot root(
            [&](ThemedRoot* r) {
                auto* holder = new QWidget(r);
                auto* l = new QVBoxLayout(holder);
                l->setContentsMargins(20, 20, 20, 20);
                label = new QLabel("42");
                tile = new Tile(Panel::memory, label, nullptr, holder);
                l->addWidget(tile);
                return holder;
            },
            id);
        root.resize(520, 440);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        QCoreApplication::processEvents();
        ASSERT_NE(tile->plateInside(), nullptr);

        EventCounter rootPaints(QEvent::Paint, &root), tilePaints(QEvent::Paint, tile);
        label->repaint();
        EXPECT_EQ(rootPaints.count, 0);
        EXPECT_EQ(tilePaints.count, 0);
        EXPECT_EQ(root.backgroundRenders(), 0u);
        EXPECT_EQ(root.keptBackgroundBytes(), 0);
        EXPECT_EQ(tile->backgroundRenders(), 0u);
        EXPECT_EQ(tile->keptInsideBytes(), 0);

        // The window shows the plate's own pixels inside it, where it lies,
        // over the ground where the plate is translucent.
        const QRect frame(tile->mapTo(&root, tile->frameRect().topLeft()), tile->frameRect().size());
        QImage expected(root.size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.setRenderHint(QPainter::Antialiasing);
            if (translucent)
                root.theme()->windowBackground()->paint(p, QRectF(root.rect()), ThemeEnv::drawEnv(&root));
            root.theme()->tileBackground(Panel::memory)->paint(p, QRectF(frame), ThemeEnv::drawEnv(tile));
        }
        const auto differ = [](QRgb a, QRgb b) {
            return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        };
        const QImage shown = root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (const QPoint at : {frame.center() + QPoint(0, frame.height() / 3), frame.bottomRight() - QPoint(60, 30),
                                QPoint(frame.left() + 40, frame.bottom() - 20)})
            EXPECT_LE(differ(shown.pixel(at), expected.pixel(at)), 3) << at.x() << ',' << at.y();
        if (!translucent)
            continue;

        // Repainted again, the part under the label is kept (and no more
        // than the blocks it touches), and a paint of that part alone,
        // copied from what is kept, gives the pixels the whole window
        // showed there.
        label->repaint();
        const QRect under(label->mapTo(&root, QPoint(0, 0)), label->size());
        const qsizetype blocks = qsizetype(under.width() / KeptBlocks::kBlockWidth + 2) *
                                 (under.height() / KeptBlocks::kBlockHeight + 2) * KeptBlocks::kBlockWidth *
                                 KeptBlocks::kBlockHeight * 4;
        EXPECT_GT(tile->keptInsideBytes(), 0);
        EXPECT_LE(tile->keptInsideBytes(), blocks);
        EXPECT_LT(tile->keptInsideBytes(), qsizetype(frame.width()) * frame.height());
        // Without its text the label paints nothing over the inside.
        label->setText(QString());
        const QImage shownBare = root.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage part(root.size(), QImage::Format_ARGB32_Premultiplied);
        part.fill(Qt::transparent);
        root.render(&part, under.topLeft(), QRegion(under));
        int worst = 0;
        for (int y = under.top(); y <= under.bottom(); ++y)
            for (int x = under.left(); x <= under.right(); ++x)
                worst = std::max(worst, differ(part.pixel(x, y), shownBare.pixel(x, y)));
        EXPECT_EQ(worst, 0);
    }
}
