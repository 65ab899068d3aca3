/*
 * Checks the displays tile and the audio tile: first the static functions that turn a plain data
 * struct into texts and gauge values, then whole tiles attached to a service. The displays tile is
 * driven by changing a screen list and calling the service's refresh. The audio tile is first
 * handed states directly through setState, then run against a real sound server with a sink loaded
 * for the purpose. Widget pointers kept across an update show that rows and gauges are reused and
 * not rebuilt.
 */
#include "DeviceTiles.h"

#include "AudioService.h"
#include "DisplayService.h"
#include "FakeScheduler.h"
#include "ReadoutView.h"
#include "TestEnv.h"
#include "TileLabel.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Pixel and point sizes get the same values, so the display counts as unscaled.
DisplayInfo display(std::uint32_t id, QString name, int w, int h, double hz)
{
    DisplayInfo d;
    d.id = id;
    d.name = std::move(name);
    d.pixelWidth = d.pointWidth = w;
    d.pixelHeight = d.pointHeight = h;
    d.refreshHz = hz;
    return d;
}

AudioDeviceInfo device(std::uint32_t id, QString name, double rate, int in, int out, QString transport = "USB")
{
    return {id, std::move(name), std::nullopt, std::move(transport), rate, in, out};
}

// A null menu gives an empty list, the same as a menu with no actions.
QStringList titles(const QMenu* m)
{
    QStringList out;
    if (m)
        for (QAction* a : m->actions())
            out << a->text();
    return out;
}

