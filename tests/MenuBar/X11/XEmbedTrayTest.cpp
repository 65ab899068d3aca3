// The XEmbed fallback on the test X server, docked in the test script's
// trayer: no status-notifier watcher exists on the item's bus.
#include "MonitorRig.h"
#include "AppSettings.h"
#include "MenuBarNumbers.h"
#include "MenuBarView.h"
#include "PrivateBus.h"
#include "SniHost.h"
#include "Symbols.h"
#include "TrayItem.h"
#include "WindowRouter.h"
#include "XEmbedTray.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <gtest/gtest.h>

using testenv::SniHost;

namespace {

bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

TEST(XEmbedTray, DocksFollowsTheTextAndAClickOpensThePopoverThatDrivesTheLiveLoop)
{
    VELMARIS_REQUIRE(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server ($DISPLAY)");
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
    testenv::PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok(), "dbus-daemon did not start");
    Symbols::initResources();

    MonitorRig rig;
    MenuBarNumbers::Config nc;
    nc.queue = &rig.sched;
    nc.mainQueue = &rig.sched;
    nc.clock = &rig.clock;
    nc.defaults = &rig.defaults;
    MenuBarNumbers numbers(std::move(nc));
    AppSettings settings(rig.defaults);
    WindowRouter router;
    MenuBarEnv env;
    env.settings = &settings;
    env.monitor = &rig.m();
    env.router = &router;
    env.quit = [] {};
    MenuBarView view(std::move(env));

    // A bus without a watcher: the item falls back to the XEmbed icon.
    TrayItem tray({bus.connect("xembed-item"), &rig.defaults, &numbers, true});
    ASSERT_NE(tray.xembedTray(), nullptr);
    VELMARIS_REQUIRE(tray.xembedTray()->trayPresent(), "needs an XEmbed tray (the test script's trayer)");
    tray.setActivate([&](std::optional<QRect> a) { view.popup(a); });
    tray.setMenu([&] { return view.menuEntries(); });
    tray.reconfigure();
    ASSERT_EQ(tray.mode(), TrayItem::Mode::xembed);
    EXPECT_TRUE(tray.hostPresent());
    XEmbedTray* icon = tray.xembedTray();
    ASSERT_TRUE(SniHost::waitFor([&] { return tray.iconShown(); }, 5000)) << "not docked";

    // Docked: the icon sits in the tray strip along the top edge.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const auto docked = [&] {
        const QRect r = icon->geometry();
        return r.isValid() && r.top() < 24 && r.left() >= screen.right() - 200;
    };
    ASSERT_TRUE(SniHost::waitFor(docked, 5000)) << "the icon did not dock";
    // The tray lays its icons out after docking: wait until the place holds.
    QRect g = icon->geometry();
    for (int still = 0; still < 5;) {
        SniHost::waitFor([] { return false; }, 60);
        still = icon->geometry() == g ? still + 1 : 0;
        g = icon->geometry();
    }
    ASSERT_NE(icon->window(), nullptr);
    EXPECT_EQ(icon->window()->toolTip(), QStringLiteral("Velmaris"));
    const QImage plain = icon->window()->grab().toImage();

    // The tooltip follows the numbers, with their units; the icon shows them.
    rig.defaults.setString("menuBar.style", "compact");
    numbers.reconfigure();
    rig.sched.runPending();
    ASSERT_FALSE(numbers.text().isEmpty());
    EXPECT_EQ(icon->window()->toolTip(), QStringLiteral("Velmaris\n") + numbers.reading().toolTip);
    EXPECT_NE(icon->window()->grab().toImage(), plain);

    // The live loop idles with no dashboard; a click opens the popover below
    // the icon and gives the loop demand.
    rig.m().start(1, false);
    rig.m().updateDemand();
    EXPECT_FALSE(rig.m().hasDemand());
    // Other tests' programs dock in the same tray and move the icon about:
    // click where it is now, again if it moved under the pointer.
    for (int attempt = 0; attempt < 5 && !view.isVisible(); ++attempt) {
        g = icon->geometry();
        ASSERT_TRUE(xdotool({"mousemove", QString::number(g.center().x()), QString::number(g.center().y()), "click", "1"}));
        SniHost::waitFor([&] { return view.isVisible(); }, 1500);
    }
    ASSERT_TRUE(view.isVisible()) << "the click did not open the popover";
    EXPECT_GE(view.geometry().top(), g.bottom());
    EXPECT_TRUE(screen.contains(view.geometry()));
    EXPECT_TRUE(rig.m().hasDemand());
    const int before = rig.src.ticks;
    rig.sched.advance(3000);
    EXPECT_GE(rig.src.ticks, before + 3);

    // A click outside closes it, and the sampling stops.
    ASSERT_TRUE(xdotool({"mousemove", "20", QString::number(screen.bottom() - 20), "click", "1"}));
    ASSERT_TRUE(SniHost::waitFor([&] { return !view.isVisible(); }, 5000)) << "an outside click left it open";
    EXPECT_FALSE(rig.m().hasDemand());
    const int after = rig.src.ticks;
    rig.sched.advance(3000);
    EXPECT_EQ(rig.src.ticks, after);

    // Switched off: the icon goes.
    rig.defaults.setBool("showMenuBarIcon", false);
    tray.reconfigure();
    EXPECT_EQ(icon->window(), nullptr);
    EXPECT_FALSE(tray.iconShown());
    EXPECT_EQ(tray.mode(), TrayItem::Mode::none);
}

} // namespace
