/*
 * Shows the settings and help windows in each look from allLooks() and checks the contrast of the
 * text measured in them. The fixture sets the shared window theme and appearance before a window
 * is built and puts both back afterwards, because they outlive the test. expectReadable shows a
 * window, lets pending events run and compares each text with the ratio its role wants.
 */
#include "AppSettings.h"
#include "Appearance.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "HelpView.h"
#include "Looks.h"
#include "PluginState.h"
#include "SettingsView.h"
#include "TestEnv.h"
#include "TextContrast.h"
#include "WindowTheme.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <set>

namespace {

class WindowContrast : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        WindowTheme::shared().setThemeID(GetParam().theme);
        // A scheme the theme forces wins over the look's own, so the theme has to be set before it
        // is asked.
        Appearance::shared().apply(WindowTheme::shared().theme()->forcedScheme().value_or(GetParam().scheme));
    }
    void TearDown() override
    {
        Appearance::shared().apply(std::nullopt);
        WindowTheme::shared().setThemeID(ThemeID::futuristic);
    }

    void expectReadable(QWidget& w, const std::set<std::string>& wantedRoles)
    {
        w.resize(760, 1400);
        w.show();
        QCoreApplication::processEvents();
        std::set<std::string> roles;
        for (const TextReading& r : readTexts(&w, WindowTheme::shared().theme().get())) {
            roles.insert(r.role);
            EXPECT_GE(r.ratio, r.wanted) << describe(r);
        }
        // Without this a window in which no text was measured would pass, as the loop above would
        // compare nothing.
        for (const std::string& r : wantedRoles)
            EXPECT_TRUE(roles.count(r)) << "no " << r << " text measured";
    }
};

} // namespace

// Settings and help take the theme's window colour and text levels: every
// label reaches the ratio of its role in every theme and scheme.
TEST_P(WindowContrast, SettingsAndHelpReachTheRatioOfEachTextsRole)
{
    testenv::TempHome home;
    Defaults defaults(home.path() + "/defaults.json");
    AppSettings settings(defaults);
    PluginState plugins;
    SettingsEnv e;
    e.settings = &settings;
    e.plugins = &plugins;
    e.mainQueue = &DispatchQueue::main();
    e.openWindow = [](const QString&) {};
    SettingsView view(std::move(e));
    // The view lives on the stack, so closing it must not delete it.
    view.setAttribute(Qt::WA_DeleteOnClose, false);
    expectReadable(view, {"primary", "tertiary"}); // captions are tertiary

    HelpView help({{"Getting started", {"Velmaris shows what the computer is doing now.", "", "## Tiles",
                                         "Drag a tile onto another to move it."}},
                   {"Drive Toolkit", {"Health, speed and duplicates of your drives."}}});
    expectReadable(help, {"primary"});
}

INSTANTIATE_TEST_SUITE_P(Themes, WindowContrast, testing::ValuesIn(allLooks()), lookName);
