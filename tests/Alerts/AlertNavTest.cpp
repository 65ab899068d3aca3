/*
 * Drives AlertNav::reveal() with a clock moved by hand and a recorded list of window calls. A
 * reveal adjusts the settings, makes the window calls and sets the target at once, while the token
 * follows 350 ms later. The tests pin that order, the case with nothing to change, two overlapping
 * reveals, and a reveal made without h.install().
 */
#include "AlertNav.h"
#include "SystemMonitor.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "NavHarness.h"
#include "QtPrint.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>


TEST(AlertNav, RevealLeavesCompactModeShowsThePanelThenBumpsTheToken)
{
    NavHarness h;
    h.install();
    h.settings.setCompactMode(true);
    h.settings.setHidden({Panel::volumes, Panel::gpu});
    h.nav.reveal(Panel::volumes);
    EXPECT_FALSE(h.settings.compactMode());
    EXPECT_EQ(h.settings.hidden(), QSet<Panel>{Panel::gpu});
    EXPECT_EQ(h.defaults.value("hiddenPanels").toArray().size(), 1); // stored at once
    EXPECT_EQ(h.defaults.boolIfBool("compactMode"), false);
    EXPECT_EQ(h.calls, (QStringList{"dashboardWindowOpened", "open main", "activate"}));
    EXPECT_EQ(h.nav.target(), Panel::volumes);
    EXPECT_EQ(h.nav.token(), 0);
    h.main.advance(349);
    EXPECT_EQ(h.nav.token(), 0);
    h.main.advance(1);
    EXPECT_EQ(h.nav.token(), 1);
}

TEST(AlertNav, VisiblePanelInFullLayoutChangesNoSetting)
{
    NavHarness h;
    h.install();
    int writes = 0;
    QObject::connect(&h.defaults, &Defaults::changed, [&] { ++writes; });
    h.nav.reveal(Panel::memory);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(h.nav.target(), Panel::memory);
}

TEST(AlertNav, TwoQuickRevealsBumpTwiceAndKeepTheSecondTarget)
{
    NavHarness h;
    h.install();
    h.nav.reveal(Panel::storage);
    h.main.advance(100);
    h.nav.reveal(Panel::processor);
    EXPECT_EQ(h.nav.target(), Panel::processor);
    // The clock now stands at 450 ms. The first bump was due at 350 and the second at 450, so the
    // later reveal does not cancel the earlier one.
    h.main.advance(350);
    EXPECT_EQ(h.nav.token(), 2);
    EXPECT_EQ(h.nav.target(), Panel::processor);
}

TEST(AlertNav, RevealBeforeAnyViewOpensNothing)
{
    NavHarness h;
    h.settings.setCompactMode(true);
    h.nav.reveal(Panel::storage);
    // Without the install step compact mode stays on and no "open main" is recorded, yet the token
    // still moves.
    EXPECT_TRUE(h.settings.compactMode());
    EXPECT_EQ(h.calls, (QStringList{"dashboardWindowOpened", "activate"}));
    h.main.advance(350);
    EXPECT_EQ(h.nav.token(), 1);
}
