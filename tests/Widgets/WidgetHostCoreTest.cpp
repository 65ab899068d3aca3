// The widget host's timeline handling and placement list with a scripted
// plug-in, offscreen.
#include "PlacementList.h"
#include "WidgetHost.h"
#include "WidgetWindow.h"

#include "EventPump.h"
#include "PlantedFiles.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QScreen>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

// The tag lets a test tell which provider call an entry came from: 1 is the due timeline entry, 2
// the later one, 7 a gallery preview, 0 another snapshot and -1 the placeholder.
struct Dated final : WidgetEntry {
    Dated(QDateTime d, int tag) : d(std::move(d)), tag(tag) {}
    QDateTime date() const override { return d; }
    QDateTime d;
    int tag;
};


// The order of the fields matters: they are destroyed in reverse, so the host goes before the list
// it was given by reference, and the temporary folder outlives both.
struct Rig {
    QTemporaryDir dir;
    // Shared with the timeline closure, which holds its own pointer to the counter instead of a
    // reference to this Rig; atomic, so the count holds whichever thread asks for a timeline.
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
    std::vector<WidgetKindInfo> kinds;
    std::unique_ptr<PlacementList> list;
    std::unique_ptr<WidgetHost> host;

    QString file() const { return dir.filePath("WidgetHost.json"); }
    QString autostart() const { return dir.filePath("autostart/host.desktop"); }

