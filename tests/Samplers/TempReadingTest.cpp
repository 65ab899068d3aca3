/*
 * Covers the path of a temperature reply from JSON text to a TempReading, and the status that is
 * shown for the plugin. reply() builds small texts around one varied part, and decode() must
 * either give a complete reading or nothing. The last tests check the status sentences and that
 * PluginState signals a change only when the new status differs from the one it holds.
 */
#include "PluginState.h"
#include "TempReading.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {
// Single array elements without brackets, ready to be put into the lists that reply() builds.
const char* kGroup = R"({"id":"cpu","label":"CPU","avg":50,"max":60,"n":4})";
const char* kFan = R"({"name":"Fan 1","rpm":1200})";
const char* kSensor = R"({"name":"Tctl","source":"k10temp","c":55.5})";

// extra goes in right after the sensors list, so it must bring its own leading comma, as in
// ,"power":{}. Default strings give empty lists.
QByteArray reply(const QString& groups, const QString& fans, const QString& sensors, const QString& extra = {})
{
    // One arg() call with all four strings fills the places in a single pass, so a percent sign
    // inside an argument is not taken for a place.
    QString s = QStringLiteral(R"({"ok":true,"groups":[%1],"fans":[%2],"sensors":[%3]%4})")
                    .arg(groups, fans, sensors, extra);
    return s.toUtf8();
}
} // namespace

TEST(TempReading, DecodesAFullReply)
{
    // Has an unknown key, nulls for optional keys and four groups. Of the maxima 71.5, 64, 80 and
    // 99 only the first two belong to processor groups, so the hottest is 71.5.
    const QByteArray text = R"({"ok":true,"future":1,
        "groups":[{"id":"cpu0","label":"Cores","note":"die","avg":50.5,"max":71.5,"n":8},
                  {"id":"cpu1","label":"More","avg":40,"max":64,"n":2,"note":null},
                  {"id":"gpu","label":"GPU","avg":70,"max":80,"n":1},
                  {"id":"CPU","label":"Shouting","avg":99,"max":99,"n":1}],
        "fans":[{"name":"Fan","rpm":1500.5,"min":800,"max":null}],
        "power":{"system_w":42.25},
        "sensors":[{"name":"Tdie","group":"cpu0","source":"k10temp","c":71.5}]})";
    const auto r = TempReading::decode(text);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok);
    ASSERT_EQ(r->groups.size(), 4u);
    EXPECT_EQ(r->groups[0], (TempGroup{"cpu0", "Cores", QString("die"), 50.5, 71.5, 8}));
    EXPECT_EQ(r->groups[1].note, std::nullopt);
    EXPECT_EQ(r->fans[0], (TempFan{"Fan", 1500.5, 800.0, std::nullopt}));
    EXPECT_EQ(r->power, (TempPower{42.25}));
    EXPECT_EQ(r->sensors[0], (TempSensor{"Tdie", QString("cpu0"), "k10temp", 71.5}));
    // The capitalised group is not a processor group; gpu is ignored.
    EXPECT_EQ(r->hottestCPU(), 71.5);
    // Equal readings are equal and hash alike.
    const auto again = TempReading::decode(text);
    // The two readings come from separate decode() calls, so this compares contents, not identity.
    EXPECT_EQ(*again, *r);
    EXPECT_EQ(qHash(*again), qHash(*r));
    EXPECT_NE(*TempReading::decode(reply(kGroup, kFan, kSensor)), *r);
}

TEST(TempReading, EmptyListsAndPower)
{
    const auto bare = TempReading::decode(reply({}, {}, {}));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->hottestCPU(), std::nullopt);
    EXPECT_EQ(bare->power, std::nullopt);

    // An empty power object is kept as a power without a figure, while a null or missing one means
    // no power at all.
    const auto emptyPower = TempReading::decode(reply({}, {}, {}, R"(,"power":{})"));
    ASSERT_TRUE(emptyPower && emptyPower->power);
    EXPECT_EQ(emptyPower->power->system_w, std::nullopt);

    const auto nullPower = TempReading::decode(reply({}, {}, {}, R"(,"power":null)"));
    ASSERT_TRUE(nullPower);
    EXPECT_EQ(nullPower->power, std::nullopt);

    // The id is matched with case: alone in the list, "CPU" leaves no hottest value instead of 90.
    const auto upper = TempReading::decode(reply(R"({"id":"CPU","label":"x","avg":1,"max":90,"n":1})", {}, {}));
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->hottestCPU(), std::nullopt);
}

