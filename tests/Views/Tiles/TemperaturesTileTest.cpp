/*
 * Checks how temperatures, fans and power are worded and drawn, and how the temperatures tile
 * follows its inputs. The first tests call the static formatting functions with ordinary and
 * absurd numbers. The later ones build a tile on temporary settings and a plug-in state, then feed
 * it through refresh(), where an empty optional leads to the status part instead of the reading.
 * Unit and status changes reach the tile without another refresh. The last test takes its readings
 * from a helper process run by the plug-in host.
 */
#include "TemperaturesTile.h"

#include "AppSettings.h"
#include "Defaults.h"
#include "Fmt.h"
#include "PluginState.h"
#include "ReadoutView.h"
#include "Rows.h"
#include "TemperaturePluginHost.h"
#include "TestEnv.h"
#include "Clock.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QToolButton>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace {

// Uses EXPECT because ASSERT can't be used in a function that returns a value. If the fixture
// can't be read, the tests go on with an empty reading and fail at their own checks.
TempReading fixtureReading()
{
    QFile f(QString::fromStdString(testenv::fixture("tiles/temps.json")));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    auto r = TempReading::decode(f.readAll().trimmed());
    EXPECT_TRUE(r.has_value());
    return r.value_or(TempReading{});
}

// The order of the members matters: the settings file lies in the temporary home, and the settings
// refer to the defaults, so each has to be constructed after the one it uses.
class TemperaturesTileTest : public ::testing::Test {
protected:
    // Clears the shared standard defaults before each test, since one test below writes the
    // plug-in folder there.
    void SetUp() override { Defaults::resetStandardForTests(); }
    testenv::TempHome home_;
    Defaults defaults_{home_.path() + "/settings.json"};
    AppSettings settings_{defaults_};
    PluginState plugins_;
};

} // namespace

