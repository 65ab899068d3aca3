/*
 * Tests the path from raw EDID bytes to the published display list. The parser turns a block into
 * identity, name and maximum refresh, the connector reader collects these from a fixture tree, and
 * DisplayService::build joins them with screen samples made by hand. The service tests then drive
 * refreshes with a virtual clock and a fake scheduler, so delays pass without waiting. The last
 * test uses the application's real screens and may start this program again on another Qt
 * platform.
 */
#include "DisplayService.h"
#include "Edid.h"

#include "FakeScheduler.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>

namespace {
// Built on first use and then shared by the tests, which only read from it.
const FsRoot& drmFixture()
{
    static const FsRoot root(testenv::fixture("edid"));
    return root;
}

// The connector needs a readable edid file in the fixture, because the result of read is
// dereferenced unchecked. Going through std::string keeps the length, so zero bytes inside the
// block do not cut it short.
QByteArray edidOf(const char* connector)
{
    return QByteArray::fromStdString(
        *drmFixture().read(std::string("/sys/class/drm/") + connector + "/edid"));
}

using Screen = DisplayService::ScreenSample;

// An empty model makes build fall back to the EDID name and then to "Display N". The refresh rate
// is 60 Hz unless a test changes it afterwards.
Screen screen(const char* output, QRect geometry, bool primary = false, const char* model = "")
{
    Screen s;
    s.output = QString::fromLatin1(output);
    s.model = QString::fromLatin1(model);
    s.geometry = geometry;
    s.refreshHz = 60;
    s.isPrimary = primary;
    return s;
}

// Ids in order of first sight, as the service hands them out.
struct Ids {
    std::map<QString, std::uint32_t> m;
    std::uint32_t operator()(const QString& o)
    {
        // The size is taken before the insertion, so the first output gets 1 and the second 2. An
        // output seen before keeps its entry, and the new number is discarded.
        auto [it, added] = m.try_emplace(o, std::uint32_t(m.size() + 1));
        return it->second;
    }
};

std::vector<DisplayInfo> build(const std::vector<Screen>& screens, const std::vector<FramebufferInfo>& fbs)
{
    // Fresh for each call, so numbering restarts at 1 and the expected ids and "Display N" names
    // depend only on that call's screens.
    Ids ids;
    return DisplayService::build(screens, fbs, std::ref(ids));
}
} // namespace

TEST(Edid, ParsesIdentityNameAndMaximumRefresh)
{
    const auto dell = parseEdid(edidOf("card1-DP-1"));
    ASSERT_TRUE(dell);
    // Three letters of five bits each, with A as 1: D, E, L are 4, 5, 12, and 4 * 1024 + 5 * 32 +
    // 12 = 4268 = 0x10ac.
    EXPECT_EQ(dell->vendor, 0x10acu); // "DEL"
    EXPECT_EQ(dell->product, 0x4321u);
    EXPECT_EQ(dell->serial, 1111u);
    EXPECT_EQ(dell->name, QStringLiteral("DELL U2720Q"));
    EXPECT_EQ(dell->maxRefresh, 75.0); // range limits win over the 60 Hz timing

    const auto panel = parseEdid(edidOf("card0-eDP-1"));
    ASSERT_TRUE(panel);
    EXPECT_FALSE(panel->name);
    ASSERT_TRUE(panel->maxRefresh);
    EXPECT_NEAR(*panel->maxRefresh, 60.0, 1e-9); // from the detailed timing

    // One byte cannot hold more than 255, so the block stores 5 and the flag adds 255.
    EXPECT_EQ(parseEdid(edidOf("card1-DVI-D-1"))->maxRefresh, 260.0); // +255 offset flag
}

TEST(Edid, RejectsDamagedBlocks)
{
    EXPECT_FALSE(parseEdid(edidOf("card1-HDMI-A-1"))); // checksum
    // One byte short of a full 128-byte block.
    EXPECT_FALSE(parseEdid(edidOf("card1-DP-1").left(127)));
    QByteArray noHeader = edidOf("card1-DP-1");
    noHeader[0] = 1;
    // The first header byte went from 0 to 1, so lowering the checksum byte by one keeps the sum
    // modulo 256. Only the header check is left to reject the block.
    noHeader[127] = char(noHeader[127] - 1); // checksum still right
    EXPECT_FALSE(parseEdid(noHeader));
}