// Gives the trimmed standard output, or an empty string when pactl can't start, takes over 10
// seconds, crashes or exits with an error. A command that succeeds without printing looks the
// same, so callers test for emptiness only where output is expected.
QString pactl(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(DisplaysTile, GaugeAndFactTexts)
{
    // The fraction is the unrounded rate over the last tick: 144 / 240 = 0.6, and 59.94 stays
    // 59.94 / 240 although its text reads 60 Hz. A maximum of 360 stretches the scale to 360,
    // while one of 120 leaves it at 240. The refresh text names the maximum only when it reads
    // differently from the current rate, so 60.4 adds nothing to 60.
    struct Case {
        double hz;
        std::optional<double> max;
        QString value, refresh;
        double fraction;
        QString lastTick;
    } cases[] = {
        {60, std::nullopt, "60 Hz", "60 Hz", 0.25, "240"},
        {144, std::nullopt, "144 Hz", "144 Hz", 0.6, "240"},
        {59.94, std::nullopt, "60 Hz", "60 Hz", 59.94 / 240, "240"},
        {60, 120.0, "60 Hz", "60 Hz (max 120 Hz)", 0.25, "240"},
        {60, 60.4, "60 Hz", "60 Hz", 0.25, "240"},
        {240, 360.0, "240 Hz", "240 Hz (max 360 Hz)", 240.0 / 360, "360"},
    };
    for (const Case& c : cases) {
        DisplayInfo d = display(1, "Panel", 1920, 1080, c.hz);
        d.maxRefreshHz = c.max;
        const Metric m = DisplaysTile::gaugeMetric(d);
        EXPECT_EQ(m.value, c.value) << c.hz;
        // Dropping the last three characters removes " Hz", so the ring shows just the number.
        EXPECT_EQ(m.ringText, c.value.chopped(3));
        EXPECT_EQ(m.caption, "Panel");
        EXPECT_NEAR(*m.fraction, c.fraction, 1e-9) << c.hz;
        // Has to be an ASSERT, since back() on an empty list is undefined.
        ASSERT_EQ(m.scale.ticks.size(), 7u);
        EXPECT_EQ(m.scale.ticks.back().label, c.lastTick);
        EXPECT_FALSE(m.scale.redFrom);
        EXPECT_EQ(DisplaysTile::facts(d)[1].value, c.refresh);
    }
}

TEST(DisplaysTile, FollowsTheServiceWithGaugesForThreeAndASheetEach)
{
    // Screens as the window system would report them; no connectors.
    std::vector<DisplayService::ScreenSample> screens;
    QTemporaryDir root;
    VirtualClock clock;
    FakeScheduler scheduler(clock);
    // The lambda captures the screen list by reference, so a later change to it reaches the
    // service at the next refresh(). The empty temporary folder serves as the file system root,
    // which keeps the machine's real connectors out.
    DisplayService service(scheduler, FsRoot(root.path().toStdString()), [&] { return screens; }, false);
    DisplaysTile tile(service);
    EXPECT_FALSE(tile.emptyLabel()->isHidden());
    EXPECT_EQ(tile.emptyLabel()->text(), "No displays reported.");
    EXPECT_TRUE(tile.gauges().empty());
    EXPECT_TRUE(tile.sheets().empty());
    EXPECT_EQ(tile.footer()->text(), "Updates automatically when a display is connected, removed or changes mode.");

    // The primary screen comes first here, but "Wide" stands before "B" and "C", so the order of
    // the sheets can't come from the order of the samples.
    screens = {{"eDP-1", "", QRect(0, 0, 1512, 982), 2.0, 120, 0, true},
               {"HDMI-1", "Wide <i>Screen</i>", QRect(1512, 0, 2560, 1440), 1.0, 59.94, 90, false},
               {"DP-1", "B", QRect(4072, 0, 1920, 1080), 1.0, 60, 0, false},
               {"DP-2", "C", QRect(5992, 0, 1920, 1080), 1.0, 60, 0, false}};
    service.refresh();
    EXPECT_TRUE(tile.emptyLabel()->isHidden());
    // Four displays are reported and each gets a sheet, but the gauges stop at three.
    EXPECT_EQ(tile.gauges().size(), 3u);
    ASSERT_EQ(tile.sheets().size(), 4u);

    const auto& builtIn = tile.sheets()[0];
    EXPECT_EQ(builtIn.symbol, "laptopcomputer");
    ASSERT_NE(builtIn.badge, nullptr);
    EXPECT_EQ(builtIn.badge->text(), "MAIN");
    // The geometry is in points, so at scale 2.0 the resolution is 1512 × 2 = 3024 by 982 × 2 =
    // 1964. The "Looks like" row appears because the two sizes differ.
    const std::vector<std::pair<QString, QString>> builtInRows{
        {"Resolution", "3024 × 1964"}, {"Looks like", "1512 × 982"}, {"Refresh", "120 Hz"}, {"Connection", "Built-in"}};
    EXPECT_EQ(builtIn.rows, builtInRows);

    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(tile.sheets()[i].badge, nullptr) << i;
        EXPECT_EQ(tile.sheets()[i].symbol, "display");
    }
    // The main display first, the others by name.
    EXPECT_EQ(tile.sheets()[1].name->text(), "B");
    // Sorted by name after the main display, "Wide" lands at index 3. This reference must not be
    // used after the second refresh below, which leaves a single sheet.
    const auto& wide = tile.sheets()[3];
    EXPECT_EQ(wide.name->text(), "Wide <i>Screen</i>");
    // Laid out at a tile's width, the name is shown whole.
    tile.resize(400, tile.sizeHint().height());
    tile.QWidget::show();
    // Delivers the pending layout events, so that shownText() is read at the width the label
    // really gets.
    QCoreApplication::processEvents();
    EXPECT_EQ(wide.name->shownText(), "Wide <i>Screen</i>");
    EXPECT_EQ(wide.name->textFormat(), Qt::PlainText);
    // At scale 1.0 there is no "Looks like" row. The 90° rotation adds a row of its own and leaves
    // width and height unswapped, and 59.94 is rounded to 60.
    const std::vector<std::pair<QString, QString>> wideRows{
        {"Resolution", "2560 × 1440"}, {"Refresh", "60 Hz"}, {"Rotation", "90°"}};
    EXPECT_EQ(wide.rows, wideRows);
    // Gauges follow the order of the sheets, so the second one belongs to "B".
    EXPECT_EQ(tile.gauges()[1]->metric().caption, "B");

    // One display left: the surplus gauges go, the kept one is reused.
    ReadoutView* first = tile.gauges()[0];
    screens.resize(1);
    service.refresh();
    ASSERT_EQ(tile.gauges().size(), 1u);
    EXPECT_EQ(tile.gauges()[0], first);
    EXPECT_EQ(tile.sheets().size(), 1u);
}