TEST(TemperatureTexts, FormatsGaugesAndRows)
{
    EXPECT_EQ(Fmt::temp(47.4, true), "47 °C");
    EXPECT_EQ(Fmt::temp(47.4, false), "117 °F");

    // The scale ends at 110 °C or 230 °F, and the fraction is taken in the unit shown: 47.4 °C is
    // 117.32 °F, giving 117.32 / 230. Values outside the scale are clamped, so 120 °C gives 1 and
    // -5 °C gives 0, while their texts keep the real number.
    struct Case {
        double c;
        bool celsius;
        QString value, ring;
        double fraction;
    } cases[] = {
        {47.4, true, "47 °C", "47", 47.4 / 110},
        {47.4, false, "117 °F", "117", 117.32 / 230},
        {120, true, "120 °C", "120", 1},
        {-5, true, "-5 °C", "-5", 0},
        // printf rounds the exact half to even; the ring rounds it away from zero.
        {52.5, true, "52 °C", "53", 52.5 / 110},
    };
    for (const Case& c : cases) {
        const Metric m = TemperaturesTile::gaugeMetric(c.c, "CPU (hottest)", c.celsius);
        EXPECT_EQ(m.value, c.value) << c.c;
        EXPECT_EQ(m.ringText, c.ring) << c.c;
        EXPECT_NEAR(*m.fraction, c.fraction, 1e-9) << c.c;
    }
    const Metric f = TemperaturesTile::gaugeMetric(30, "GPU", false);
    // Both scales describe the same range: 110 °C is 230 °F, and the red part starts at 90 °C,
    // which is 194 °F.
    EXPECT_EQ(f.scale, GaugeScale::linear(230, 46, 194.0 / 230));
    EXPECT_EQ(TemperaturesTile::gaugeMetric(30, "GPU", true).scale, GaugeScale::linear(110, 22, 90.0 / 110));

    // Whatever the plug-in sends, nothing reaches an undefined conversion.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(TemperaturesTile::gaugeMetric(bad, "x", true).ringText, "—");
        EXPECT_EQ(TemperaturesTile::fanText({"f", bad, bad, 1e300}), "— rpm  (—–—)");
    }

    // The average and the maximum are converted before rounding: 61.5 °C is 142.7 °F and reads
    // 143, whereas converting the rounded 62 would give 144.
    const TempGroup g{"cpu", "CPU", std::nullopt, 47.4, 61.5, 4};
    EXPECT_EQ(TemperaturesTile::groupText(g, true), "47 °C avg · 62 °C max");
    EXPECT_EQ(TemperaturesTile::groupText(g, false), "117 °F avg · 143 °F max");
    EXPECT_EQ(TemperaturesTile::groupHelp(g), "4 sensors · ");

    // The bar is the speed's place between minimum and maximum: (2400.6 - 1200.9) / (6000 -
    // 1200.9) is about 0.25. Below the minimum it stays at 0.02, and above the maximum it stops at
    // 1. Equal limits would divide by zero and give no bar, and a missing limit drops both the bar
    // and the range text. The speed is rounded to 2401, but the limit 1200.9 is cut to 1200.
    struct Fan {
        TempFan fan;
        QString text;
        std::optional<double> bar;
    } fans[] = {
        {{"a", 2400.6, 1200.9, 6000}, "2401 rpm  (1200–6000)", (2400.6 - 1200.9) / (6000 - 1200.9)},
        {{"a", 600, 1200, 6000}, "600 rpm  (1200–6000)", 0.02},
        {{"a", 7000, 1200, 6000}, "7000 rpm  (1200–6000)", 1.0},
        {{"a", 3000, 3000, 3000}, "3000 rpm  (3000–3000)", std::nullopt},
        {{"a", 3000, std::nullopt, 6000}, "3000 rpm", std::nullopt},
    };
    for (const Fan& f : fans) {
        EXPECT_EQ(TemperaturesTile::fanText(f.fan), f.text);
        // Must stop the test on a mismatch, because the next check dereferences the result.
        ASSERT_EQ(TemperaturesTile::fanBar(f.fan).has_value(), f.bar.has_value()) << f.text.toStdString();
        if (f.bar) {
            EXPECT_NEAR(*TemperaturesTile::fanBar(f.fan), *f.bar, 1e-9) << f.text.toStdString();
        }
    }
    EXPECT_EQ(TemperaturesTile::powerText(TempPower{23.456}), "23.5 W");
    EXPECT_EQ(TemperaturesTile::powerText(TempPower{}), std::nullopt);
}

// Values from the helper beyond anything a sensor can read show as a dash,
// never as "inf" or a number that runs out of the tile.
TEST(TemperatureTexts, ValuesBeyondPhysicsReadAsADash)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The accepted range begins at absolute zero itself, so -273.15 still prints while -273.16
    // doesn't. The limit applies to the Celsius value: 9999 °C may read 18030 °F, although 10000.5
    // °C is refused.
    const struct {
        double c;
        QString celsius, fahrenheit;
    } temps[] = {
        {1.79e308, "—", "—"},   // overflows to inf when converted
        {-1.79e308, "—", "—"},
        {inf, "—", "—"},
        {-inf, "—", "—"},
        {nan, "—", "—"},
        {-273.16, "—", "—"},   // below absolute zero
        {10000.5, "—", "—"},
        {-273.15, "-273 °C", "-460 °F"},
        {9999, "9999 °C", "18030 °F"},
        {0, "0 °C", "32 °F"},
    };
    for (const auto& t : temps) {
        // Names the temperature in every failure below, as these checks carry no message of their
        // own.
        SCOPED_TRACE(t.c);
        EXPECT_EQ(Fmt::temp(t.c, true), t.celsius);
        EXPECT_EQ(Fmt::temp(t.c, false), t.fahrenheit);
        const Metric m = TemperaturesTile::gaugeMetric(t.c, "CPU", false);
        EXPECT_EQ(m.value, t.fahrenheit);
        if (t.fahrenheit == "—") {
            EXPECT_EQ(m.ringText, "—");
            // An unreadable value leaves the gauge empty, even for positive infinity, which
            // clamping alone would turn into a full one.
            EXPECT_EQ(m.fraction, 0);
        }
        TempGroup g;
        g.avg = t.c;
        g.max = t.c;
        EXPECT_EQ(TemperaturesTile::groupText(g, true), t.celsius + " avg · " + t.celsius + " max");
    }
    // One million watts still prints and 1.5 million doesn't. -12.25 is stored exactly, so printf
    // rounding takes the tie to the even digit and gives -12.2.
    const struct {
        double w;
        QString text;
    } powers[] = {
        {1e308, "—"}, {-1e308, "—"}, {inf, "—"}, {nan, "—"}, {1.5e6, "—"}, {1e6, "1000000.0 W"}, {-12.25, "-12.2 W"}, {0, "0.0 W"},
    };
    for (const auto& p : powers)
        EXPECT_EQ(TemperaturesTile::powerText(TempPower{p.w}), p.text) << p.w;
}

