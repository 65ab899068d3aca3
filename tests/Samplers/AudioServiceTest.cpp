/*
 * Checks how device records from a sound server become the list the application shows, how that
 * list follows the server, and how defaults are changed and failures told. The AudioDevices tests
 * feed hand-made records to static functions and need no server. Most AudioServer tests run a
 * service through its helper process against the server in PULSE_SERVER, and use pactl to add and
 * remove devices or to see the server's own view. Answers arrive asynchronously, so these tests
 * run the event loop until a condition holds instead of reading straight after a call. Other tests
 * may use the same server, so added modules carry the process id and scope guards remove them.
 */
#include "AudioService.h"
#include "PulseClient.h"

#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>
#include <csignal>
#include <QDir>

#include <pulse/def.h>
#include <pulse/mainloop.h>

namespace {
// Makes a record with just the fields the list is built from. The server-side name comes from the
// index, such as "dev72", so it stays distinct from the description even when that is empty.
PulseDevice raw(bool source, std::uint32_t index, const char* description, int channels = 2)
{
    PulseDevice d;
    d.isSource = source;
    d.index = index;
    d.name = "dev" + std::to_string(index);
    d.description = description;
    d.rate = 48000;
    d.channels = channels;
    return d;
}

std::vector<QString> names(const std::vector<AudioDeviceInfo>& list)
{
    std::vector<QString> out;
    for (const auto& d : list)
        out.push_back(d.name);
    return out;
}

QString serverAddress() { return qEnvironmentVariable("PULSE_SERVER"); }

bool serverAnswers()
{
    // Without an address pactl would look for the user's own sound server, and the tests would
    // then change that one's defaults.
    if (serverAddress().isEmpty())
        return false;
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("pactl", {"info"});
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Gives an empty string on a timeout or a failing exit code, which callers take as failure.
// Trimming drops the final newline, so the module number printed by load-module can be passed to
// unload-module as it is.
QString pactl(const QStringList& args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The service answers asynchronously: wait for the refresh in flight.
bool waitRefreshed(AudioService& svc)
{
    // The spy sees only signals sent after it is made, so call this right after refresh(), before
    // the event loop runs again. It gives false after 5 s.
    QSignalSpy spy(&svc, &AudioService::refreshed);
    return spy.wait(5000);
}

// Gives a copy of the first match, which stays valid when the service later rebuilds its list.
// Names need not be unique, so a second device of the same name is not found.
std::optional<AudioDeviceInfo> byName(const AudioService& svc, const QString& name)
{
    for (const auto& d : svc.devices())
        if (d.name == name)
            return d;
    return std::nullopt;
}

#define REQUIRE_SERVER() VELMARIS_REQUIRE(serverAnswers(), "no sound server at $PULSE_SERVER (scripts/test starts one)")
} // namespace

// The rows also fix which property wins: an HDMI profile or an internal form factor goes before
// the plain PCI bus. A bus that is set but not known gives "Other", while no properties at all
// give a dash.
TEST(AudioDevices, TransportWordsFromDeviceProperties)
{
    struct Case {
        const char *bus, *formFactor, *deviceClass, *profile, *word;
    } cases[] = {
        {"", "", "", "", "—"},
        {"bluetooth", "headset", "sound", "a2dp-sink", "Bluetooth"},
        {"usb", "", "sound", "analog-stereo", "USB"},
        {"pci", "", "sound", "hdmi-stereo-extra1", "HDMI"},
        {"pci", "internal", "sound", "analog-stereo", "Built-in"},
        {"pci", "", "sound", "analog-stereo", "PCI"},
        {"firewire", "", "sound", "", "FireWire"},
        {"", "", "abstract", "", "Virtual"},
        {"", "", "filter", "", "Virtual"},
        {"isa", "", "sound", "", "Other"},
    };
    for (const Case& c : cases) {
        PulseDevice d;
        d.bus = c.bus, d.formFactor = c.formFactor, d.deviceClass = c.deviceClass, d.profile = c.profile;
        EXPECT_EQ(AudioService::transportName(d), QString::fromUtf8(c.word)) << c.bus << "/" << c.profile;
    }
}

TEST(AudioDevices, RecordsIdsFallbackNamesAndNumericSort)
{
    std::vector<PulseDevice> list{raw(false, 0, "Mic 10"), raw(false, 72, ""), raw(true, 0, "Mic 9", 6),
                                  raw(false, 3, "Twin"), raw(true, 4, "Twin"), raw(false, 1, "audio zed")};
    list[0].vendor = "Acme";
    const auto built = AudioService::buildDevices(list);
    // Digits compare as numbers, so 9 comes before 10, and case is ignored, or "audio zed" would
    // follow the capital M. The record without a description is named after its index plus one: 72
    // gives 73.
    EXPECT_EQ(names(built), (std::vector<QString>{"Audio device 73", "audio zed", "Mic 9", "Mic 10", "Twin", "Twin"}));

    // Sink 0 and source 0 stay apart, and neither is the "none" id 0.
    EXPECT_EQ(built[3].id, 1u);
    // An id is the index plus one, with the top bit set for a source: source 0 gives 0x80000001
    // and source 4 gives 0x80000005.
    EXPECT_EQ(built[2].id, 0x8000'0001u);
    EXPECT_EQ(built[4].id, 4u); // equal names keep the server's order
    EXPECT_EQ(built[5].id, 0x8000'0005u);

    EXPECT_EQ(built[3].manufacturer, QStringLiteral("Acme"));
    EXPECT_FALSE(built[2].manufacturer);
    // The record's one channel count goes to the side its kind names and the other side is 0: the
    // source with 6 channels becomes 6 in, 0 out.
    EXPECT_EQ(std::pair(built[2].inputChannels, built[2].outputChannels), std::pair(6, 0));
    EXPECT_EQ(std::pair(built[3].inputChannels, built[3].outputChannels), std::pair(0, 2));
    EXPECT_EQ(built[3].sampleRate, 48000.0);
}

TEST(AudioDevices, FailureText)
{
    EXPECT_EQ(AudioService::failureText("Speakers", false, -50),
              QStringLiteral("Couldn’t make “Speakers” the default output (error -50)."));
    EXPECT_EQ(AudioService::failureText("Microphone", true, 5),
              QStringLiteral("Couldn’t make “Microphone” the default input (error 5)."));
}

TEST(AudioServer, ListsSinksAndSourcesWithoutMonitors)
{
    REQUIRE_SERVER();
    AudioService svc(serverAddress(), 3000, testenv::audioHelper());
    // The list fills only once the helper has reached the server. The server must already offer
    // Speakers, Headphones and Microphone under these names.
    ASSERT_TRUE(QTest::qWaitFor([&] { return byName(svc, "Microphone").has_value(); }, 5000));

    const auto speakers = byName(svc, "Speakers");
    const auto headphones = byName(svc, "Headphones");
    const auto mic = byName(svc, "Microphone");
    ASSERT_TRUE(speakers && headphones && mic);
    // The server gives each sink a monitor source of its own, which must not show up as an input.
    for (const auto& d : svc.devices())
        EXPECT_FALSE(d.name.startsWith(u"Monitor of")) << d.name.toStdString();
    EXPECT_EQ(speakers->transport, QStringLiteral("Virtual"));
    EXPECT_GT(speakers->outputChannels, 0);
    EXPECT_EQ(speakers->inputChannels, 0);
    EXPECT_GT(speakers->sampleRate, 0);
    EXPECT_GT(mic->inputChannels, 0);
    EXPECT_EQ(mic->outputChannels, 0);
    // The top bit tells inputs from outputs, so exactly one of the two ids has it.
    EXPECT_NE(speakers->id & 0x8000'0000u, mic->id & 0x8000'0000u);

    // Other tests may move the defaults meanwhile: check only that they
    // resolve to a device of the right kind.
    ASSERT_TRUE(svc.outputDevice());
    EXPECT_GT(svc.outputDevice()->outputChannels, 0);
    ASSERT_TRUE(svc.inputDevice());
    EXPECT_GT(svc.inputDevice()->inputChannels, 0);

    // A refresh that reads what it read before tells nothing. Tests running
    // beside this one add and remove devices on the same server: one quiet
    // refresh in a few is enough.
    bool quiet = false;
    for (int i = 0; i < 5 && !quiet; ++i) {
        // New spies on each turn, made before the refresh, so changes from an earlier turn don't
        // count against this one.
        QSignalSpy devices(&svc, &AudioService::devicesChanged);
        QSignalSpy output(&svc, &AudioService::defaultOutputChanged);
        svc.refresh();
        ASSERT_TRUE(waitRefreshed(svc));
        quiet = devices.count() == 0 && output.count() == 0;
        if (!quiet)
            QTest::qWait(200);
    }
    EXPECT_TRUE(quiet) << "every refresh told a change";
}

TEST(AudioServer, FollowsModulesAndChangesDefaults)
{
    REQUIRE_SERVER();
    AudioService svc(serverAddress(), 3000, testenv::audioHelper());
    const QString tag = QString::number(QCoreApplication::applicationPid());
    // Loaded before Mic 9, so the server's own order is the reverse of the one expected below.
    const QString m10 = pactl({"load-module", "module-null-source", "source_name=vt_mic10_" + tag, "description='Mic 10'"});
    const QString m9 = pactl({"load-module", "module-null-source", "source_name=vt_mic9_" + tag, "description='Mic 9'"});
    ASSERT_FALSE(m10.isEmpty());
    ASSERT_FALSE(m9.isEmpty());
    const QString previousSource = pactl({"get-default-source"});
    // Runs on an early return as well. The default goes back before the modules are unloaded. On a
    // full run m9 is already gone by then, and that second unload just fails with its result
    // ignored.
    auto cleanup = qScopeGuard([&] {
        if (!previousSource.isEmpty())
            pactl({"set-default-source", previousSource});
        pactl({"unload-module", m9});
        pactl({"unload-module", m10});
    });

    ASSERT_TRUE(QTest::qWaitFor([&] { return byName(svc, "Mic 9") && byName(svc, "Mic 10"); }, 5000));
    const auto all = names(svc.devices());
    EXPECT_LT(std::find(all.begin(), all.end(), "Mic 9"), std::find(all.begin(), all.end(), "Mic 10"));

    // A copy, since its id is still compared after the device has been removed.
    const AudioDeviceInfo mic9 = *byName(svc, "Mic 9");
    svc.makeDefault(*byName(svc, "Speakers"), true); // a sink is no input
    ASSERT_TRUE(QTest::qWaitFor([&] { return svc.lastError().has_value(); }, 5000));
    EXPECT_EQ(svc.lastError(), AudioService::failureText("Speakers", true, PA_ERR_NOENTITY));
    svc.makeDefault(*byName(svc, "Headphones"), true); // a second failure replaces the first
    // The first message is still set at this point, so waiting for any error would end at once;
    // the wait is for a different text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return svc.lastError() != AudioService::failureText("Speakers", true, PA_ERR_NOENTITY); }, 5000));
    EXPECT_EQ(svc.lastError(), AudioService::failureText("Headphones", true, PA_ERR_NOENTITY));

    // Success: the server's default follows, and the message is cleared.
    svc.makeDefault(mic9, true);
    // Both parts are needed: the cleared message alone doesn't show that the new default has been
    // read back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !svc.lastError() && svc.defaultInput() == mic9.id; }, 5000));
    EXPECT_EQ(svc.inputDevice(), mic9);
    // Asks the server itself, so the service's own record is not the only witness.
    EXPECT_EQ(pactl({"get-default-source"}), "vt_mic9_" + tag);

    // Unloading the module removes the device.
    pactl({"unload-module", m9});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !byName(svc, "Mic 9"); }, 5000));
    EXPECT_NE(svc.defaultInput(), mic9.id);
}

TEST(AudioServer, EmptyWithoutServerAndConnectsWhenOneAppears)
{
    QTemporaryDir dir;
    const QString socket = dir.filePath("native");
    AudioService svc("unix:" + socket, 50, testenv::audioHelper());
    QTest::qWait(200); // several failed connection attempts
    EXPECT_TRUE(svc.devices().empty());
    // 0 means no device. Real ids start at 1, so it can't be mistaken for sink 0.
    EXPECT_EQ(svc.defaultOutput(), 0u);
    EXPECT_FALSE(svc.outputDevice());
    EXPECT_FALSE(svc.inputDevice());

    AudioDeviceInfo ghost;
    ghost.id = 1;
    ghost.name = "Speakers";
    // With no server to ask, the failure is there as soon as the call returns, so nothing waits
    // here. The error number is left open and only the text before it is compared.
    svc.makeDefault(ghost, false);
    ASSERT_TRUE(svc.lastError());
    EXPECT_TRUE(svc.lastError()->startsWith(u"Couldn’t make “Speakers” the default output (error "));

    REQUIRE_SERVER();
    const QString real = serverAddress().mid(serverAddress().startsWith(u"unix:") ? 5 : 0);
    // The service is not told of the change: a later try finds the link at the path it has been
    // using and reaches the real server. Dropping the five characters of "unix:" turns the address
    // into a plain path for the link.
    ASSERT_TRUE(QFile::link(real, socket));
    EXPECT_TRUE(QTest::qWaitFor([&] { return byName(svc, "Speakers").has_value(); }, 5000));
}

// Looks at this process's own children, so helpers started by test programs running beside it
// don't count.
QList<int> helperChildren() { return testenv::childrenNamed(QCoreApplication::applicationPid(), "velmaris-audio-devices"); }

// Watchers keep the helper running; a second after the last goes it stops and
// the list stays as it was; the next watcher starts it and the list catches up.
// A helper that dies is started again.
TEST(AudioServer, TheHelperRunsWhileWatchedAndComesBackAfterItsEnd)
{
    REQUIRE_SERVER();
    AudioService svc(serverAddress(), 100, testenv::audioHelper());
    svc.watch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return byName(svc, "Speakers").has_value(); }, 5000));
    const QList<int> first = helperChildren();
    ASSERT_EQ(first.size(), 1);
    // A second watcher comes and goes. The wait past the idle time then shows that only the
    // departure of the last watcher starts the countdown.
    svc.watch();
    svc.unwatch();
    QTest::qWait(AudioService::kIdleStopMs + 200);
    EXPECT_TRUE(svc.isLinked()) << "one watcher is left";

    svc.unwatch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !svc.isLinked() && helperChildren().isEmpty(); }, AudioService::kIdleStopMs + 3000));
    const QString tag = QString::number(QCoreApplication::applicationPid());
    const QString module = pactl({"load-module", "module-null-sink", "sink_name=vt_late_" + tag, "sink_properties=device.description=Late"});
    ASSERT_FALSE(module.isEmpty());
    auto cleanup = qScopeGuard([&] { pactl({"unload-module", module}); });
    // Time enough for a service that still followed the server to pick up the new device; without
    // the pause the check for its absence would prove little.
    QTest::qWait(300);
    EXPECT_TRUE(byName(svc, "Speakers").has_value()) << "the list outlives the stop";
    EXPECT_FALSE(byName(svc, "Late").has_value()) << "nothing follows the server while unwatched";

    svc.watch();
    EXPECT_TRUE(QTest::qWaitFor([&] { return byName(svc, "Late").has_value(); }, 5000));
    const QList<int> second = helperChildren();
    ASSERT_EQ(second.size(), 1);
    ::kill(second[0], SIGKILL);
    // The ids are compared because one child alone could still be the killed helper, not yet
    // collected.
    ASSERT_TRUE(QTest::qWaitFor([&] { const auto now = helperChildren(); return now.size() == 1 && now[0] != second[0]; }, 5000))
        << "the helper was not started again";
    // The list outlives a helper, so "Late" may still be there from before the kill; the link is
    // what shows that the new helper is connected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return svc.isLinked() && byName(svc, "Late").has_value(); }, 5000));
    svc.unwatch();
}