    Rig()
    {
        WidgetKindInfo k;
        k.kind = "Test.kind";
        k.families = {WidgetFamily::systemSmall};
        auto count = requests;
        k.placeholder = [](const TimelineContext&) { return std::make_shared<const Dated>(QDateTime(), -1); };
        k.timeline = [count](const TimelineContext&) {
            ++*count;
            const QDateTime now = QDateTime::currentDateTimeUtc();
            WidgetTimeline t;
            // Deliberately out of date order: the entry an hour ahead comes first, so a host that
            // simply took the first one would show tag 2 instead of the due tag 1.
            t.entries = {std::make_shared<const Dated>(now.addSecs(3600), 2),
                         std::make_shared<const Dated>(now.addSecs(-1), 1)};
            // Fifteen minutes ahead, far longer than a test runs, so the request count grows by
            // placing and by explicit reloads, not by this policy.
            t.policy = TimelineReloadPolicy::after(now.addSecs(900));
            return t;
        };
        k.snapshot = [](const TimelineContext& c) {
            return std::make_shared<const Dated>(QDateTime::currentDateTimeUtc(), c.isPreview ? 7 : 0);
        };
        k.paint = [](QPainter& p, const QRectF& r, const WidgetEntry& e, WidgetFamily, ColorScheme) {
            // The cast is unchecked; it holds because the placeholder, timeline and snapshot above
            // all make Dated entries. Red therefore stands for a preview snapshot and blue for
            // anything else.
            p.fillRect(r, static_cast<const Dated&>(e).tag == 7 ? Qt::red : Qt::blue);
        };
        kinds.push_back(k);
    }
    // Kept apart from the constructor so that a test can first put a list file in place. The list
    // is loaded before the host is built on it. To call this a second time, reset the host and
    // then the list first, since assigning a new list destroys the one the old host still refers
    // to.
    void make()
    {
        list = std::make_unique<PlacementList>(file(), autostart(), "/usr/bin/host",
                                               [](const QString& kind, const QString& family) {
                                                   // The one pair this rig knows. Entries of another
                                                   // kind or family are left out of placements() but
                                                   // must survive in the file.
                                                   return kind == "Test.kind" && family == "small";
                                               });
        list->load();
        host = std::make_unique<WidgetHost>(kinds, *list, "/nonexistent/program");
        host->start();
    }
    void write(const QByteArray& b)
    {
        // The file closes, and so is flushed, when this function returns, before make() reads it.
        // A failed ASSERT here leaves only this helper, not the calling test.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
};

TEST(WidgetHostCore, ShowsTheLatestDueEntryAndCoalescesReloads)
{
    Rig r;
    r.make();
    int shown = 0;
    QObject::connect(r.host.get(), &WidgetHost::entryShown, [&] { ++shown; });
    r.host->place("Test.kind", WidgetFamily::systemSmall);
    r.host->place("Test.kind", WidgetFamily::systemSmall);
    // One timeline request for each of the two placements; this is the base for the count of 4
    // below.
    ASSERT_TRUE(testenv::pumpUntil([&] { return r.requests->load() == 2; }));
    // A copy of the pointers, so the removal loop at the end can walk it while the host's own set
    // of windows shrinks.
    const auto windows = r.host->windows();
    ASSERT_EQ(windows.size(), 2u);
    ASSERT_TRUE(testenv::pumpUntil([&] {
        // The cast gives null for a window that has no entry yet, and the wait then goes on; a
        // placeholder fails on its tag of -1.
        const auto* e = dynamic_cast<const Dated*>(windows[0]->entry().get());
        return e && e->tag == 1;
    })) << "the entry whose date has come, not the later one";
    ASSERT_TRUE(testenv::pumpUntil([&] { return shown == 2; })) << "each window told once it has its entry";
    EXPECT_EQ(r.host->currentConfigurations().size(), 2);

    for (int i = 0; i < 5; ++i)
        r.host->reloadAllTimelines();
    // Two requests so far plus one round for two windows makes 4. Five separate rounds would add
    // 10 and reach 12. Waiting for "at least" lets an overshoot end the wait, so the exact check
    // below reports it.
    ASSERT_TRUE(testenv::pumpUntil([&] { return r.requests->load() >= 4; }));
    // The condition is never true, so this pumps events for the whole 200 ms and gives surplus
    // requests time to show up.
    testenv::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(r.requests->load(), 4) << "five reload requests in one turn make one round";

    // The list and the autostart entry follow the placed widgets.
    EXPECT_TRUE(QFile::exists(r.autostart()));
    for (WidgetWindow* w : windows)
        r.host->remove(w->id());
    EXPECT_TRUE(r.list->placements().empty());
    EXPECT_FALSE(QFile::exists(r.autostart()));
}

TEST(WidgetHostCore, TheGalleryPreviewsEachFamilyAndAddsAWidget)
{
    Rig r;
    r.make();
    r.host->showGallery();
    QWidget* gallery = nullptr;
    ASSERT_TRUE(testenv::pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Velmaris Widgets")
                gallery = w;
        return gallery != nullptr;
    }));
    // The preview is the provider's snapshot for the gallery.
    ASSERT_TRUE(testenv::pumpUntil([&] {
        // The first label that has a picture decides. Until its pixel is red the wait goes on, and
        // red comes only from a snapshot asked for with isPreview set.
        for (QLabel* l : gallery->findChildren<QLabel*>())
            if (!l->pixmap().isNull())
                return l->pixmap().toImage().pixelColor(10, 10) == QColor(Qt::red);
        return false;
    })) << "no preview from the snapshot";
    // The button is found by its object name, "add:" then kind, slash and family, so a change to
    // that naming must be made here too.
    auto* add = gallery->findChild<QPushButton*>("add:Test.kind/small");
    ASSERT_NE(add, nullptr);
    // No events are pumped after the click: the placement, its window and the saved file must all
    // be there when click() returns.
    add->click();
    ASSERT_EQ(r.list->placements().size(), 1u);
    EXPECT_EQ(r.list->placements()[0].kind, "Test.kind");
    EXPECT_EQ(r.host->windows().size(), 1u);
    EXPECT_TRUE(QFile::exists(r.file()));
    gallery->close();
}

TEST(WidgetHostCore, AWidgetOfAScreenThatIsGoneIsKeptInsideThePrimaryScreen)
{
    Rig r;
    r.write(R"({"widgets":[{"id":"far","kind":"Test.kind","family":"small","screen":"gone","x":90000,"y":-500}]})");
    r.make();
    ASSERT_EQ(r.host->windows().size(), 1u);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Two opposite corners inside the area are enough to put the whole rectangle inside it. The
    // top left is taken with any window frame.
    EXPECT_TRUE(area.contains(r.host->windows()[0]->frameGeometry().topLeft()));
    EXPECT_TRUE(area.contains(r.host->windows()[0]->geometry().bottomRight()));
}

