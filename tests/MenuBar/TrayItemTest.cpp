// The tray item on a private session bus with Debian's status-notifier
// watcher and a host stand-in that reads and drives it over the bus.
#include "MonitorRig.h"
#include "AlertNav.h"
#include "AppSettings.h"
#include "MenuBarLabel.h"
#include "MenuBarNumbers.h"
#include "MenuBarView.h"
#include "PrivateBus.h"
#include "SniHost.h"
#include "Symbols.h"
#include "TrayItem.h"
#include "WindowRouter.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testenv::SniHost;

namespace {

class TrayRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testenv::SniWatcher::available())
            GTEST_SKIP() << "needs status-notifier-watcher (Debian package haskell-status-notifier-item-utils)";
        if (!bus.ok())
            GTEST_SKIP() << "dbus-daemon did not start";
        Symbols::initResources();
        // Separate connections give the item and the host their own bus identities, as two
        // programs would have.
        itemBus = std::make_unique<QDBusConnection>(bus.connect("tray-item"));
        hostBus = std::make_unique<QDBusConnection>(bus.connect("tray-host"));
        watcher = std::make_unique<testenv::SniWatcher>(bus.address());
        // The watcher has to own its name before the host can register with it, and both are in
        // place before the tray item is made.
        ASSERT_TRUE(watcher->start(*hostBus)) << "the watcher did not take its name";
        host = std::make_unique<SniHost>(*hostBus);
        ASSERT_TRUE(host->registerAsHost());

        // No file root, volume query or host check is set here, so the tests compare with the text
        // the numbers object reports instead of fixed figures.
        MenuBarNumbers::Config nc;
        nc.queue = &rig.sched;
        nc.mainQueue = &rig.sched;
        nc.clock = &rig.clock;
        nc.defaults = &rig.defaults;
        numbers = std::make_unique<MenuBarNumbers>(std::move(nc));
        settings = std::make_unique<AppSettings>(rig.defaults);

        MenuBarEnv env;
        env.settings = settings.get();
        env.monitor = &rig.m();
        env.router = &router;
        env.quit = [this] { ++quits; };
        view = std::make_unique<MenuBarView>(std::move(env));

        TrayItem::Config tc{*itemBus, &rig.defaults, numbers.get(), false};
        tray = std::make_unique<TrayItem>(tc);
        // Activation passes on the anchor from the host, and the menu is built from the view's
        // current entries on request.
        tray->setActivate([this](std::optional<QRect> a) { view->popup(a); });
        tray->setMenu([this] { return view->menuEntries(); });
    }
    // The tray's callbacks use the view, so the tray has to go first. This also runs after a
    // skipped SetUp, where both pointers are still empty and the resets do nothing.
    void TearDown() override
    {
        tray.reset();
        view.reset();
    }
    // Compares the service name alone, since a watcher's entry can hold more than that.
    bool listed(const QString& service)
    {
        const QStringList items = host->items();
        return std::any_of(items.begin(), items.end(), [&](const QString& e) { return SniHost::serviceOf(e) == service; });
    }

    MonitorRig rig;
    testenv::PrivateBus bus;
    std::unique_ptr<QDBusConnection> itemBus, hostBus;
    std::unique_ptr<testenv::SniWatcher> watcher;
    std::unique_ptr<SniHost> host;
    std::unique_ptr<MenuBarNumbers> numbers;
    std::unique_ptr<AppSettings> settings;
    WindowRouter router;
    std::unique_ptr<MenuBarView> view;
    std::unique_ptr<TrayItem> tray;
    int quits = 0;
};