TEST(AudioTile, Texts)
{
    // Each rate is paired with its long and its short text. Zero, negative and NaN rates have no
    // meaningful long text and read as a dash.
    const std::pair<double, std::pair<QString, QString>> rates[] = {
        {48000, {"48 kHz", "48k"}}, {44100, {"44.1 kHz", "44.1k"}}, {88200, {"88.2 kHz", "88.2k"}},
        {0, {"—", "0k"}},           {-5, {"—", "-0k"}},
    };
    for (const auto& [hz, texts] : rates) {
        EXPECT_EQ(AudioTile::rate(hz), texts.first) << hz;
        if (hz >= 0) {
            EXPECT_EQ(AudioTile::shortRate(hz), texts.second) << hz;
        }
    }
    EXPECT_EQ(AudioTile::rate(std::nan("")), "—");

    const Metric out = AudioTile::gaugeMetric(device(1, "DAC", 44100, 0, 2), true);
    EXPECT_EQ(out.value, "44.1 kHz");
    EXPECT_EQ(out.caption, "Output · DAC");
    EXPECT_EQ(out.ringText, "44.1k");
    // The scale ends at 192 kHz, so 44.1 / 192 = 0.2296875, and a 192 kHz device fills the gauge
    // exactly.
    EXPECT_DOUBLE_EQ(*out.fraction, 0.2296875);
    EXPECT_EQ(out.scale, GaugeScale::linear(192, 48, std::nullopt));
    EXPECT_DOUBLE_EQ(*AudioTile::gaugeMetric(device(1, "DAC", 192000, 0, 2), true).fraction, 1.0);
    // Without a device the fraction is present but zero, whereas the ring text is absent
    // altogether.
    const Metric none = AudioTile::gaugeMetric(std::nullopt, false);
    EXPECT_EQ(none.value, "—");
    EXPECT_EQ(none.caption, "Input · none");
    EXPECT_EQ(*none.fraction, 0);
    EXPECT_FALSE(none.ringText);

    EXPECT_EQ(AudioTile::detail(device(1, "DAC", 48000, 2, 2)), "USB · 48 kHz · in 2 / out 2 ch");

    using A = AudioTile::Action;
    // An action is offered for a direction in which the device has channels and isn't yet the
    // default. The flag in an action is false for output and true for input. A device without
    // channels gets no actions and falls back to the speaker symbol.
    struct Case {
        AudioDeviceInfo d;
        bool isOut, isIn;
        QString symbol;
        std::vector<A> actions;
    } cases[] = {
        {device(1, "Out", 48000, 0, 2), false, false, "speaker.wave.2", {{"Make Default Output", false}}},
        {device(2, "Mic", 48000, 1, 0), false, false, "mic", {{"Make Default Input", true}}},
        {device(3, "Both", 48000, 2, 2), false, false, "hifispeaker.and.homepod",
         {{"Make Default Output", false}, {"Make Default Input", true}}},
        {device(3, "Both", 48000, 2, 2), true, true, "hifispeaker.and.homepod", {}},
        {device(4, "Nothing", 48000, 0, 0), false, false, "speaker.wave.2", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioTile::symbol(c.d), c.symbol) << c.d.name.toStdString();
        EXPECT_EQ(AudioTile::actions(c.d, c.isOut, c.isIn), c.actions) << c.d.name.toStdString();
    }
}