TEST(DrmConnectors, ReadsConnectorsWithValidEdidInOrder)
{
    const auto fbs = readDrmConnectors(drmFixture());
    std::vector<QString> connectors;
    for (const auto& f : fbs)
        connectors.push_back(f.connector);
    // HDMI-A-1 is absent because its EDID fails the checksum. The indexes used below rely on this
    // order.
    EXPECT_EQ(connectors, (std::vector<QString>{"eDP-1", "DP-1", "DP-2", "DVI-D-1"}));
    EXPECT_TRUE(fbs[0].builtIn);
    EXPECT_EQ(fbs[1].connection, QStringLiteral("DisplayPort"));
    EXPECT_EQ(fbs[3].connection, QStringLiteral("DVI-D"));
    // A missing tree gives an empty list, not an error.
    EXPECT_TRUE(readDrmConnectors(FsRoot("/nonexistent")).empty());
}

TEST(DrmConnectors, ConnectionWordsAndOutputNames)
{
    EXPECT_EQ(connectionForConnectorType("dp"), QStringLiteral("DisplayPort"));
    EXPECT_EQ(connectionForConnectorType("HDMI-A"), QStringLiteral("HDMI"));
    EXPECT_EQ(connectionForConnectorType("USB-C"), QStringLiteral("USB-C"));
    EXPECT_EQ(connectionForConnectorType("Virtual"), QStringLiteral("Virtual"));
    // The window system and the kernel may spell one connector differently, so the "A" of HDMI and
    // a missing hyphen are tolerated. The number still has to agree.
    EXPECT_TRUE(sameConnector("HDMI-1", "HDMI-A-1"));
    EXPECT_TRUE(sameConnector("DP1", "DP-1"));
    EXPECT_FALSE(sameConnector("DP-1", "DP-2"));
    EXPECT_FALSE(sameConnector("", "DP-2"));
    EXPECT_TRUE(isBuiltInConnector("eDP-1"));
    EXPECT_TRUE(isBuiltInConnector("LVDS1"));
    EXPECT_TRUE(isBuiltInConnector("DSI-1"));
    EXPECT_FALSE(isBuiltInConnector("DP-1"));
}

TEST(DisplayMatch, SerialDecidesBetweenIdenticalMonitors)
{
    const auto fbs = readDrmConnectors(drmFixture());
    struct Case {
        std::uint32_t vendor, product, serial;
        const char* connector; // nullptr: no match
    } cases[] = {
        {0x10ac, 0x4321, 2222, "DP-2"},
        {0x10ac, 0x4321, 1111, "DP-1"},
        {0x10ac, 0x4321, 0, "DP-1"},    // unknown serial: first with vendor and product
        {0x10ac, 0x4321, 9999, "DP-1"}, // no serial fits: second pass
        {0x10ac, 0x9999, 1111, nullptr},
    };
    for (const Case& c : cases) {
        // The result points into fbs, so the list must outlive it. Vendor and product must fit in
        // either pass: serial 1111 exists in the fixture, yet product 0x9999 finds nothing.
        const FramebufferInfo* m = DisplayService::match(c.vendor, c.product, c.serial, fbs);
        // A null connector becomes a null QString, which equals the empty one used when there is
        // no match.
        EXPECT_EQ(m ? m->connector : QString(), QString::fromLatin1(c.connector)) << c.serial;
    }
    std::vector<FramebufferInfo> entrySerialZero(1);
    entrySerialZero[0].vendor = 1, entrySerialZero[0].product = 2;
    // An entry without a serial is still found for a screen that reports 77, through the pass that
    // ignores serials.
    EXPECT_EQ(DisplayService::match(1, 2, 77, entrySerialZero), &entrySerialZero[0]);
}