TEST(WidgetPlacement, ANewWidgetTakesTheNextFreeSpotOfTheWorkArea)
{
    const QRect area(0, 30, 1000, 700); // below a 30 px panel
    const QSize small(170, 170), medium(364, 170);
    const int m = WidgetHost::kPlacementMargin, g = WidgetHost::kPlacementGap;
    // QRect::right() is the last column inside, 999 here, so 1 is added to get the edge at 1000
    // before the margin comes off.
    const int right = area.right() + 1 - m;
    // Spots are expected down the right-hand column first, then in the next column to its left. In
    // the full-column case three widgets use 510 of the 700 px; a fourth would bring that to 680,
    // leaving 20 px for three gaps and the margins, so the column counts as full. The 364 px wide
    // widget would overlap the narrow one at the top, so it goes below it rather than to its left.
    struct Case {
        const char* name;
        QSize size;
        std::vector<QRect> taken;
        QPoint want;
    } cases[] = {
        {"the first goes top right", small, {}, {right - 170, 30 + m}},
        {"the next under it", small, {QRect(right - 170, 30 + m, 170, 170)}, {right - 170, 30 + m + 170 + g}},
        {"a column that is full: the next column to its left", small,
         {QRect(right - 170, 30 + m, 170, 170), QRect(right - 170, 30 + m + 170 + g, 170, 170),
          QRect(right - 170, 30 + m + 2 * (170 + g), 170, 170)},
         {right - 170 - g - 170, 30 + m}},
        {"a wider widget clears the narrow one beside the top", medium, {QRect(right - 170, 30 + m, 170, 170)},
         {right - 364, 30 + m + 170 + g}},
        {"a widget the user dragged elsewhere leaves the corner free", small, {QRect(100, 300, 170, 170)},
         {right - 170, 30 + m}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = WidgetHost::freeSpot(area, c.size, c.taken);
        EXPECT_EQ(at, c.want);
        const QRect placed(at, c.size);
        // Checked apart from the exact spot, so a wrong expected value in the table that leaves
        // the area or covers a taken widget is caught too.
        EXPECT_TRUE(area.contains(placed));
        for (const QRect& t : c.taken)
            EXPECT_FALSE(placed.intersects(t));
    }
    // A full work area: still inside it.
    std::vector<QRect> full;
    // Ten columns by seven rows of 100 px tiles cover the 1000 by 700 area exactly, so no free
    // spot is left.
    for (int x = area.left(); x < area.right(); x += 100)
        for (int y = area.top(); y < area.bottom(); y += 100)
            full.push_back(QRect(x, y, 100, 100));
    // Overlap can't be avoided here, so only staying inside the area is asked for.
    EXPECT_TRUE(area.contains(QRect(WidgetHost::freeSpot(area, small, full), small)));
}

TEST(WidgetHostCore, FourNewWidgetsDoNotCoverEachOther)
{
    Rig r;
    r.make();
    for (int i = 0; i < 4; ++i)
        r.host->place("Test.kind", WidgetFamily::systemSmall);
    // Read without pumping events: each place() must already take account of the windows placed
    // just before it.
    const auto windows = r.host->windows();
    ASSERT_EQ(windows.size(), 4u);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        EXPECT_TRUE(area.contains(windows[i]->geometry()));
        // Starting at i + 1 compares each pair once, six pairs for four windows.
        for (std::size_t k = i + 1; k < windows.size(); ++k)
            EXPECT_FALSE(windows[i]->geometry().intersects(windows[k]->geometry())) << i << " and " << k;
    }
}