TEST(AudioTile, RowsBadgesMenusAndTheServiceError)
{
    // A service with no server behind it; the tile is shown fixture states.
    AudioService service(QStringLiteral("unix:/nonexistent/velmaris-test"), 60000, testenv::audioHelper());
    AudioTile tile(service);
    EXPECT_EQ(tile.outputGauge()->metric().caption, "Output · none");
    EXPECT_TRUE(tile.rows().empty());
    EXPECT_TRUE(tile.errorLabel()->isHidden());
    EXPECT_EQ(tile.hintLabel()->text(), "Use ••• on a device to make it the default. Levels aren’t shown (that "
                                        "would need microphone access).");

    AudioTile::State s;
    s.devices = {device(1, "Headset <b>USB</b>", 44100, 1, 2), device(2, "Speakers", 48000, 0, 2),
                 device(3, "Mic", 0, 1, 0, "—")};
    // Defaults are device ids, not row indexes. Device 1 holds both roles, so nothing is left to
    // offer: its menu button is disabled and contextMenu() returns null.
    s.defaultOutput = 1;
    s.defaultInput = 1;
    tile.setState(s);
    ASSERT_EQ(tile.rows().size(), 3u);
    const auto& headset = tile.rows()[0];
    EXPECT_EQ(headset.name->text(), "Headset <b>USB</b>");
    EXPECT_FALSE(headset.output->isHidden());
    EXPECT_FALSE(headset.input->isHidden());
    EXPECT_FALSE(headset.menuButton->isEnabled());
    EXPECT_EQ(tile.contextMenu(0), nullptr);
    EXPECT_EQ(tile.outputGauge()->metric().value, "44.1 kHz");
    EXPECT_EQ(tile.inputGauge()->metric().caption, "Input · Headset <b>USB</b>");

    const auto& speakers = tile.rows()[1];
    EXPECT_TRUE(speakers.output->isHidden());
    EXPECT_TRUE(speakers.menuButton->isEnabled());
    EXPECT_EQ(titles(speakers.menu), QStringList{"Make Default Output"});
    QMenu* context = tile.contextMenu(1);
    EXPECT_EQ(titles(context), QStringList{"Make Default Output"});
    // The menu from contextMenu() belongs to the caller, unlike the row's own menu.
    delete context;
    EXPECT_EQ(tile.rows()[2].detail->text(), "— · — · in 1 / out 0 ch");

    // New defaults and an error: the same rows change in place.
    QWidget* row = speakers.widget;
    // Only the output moves to device 2. The headset stays the default input, so its menu now
    // offers the output alone.
    s.defaultOutput = 2;
    s.lastError = "Couldn’t make “Mic” the default input (error 5).";
    tile.setState(s);
    EXPECT_EQ(tile.rows()[1].widget, row);
    EXPECT_FALSE(tile.rows()[1].output->isHidden());
    EXPECT_TRUE(tile.rows()[0].output->isHidden());
    EXPECT_EQ(titles(tile.rows()[0].menu), QStringList{"Make Default Output"});
    EXPECT_FALSE(tile.errorLabel()->isHidden());
    EXPECT_EQ(tile.errorLabel()->text(), *s.lastError);
    EXPECT_EQ(tile.outputGauge()->metric().value, "48 kHz");
}

TEST(AudioTile, MakeDefaultOutputThroughTheTile)
{
    const QString server = qEnvironmentVariable("PULSE_SERVER");
    // Two conditions are needed: the variable must be set and the server must answer.
    VELMARIS_REQUIRE(!server.isEmpty() && !pactl({"info"}).isEmpty(),
                     "no sound server at $PULSE_SERVER (scripts/test starts one)");
    // A sink of this test's own: other tests move the server's defaults too.
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString sinkName = "tiles_out_" + tag;
    const QString description = "TileOut" + tag;
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=" + sinkName,
                                  "sink_properties=device.description=" + description});
    // Comes before the cleanup guard, because without a module there is nothing to undo.
    ASSERT_FALSE(module.isEmpty());
    const QString previous = pactl({"get-default-sink"});
    // Declared before the service and the tile, so it runs after both are destroyed, and also when
    // an ASSERT leaves the test early. The old default is restored before the sink is unloaded. It
    // was read after the sink was loaded, so it may name this very sink, which is then not set
    // again.
    auto cleanup = qScopeGuard([&] {
        if (!previous.isEmpty() && previous != sinkName)
            pactl({"set-default-sink", previous});
        pactl({"unload-module", module});
    });

    AudioService service(server, 3000, testenv::audioHelper());
    AudioTile tile(service);
    // Looks the row up afresh on every call, since rows can change whenever the event loop runs.
    // The result is null while the sink isn't listed.
    auto rowOf = [&]() -> const AudioTile::Row* {
        for (const auto& r : tile.rows())
            if (r.name->text() == description)
                return &r;
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf() != nullptr; }, 5000));
    // The sink must not be the default yet, or the badge awaited below would prove nothing.
    ASSERT_TRUE(rowOf()->output->isHidden());
    const QStringList items = titles(rowOf()->menu);
    ASSERT_EQ(items, QStringList{"Make Default Output"});

    rowOf()->menu->actions().front()->trigger();
    // The badge appears only after the change has come back through the service, so the event loop
    // has to run. The null check covers a row that is briefly gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowOf() && !rowOf()->output->isHidden(); }, 5000));
    // Asks the server itself, independently of what the tile shows.
    EXPECT_EQ(pactl({"get-default-sink"}), sinkName);
    EXPECT_EQ(tile.outputGauge()->metric().caption, "Output · " + description);
    EXPECT_FALSE(rowOf()->menuButton->isEnabled());
    EXPECT_TRUE(tile.errorLabel()->isHidden());
}