TEST_F(TemperaturesTileTest, ShowsAReadingAndFollowsTheUnitInPlace)
{
    // Set explicitly, so the Celsius texts below don't depend on the default unit.
    settings_.setUseCelsius(true);
    TemperaturesTile tile(settings_, plugins_, QStringList{});
    tile.refresh(fixtureReading());
    EXPECT_FALSE(tile.readingPart()->isHidden());
    EXPECT_TRUE(tile.statusPart()->isHidden());

    // Hottest of the groups whose id begins with "cpu"; the first group
    // whose id is exactly "gpu".
    EXPECT_FALSE(tile.cpuGauge()->isHidden());
    EXPECT_EQ(tile.cpuGauge()->metric().value, "70 °C");
    EXPECT_EQ(tile.gpuGauge()->metric().value, "55 °C");

    // Rows by position: both "gpu" groups get their own row.
    ASSERT_EQ(tile.groupRows().size(), 5u);
    EXPECT_EQ(tile.groupRows()[2].label->text(), "Graphics");
    EXPECT_EQ(tile.groupRows()[3].label->text(), "Graphics (second)");
    EXPECT_EQ(tile.groupRows()[0].value->text(), "47 °C avg · 70 °C max");
    EXPECT_EQ(tile.groupRows()[0].widget->toolTip(), ThemeEnv::plainToolTip("4 sensors · Tdie of each core"));

    ASSERT_EQ(tile.fanRows().size(), 3u);
    EXPECT_EQ(tile.fanRows()[0].label->text(), "Left <b>fan</b>");
    EXPECT_EQ(tile.fanRows()[0].label->textFormat(), Qt::PlainText);
    // Only the first fan has a usable range. The other two hide their bars but keep their rows,
    // and the third has no range in its text either.
    EXPECT_FALSE(tile.fanRows()[0].bar->isHidden());
    EXPECT_TRUE(tile.fanRows()[1].bar->isHidden());
    EXPECT_TRUE(tile.fanRows()[2].bar->isHidden());
    EXPECT_EQ(tile.fanRows()[2].value->text(), "1500 rpm");
    EXPECT_FALSE(tile.powerRow()->isHidden());
    EXPECT_EQ(tile.powerValue()->text(), "23.5 W");

    EXPECT_EQ(tile.allSensorsToggle()->text(), "All sensors (2)");
    EXPECT_TRUE(tile.sensorList()->isHidden());
    // click() runs the connected slots before it returns, so the list can be checked straight
    // away.
    tile.allSensorsToggle()->click();
    EXPECT_FALSE(tile.sensorList()->isHidden());
    EXPECT_EQ(tile.sensorLine(0), (QStringList{"Tctl", "cpu_p · k10temp", "56 °C"}));
    // A sensor without a group shows a short dash in that place, so the source keeps its position
    // in the line.
    EXPECT_EQ(tile.sensorLine(1), (QStringList{"edge", "– · amdgpu", "52 °C"}));

    // The unit switches the same widgets over.
    QLabel* first = tile.groupRows()[0].value;
    // No refresh follows: the tile hears of the change through the settings and rewrites the last
    // reading, so 70 °C becomes 158 °F in the label whose pointer was kept.
    settings_.setUseCelsius(false);
    EXPECT_EQ(tile.groupRows()[0].value, first);
    EXPECT_EQ(first->text(), "117 °F avg · 158 °F max");
    EXPECT_EQ(tile.cpuGauge()->metric().value, "158 °F");
    EXPECT_EQ(tile.sensorLine(0)[2], "132 °F");

    // A later reply with fewer parts shrinks the rows; no processor or
    // graphics group leaves the gauge row empty.
    TempReading small;
    // The id "gpu2" is chosen to miss both rules: it isn't exactly "gpu" and doesn't begin with
    // "cpu". The group still gets a row, but neither gauge has a value to show.
    small.groups = {{"gpu2", "Other", std::nullopt, 1, 2, 1}};
    tile.refresh(small);
    EXPECT_EQ(tile.groupRows().size(), 1u);
    EXPECT_TRUE(tile.fanRows().empty());
    EXPECT_TRUE(tile.cpuGauge()->isHidden());
    EXPECT_TRUE(tile.gpuGauge()->isHidden());
    EXPECT_TRUE(tile.powerRow()->isHidden());
    EXPECT_EQ(tile.allSensorsToggle()->text(), "All sensors (0)");
}