TEST(DisplayBuild, NamesConnectionsAndRefreshFromConnectors)
{
    const auto fbs = readDrmConnectors(drmFixture());
    Screen panel = screen("eDP-1", {0, 0, 1440, 900}, true);
    // Geometry is in points; a ratio of 2 turns 1440 x 900 into the 2880 x 1800 pixels expected
    // below.
    panel.devicePixelRatio = 2;
    Screen left = screen("DP-1", {1440, 0, 1920, 1080});
    Screen right = screen("DP-2", {3360, 0, 1920, 1080});
    right.rotation = 90;
    Screen virt = screen("VIRTUAL-1", {5280, 0, 800, 600});
    virt.refreshHz = 0;
    Screen named = screen("DVI-D-1", {0, 2000, 1024, 768}, false, "Window System Name");

    // Deliberately not in result order. Panel is fourth and virt second here, hence "Display 4"
    // and "Display 2", while the main screen still has to come first.
    const auto list = build({left, virt, right, panel, named}, fbs);
    ASSERT_EQ(list.size(), 5u);

    const DisplayInfo& main = list[0];
    EXPECT_EQ(main.name, QStringLiteral("Display 4")); // no screen model, no EDID name
    EXPECT_TRUE(main.isMain);
    EXPECT_TRUE(main.isBuiltIn);
    EXPECT_EQ(main.connection, QStringLiteral("Built-in"));
    EXPECT_EQ(std::tuple(main.pixelWidth, main.pixelHeight, main.pointWidth, main.pointHeight),
              std::tuple(2880, 1800, 1440, 900));
    ASSERT_TRUE(main.maxRefreshHz);
    EXPECT_NEAR(*main.maxRefreshHz, 60.0, 1e-9);

    // Then by code point: upper case before lower case, equal names in screen order.
    EXPECT_EQ(list[1].name, QStringLiteral("DELL U2720Q"));
    EXPECT_EQ(list[1].id, 1u);
    // The maximum comes from the connector's EDID, not from the 60 Hz the screen currently runs
    // at.
    EXPECT_EQ(list[1].maxRefreshHz, 75.0);
    EXPECT_EQ(list[1].connection, QStringLiteral("DisplayPort"));
    EXPECT_EQ(list[2].name, QStringLiteral("DELL U2720Q"));
    EXPECT_EQ(list[2].maxRefreshHz, 60.0);
    EXPECT_EQ(list[2].rotation, 90);
    EXPECT_EQ(list[3].name, QStringLiteral("Display 2"));
    EXPECT_FALSE(list[3].maxRefreshHz);
    EXPECT_FALSE(list[3].connection);
    EXPECT_EQ(list[3].refreshHz, 0);
    // The window system's name is kept, while the maximum refresh still comes from the connector.
    EXPECT_EQ(list[4].name, QStringLiteral("Window System Name"));
    EXPECT_EQ(list[4].maxRefreshHz, 260.0);
}

TEST(DisplayBuild, TwinMonitorsWithoutSerialsKeepTheirOwnConnectors)
{
    FramebufferInfo dp;
    dp.vendor = 0x10ac, dp.product = 0x4321, dp.serial = 0;
    dp.name = QStringLiteral("DELL P2419H");
    dp.connection = QStringLiteral("DisplayPort");
    dp.maxRefresh = 144;
    dp.connector = QStringLiteral("DP-1");
    // Vendor, product and serial stay equal to those of dp, so a lookup by identity would give the
    // DisplayPort entry to both screens. Only the connector name can tell them apart.
    FramebufferInfo hdmi = dp;
    hdmi.connection = QStringLiteral("HDMI");
    hdmi.maxRefresh = 60;
    hdmi.connector = QStringLiteral("HDMI-A-1");

    const auto list = build({screen("DP-1", {0, 0, 1920, 1080}, true), screen("HDMI-A-1", {1920, 0, 1920, 1080})},
                            {dp, hdmi});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].connection, QStringLiteral("DisplayPort"));
    EXPECT_EQ(list[0].maxRefreshHz, 144.0);
    EXPECT_EQ(list[1].connection, QStringLiteral("HDMI"));
    EXPECT_EQ(list[1].maxRefreshHz, 60.0);
}

TEST(DisplayBuild, WithoutConnectorsOnlyBuiltInHasConnection)
{
    const auto list = build({screen("eDP-1", {0, 0, 100, 100}, true), screen("HDMI-1", {100, 0, 100, 100})}, {});
    ASSERT_EQ(list.size(), 2u);
    // The output name eDP-1 is enough for this; the HDMI screen gets no connection guessed from
    // its name.
    EXPECT_EQ(list[0].connection, QStringLiteral("Built-in"));
    EXPECT_FALSE(list[0].maxRefreshHz);
    EXPECT_FALSE(list[1].connection);
    EXPECT_FALSE(list[1].maxRefreshHz);
}

