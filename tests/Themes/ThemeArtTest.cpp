/*
 * Checks how a theme's identifier leads to the names of its art, how NamedImages turns those names
 * into pictures, and how a picture becomes the application's window icon. Pictures are compared by
 * pointer and icons by cache key, so a shared object is told apart from one that merely looks
 * alike. The window icon, the current theme and the picture cache belong to the whole process, so
 * the icon tests begin by applying a theme of their own instead of relying on what ran before.
 */
#include "NamedImages.h"
#include "ThemeArt.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
// Counts the window-icon changes the application announces to a window.
class IconChanges : public QObject {
public:
    // The object filters its own window's events, so counting starts at construction; a counter
    // made after a change does not see it.
    IconChanges() { window_.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::ApplicationWindowIconChange)
            ++count;
        // False passes the event on, so the window still handles it as usual.
        return false;
    }

private:
    QWindow window_;
};


// Covered pixels of a picture drawn into a small square.
int covered(const NamedImage& img, int px)
{
    QImage out(px, px, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // The smaller ratio fits the whole picture into the square: 24 by 16 in 48 pixels gives min(2,
    // 3) = 2, drawn 48 by 32 from the top left.
    const double k = std::min(px / img.size().width(), px / img.size().height());
    img.paint(p, QRectF(QPointF(0, 0), img.size() * k));
    p.end();
    int n = 0;
    // Each comparison adds 0 or 1. Edge pixels that are half covered or less stay at or below 128
    // and are left out.
    for (int y = 0; y < px; ++y)
        for (int x = 0; x < px; ++x)
            n += qAlpha(out.pixel(x, y)) > 128;
    return n;
}
} // namespace

TEST(ThemeArt, NamesAndWhichThemesHaveLogos)
{
    const std::pair<ThemeID, const char*> slugs[] = {{ThemeID::color, "color"},
                                                     {ThemeID::carDashboard, "car-dashboard"},
                                                     {ThemeID::futuristic, "futuristic"},
                                                     {ThemeID::oldSchool, "old-school"},
                                                     {ThemeID::techHeavy, "tech-heavy"}};
    for (auto [id, slug] : slugs)
        EXPECT_EQ(ThemeArt::slug(id), QString::fromLatin1(slug));
    EXPECT_EQ(ThemeArt::dockIconName(ThemeID::oldSchool), "ThemeDockIcon-old-school");
    EXPECT_EQ(ThemeArt::logoName(ThemeID::carDashboard, false), "ThemeLogoH-car-dashboard");
    EXPECT_EQ(ThemeArt::logoName(ThemeID::carDashboard, true), "ThemeLogoS-car-dashboard");

    // The two missing combinations answer none without a lookup.
    const quint64 before = NamedImages::lookups();
    EXPECT_EQ(ThemeArt::logo(ThemeID::color, false, true), nullptr);
    EXPECT_EQ(ThemeArt::logo(ThemeID::techHeavy, true, false), nullptr);
    // An unchanged counter tells a refusal made up front from a failed search, which would answer
    // null as well.
    EXPECT_EQ(NamedImages::lookups(), before);

    const NamedImagePtr s = ThemeArt::logo(ThemeID::futuristic, true, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name(), "ThemeLogoS-futuristic");
    // one picture for both backgrounds; the same object on every lookup
    EXPECT_EQ(ThemeArt::logo(ThemeID::futuristic, true, false), s);
}

TEST(ThemeArt, EveryNamedAssetShipsAndDrawsAtSmallSizes)
{
    QStringList names;
    for (ThemeID id : ThemeIDs::allCases) {
        names << ThemeArt::dockIconName(id);
        // The logo name does not depend on the background, so a theme with logos for both adds the
        // same two names twice; the duplicates are removed before counting.
        for (bool dark : {false, true})
            if (ThemeArt::hasLogo(id, dark))
                names << ThemeArt::logoName(id, false) << ThemeArt::logoName(id, true);
    }
    for (const char* base : {"VelmarisLogo", "VelmarisLogoStacked", "VelmarisMark"})
        for (const char* bg : {"OnDark", "OnLight"})
            names << QString::fromLatin1(base) + QString::fromLatin1(bg);
    names.removeDuplicates();
    // Five dock icons, ten logos (two layouts for each of five themes) and six brand pictures
    // (three bases on two backgrounds).
    EXPECT_EQ(names.size(), 5 + 10 + 6);
    for (const QString& n : names) {
        const NamedImagePtr img = NamedImages::find(n);
        // Fatal, because the picture is dereferenced just below.
        ASSERT_NE(img, nullptr) << n.toStdString();
        // Something visible in a 48-pixel box.
        EXPECT_GT(covered(*img, 48), 40) << n.toStdString();
    }
    EXPECT_EQ(NamedImages::find(QStringLiteral("ThemeDockIcon-none")), nullptr);
}