TEST(PlacementList, BadFilesMovedAsideUnknownEntriesKept)
{
    {
        Rig r;
        QByteArray big = "{\"widgets\":[]}";
        // Spaces after the closing brace are still valid JSON, so size alone makes this list bad:
        // it is 14 bytes over kMaxBytes.
        big.append(QByteArray(PlacementList::kMaxBytes, ' '));
        r.write(big);
        r.make();
        EXPECT_TRUE(r.list->placements().empty());
        EXPECT_TRUE(QFile::exists(r.file() + ".bad"));
        EXPECT_FALSE(QFile::exists(r.file()));
    }
    {
        // Each bad list is kept beside the ones kept before it, never over them.
        Rig r;
        // Three ways to be bad: the top level is an array, "widgets" is not an array, and the
        // bytes are not JSON at all.
        const QByteArray bads[] = {"[1,2]", "{\"widgets\": 3}", "\x01\x02"};
        for (const QByteArray& bad : bads) {
            // The host goes first because it refers to the list.
            r.host.reset();
            r.list.reset();
            r.write(bad);
            r.make();
            EXPECT_TRUE(r.list->placements().empty()) << bad.constData();
        }
        const QString kept[] = {r.file() + ".bad", r.file() + ".bad.2", r.file() + ".bad.3"};
        for (int i = 0; i < 3; ++i) {
            QFile f(kept[i]);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << kept[i].toStdString();
            // Comparing contents in order shows that each bad list got its own name and that none
            // replaced an earlier one.
            EXPECT_EQ(f.readAll(), bads[i]);
        }
    }
    Rig r;
    // Only "a" can be shown: "b" has an unknown kind, "c" an unknown family, and "d" has text for
    // x and no screen or y.
    r.write(R"({"widgets":[{"id":"a","kind":"Test.kind","family":"small","screen":"s","x":1,"y":2},
                           {"id":"b","kind":"Other.kind","family":"small","screen":"s","x":1,"y":2},
                           {"id":"c","kind":"Test.kind","family":"large","screen":"s","x":1,"y":2},
                           {"id":"d","kind":"Test.kind","family":"small","x":"1"}]})");
    r.make();
    ASSERT_EQ(r.list->placements().size(), 1u);
    EXPECT_EQ(r.list->placements()[0], (Placement{"a", "Test.kind", "small", "s", 1, 2}));
    // Removing a widget makes the list write its file again, which is when entries it can't show
    // could be lost.
    r.host->remove("a");
    QFile f(r.file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonArray kept = QJsonDocument::fromJson(f.readAll()).object().value("widgets").toArray();
    ASSERT_EQ(kept.size(), 3) << "the entries this host cannot show stay";
    EXPECT_EQ(kept[0].toObject().value("id"), "b");
}