// Labels come from the temperature plug-in: an override character cannot
// reverse the rest of a row, and a line break cannot split one.
TEST_F(TemperaturesTileTest, SensorGroupAndFanLabelsShowAsWritten)
{
    TempReading r;
    r.ok = true;
    // The override character is removed and the space after it stays, which leaves "Core 1".
    r.groups = {{"cpu", "Core\u202E 1", std::nullopt, 40, 50, 2}};
    // A line feed isn't dropped but replaced by a visible return sign, U+23CE, so the label stays
    // on one line and still shows that something was there. The carriage return in the sensor's
    // source is treated alike.
    r.fans = {{"Fan\nLeft", 900, std::nullopt, std::nullopt}};
    r.sensors = {{"\u202Eexe.txt", QStringLiteral("cpu\u2066"), "k10temp\r", 45}};
    TemperaturesTile tile(settings_, plugins_, QStringList{});
    tile.refresh(r);
    ASSERT_EQ(tile.groupRows().size(), 1u);
    EXPECT_EQ(tile.groupRows()[0].label->text(), "Core 1");
    ASSERT_EQ(tile.fanRows().size(), 1u);
    EXPECT_EQ(tile.fanRows()[0].label->text(), "Fan\u23CELeft");
    // The unit isn't set in this test, and the default gives Fahrenheit: 45 × 1.8 + 32 = 113.
    EXPECT_EQ(tile.sensorLine(0), (QStringList{"exe.txt", "cpu · k10temp\u23CE", "113 °F"}));
}

TEST_F(TemperaturesTileTest, WithoutAReadingShowsTheStatusAndTheScannedFolder)
{
    // The folders are passed in, so the hint is predictable. The home part is shortened to "~",
    // and the two folders are joined with "or".
    TemperaturesTile tile(settings_, plugins_, QStringList{QDir::homePath() + "/.local/share/Velmaris/Plugins", "/opt/v/Plugins"});
    tile.refresh(std::nullopt);
    EXPECT_TRUE(tile.readingPart()->isHidden());
    EXPECT_EQ(tile.statusLabel()->text(), "Temperature plugin not installed.");
    EXPECT_EQ(tile.hintLabel()->text(), "The rest of Velmaris is unaffected. Remove the plugin from "
                                        "~/.local/share/Velmaris/Plugins or /opt/v/Plugins to hide this tile.");
    const std::pair<TempPluginStatus, QString> cases[] = {
        {TempPluginStatus::starting(), "Temperature plugin starting…"},
        {TempPluginStatus::unavailable("it <b>broke</b>"), "Temperature plugin unavailable: it <b>broke</b>"},
        {TempPluginStatus::working("2.5"), "Temperature plugin 2.5 is working."},
    };
    for (const auto& [status, text] : cases) {
        // Updating the plug-in state is enough to change the label; refresh() isn't called again.
        plugins_.update(status);
        EXPECT_EQ(tile.statusLabel()->text(), text);
    }
    EXPECT_EQ(tile.statusLabel()->textFormat(), Qt::PlainText);
}

