/*
 * Checks how AppSettings loads, repairs and stores values in a Defaults store, and in which order
 * its setters write, signal and run side effects. The fixture replaces the shared hooks with ones
 * that append to a log, and the log entries quote what the store holds at that moment, so
 * comparing the log shows both that a hook ran and that the write came first. A test opens a store
 * through store(), builds the settings on it and compares getters, stored keys and the log. The
 * store must stay alive as long as a hook can run, because the hooks read it through a borrowed
 * pointer.
 */
#include "AppSettings.h"
#include "Defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Filled by the hooks during one test. GoogleTest builds a new fixture for each test, so it starts
// out empty.
struct HookLog {
    QStringList calls;
    // An empty outer optional means the hook has not run. A set outer one with an empty inner one
    // means it ran and was given no scheme, so the two levels must not be merged.
    std::optional<std::optional<ColorScheme>> appearance;
};

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto& h = AppSettings::hooks();
        // Copied before the assignments below change h, which is a reference to the shared hooks.
        // TearDown puts the copy back; without that, lambdas holding this would outlive the
        // fixture.
        saved_ = h;
        // Each side effect notes what the store holds when it runs: a part
        // that reads the key back must see the new value.
        h.menuBarReconfigure = [this] {
            log.calls << "menuBar interval=" + stored("refreshInterval") + " icon=" + stored("showMenuBarIcon");
        };
        h.widgetThemeChanged = [this] { log.calls << "widget theme=" + stored("theme"); };
        h.applyDockIcon = [this](ThemeID id) { log.calls << "dock:" + rawValue(id) + " theme=" + stored("theme"); };
        h.historySetEnabled = [this](bool on) {
            // The Boolean argument is formatted as 1 or 0, while the stored one reads true or
            // false, hence entries such as "history:0 stored=false".
            log.calls << QString("history:%1 stored=").arg(on) + stored("recordHistory");
        };
        // Two themes leave the scheme to the user and the rest force dark. The default theme,
        // futuristic, is among those that force it.
        h.forcedScheme = [](ThemeID id) -> std::optional<ColorScheme> {
            if (id == ThemeID::color || id == ThemeID::techHeavy)
                return std::nullopt;
            return ColorScheme::dark;
        };
        h.setAppearance = [this](std::optional<ColorScheme> s) {
            log.appearance = s;
            log.calls << "appearance theme=" + stored("theme");
        };
    }
    void TearDown() override { AppSettings::hooks() = saved_; }

    // The stored value of key in the current store, as text.
    QString stored(const QString& key) const
    {
        // A setting that shows its default may have no key yet, so the log can say icon=none while
        // showMenuBar() is true.
        if (!current || !current->contains(key))
            return QStringLiteral("none");
        // Going through a variant gives text for numbers and Booleans as well as strings, for
        // example 2 and false.
        return current->value(key).toVariant().toString();
    }
    // Starts afresh on the same path at each call, with json as the content, or with no file when
    // json is null. The caller owns the result.
    std::unique_ptr<Defaults> store(const char* json)
    {
        const QString path = dir.filePath("Velmaris.json");
        QFile::remove(path);
        // The end of this block destroys f, which flushes and closes the file before Defaults
        // opens the same path.
        if (json) {
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(json);
        }
        auto d = std::make_unique<Defaults>(path);
        current = d.get();
        return d;
    }
    static QStringList names(const QVector<Panel>& ps)
    {
        QStringList out;
        for (Panel p : ps)
            out << rawValue(p);
        return out;
    }

    QTemporaryDir dir;
    // Borrowed from the unique_ptr the test holds; null until store() has been called, which
    // stored() reports as "none".
    Defaults* current = nullptr;
    HookLog log;
    AppSettingsHooks saved_;
};

// The twelve panels by stored name. Besides being the expected default, this is the order in which
// missing panels are added to a partial list.
const QStringList kDefaultOrder{"overview", "processor", "memory",   "gpu",   "network",      "storage",
                                "volumes",  "driveFormats", "displays", "audio", "temperatures", "history"};

} // namespace

// Reading must leave no trace: if loading wrote the defaults back, a default could no longer be
// told from a choice the user made.
TEST_F(AppSettingsTest, EmptyStoreGivesDefaultsAndWritesNothing)
{
    auto d = store(nullptr);
    AppSettings s(*d);
    EXPECT_EQ(names(s.order()), kDefaultOrder);
    EXPECT_TRUE(s.hidden().isEmpty());
    EXPECT_EQ(s.interval(), 2);
    EXPECT_EQ(s.appearance(), AppearanceMode::system);
    EXPECT_EQ(s.themeID(), ThemeID::futuristic);
    EXPECT_TRUE(s.autoExternalIP());
    EXPECT_TRUE(s.showMenuBar());
    EXPECT_TRUE(s.recordHistory());
    EXPECT_FALSE(s.compactMode());
    EXPECT_FALSE(s.keepRunningWhenClosed());
    EXPECT_FALSE(s.hideDockWhenClosed());
    EXPECT_FALSE(s.useCelsius());
    EXPECT_TRUE(d->keys().isEmpty());
    EXPECT_TRUE(log.calls.isEmpty());
}

