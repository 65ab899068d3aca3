/*
 * Pins down how a link's text turns into a navigation step, first as a bare decision and then with
 * its effects. The table test feeds URLs to resolve() and compares the kind and the optional panel
 * it returns. The second test sends links through handle() into a new NavHarness per block, so
 * settings, recorded calls and target start afresh. Both keep apart a link with the right scheme
 * that names no panel, which shows the dashboard, and one with another scheme, which does nothing.
 */
#include "WidgetLink.h"

#include "NavHarness.h"
#include "TestEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using A = WidgetLink::Action;

TEST(WidgetLink, ResolvesTheSchemeAndTheFirstPanelItem)
{
    struct Case {
        const char* url;
        A expected;
    };
    const A show{A::showDashboard, std::nullopt};
    // A default-constructed Action stands for ignoring the link, so these rows also require the
    // panel to be left as the default has it.
    const A ignore{};
    const Case cases[] = {
        {"velmaris://open?panel=memory", {A::reveal, Panel::memory}},
        {"velmaris://open?panel=processor", {A::reveal, Panel::processor}},
        {"velmaris://open?panel=Memory", show},            // raw values are case-sensitive
        {"velmaris://open?panel=bogus", show},             // names no panel
        {"velmaris://open", show},                         // no query
        {"velmaris://open?panel", show},                   // an item without a value
        {"velmaris://open?panel=", show},                  // an empty value
        {"velmaris://open?panel=bogus&panel=memory", show}, // only the first item counts
        {"velmaris://open?x=1&panel=storage", {A::reveal, Panel::storage}},
        {"velmaris://open?panel=mem%6Fry", {A::reveal, Panel::memory}}, // decoded in full
        {"velmaris://somewhere/else?panel=gpu", {A::reveal, Panel::gpu}}, // host and path not examined
        {"velmaris:open?panel=network", {A::reveal, Panel::network}},
        {"velmaris://open?panel=memory#frag", {A::reveal, Panel::memory}},
        {"velmaris://op en?panel=memory", show},           // strict parsing fails
        {"VELMARIS://open?panel=memory", ignore},          // the scheme counts case
        {"Velmaris://open", ignore},
        {"file:///tmp/snapshot.json", ignore},
        {"https://example.org/?panel=memory", ignore},
        {"velmarisx://open?panel=memory", ignore},
        {"open?panel=memory", ignore},                     // no scheme
        {"", ignore},
        {":velmaris", ignore},
    };
    for (const Case& c : cases) {
        const A got = WidgetLink::resolve(QString::fromUtf8(c.url));
        EXPECT_EQ(got.kind, c.expected.kind) << c.url;
        EXPECT_EQ(got.panel, c.expected.panel) << c.url;
    }
}

TEST(WidgetLink, HandleRevealsShowsOrIgnores)
{
    {
        NavHarness n;
        n.install();
        // Compact mode and the hidden panel would both keep the memory panel out of view.
        // Revealing it has to undo the two settings.
        n.settings.setCompactMode(true);
        n.settings.setHidden({Panel::memory});
        WidgetLink::handle("velmaris://open?panel=memory", n.nav);
        EXPECT_FALSE(n.settings.compactMode());
        EXPECT_TRUE(n.settings.hidden().isEmpty());
        EXPECT_EQ(n.nav.target(), Panel::memory);
        // The target is set by the time handle() returns, but the token is expected to reach 1
        // only once the main queue has moved on by the delay.
        n.main.advance(AlertNav::kTokenDelayMs);
        EXPECT_EQ(n.nav.token(), 1);
    }
    {
        NavHarness n;
        n.install();
        n.settings.setCompactMode(true);
        WidgetLink::handle("velmaris://open", n.nav);
        // The comparison covers order as well as content: the dashboard is reported open before
        // the window is opened, and activation comes last.
        EXPECT_EQ(n.calls, (QStringList{"dashboardWindowOpened", "open main", "activate"}));
        EXPECT_TRUE(n.settings.compactMode()) << "bringing forward changes no setting";
        EXPECT_EQ(n.nav.target(), std::nullopt);
    }
    {
        NavHarness n;
        n.install();
        WidgetLink::handle("file:///etc/passwd", n.nav);
        // The panel here is a valid one, so an empty call list shows that the scheme is decided
        // before the query matters.
        WidgetLink::handle("VELMARIS://open?panel=memory", n.nav);
        EXPECT_TRUE(n.calls.isEmpty());
    }
    {
        // Before any window opener is installed: the taskbar state and the
        // activation still happen.
        NavHarness n;
        n.install();
        n.nav.openWindow = nullptr;
        // An unknown panel takes the same path as a link without a query. Only "open main" is
        // missing from the calls, as there is no opener to make it.
        WidgetLink::handle("velmaris://open?panel=nothing", n.nav);
        EXPECT_EQ(n.calls, (QStringList{"dashboardWindowOpened", "activate"}));
    }
}

} // namespace