// The tile as the live loop feeds it: readings of the fake helper through
// the real plug-in host, and the host's own folder in the hint.
TEST_F(TemperaturesTileTest, FedByTheHelperThroughThePluginHost)
{
    const QString folder = home_.path() + "/plugins";
    const QString bundle = folder + "/Temps.velmplugin";
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents/MacOS"));
    // Has to be set before the tile and the host's discover() below, because neither is given a
    // folder directly.
    Defaults::standard().setString("VelmarisPluginsDirectory", folder);
    // A failed ASSERT in here leaves only the lambda, not the test. The file is closed, and its
    // bytes flushed, when f goes out of scope.
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write(bundle + "/Contents/Info.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
          "<key>VelmarisPluginKind</key><string>temperatures</string>"
          "<key>CFBundleShortVersionString</key><string>2.5</string>"
          "<key>CFBundleExecutable</key><string>helper</string>"
          "<key>VelmarisPluginProtocol</key><integer>1</integer></dict></plist>");
    const QString exe = bundle + "/Contents/MacOS/helper";
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testenv::helperProgram("fake_temp_plugin")), exe));
    write(bundle + "/Contents/MacOS/mode", "good");
    // chmod ignores the umask, so the modes are the same on every machine: the helper is
    // executable, and only the owner can write to the folders.
    for (const QString& p : QStringList{folder, bundle, bundle + "/Contents", bundle + "/Contents/MacOS", exe})
        ::chmod(QFile::encodeName(p), 0755);
    ::chmod(QFile::encodeName(bundle + "/Contents/Info.plist"), 0644);

    VirtualClock clock;
    TemperaturePluginHost host(clock, {3000, 200});
    settings_.setUseCelsius(true);
    TemperaturesTile tile(settings_, plugins_);

    // The host and the plug-in state aren't connected here, so the test copies the status over by
    // hand after each step, as it does again after the first sample.
    host.discover();
    plugins_.update(host.status());
    tile.refresh(std::nullopt);
    EXPECT_EQ(tile.statusLabel()->text(), "Temperature plugin starting…");
    // The home folder is shown as "~".
    EXPECT_TRUE(tile.hintLabel()->text().startsWith("The rest of Velmaris is unaffected. Remove the plugin from ~/plugins or "))
        << tile.hintLabel()->text().toStdString();

    const auto first = host.sample();
    // Stops here if there is no reading and prints the host's status, which says more than an
    // empty optional.
    ASSERT_TRUE(first.has_value()) << host.status().summary().toStdString();
    plugins_.update(host.status());
    tile.refresh(first);
    EXPECT_FALSE(tile.readingPart()->isHidden());
    ASSERT_EQ(tile.groupRows().size(), 1u);
    EXPECT_EQ(tile.groupRows()[0].label->text(), "CPU");
    // Kept as text for the comparison after the second sample, which must differ to prove that the
    // new reading arrived.
    const QString firstMax = tile.cpuGauge()->metric().value;
    EXPECT_EQ(tile.allSensorsToggle()->text(), "All sensors (1)");

    // The next tick's reading changes the same row.
    QLabel* row = tile.groupRows()[0].value;
    tile.refresh(host.sample());
    EXPECT_EQ(tile.groupRows()[0].value, row);
    EXPECT_NE(tile.cpuGauge()->metric().value, firstMax);
    // The fixture's members outlive the locals of this test, so the helper is stopped while the
    // temporary home is still there.
    host.stop();
}