// Panel lists are repaired in the store while loading, whereas an unusable interval is replaced
// only in what the getter returns.
TEST_F(AppSettingsTest, StoredValuesAreNormalised)
{
    struct Case {
        const char* json;
        std::function<void(const AppSettings&, const Defaults&)> check;
    };
    const Case cases[] = {
        {R"({"panelOrder":["memory","nope","overview"]})",
         [](const AppSettings& s, const Defaults& d) {
             // The known names keep their stored order, "nope" is dropped, and the missing panels
             // follow: memory, overview, processor, gpu and so on.
             QStringList want{"memory", "overview"};
             for (const auto& n : kDefaultOrder)
                 if (!want.contains(n))
                     want << n;
             EXPECT_EQ(names(s.order()), want);
             EXPECT_EQ(d.stringArray("panelOrder"), std::optional<QStringList>(want));
         }},
        {R"({"panelOrder":["memory",3,"overview"]})",
         [](const AppSettings& s, const Defaults& d) {
             // One element that is not a string rejects the whole array, so memory does not move
             // to the front and the default order is stored instead.
             EXPECT_EQ(names(s.order()), kDefaultOrder);
             EXPECT_EQ(d.stringArray("panelOrder"), std::optional<QStringList>(kDefaultOrder));
         }},
        {R"({"panelOrder":["audio","memory","audio"]})",  // a repeat is kept once
         [](const AppSettings& s, const Defaults&) {
             // Audio and memory come from the store and the ten other panels are added behind
             // them.
             EXPECT_EQ(s.order().size(), 12);
             EXPECT_EQ(s.order()[0], Panel::audio);
             EXPECT_EQ(s.order()[1], Panel::memory);
         }},
        {R"({"hiddenPanels":["gpu","Memory"]})",
         [](const AppSettings& s, const Defaults& d) {
             // Names are matched by case, so "Memory" is unknown and goes. Unlike the order, the
             // hidden set is not filled up with missing panels.
             EXPECT_EQ(s.hidden(), QSet<Panel>{Panel::gpu});
             EXPECT_EQ(d.stringArray("hiddenPanels"), std::optional<QStringList>(QStringList{"gpu"}));
         }},
        {R"({"refreshInterval":3})",
         [](const AppSettings& s, const Defaults& d) {
             // 3 is a number but not an accepted interval, so the default 2 is used; the 5 in the
             // next case is accepted.
             EXPECT_EQ(s.interval(), 2);
             EXPECT_EQ(d.numberIfNumber("refreshInterval"), std::optional<double>(3));  // left until assigned
         }},
        {R"({"refreshInterval":5,"temperatureUnit":"c","appearance":"Dark","theme":"oldSchool"})",
         [](const AppSettings& s, const Defaults&) {
             // Case matters here too: "c" and "Dark" fall back to the defaults, while the interval
             // and theme beside them still load.
             EXPECT_EQ(s.interval(), 5);
             EXPECT_FALSE(s.useCelsius());
             EXPECT_EQ(s.appearance(), AppearanceMode::system);
             EXPECT_EQ(s.themeID(), ThemeID::oldSchool);
         }},
        {R"({"temperatureUnit":"C","theme":"retro","appearance":"light"})",
         [](const AppSettings& s, const Defaults&) {
             EXPECT_TRUE(s.useCelsius());
             EXPECT_EQ(s.themeID(), ThemeID::futuristic);
             EXPECT_EQ(s.appearance(), AppearanceMode::light);
         }},
        {R"({"showMenuBarIcon":"NO","recordHistory":0,"autoExternalIP":"false","compactMode":"YES"})",
         [](const AppSettings& s, const Defaults&) {
             // The switches differ in what they read. Those here that default to on take a Boolean
             // or a number such as 0 and ignore strings, while compactMode also takes the string
             // YES.
             EXPECT_TRUE(s.showMenuBar());      // a string counts as absent
             EXPECT_FALSE(s.recordHistory());   // the number 0 holds a Boolean
             EXPECT_TRUE(s.autoExternalIP());
             EXPECT_TRUE(s.compactMode());      // Boolean conversion reads the string
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Declared before s and so destroyed after it, since the settings work on this store.
        auto d = store(c.json);
        AppSettings s(*d);
        c.check(s, *d);
    }
}

TEST_F(AppSettingsTest, MovesFollowTheDragRule)
{
    auto d = store(nullptr);
    AppSettings s(*d);
    // Moving down, a panel lands behind its target: overview goes from index 0 to 2, right after
    // memory.
    s.move(Panel::overview, Panel::memory);
    EXPECT_EQ(names(s.order()).mid(0, 4), (QStringList{"processor", "memory", "overview", "gpu"}));
    s.setOrder(QVector<Panel>(Panels::allCases.begin(), Panels::allCases.end()));
    // Moving up, it lands in front of its target: memory goes from index 2 to 0 and overview
    // shifts to 1.
    s.move(Panel::memory, Panel::overview);
    EXPECT_EQ(names(s.order()).mid(0, 3), (QStringList{"memory", "overview", "processor"}));

    s.setOrder(QVector<Panel>(Panels::allCases.begin(), Panels::allCases.end()));
    // With the key gone, its return would reveal a write. The next three calls change nothing
    // (first panel up, last panel down, a panel onto itself) and so must not store the order.
    d->remove("panelOrder");
    s.moveUp(Panel::overview);
    s.moveDown(Panel::history);
    s.move(Panel::gpu, Panel::gpu);
    EXPECT_FALSE(d->contains("panelOrder"));
    s.moveDown(Panel::overview);
    EXPECT_EQ(names(s.order()).mid(0, 2), (QStringList{"processor", "overview"}));
    EXPECT_TRUE(d->contains("panelOrder"));
}

TEST_F(AppSettingsTest, AssignmentsWriteThenRunTheirSideEffects)
{
    auto d = store(nullptr);
    AppSettings s(*d);
    s.setInterval(2);  // unchanged still writes and reconfigures
    EXPECT_EQ(d->numberIfNumber("refreshInterval"), std::optional<double>(2));
    // Runs three hooks in a fixed order, appearance, widget, dock, and each of them already finds
    // "color" in the store.
    s.setThemeID(ThemeID::color);
    s.setRecordHistory(false);
    // Stores "C" but runs no hook, so the expected log below has no entry for it.
    s.setUseCelsius(true);
    EXPECT_EQ(log.calls, (QStringList{"menuBar interval=2 icon=none", "appearance theme=color", "widget theme=color",
                                      "dock:color theme=color", "history:0 stored=false"}));
    EXPECT_EQ(d->string("theme"), std::optional<QString>("color"));
    EXPECT_EQ(d->string("temperatureUnit"), std::optional<QString>("C"));

    log.calls.clear();
    // The binding compares with the getter before it assigns. The default true therefore counts as
    // the current value, even with no key stored.
    auto b = s.binding(&AppSettings::showMenuBar, &AppSettings::setShowMenuBar);
    b.set(true);  // unchanged: no write, no reconfigure
    EXPECT_FALSE(d->contains("showMenuBarIcon"));
    EXPECT_TRUE(log.calls.isEmpty());
    b.set(false);
    EXPECT_EQ(d->boolIfBool("showMenuBarIcon"), std::optional<bool>(false));
    EXPECT_EQ(log.calls, QStringList{"menuBar interval=2 icon=false"});

    // Observers of the published value read the store too.
    log.calls.clear();
    QObject::connect(&s, &AppSettings::recordHistoryChanged, [&] { log.calls << "published " + stored("recordHistory"); });
    QObject::connect(&s, &AppSettings::intervalChanged, [&] { log.calls << "published " + stored("refreshInterval"); });
    // A setter stores the value, then emits its signal, then runs its hook, so observers come
    // before the hook and both see the new value.
    s.setRecordHistory(true);
    s.setInterval(5);
    EXPECT_EQ(log.calls, (QStringList{"published true", "history:1 stored=true", "published 5",
                                      "menuBar interval=5 icon=false"}));

    s.setVisible(Panel::gpu, false);
    EXPECT_EQ(names(s.visiblePanels()).contains("gpu"), false);
    EXPECT_EQ(s.visiblePanels().size(), 11);
}

TEST_F(AppSettingsTest, ForcedSchemeWinsOverTheUsersAppearance)
{
    auto d = store(R"({"appearance":"light"})");
    AppSettings s(*d);  // futuristic forces dark
    s.applyAppearance();
    EXPECT_TRUE(s.appearanceLocked());
    // The forced dark wins only in what is applied. The stored light is kept, which is why it
    // takes effect as soon as the theme becomes color.
    EXPECT_EQ(log.appearance, std::optional<std::optional<ColorScheme>>(ColorScheme::dark));
    s.setThemeID(ThemeID::color);
    EXPECT_FALSE(s.appearanceLocked());
    EXPECT_EQ(log.appearance, std::optional<std::optional<ColorScheme>>(ColorScheme::light));
    EXPECT_EQ(s.appearance(), AppearanceMode::light);
    s.setAppearance(AppearanceMode::system);
    // Dereferencing the outer optional below needs the hook to have run. The inner one is then
    // empty, as neither the theme nor the user picks a scheme.
    ASSERT_TRUE(log.appearance.has_value());
    EXPECT_EQ(*log.appearance, std::optional<ColorScheme>());
}