TEST(TempReading, StrictDecodingRejectsTheWholeReply)
{
    // Each text breaks the format in one place. A single bad element must discard the reply, so
    // callers never see a half-filled reading.
    const QByteArray cases[] = {
        R"({"ok":true,"groups":[],"fans":[]})",                       // no sensors
        R"({"groups":[],"fans":[],"sensors":[]})",                    // no ok
        R"({"ok":"true","groups":[],"fans":[],"sensors":[]})",        // ok as a string
        R"({"ok":true,"groups":null,"fans":[],"sensors":[]})",        // null for a required key
        reply(R"({"id":"cpu","label":"x","avg":"50","max":60,"n":4})", {}, {}), // string for a number
        reply(R"({"id":"cpu","label":"x","avg":50,"max":60,"n":4.5})", {}, {}), // fractional n
        reply(R"({"id":"cpu","avg":50,"max":60,"n":4})", {}, {}),               // no label
        reply({}, R"({"name":"f","rpm":1,"min":"low"})", {}),                   // optional of wrong type
        reply({}, {}, R"({"name":"s","c":1})"),                                 // sensor without source
        reply({}, {}, "1"),                                                     // element not an object
        reply({}, {}, {}, R"(,"power":[])"),                                    // power not an object
        reply({}, {}, {}, R"(,"power":{"system_w":"5"})"),
        "[]",
        "{\"ok\":true",
        "",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toStdString());
        EXPECT_FALSE(TempReading::decode(c));
    }
}

TEST(TempPluginStatus, Summaries)
{
    EXPECT_EQ(TempPluginStatus::working("2.5").summary(), "Temperature plugin 2.5 is working.");
    EXPECT_EQ(TempPluginStatus::unavailable("the helper didn\u2019t answer in time. Retrying.").summary(),
              "Temperature plugin unavailable: the helper didn\u2019t answer in time. Retrying.");
    EXPECT_EQ(TempPluginStatus::notInstalled().summary(), "Temperature plugin not installed.");
    EXPECT_EQ(TempPluginStatus::starting().summary(), "Temperature plugin starting\u2026");
    // Equality covers both the state and its text, which PluginState depends on to notice a new
    // version or a new reason.
    EXPECT_NE(TempPluginStatus::working("1"), TempPluginStatus::working("2"));
    EXPECT_NE(TempPluginStatus::unavailable("1"), TempPluginStatus::working("1"));
}

TEST(PluginState, PublishesOnlyOnChange)
{
    PluginState state;
    int published = 0;
    // Without a receiver object the lambda runs directly inside update(), so the count is right as
    // soon as update() returns.
    QObject::connect(&state, &PluginState::tempsChanged, [&] { ++published; });
    state.update(TempPluginStatus::notInstalled());
    // A new PluginState already holds "not installed", so setting that again is no change.
    EXPECT_EQ(published, 0);
    state.update(TempPluginStatus::working("2.5"));
    state.update(TempPluginStatus::working("2.5"));
    EXPECT_EQ(published, 1);
    state.update(TempPluginStatus::unavailable("a"));
    state.update(TempPluginStatus::unavailable("b"));
    // One signal for "working" and one for each of the two reasons: 1 + 2 = 3.
    EXPECT_EQ(published, 3);
    EXPECT_EQ(state.temps(), TempPluginStatus::unavailable("b"));
    EXPECT_EQ(&PluginState::shared(), &PluginState::shared());
    // Needs a running QCoreApplication; the shared object must belong to its thread.
    EXPECT_EQ(PluginState::shared().thread(), QCoreApplication::instance()->thread());
}
