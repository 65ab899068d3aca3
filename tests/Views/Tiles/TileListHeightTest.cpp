// The lists inside the volumes and audio tiles show their rows: a list is as
// tall as its content up to its cap and the tile grows with it.
#include "AudioService.h"
#include "TestEnv.h"
#include "DeviceTiles.h"
#include "FakeVolumeSource.h"
#include "ThemedRoot.h"
#include "TileLabel.h"
#include "Tile.h"
#include "VolumeTiles.h"

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace {

// A tile in a themed root, laid out as the grid lays it out at the theme's
// narrowest column: its height for that width.
struct FramedTile {
    // The factory passed to root runs while root is being constructed and stores content and tile
    // through this. make gets the holder as parent and returns the tile's content, kept as a plain
    // QWidget, so a test casts it back to the type its own lambda created.
    template <class Make>
    FramedTile(ThemeID theme, Panel panel, Make make)
        : root(
              [&, panel](ThemedRoot* r) {
                  auto* holder = new QWidget(r);
                  content = make(holder);
                  tile = new Tile(panel, content, accessoryOf(content), holder);
                  return holder;
              },
              theme)
    {
        root.resize(1200, 1600);
        root.show();
        layOut();
    }
    // The cast yields null for content that is not a VolumesTile, such as an AudioTile, and the
    // Tile is then built with a null accessory.
    static QWidget* accessoryOf(QWidget* c)
    {
        auto* v = qobject_cast<VolumesTile*>(c);
        return v ? v->accessory() : nullptr;
    }
    void layOut()
    {
        // The height follows from the width, but processing events can still change what the
        // content asks for. Each pass therefore lets pending layout work run, reads the bleed and
        // the height again and applies them. The last processEvents() after the loop delivers the
        // effects of the final geometry.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            const QMargins b = tile->bleed();
            const int w = int(root.theme()->tileMinWidth()) + b.left() + b.right();
            tile->setGeometry(0, 0, w, tile->heightForWidth(w));
        }
        QCoreApplication::processEvents();
    }
    // Takes the first scroll area found under the content, or null if there is none.
    // visibleInList() uses the result unchecked.
    QScrollArea* list() const { return content->findChild<QScrollArea*>(); }
    // Whether w is wholly visible in the list without scrolling.
    bool visibleInList(const QWidget* w) const
    {
        QScrollArea* s = list();
        // Mapping to the viewport takes the scroll offset into account, and contains() needs the
        // whole rectangle, so a row cut at its lower edge counts as not visible. isVisibleTo()
        // rules out a hidden widget whose old geometry would still fit.
        const QRect inViewport(w->mapTo(s->viewport(), QPoint(0, 0)), w->size());
        return s->viewport()->rect().contains(inViewport) && w->isVisibleTo(tile);
    }

    // Set by the root's factory, so declared before it.
    QWidget* content = nullptr;
    Tile* tile = nullptr;
    // Members are initialised in declaration order. With root placed first, the nullptr
    // initialisers of content and tile would run after the factory and wipe the pointers it
    // stored.
    ThemedRoot root;
};

std::vector<VolumeInfo> volumes()
{
    std::vector<VolumeInfo> out;
    for (const char* n : {"Archive", "Backup", "Loop image"}) {
        // The name also ends the mount path, which is the key for errors and row lookup: "Backup"
        // gives /media/u/Backup.
        VolumeInfo v = volume(QString("/media/u/") + n, n, "loop0");
        v.connection = "Disk Image";
        v.fileSystem = "ext4";
        v.total = 1'000'000'000;
        v.available = 400'000'000;
        out.push_back(v);
    }
    return out;
}

} // namespace

