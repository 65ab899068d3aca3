#include "Appearance.h"
#include "CompactDashboardView.h"
#include "DashboardRig.h"
#include "Looks.h"
#include "TextContrast.h"
#include "ThemedRoot.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <gtest/gtest.h>

#include <set>

namespace {

class TextContrast : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // The scheme as a person chooses it; a theme that forces its own
        // scheme keeps it.
        rig.settings->setAppearance(GetParam().scheme == ColorScheme::dark ? AppearanceMode::dark
                                                                             : AppearanceMode::light);
        rig.settings->setThemeID(GetParam().theme);
    }
    void TearDown() override { Appearance::shared().apply(std::nullopt); }
    DashboardRig rig{[](ScriptedSources& s) {
        s.info.computerName = QStringLiteral("Workstation");
        s.info.chip = QStringLiteral("AMD EPYC 7B13 64-Core Processor");
    }};
};

} // namespace

// Every tile kind and the status line under the grid: each text reaches
// the ratio of its role against the pixels behind it (4.5:1 for primary
// and secondary text, 3:1 for tertiary), in every theme and scheme.
TEST_P(TextContrast, EveryTextOfTheDashboardReachesTheRatioOfItsRole)
{
    DashboardView& v = rig.view();
    // A large window (the theme's vignette darkest in its corners), read at
    // the top and again scrolled to the bottom.
    v.resize(1900, 1200);
    QCoreApplication::processEvents();
    rig.tick();
    ThemedRoot* root = v.themedRoot();
    std::set<std::string> roles;
    for (bool bottom : {false, true}) {
        QScrollBar* bar = v.scrollArea()->verticalScrollBar();
        bar->setValue(bottom ? bar->maximum() : 0);
        QCoreApplication::processEvents();
        for (const TextReading& r : readTexts(root, root->theme().get(), root->overlay())) {
            roles.insert(r.role);
            EXPECT_GE(r.ratio, r.wanted) << describe(r);
        }
    }
    EXPECT_TRUE(roles.count("primary") && roles.count("secondary") && roles.count("tertiary"))
        << "only " << roles.size() << " roles: " << [&] {
               std::string all;
               for (const std::string& r : roles)
                   all += r + " ";
               return all;
           }();
}

// The compact layout's cards read as well.
TEST_P(TextContrast, EveryTextOfTheCompactLayoutReachesTheRatioOfItsRole)
{
    CompactDashboardView v(rig.env());
    v.resize(340, 660);
    v.show();
    QCoreApplication::processEvents();
    rig.tick();
    ThemedRoot* root = v.themedRoot();
    int texts = 0;
    for (const TextReading& r : readTexts(root, root->theme().get(), root->overlay())) {
        ++texts;
        EXPECT_GE(r.ratio, r.wanted) << describe(r);
    }
    EXPECT_GT(texts, 0);
}

INSTANTIATE_TEST_SUITE_P(Themes, TextContrast, testing::ValuesIn(allLooks()), lookName);
