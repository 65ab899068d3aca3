/*
 * Runs one test per look from allLooks(): the look's scheme and theme go into the rig's settings
 * before the window is built, pending data requests are answered, and the texts found under the
 * ThemedRoot are measured one by one.
 */
#include "HistoryViewRig.h"
#include "HistoryWindowView.h"
#include "Looks.h"
#include "TextContrast.h"
#include "ThemedRoot.h"

#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace {
class HistoryContrast : public testing::TestWithParam<Look> {};
} // namespace

// The history window's titles, legends and notes reach the ratio of their
// role against the pixels behind them in every theme and scheme.
TEST_P(HistoryContrast, EveryTextOfTheHistoryWindowReachesTheRatioOfItsRole)
{
    HistoryViewRig rig;
    rig.settings.setAppearance(GetParam().scheme == ColorScheme::dark ? AppearanceMode::dark : AppearanceMode::light);
    rig.settings.setThemeID(GetParam().theme);
    HistoryWindowView v(rig.env());
    v.resize(1100, 900);
    v.show();
    QCoreApplication::processEvents();
    // Runs until no request is left, so it also covers requests that an answer brings about;
    // rig.answer() has to take the front one off.
    while (!rig.requests.empty())
        rig.answer(rig.rows(rig.requests.front().range));
    auto* root = v.findChild<ThemedRoot*>();
    ASSERT_TRUE(root);
    std::set<std::string> roles;
    for (const TextReading& r : readTexts(root, root->theme().get(), root->overlay())) {
        roles.insert(r.role);
        EXPECT_GE(r.ratio, r.wanted) << describe(r);
    }
    // Without this, a reading that found no texts would pass, since the loop above would have
    // checked nothing.
    EXPECT_TRUE(roles.count("primary") && roles.count("secondary")) << roles.size() << " roles";
    Appearance::shared().apply(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Themes, HistoryContrast, testing::ValuesIn(allLooks()), lookName);