// Where the server's socket is known, a try while it is missing only looks
// for it: the first try and one in kFullTryEvery make a context (and the
// client library's shared memory with it).
TEST(AudioServer, TriesWithoutASocketOnlyLookForIt)
{
    QTemporaryDir dir;
    pa_mainloop* loop = pa_mainloop_new();
    ASSERT_TRUE(loop);
    auto freeLoop = qScopeGuard([&] { pa_mainloop_free(loop); });
    QElapsedTimer clock;
    clock.start();
    int failed = 0;
    PulseClient::Events events;
    events.tryFailed = [&failed] { ++failed; };
    // Declared after the loop's guard and the counter, so on an early return it is destroyed
    // first, while the loop and the counter its callback writes to still exist.
    std::optional<PulseClient> client;
    client.emplace(pa_mainloop_get_api(loop), std::move(events), "unix:" + dir.filePath("native").toStdString(), 5);
    EXPECT_EQ(client->contextsMade(), 1);
    // Each iteration blocks until the loop has something to do, such as the next retry timer, so
    // this doesn't spin. The time limit is checked between iterations only.
    while (client->contextsMade() < 2 && clock.elapsed() < 5000)
        pa_mainloop_iterate(loop, 1, nullptr);
    ASSERT_EQ(client->contextsMade(), 2);
    // The tries are 5 ms apart. With one full try in ten, the second context can't come before (10
    // - 1) * 5 = 45 ms.
    EXPECT_GE(clock.elapsed(), (PulseClient::kFullTryEvery - 1) * 5) << "nine tries only looked";
    EXPECT_GE(failed, PulseClient::kFullTryEvery - 1) << "every try that only looked is told";
    EXPECT_FALSE(client->isReady());
    client.reset(); // before its loop
}