TEST_F(TrayRig, RegistersWithTheWatcherAgainAfterItRestartsAndLeavesWhenSwitchedOff)
{
    // The spy is attached before the item starts, so no change of presence is missed.
    QSignalSpy presence(tray.get(), &TrayItem::hostPresenceChanged);
    tray->reconfigure();
    const QString service = tray->serviceName();
    EXPECT_TRUE(service.startsWith(QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid())));
    ASSERT_TRUE(SniHost::waitFor([&] { return listed(service); })) << "not registered";
    ASSERT_TRUE(SniHost::waitFor([&] { return tray->mode() == TrayItem::Mode::statusNotifier; }));
    EXPECT_TRUE(tray->hostPresent());
    // A missing property is read as true, so it fails the check instead of passing unnoticed.
    EXPECT_EQ(host->property(service, "ItemIsMenu").value_or(true).toBool(), false);
    EXPECT_EQ(host->stringProperty(service, "Title"), QStringLiteral("Velmaris"));

    // The watcher goes: no host any more; it comes back: registered again.
    watcher->stop();
    ASSERT_TRUE(SniHost::waitFor([&] { return !tray->hostPresent(); }));
    EXPECT_EQ(tray->mode(), TrayItem::Mode::none);
    EXPECT_FALSE(presence.isEmpty());
    EXPECT_FALSE(presence.last().first().toBool());
    ASSERT_TRUE(watcher->start(*hostBus));
    ASSERT_TRUE(host->registerAsHost());
    ASSERT_TRUE(SniHost::waitFor([&] { return listed(service); })) << "not registered with the new watcher";
    ASSERT_TRUE(SniHost::waitFor([&] { return tray->mode() == TrayItem::Mode::statusNotifier; }));
    EXPECT_TRUE(presence.last().first().toBool());

    // Switched off: the name goes, and with it the watcher's entry.
    rig.defaults.setBool("showMenuBarIcon", false);
    tray->reconfigure();
    // The item gives up its name within the call, while the watcher's list follows over the bus
    // and needs a wait.
    EXPECT_TRUE(tray->serviceName().isEmpty());
    EXPECT_TRUE(SniHost::waitFor([&] { return !listed(service); })) << "still listed after switching off";
    // Asks the bus itself, so a watcher that merely dropped its entry would not be enough.
    EXPECT_FALSE(hostBus->interface()->isServiceRegistered(service).value());
    EXPECT_EQ(tray->mode(), TrayItem::Mode::none);
    // A host leaving never switches the setting off by itself.
    EXPECT_EQ(rig.defaults.boolIfBool("showMenuBarIcon"), std::optional<bool>(false));
    rig.defaults.setBool("showMenuBarIcon", true);
    tray->reconfigure();
    // The name captured at the start is used again, so the item has to return under the same one.
    EXPECT_TRUE(SniHost::waitFor([&] { return listed(service); }));
}