// A FIFO in the list's place is a bad list, found at once: the host never
// waits in open() for a writer. (The watchdog writer ends the wait of a
// blocking reader, so that such a fault fails here instead of hanging.)
TEST(PlacementList, AFifoInItsPlaceIsMovedAsideWithoutWaiting)
{
    Rig r;
    ASSERT_TRUE(planted::fifo(r.file()));
    std::atomic<bool> done = false;
    // The path is encoded here and copied into the thread; the flag is shared by reference, which
    // is sound because the thread is joined before the test ends.
    std::thread watchdog([&, path = QFile::encodeName(r.file())] {
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 10'000) {
            // Help comes only after a second, well past the 500 ms limit below, so a load that
            // needed it still fails the test.
            if (t.elapsed() > 1000) {
                // A non-blocking open for writing fails on a FIFO that nobody is reading, so
                // success means a reader is there. Opening and closing at once gives that reader
                // its end of file.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QElapsedTimer t;
    t.start();
    r.make();
    const qint64 took = t.elapsed();
    // Set before the join, or the join would last until the watchdog's own 10 s limit.
    done = true;
    watchdog.join();
    EXPECT_LT(took, 500);
    EXPECT_TRUE(r.list->placements().empty());
    EXPECT_TRUE(QFile::exists(r.file() + ".bad"));
}

// Thousands of placements show as the first kMaxWidgets windows; the rest
// stay in the file, and no widget is added past the cap.
TEST(PlacementList, PlacedWidgetsAreCapped)
{
    Rig r;
    QJsonArray widgets;
    for (int i = 0; i < 3000; ++i)
        widgets.append(QJsonObject{{"id", QString::number(i)}, {"kind", "Test.kind"}, {"family", "small"},
                                   {"screen", "s"}, {"x", i % 500}, {"y", i / 500}});
    r.write(QJsonDocument(QJsonObject{{"widgets", widgets}}).toJson());
    r.make();
    EXPECT_EQ(r.list->placements().size(), PlacementList::kMaxWidgets);
    EXPECT_EQ(r.host->windows().size(), PlacementList::kMaxWidgets);
    // Entries over the cap are counted, not dropped: with the cap they add up to the 3000 in the
    // file.
    EXPECT_EQ(r.list->beyondCap(), 3000 - PlacementList::kMaxWidgets);
    EXPECT_EQ(r.host->place("Test.kind", WidgetFamily::systemSmall), QString());
    EXPECT_EQ(r.host->windows().size(), PlacementList::kMaxWidgets);
    // This save must write the entries beyond the cap as well: 3000 less the removed one leaves
    // 2999, not the cap less one.
    r.host->remove("0");
    QFile f(r.file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value("widgets").toArray().size(), 2999);
}

// The list names the user's screens: 0600 in a 0700 folder, a link planted
// as the file replaced.
TEST(PlacementList, TheFileIsPrivateAndALinkInItsPlaceIsReplaced)
{
    QTemporaryDir dir;
    const planted::LinkTarget target(dir.filePath("elsewhere"));
    const QString folder = dir.filePath("config/Velmaris");
    ASSERT_TRUE(planted::openFolder(folder));
    const QString file = folder + "/WidgetHost.json";
    ASSERT_TRUE(planted::link(target.path, file));
    // Accepts every kind and family, so the made-up kind "k" can be added.
    PlacementList list(file, dir.filePath("autostart/host.desktop"), "/usr/bin/host",
                       [](const QString&, const QString&) { return true; });
    list.load(); // the link's target is no list: moved aside
    ASSERT_TRUE(list.add(Placement{"a", "k", "small", "s", 1, 2}));
    // add() has saved by now. Writing through the link would have changed the target, so both
    // checks are needed: the target is as it was, and a private file stands at the list's path.
    EXPECT_TRUE(target.untouched());
    EXPECT_TRUE(planted::isPrivateFile(file));
}

// The host draws and serves its widgets only: the sound server's client
// libraries, which the program's platform library links for its audio
// devices, are not among the libraries it loads.
TEST(WidgetHostProgram, LoadsNoSoundLibraries)
{
    const QString host = QStringLiteral(VELMARIS_BINARY_DIR "/VelmarisWidgetHost-testcopy");
    VELMARIS_REQUIRE(QFile::exists(host), "the widget host is not built");
    QFile f(host);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray image = f.readAll();
    // Guards the check after it: if library names could not be found in these bytes at all, the
    // missing sound library would prove nothing.
    ASSERT_TRUE(image.contains("libQt6Widgets.so")) << "the needed libraries are named in the program";
    EXPECT_FALSE(image.contains("libpulse"));
}

TEST(WidgetHostProgram, RefusesAPluginOfAnotherInterfaceOrNone)
{
    // The host copied to a folder of its own loads only what lies beside it
    // (else the installed library folder).
    const QString host = QStringLiteral(VELMARIS_BINARY_DIR "/VelmarisWidgetHost-testcopy");
    VELMARIS_REQUIRE(QFile::exists(host), "the widget host is not built");
    const QString otherPlugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats/libqsvg.so");
    VELMARIS_REQUIRE(QFile::exists(otherPlugin), "needs Qt's SVG image plug-in (qt6-svg)");
    QTemporaryDir dir;
    const QString copy = dir.filePath("VelmarisWidgetHost-testcopy");
    const QString beside = dir.filePath("VelmarisWidgets.so");
    ASSERT_TRUE(QFile::copy(host, copy));
    auto runHost = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A bus address that leads nowhere keeps this copy from reaching a host already running in
        // the user's session; the config folder is a temporary one for the same reason.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.insert("XDG_CONFIG_HOME", dir.path());
        p.setProcessEnvironment(env);
        p.start(copy, {});
        // EXPECT, not ASSERT: a failed ASSERT returns nothing, which a lambda that returns a value
        // can't do.
        EXPECT_TRUE(p.waitForFinished(10000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardError()));
    };
    // A Qt plug-in of another interface in the plug-in's place.
    ASSERT_TRUE(QFile::copy(otherPlugin, beside));
    // The copied file is a real plug-in that Qt can read, so the refusal must come from its
    // interface name, and the message must say which one is wanted.
    auto [code, err] = runHost();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains("this host speaks org.velmaris.WidgetBundle/1")) << err.toStdString();
    // A file that is no plug-in at all.
    QFile::remove(beside);
    QFile fake(beside);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a library");
    // Flushes the text to disk before the host is started to read it.
    fake.close();
    std::tie(code, err) = runHost();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(err.contains("no widget plug-in at " + beside)) << err.toStdString();
}

} // namespace

