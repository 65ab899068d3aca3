// The monitor against a real disk image on a real udisks daemon: a busy
// volume fails with the process that holds it named; a renamed volume is
// noticed.
#include "Clock.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "LoopImage.h"
#include "MonitorSources.h"
#include "RecordingPresenter.h"
#include "SystemMonitor.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {
// Keeps the event loop turning in slices of up to 50 ms, so D-Bus signals and main-queue work can
// arrive while the test waits. The condition is checked once more at the end, so one that turns
// true in the last slice still counts.
bool waitUntil(const std::function<bool()>& cond, int ms)
{
    QDeadlineTimer t(ms);
    while (!cond() && !t.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return cond();
}
} // namespace

// The bus address is checked before the bus is asked about the daemon.
#define REQUIRE_DAEMON()                                                                                      \
    VELMARIS_REQUIRE(testenv::isRoot(), "needs root for loop devices");                                      \
    VELMARIS_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"),                                 \
                     "needs the private system bus of scripts/test");                                         \
    VELMARIS_REQUIRE(testenv::systemBusHas(UDisks::kService), "udisksd is not running on the system bus")

TEST(MonitorEject, BusyImageFailsNamingTheProcessThatHoldsIt)
{
    REQUIRE_DAEMON();

    testenv::TempHome home;
    // The process id keeps labels of parallel runs apart. Modulo 100000 leaves at most five
    // digits, so the label stays within the 16 bytes ext4 allows.
    const QString label = "Held" + QString::number(::getpid() % 100000);
    LoopImage img("held", {{"ext4", label, 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    const QString mount = img.mountPoints[0];

    QProcess child;
    // A working directory inside the mount is enough to keep the volume busy; no open file is
    // needed.
    child.setWorkingDirectory(mount);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted());
    // Read while the child runs, since QProcess reports 0 once it has ended.
    const auto pid = child.processId();

    QStringList log;
    RecordingPresenter presenter;
    const std::vector<AlertRequest>& warnings = presenter.shown;

    Defaults defaults(home.path() + "/defaults.json");
    DispatchQueue sampler(QStringLiteral("test.monitor.sampler"));
    SystemMonitor::Config c;
    c.samplerQueue = &sampler;
    c.mainQueue = &DispatchQueue::main();
    c.clock = &Clock::system();
    c.defaults = &defaults;
    c.sources = MonitorSources::system();
    c.ejector = EjectBackend::system();
    c.ejectLog = [&](const QString& line) { log << line; };
    c.watchWindows = false;
    {
        SystemMonitor m(std::move(c));
        auto listed = [&]() -> const VolumeInfo* {
            for (const VolumeInfo& v : m.volumes())
                if (v.url.path() == mount)
                    return &v;
            return nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return listed() != nullptr; }, 15000)) << "the first scan lists the image";
        // Copied, so a later rescan that replaces the monitor's list cannot affect the volume
        // being ejected.
        const VolumeInfo volume = *listed();
        ASSERT_TRUE(volume.ejectPlan.has_value());

        // Empty means the eject has not finished, which keeps a pending result apart from a failed
        // one.
        std::optional<bool> result;
        m.ejects().eject(volume, [&](bool ok) { result = ok; });
        // Waits for both the callback and the alert, so the test does not depend on which comes
        // first.
        EXPECT_TRUE(waitUntil([&] { return result.has_value() && !warnings.empty(); }, 60000));
        // Only now may the holder go: ending it earlier would free the volume and let the eject
        // succeed.
        child.kill();
        child.waitForFinished();

        EXPECT_EQ(result, false);
        const VolumeError e = m.volumeErrors().value(mount);
        const QString phrase = QStringLiteral("sleep (PID %1)").arg(pid);
        EXPECT_EQ(e.message, label + " is in use by " + phrase + ". Quit those and try again.");
        ASSERT_TRUE(e.details.has_value());
        // The details open with the D-Bus error name and close with the disk involved, here the
        // loop device.
        EXPECT_TRUE(e.details->startsWith("udisks org.freedesktop.UDisks2.Error.DeviceBusy")) << e.details->toStdString();
        EXPECT_TRUE(e.details->endsWith("; disks " + img.loopName)) << e.details->toStdString();
        EXPECT_TRUE(log.contains("eject " + label + ": blockers " + phrase)) << log.join('\n').toStdString();
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, "Couldn’t eject “" + label + "”");
        EXPECT_EQ(warnings[0].text, e.message);
        sampler.drain();
    }
}

TEST(MonitorEject, RenamingAMountedVolumeCountsAsAVolumeChange)
{
    REQUIRE_DAEMON();
    LoopImage img("rename", {{"ext4", "Before" + QString::number(::getpid() % 100000), 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    const auto objects = UDisks::Client().objects();
    ASSERT_TRUE(objects.has_value());
    const UDisks::Block* block = objects->blockNamed(img.partitionNames[0]);
    ASSERT_NE(block, nullptr);

    QObject context;
    int changes = 0;
    auto sources = MonitorSources::system();
    sources->watchVolumes(&context, [&] { ++changes; });
    // The condition is never true, so this is a plain 300 ms pause that still handles events.
    waitUntil([] { return false; }, 300); // let the set-up's own mount events pass
    // Reset after the pause, so only events from the rename are counted.
    changes = 0;

    // The label is changed through udisks while the file system stays mounted, so the watcher has
    // to notice a change that neither adds nor removes a mount.
    QDBusMessage m = QDBusMessage::createMethodCall(UDisks::kService, block->path, UDisks::kFilesystemIface,
                                                    QStringLiteral("SetLabel"));
    m << QStringLiteral("After") << UDisks::Client::callOptions();
    // The call blocks until udisks answers, so a refused rename fails here and not as a timeout
    // below.
    const QDBusMessage reply = QDBusConnection::systemBus().call(m, QDBus::Block, 20000);
    ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    // The reply does not show that the watcher was told; its callback needs the event loop. Any
    // positive count passes, as one rename may raise several events.
    EXPECT_TRUE(waitUntil([&] { return changes > 0; }, 10000));
}