TEST_F(TrayRig, LabelToolTipWithUnitsAndTheNumbersDrawnIntoTheIcon)
{
    tray->reconfigure();
    const QString service = tray->serviceName();
    ASSERT_TRUE(SniHost::waitFor([&] { return listed(service); }));
    ASSERT_TRUE(SniHost::waitFor([&] { return tray->iconShown(); }));
    // Following starts before any change, because the recorded label, guide and icon count come
    // from signals sent afterwards.
    ASSERT_TRUE(host->follow(service));
    // Compares raw pixel bytes as well as widths, so a redraw at a single size is noticed.
    const auto sameAs = [](const QList<SniHost::Pixmap>& a, const QList<SniHost::Pixmap>& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i].width != b[i].width || a[i].bytes != b[i].bytes)
                return false;
        return true;
    };

    // No numbers: the glyph alone, no label.
    EXPECT_EQ(host->stringProperty(service, "XAyatanaLabel"), QString());
    const QList<SniHost::Pixmap> glyph = host->iconPixmaps(service);
    ASSERT_EQ(glyph.size(), 6);
    for (qsizetype i = 0; i < glyph.size(); ++i) {
        const int px = TrayItem::kIconSizes[i];
        ASSERT_EQ(glyph[i].width, px);
        // The images are compared in the same pixel format, hence the conversion of the expected
        // one.
        EXPECT_EQ(glyph[i].image(), MenuBarLabel::glyph(px).convertToFormat(QImage::Format_ARGB32)) << px;
    }

    // The live loop's text: the label as published, the tooltip with units.
    rig.defaults.setString("menuBar.style", "compact");
    numbers->reconfigure();
    rig.sched.runPending();
    const QString text = numbers->text();
    ASSERT_TRUE(text.startsWith("CPU ")) << text.toStdString();
    // The label arrives with a signal, so the test waits until the host has recorded the published
    // text.
    ASSERT_TRUE(SniHost::waitFor([&] { return host->lastLabel == text; }));
    // The guide is the widest text these items can take, from which a panel can reserve room so
    // that its other items do not shift as the digits change.
    EXPECT_EQ(host->lastGuide, QStringLiteral("CPU 100%  MEM 100%"));
    EXPECT_EQ(host->stringProperty(service, "XAyatanaLabelGuide"), QStringLiteral("CPU 100%  MEM 100%"));
    auto tip = host->toolTip(service);
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->title, QStringLiteral("Velmaris"));
    EXPECT_EQ(tip->text, numbers->reading().toolTip);
    EXPECT_TRUE(tip->text.startsWith("CPU ") && tip->text.contains("\nMEM ")) << tip->text.toStdString();

    // Drawn into the icon: "9 %" and "99 %" differ; the same figures again
    // neither redraw nor announce a new icon.
    MenuBarReading r{"CPU  9%", {"9%"}, "CPU 9%"};
    tray->showReading(r);
    ASSERT_TRUE(SniHost::waitFor([&] { return !sameAs(host->iconPixmaps(service), glyph); }));
    const QList<SniHost::Pixmap> nine = host->iconPixmaps(service);
    ASSERT_TRUE(SniHost::waitFor([&] { return host->newIconCount >= 1; }));
    // The count is taken after the first announcement has arrived, so that it does not disturb the
    // comparison below.
    const int icons = host->newIconCount;
    r.toolTip = "CPU 9% (again)";
    tray->showReading(r);
    // The changed tooltip shows that the second reading has been taken in. Checking the icon count
    // without this wait could pass just because nothing had happened yet.
    ASSERT_TRUE(SniHost::waitFor([&] { return host->toolTip(service)->text == r.toolTip; }));
    EXPECT_EQ(host->newIconCount, icons);
    EXPECT_TRUE(sameAs(host->iconPixmaps(service), nine));
    tray->showReading({"CPU 99%", {"99%"}, "CPU 99%"});
    ASSERT_TRUE(SniHost::waitFor([&] { return host->newIconCount > icons; }));
    const QList<SniHost::Pixmap> ninetyNine = host->iconPixmaps(service);
    ASSERT_EQ(ninetyNine.size(), nine.size());
    // Each size is checked against a fresh drawing at that size, which also rules out one picture
    // being reused for all six.
    for (qsizetype i = 0; i < nine.size(); ++i) {
        EXPECT_NE(nine[i].bytes, ninetyNine[i].bytes) << TrayItem::kIconSizes[i];
        EXPECT_EQ(ninetyNine[i].image(),
                  MenuBarLabel::numbersIcon({"99%"}, QSize(TrayItem::kIconSizes[i], TrayItem::kIconSizes[i]))
                      .convertToFormat(QImage::Format_ARGB32));
    }

    // Icon only again: an empty label and the glyph.
    rig.defaults.setString("menuBar.style", "iconOnly");
    // With the style back to the icon alone, the loop publishes an empty text, which clears the
    // label and brings the glyph back.
    numbers->reconfigure();
    rig.sched.runPending();
    ASSERT_TRUE(SniHost::waitFor([&] { return host->lastLabel.isEmpty() && sameAs(host->iconPixmaps(service), glyph); }));
}

