/*
 * Measures the contrast of the toolkit window's texts in each look the app offers. The fixture
 * applies a look's theme and scheme to the shared theme and appearance objects, and the test then
 * builds the window, waits for two contrasting drive cards, and walks the tabs, comparing each
 * text's ratio with the one its role asks for. The roles met on the way are collected as well, so
 * a run that found too little text fails instead of passing unnoticed.
 */
#include "Appearance.h"
#include "DriveToolkitView.h"
#include "HealthPane.h"
#include "Looks.h"
#include "TextContrast.h"
#include "ToolkitModel.h"
#include "WindowTheme.h"

#include <QCoreApplication>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <set>

namespace {

// The internal drive gives a card with readings, the external one a card with only a reason, so
// both kinds of text are measured.
DriveHealth drive(const QString& model, bool internal)
{
    DriveHealth d;
    d.bsdName = internal ? "nvme0n1" : "sdb";
    d.model = model;
    d.interconnect = internal ? "PCI-Express" : "USB";
    d.isInternal = internal;
    d.isSolidState = true;
    d.capacity = 1000000000000;
    d.source = internal ? DriveHealth::Source::nvme : DriveHealth::Source::none;
    d.verdict = internal ? DriveHealth::Verdict::good : DriveHealth::Verdict::unknown;
    d.percentUsed = 3;
    d.temperatureC = 36.85;
    d.powerOnHours = 12345;
    d.volumes = {"Macintosh HD"};
    d.notes = {"No warnings from the drive; 3% of rated write endurance used."};
    if (!internal)
        d.unavailableReason = "This enclosure doesn't pass health data through.";
    return d;
}

class ToolkitContrast : public testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        // The theme goes first because it may force a scheme; only a theme that doesn't leaves the
        // look's own in effect.
        WindowTheme::shared().setThemeID(GetParam().theme);
        const ThemePtr& t = WindowTheme::shared().theme();
        Appearance::shared().apply(t->forcedScheme().value_or(GetParam().scheme));
    }
    // Both objects are shared by the whole process, so the look is undone here or it would leak
    // into later tests.
    void TearDown() override
    {
        Appearance::shared().apply(std::nullopt);
        WindowTheme::shared().setThemeID(ThemeID::futuristic);
    }
};

} // namespace

// The toolkit's descriptions, drive names, facts and health sentences read
// in every theme and scheme: its texts take the theme's text levels, derived
// from the scheme in force, on the theme's window colour.
TEST_P(ToolkitContrast, EveryPaneReachesTheRatioOfEachTextsRole)
{
    ToolkitServices s;
    s.healthScan = [] {
        return std::vector<DriveHealth>{drive("Fast SSD 2TB", true), drive("Portable Drive", false)};
    };
    s.listTargets = [] { return std::vector<SpeedTarget>{}; };
    ToolkitModel m(s);
    DriveToolkitView v(m);
    v.resize(900, 900);
    v.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.healthLoading && !v.healthPane()->cards().empty(); }, 5000));
    std::set<std::string> roles;
    int texts = 0;
    for (int tab = 0; tab < v.tabs()->count(); ++tab) {
        v.tabs()->setCurrentIndex(tab);
        // Lets the page just switched to settle before its texts are read.
        QCoreApplication::processEvents();
        for (const TextReading& r : readTexts(&v, WindowTheme::shared().theme().get())) {
            roles.insert(r.role);
            ++texts;
            EXPECT_GE(r.ratio, r.wanted) << v.tabs()->tabText(tab).toStdString() << ": " << describe(r);
        }
    }
    EXPECT_TRUE(roles.count("primary") && roles.count("secondary") && roles.count("tertiary"))
        << roles.size() << " roles among " << texts << " texts: " << [&] {
               std::string all;
               for (const std::string& r : roles)
                   all += r + " ";
               return all;
           }();
    v.close();
    m.drainForTests();
}

// Runs the test once per look, with lookName supplying the name shown for each.
INSTANTIATE_TEST_SUITE_P(Themes, ToolkitContrast, testing::ValuesIn(allLooks()), lookName);