TEST(TileLists, ThreeVolumesAndAnEjectErrorBannerShowWithoutScrolling)
{
    for (ThemeID theme : ThemeIDs::allCases) {
        SCOPED_TRACE(rawValue(theme).toStdString());
        FakeVolumeSource source;
        source.list = volumes();
        // Set before the tile is built, so the first layout already includes the banner. Both a
        // message and details are given, which makes this row show its two banner texts.
        source.errors = {{"/media/u/Backup",
                          {"Couldn’t eject “Backup”.", "The volume is busy: a program is still using files on it."}}};
        FramedTile framed(theme, Panel::volumes, [&](QWidget* parent) { return new VolumesTile(source, {}, parent); });
        auto* tile = static_cast<VolumesTile*>(framed.content);
        ASSERT_NE(framed.list(), nullptr);
        EXPECT_FALSE(framed.list()->verticalScrollBar()->isVisible());
        const auto rows = tile->volumeRows();
        ASSERT_EQ(rows.size(), 3u);
        for (const VolumesTile::Row* r : rows) {
            EXPECT_TRUE(framed.visibleInList(r->widget)) << r->name->text().toStdString();
            EXPECT_TRUE(framed.visibleInList(r->facts)) << r->name->text().toStdString();
        }
        const VolumesTile::Row* busy = tile->rowFor("/media/u/Backup");
        EXPECT_TRUE(framed.visibleInList(busy->banner));
        EXPECT_TRUE(framed.visibleInList(busy->details));
        // Wrapped text needs more height as its width shrinks. A label lower than its
        // heightForWidth() would cut off lines even though its rectangle lies inside the viewport.
        EXPECT_GE(busy->details->height(), busy->details->heightForWidth(busy->details->width()));

        // The banner goes: the list and the tile shrink with it.
        const int tall = framed.list()->height();
        source.dismissVolumeError("/media/u/Backup");
        // Nothing but layOut() sets the tile's height here, so the shorter list shows only after
        // another call.
        framed.layOut();
        EXPECT_LT(framed.list()->height(), tall);
        // rows was read before the dismissal, so this relies on the rows being updated in place
        // and not rebuilt.
        EXPECT_TRUE(framed.visibleInList(rows.back()->widget));
    }
}

TEST(TileLists, ALongVolumeListStopsAtItsCapAndScrolls)
{
    FakeVolumeSource source;
    for (int i = 0; i < 12; ++i) {
        VolumeInfo v = volume(QString("/media/u/V%1").arg(i), QString("V%1").arg(i), "sdb");
        v.total = 1'000'000'000;
        v.available = 1;
        source.list.push_back(v);
    }
    FramedTile framed(ThemeID::futuristic, Panel::volumes,
                      [&](QWidget* parent) { return new VolumesTile(source, {}, parent); });
    // Equality, not an upper bound: to fit without scrolling, twelve rows would have to be at most
    // 360 / 12 = 30 pixels high each.
    EXPECT_EQ(framed.list()->height(), 360);
    EXPECT_TRUE(framed.list()->verticalScrollBar()->isVisible());
}

TEST(TileLists, EveryAudioDeviceShowsWithItsDetailsLine)
{
    AudioService service(QStringLiteral("unix:/nonexistent/velmaris-test"), 60000, testenv::audioHelper());
    for (ThemeID theme : ThemeIDs::allCases) {
        SCOPED_TRACE(rawValue(theme).toStdString());
        FramedTile framed(theme, Panel::audio, [&](QWidget* parent) { return new AudioTile(service, parent); });
        auto* tile = static_cast<AudioTile*>(framed.content);
        AudioTile::State s;
        for (std::uint32_t id = 1; id <= 4; ++id)
            s.devices.push_back({id, QString("Device %1").arg(id), std::nullopt, "USB", 48000, 2, 2});
        // The default is the last of the four ids, so its badge sits in the bottom row, the first
        // to be cut if the list were too short.
        s.defaultOutput = 4;
        tile->setState(s);
        // The constructor laid the tile out before the devices were set, so its height has to be
        // worked out again.
        framed.layOut();
        EXPECT_FALSE(framed.list()->verticalScrollBar()->isVisible());
        ASSERT_EQ(tile->rows().size(), 4u);
        for (const auto& r : tile->rows()) {
            EXPECT_TRUE(framed.visibleInList(r.widget)) << r.name->text().toStdString();
            EXPECT_TRUE(framed.visibleInList(r.detail)) << r.name->text().toStdString();
        }
        EXPECT_TRUE(framed.visibleInList(tile->rows().back().output)); // the default output's badge
    }
}