namespace {
// Wide strokes, a gradient and a long line: what a gauge widget draws, many
// times over, so that the raster engine's stroke and span buffers grow
// large.
void paintStrokes(QPainter& p, const QRectF& r, const WidgetEntry&, WidgetFamily, ColorScheme)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(20, 30, 60));
    g.setColorAt(1, QColor(60, 20, 30));
    p.fillRect(r, g);
    for (int i = 0; i < 40; ++i) {
        // Hues run from 0 to 351, inside the 0 to 359 that fromHsv takes, and widths from 3 to 9.
        p.setPen(QPen(QColor::fromHsv(i * 9, 200, 230), 3 + i % 7, Qt::SolidLine, Qt::RoundCap));
        // Angles are in sixteenths of a degree: each arc starts 10 degrees after the last, and the
        // sweep shrinks from 250 to about 128 degrees.
        p.drawArc(r.adjusted(4 + i, 4 + i, -4 - i, -4 - i), i * 160, 4000 - i * 50);
    }
    // One long line of many points, as a chart of a long history draws:
    // the stroke's outline buffers grow with its points.
    QPolygonF line;
    for (int i = 0; i < 20000; ++i)
        line << QPointF(r.width() * i / 20000.0, r.height() / 2 + std::sin(i * 0.7) * r.height() / 3);
    p.setPen(QPen(Qt::white, 2.5));
    p.drawPolyline(line);
}
} // namespace

// A widget window shows the pixels its kind paints, and the raster engine
// buffers the paint grew go with it: the window's own picture, painted once
// a minute, keeps none of them.
TEST(WidgetHostCore, AWindowShowsWhatItsKindPaintsAndKeepsNoPaintBuffers)
{
    // Only the paint function is set: the test drives the window directly with no host, so no
    // provider is needed.
    WidgetKindInfo k;
    k.kind = "Test.strokes";
    k.families = {WidgetFamily::systemSmall};
    k.paint = paintStrokes;
    // Shown before its first entry, which it paints black.
    WidgetWindow w("one", k, WidgetFamily::systemSmall);
    w.show();
    // The first showing must be over before memory is measured, or the window's own set-up would
    // count as growth.
    ASSERT_TRUE(testenv::pumpUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }));

    // A new QImage has undefined pixels; the opaque gradient that paintStrokes fills first covers
    // them all.
    QImage expected(w.size(), QImage::Format_ARGB32_Premultiplied);
    {
        // Also warms what is kept on purpose (fonts, gradient tables).
        QPainter p(&expected);
        // Has to match how the window paints, since one differently smoothed edge pixel would fail
        // the exact comparison below.
        p.setRenderHint(QPainter::Antialiasing);
        paintStrokes(p, QRectF(w.rect()), Dated(QDateTime(), 1), WidgetFamily::systemSmall, ColorScheme::light);
    }
    malloc_trim(0);
    // Bytes in use on glibc's heap. The window and the expected picture already exist, so they
    // count in both readings.
    const std::size_t before = mallinfo2().uordblks;
    w.setEntry(std::make_shared<const Dated>(QDateTime(), 1));
    // repaint() paints before it returns, while update() would only queue it and the second
    // reading could come too early.
    for (int i = 0; i < 2; ++i)
        w.repaint();
    malloc_trim(0);
    const std::size_t after = mallinfo2().uordblks;
    // The allowance is 262144 bytes. The line's 20000 points of two doubles take 320000 on their
    // own, so keeping even one copy of them would fail.
    EXPECT_LT(after, before + 256 * 1024) << "before " << before << ", after " << after;
    const QImage shown = w.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Checked before the loop, which uses one set of coordinates for both pictures and needs them
    // inside each.
    ASSERT_EQ(shown.size(), expected.size());
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differ += shown.pixel(x, y) != expected.pixel(x, y);
    EXPECT_EQ(differ, 0);
}