TEST_F(TrayRig, ActivateOpensThePopoverNearThePointAndTheMenuQuits)
{
    tray->reconfigure();
    const QString service = tray->serviceName();
    ASSERT_TRUE(SniHost::waitFor([&] { return listed(service); }));

    rig.m().start(1, false);
    rig.m().updateDemand(); // no dashboard window: no demand
    rig.sched.advance(3000);
    // The tick count is taken with the popover closed, as the starting point for the comparison
    // after it opens.
    const int before = rig.src.ticks;
    EXPECT_FALSE(rig.m().hasDemand());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Ten pixels below the top edge lies in the upper half of the screen, so the popover should
    // open downwards.
    const QPoint at(screen.center().x(), screen.top() + 10);
    ASSERT_TRUE(host->activate(service, at.x(), at.y()));
    ASSERT_TRUE(SniHost::waitFor([&] { return view->isVisible(); })) << "the popover did not open";
    EXPECT_EQ(view->width(), MenuBarView::kWidth);
    // The host sends a point, treated as an anchor one pixel high, so the popover starts one pixel
    // below it.
    EXPECT_EQ(view->geometry().top(), at.y() + 1) << "below the point in the upper half";
    // Centres are whole pixels, so halving the width can shift them by one.
    EXPECT_LE(std::abs(view->geometry().center().x() - at.x()), 1);
    EXPECT_TRUE(rig.m().hasDemand());
    // Three virtual seconds at an interval of one second should bring at least three samples.
    rig.sched.advance(3000);
    EXPECT_GE(rig.src.ticks, before + 3) << "the live loop samples while the popover is open";
    view->close();
    // Closing withdraws the demand at once. The count taken next has to stay the same for three
    // more seconds, although the monitor itself was not stopped.
    EXPECT_FALSE(rig.m().hasDemand());
    const int after = rig.src.ticks;
    rig.sched.advance(3000);
    EXPECT_EQ(rig.src.ticks, after) << "sampling stops with the popover";

    // The menu: the popover's rows, a separator before quitting.
    const QList<SniHost::MenuEntry> menu = host->menu(service);
    QStringList shown;
    int quitId = -1;
    for (const auto& e : menu) {
        if (!e.visible)
            continue;
        shown << (e.type == "separator" ? QStringLiteral("---") : e.label);
        if (e.label == QStringLiteral("Quit Velmaris"))
            quitId = e.id;
    }
    // The compact and settings rows are absent because this fixture gives no compact check and
    // registers no settings window.
    EXPECT_EQ(shown, (QStringList{"Open Velmaris", "---", "Quit Velmaris"}));
    // Id 0 is the root of a D-Bus menu, so a real entry has a positive id; -1 means the label was
    // not found.
    ASSERT_GT(quitId, 0);
    ASSERT_TRUE(host->clickMenu(service, quitId));
    EXPECT_TRUE(SniHost::waitFor([&] { return quits == 1; }));
}

// The program itself: its item appears with the host, and "Quit Velmaris"
// from the menu ends it normally.
TEST(TrayProgram, TheTestCopysMenuQuitEndsItCleanly)
{
    VELMARIS_REQUIRE(testenv::SniWatcher::available(), "needs status-notifier-watcher");
    const QString program = QStringLiteral(VELMARIS_BINARY_DIR "/Velmaris-testcopy");
    VELMARIS_REQUIRE(QFile::exists(program), "the program is not built");
    testenv::PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok(), "dbus-daemon did not start");
    QDBusConnection hostBus = bus.connect("program-host");
    testenv::SniWatcher watcher(bus.address());
    ASSERT_TRUE(watcher.start(hostBus));
    SniHost host(hostBus);
    ASSERT_TRUE(host.registerAsHost());

    // The program gets a temporary home and its own directories for settings, data, state and
    // cache, so a run neither reads nor changes those of the user.
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/run");
    // The runtime directory must be accessible to its owner alone, as the XDG base directory rules
    // require.
    QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
    env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
    env.insert("XDG_STATE_HOME", home.path() + "/.local/state");
    env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
    // Puts the program on the private bus, where the watcher and host of this test are waiting,
    // instead of the desktop's own.
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));
    QString service;
    const bool appeared = SniHost::waitFor(
        [&] {
            // The service name contains the process id, so an item from another process cannot be
            // taken for this one.
            for (const QString& e : host.items())
                if (SniHost::serviceOf(e).startsWith(QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(app.processId())))
                    service = SniHost::serviceOf(e);
            return !service.isEmpty();
        },
        15000);
    // A failed ASSERT leaves the function at once, so the process is ended before it.
    if (!appeared)
        app.kill();
    ASSERT_TRUE(appeared) << "the program's item did not register";
    int quitId = -1;
    for (const auto& e : host.menu(service))
        if (e.label == QStringLiteral("Quit Velmaris"))
            quitId = e.id;
    ASSERT_GT(quitId, 0);
    ASSERT_TRUE(host.clickMenu(service, quitId));
    const bool ended = SniHost::waitFor([&] { return app.state() == QProcess::NotRunning; }, 10000);
    if (!ended)
        app.kill();
    ASSERT_TRUE(ended) << "still running after Quit Velmaris";
    // A crash would also count as not running. The exit status tells the two apart, and the code
    // has to be zero as well.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