// The sockets a try would reach: one "unix:" address or path, else the
// per-user socket (in the runtime directory) and the system one; none for
// addresses the library resolves by other means.
TEST(AudioServer, SocketsOfAnAddress)
{
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the restore below relies on that difference.
    const QByteArray saved[] = {qgetenv("PULSE_SERVER"), qgetenv("PULSE_RUNTIME_PATH"), qgetenv("XDG_RUNTIME_DIR")};
    // An address given as the argument wins over PULSE_SERVER, and blanks around it are dropped.
    // PULSE_RUNTIME_PATH is used as it stands, while XDG_RUNTIME_DIR gets "/pulse" added: "/p"
    // gives /p/native, "/r" gives /r/pulse/native.
    const struct {
        const char* server;
        const char* envServer;
        const char* runtimePath;
        const char* xdg;
        std::vector<std::string> sockets;
    } cases[] = {
        {"unix:/a/native", "", "", "/r", {"/a/native"}},
        {"  unix:/a/native\n", "", "", "/r", {"/a/native"}},
        {"/a/native", "", "", "/r", {"/a/native"}},
        {"tcp:host:4713", "", "", "/r", {}},
        {"unix:/a unix:/b", "", "", "/r", {}},
        {"", "unix:/e/native", "", "/r", {"/e/native"}},
        {"", "", "", "/r", {"/r/pulse/native", "/var/run/pulse/native"}},
        {"", "", "/p", "/r", {"/p/native", "/var/run/pulse/native"}},
        {"", "", "", "", {}},
    };
    for (const auto& c : cases) {
        auto set = [](const char* name, const char* value) {
            // An empty string in the table stands for an unset variable.
            if (*value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("PULSE_SERVER", c.envServer);
        set("PULSE_RUNTIME_PATH", c.runtimePath);
        set("XDG_RUNTIME_DIR", c.xdg);
        // EXPECT lets the loop run on after a mismatch. An ASSERT would return before the restore,
        // and later tests in this process would read the table's PULSE_SERVER.
        EXPECT_EQ(PulseClient::socketsFor(c.server), c.sockets) << c.server << " " << c.envServer;
    }
    const char* names[] = {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 3; ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
}