TEST(ThemeArt, DockIconIsSetOnlyWhenItChanges)
{
    IconChanges changes;
    ThemeArt::applyDockIcon(ThemeID::oldSchool);
    const NamedImagePtr icon = NamedImages::find(QStringLiteral("ThemeDockIcon-old-school"));
    ASSERT_NE(icon, nullptr);
    // Copies of a QIcon share their cache key, so equal keys mean the application holds this very
    // icon and not a second one built from the same file.
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), icon->icon().cacheKey());
    EXPECT_EQ(ThemeArt::current(), ThemeID::oldSchool);
    // How many events one change sends is left open; the later checks compare with this count.
    const int once = changes.count;
    EXPECT_GE(once, 1);
    ThemeArt::applyDockIcon(ThemeID::oldSchool);
    EXPECT_EQ(changes.count, once);  // re-applying leaves the icon untouched
    ThemeArt::applyDockIcon(ThemeID::color);
    EXPECT_GT(changes.count, once);
    EXPECT_EQ(ThemeArt::current(), ThemeID::color);
}

TEST(ThemeArt, ReleasedDockIconComesBackWithTheSameTheme)
{
    ThemeArt::applyDockIcon(ThemeID::techHeavy);
    ASSERT_FALSE(QGuiApplication::windowIcon().isNull());
    ThemeArt::releaseDockIcon();
    // The test program's standard icon is empty; the theme is remembered.
    EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
    ASSERT_EQ(ThemeArt::current(), ThemeID::techHeavy);
    // Forgotten pictures are read anew; one still held stays the same.
    const NamedImagePtr held = NamedImages::find(QStringLiteral("ThemeDockIcon-color"));
    const quint64 heldKey = held->icon().cacheKey();
    // The temporary shared pointer is gone after this statement, so from here the cache alone can
    // keep the picture alive. The next line shows that it does.
    const std::weak_ptr<const NamedImage> unheld = NamedImages::find(QStringLiteral("ThemeDockIcon-tech-heavy"));
    ASSERT_FALSE(unheld.expired());
    NamedImages::dropUnused();
    EXPECT_TRUE(unheld.expired());
    EXPECT_EQ(NamedImages::find(QStringLiteral("ThemeDockIcon-color")), held);
    // Dereferencing is allowed because the fatal check above has shown that a theme is remembered
    // after the release.
    ThemeArt::applyDockIcon(*ThemeArt::current());
    const NamedImagePtr icon = NamedImages::find(QStringLiteral("ThemeDockIcon-tech-heavy"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), icon->icon().cacheKey());
    // The held picture kept its icon through the drop and the new apply, not just its address.
    EXPECT_EQ(held->icon().cacheKey(), heldKey);
}

TEST(ThemeArt, MissingDockIconRestoresTheStandardIcon)
{
    // A folder holding only the Color theme's icon.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/art/ThemeDockIcon-color.svg"), dir.filePath("ThemeDockIcon-color.svg")));
    {
        // Lookups go to the temporary folder while this object lives. The inner block ends it
        // before the folder itself is deleted.
        NamedImages::ScopedFolder folder(dir.path());
        ThemeArt::applyDockIcon(ThemeID::color);
        EXPECT_EQ(ThemeArt::current(), ThemeID::color);
        EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
        // This icon is not in the folder, so the call clears the current theme as well as the icon
        // set just before.
        ThemeArt::applyDockIcon(ThemeID::futuristic);
        EXPECT_EQ(ThemeArt::current(), std::nullopt);
        // The icon the program had before any theme icon, which the test
        // program leaves empty.
        EXPECT_TRUE(QGuiApplication::windowIcon().isNull());
        IconChanges changes;
        ThemeArt::applyDockIcon(ThemeID::techHeavy);  // still missing: nothing to change
        EXPECT_EQ(changes.count, 0);
    }
}