TEST(DisplayBuild, MirrorsCollapseToTheirSourceAndMainSortsFirst)
{
    // Same geometry = mirror set; the primary one stays.
    auto list = build({screen("HDMI-1", {0, 0, 800, 600}, false, "alpha"),
                       screen("DP-1", {0, 0, 800, 600}, true, "zeta")},
                      {});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, QStringLiteral("zeta"));

    // "zz" would sort last but leads as the main screen. "Zeta" precedes "alpha" because Z is 0x5A
    // and a is 0x61.
    list = build({screen("A", {0, 0, 8, 8}, false, "alpha"), screen("B", {8, 0, 8, 8}, false, "Zeta"),
                  screen("C", {16, 0, 8, 8}, true, "zz")},
                 {});
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, QStringLiteral("zz"));
    EXPECT_EQ(list[1].name, QStringLiteral("Zeta"));
    EXPECT_EQ(list[2].name, QStringLiteral("alpha"));
}

TEST(DisplayService, CoalescesBurstsAndPublishesOnlyChanges)
{
    VirtualClock clock;
    FakeScheduler sched(clock);
    int reads = 0;
    std::vector<Screen> current{screen("DP-1", {0, 0, 1920, 1080}, true)};
    // The reader captures current by reference, so editing it later changes what the next refresh
    // sees.
    DisplayService svc(sched, drmFixture(), [&] { ++reads; return current; }, false);
    ASSERT_EQ(reads, 1); // the first refresh runs at once
    ASSERT_EQ(svc.displays().size(), 1u);
    QSignalSpy changed(&svc, &DisplayService::displaysChanged);

    // Requests fall at 0, 50, 100, 150 and 200 ms, and the loop ends at 250 ms. The steps of 49
    // and 1 reach 299 and 300 ms. If each request restarted the delay, the read would come only at
    // 500 ms.
    for (int i = 0; i < 5; ++i) {
        svc.scheduleRefresh();
        sched.advance(50);
    }
    EXPECT_EQ(reads, 1);
    sched.advance(49);
    EXPECT_EQ(reads, 1);
    sched.advance(1); // 300 ms after the first request
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(changed.count(), 0); // same screens: nothing published
    sched.advance(1000);
    // The burst leaves no second refresh behind.
    EXPECT_EQ(reads, 2);

    current[0].refreshHz = 144;
    svc.scheduleRefresh();
    sched.advance(300);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(svc.displays()[0].refreshHz, 144);

    // A refresh still pending when the service goes away does nothing.
    {
        DisplayService gone(sched, drmFixture(), [&] { return current; }, false);
        gone.scheduleRefresh();
    }
    // Passes the time at which the destroyed service's refresh was due; a callback still using it
    // would run here.
    sched.advance(300);
}

// The application's own screens: offscreen in the test program, and the
// Xvfb screen in a child run on xcb.
TEST(DisplayService, ListsTheApplicationScreens)
{
    VirtualClock clock;
    FakeScheduler sched(clock);
    DisplayService svc(sched, FsRoot("/nonexistent"), &DisplayService::applicationScreens, true);
    ASSERT_EQ(svc.displays().size(), size_t(QGuiApplication::screens().size()));
    ASSERT_FALSE(svc.displays().empty());
    const DisplayInfo& d = svc.displays()[0];
    EXPECT_TRUE(d.isMain);
    EXPECT_EQ(d.pointWidth, QGuiApplication::primaryScreen()->geometry().width());
    EXPECT_GT(d.pixelWidth, 0);
    if (QGuiApplication::platformName() == u"xcb") {
        EXPECT_EQ(std::pair(d.pixelWidth, d.pixelHeight), std::pair(1280, 800)); // Xvfb -screen 0 1280x800
        // Ends the run on xcb, so the child does not start another child.
        return;
    }
    if (!testenv::hasX11Display())
        GTEST_SKIP() << "offscreen screen checked; no X display for the xcb run";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    child.setProcessEnvironment(env);
    child.setStandardInputFile(QProcess::nullDevice());
    // Runs this same program with only this test, now on xcb. A failed expectation there shows in
    // the exit code, and the child's output is added to the message below.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DisplayService.ListsTheApplicationScreens"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}
