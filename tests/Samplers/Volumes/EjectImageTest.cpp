// Real disk images through a real udisks daemon: listing, unmount and
// detach, a busy unmount, and an image that vanished before the eject step.
#include "BlockerFinder.h"
#include "DiskEjector.h"
#include "LoopImage.h"
#include "MountInfo.h"
#include "TestEnv.h"
#include "VolumeService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A macro, so that each requirement expands in the body of the test itself. The last line has no
// semicolon because the caller writes it.
#define REQUIRE_DAEMON()                                                                                      \
    VELMARIS_REQUIRE(testenv::isRoot(), "needs root for loop devices");                                      \
    VELMARIS_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"),                                 \
                     "needs the private system bus of scripts/test");                                         \
    VELMARIS_REQUIRE(testenv::systemBusHas(UDisks::kService), "udisksd is not running on the system bus")

// At most five digits: process 1234567 gives "34567". Labels stay short enough for each file
// system used (exFAT allows 11 characters) and rarely clash between parallel runs. The value is
// the same for the whole process, so each test adds its own prefix.
QString tag() { return QString::number(::getpid() % 100000); }

// Turns the asynchronous eject into a blocking call. An empty result means success.
std::optional<EjectFailure> ejectAndWait(const EjectPlan& plan, const QString& name)
{
    int completions = 0;
    std::optional<EjectFailure> result;
    DiskEjector::shared().eject(plan, name, [&](std::optional<EjectFailure> f) {
        ++completions;
        result = std::move(f);
    });
    QDeadlineTimer t(60000);
    // The test occupies this thread, so it has to run the event loop by hand for the completion to
    // arrive.
    while (completions == 0 && !t.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Zero means the 60 seconds ran out. The result is empty then too and would read as success,
    // so this check is what fails the test.
    EXPECT_EQ(completions, 1);
    return result;
}

// Keeps only the image's own volumes, as the machine may have other external ones, and preserves
// the order of the listing.
std::vector<VolumeInfo> volumesAt(const QStringList& mountPoints)
{
    std::vector<VolumeInfo> out;
    for (VolumeInfo& v : VolumeService::externalVolumes())
        if (mountPoints.contains(v.id()))
            out.push_back(std::move(v));
    return out;
}

// Reads the mount table afresh on each call, so it can be used before and after an eject. The path
// must match exactly.
bool mounted(const QString& mp)
{
    for (const MountEntry& e : MountInfo::read())
        if (e.mountPoint == mp)
            return true;
    return false;
}

} // namespace

TEST(EjectImage, TwoPartitionImageIsListedThenUnmountedAndDetached)
{
    REQUIRE_DAEMON();
    const QString alpha = "Alpha" + tag(), beta = "Beta" + tag();
    LoopImage img("two", {{"ext4", alpha, 16, {}}, {"ntfs", beta, 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();

    const auto vols = volumesAt(img.mountPoints);
    ASSERT_EQ(vols.size(), 2u);
    // Both partitions live on one loop device, so they must share one plan that names the device.
    const EjectPlan want{{img.loopName}, img.loopName};
    EXPECT_EQ(vols[0].name, alpha); // sorted by name
    EXPECT_EQ(vols[1].name, beta);
    EXPECT_EQ(vols[0].fileSystem, "ext4");
    EXPECT_EQ(vols[1].fileSystem, "NTFS");
    for (const VolumeInfo& v : vols) {
        EXPECT_EQ(v.connection, "Disk Image");
        EXPECT_EQ(v.model, std::nullopt);
        EXPECT_EQ(v.driveFormat, std::nullopt);
        EXPECT_EQ(v.ejectPlan, want);
        // 8 << 20 is 8,388,608 bytes, a loose lower bound because file-system metadata takes part
        // of the space.
        EXPECT_GT(v.total, 8 << 20);
        EXPECT_GT(v.available, 0);
        EXPECT_TRUE(v.isEjectable);
    }
    // Looked up through the second partition, the plan must be the same one.
    EXPECT_EQ(DiskEjector::shared().plan(vols[1].url), want);

    // Only alpha's name is passed, yet beta must be unmounted as well, since the plan covers the
    // whole device.
    const auto failure = ejectAndWait(want, alpha);
    // The streamed message is evaluated only when the check fails, which is when failure holds a
    // value.
    EXPECT_FALSE(failure.has_value()) << failure->message.toStdString();
    EXPECT_FALSE(mounted(img.mountPoints[0]));
    EXPECT_FALSE(mounted(img.mountPoints[1]));
    EXPECT_FALSE(img.attached());
    EXPECT_TRUE(volumesAt(img.mountPoints).empty());
}

// By the time of the eject step the device may already be gone. That has to count as success here,
// whereas a device missing from the start is an error in the last test.
TEST(EjectImage, ImageThatDetachesItselfAtItsLastUnmountIsEjected)
{
    REQUIRE_DAEMON();
    // As an image mounter with autoclear leaves it: the kernel detaches the
    // loop device once its last file system is unmounted.
    const QString label = "Auto" + tag();
    LoopImage img("auto", {{"ext4", label, 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    QDBusMessage set = QDBusMessage::createMethodCall(UDisks::kService,
                                                      "/org/freedesktop/UDisks2/block_devices/" + img.loopName,
                                                      UDisks::kLoopIface, "SetAutoclear");
    set << true << UDisks::Client::callOptions();
    // A blocking call, so autoclear is set before the eject begins.
    const QDBusMessage reply = QDBusConnection::systemBus().call(set, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    const auto failure = ejectAndWait(EjectPlan{{img.loopName}, img.loopName}, label);
    EXPECT_FALSE(failure.has_value()) << failure->message.toStdString();
    EXPECT_FALSE(mounted(img.mountPoints[0]));
    EXPECT_FALSE(img.attached());
}

// A working directory inside the file system is enough to keep it busy; the child needs no open
// file there.
TEST(EjectImage, BusyUnmountFailsAsBusyAndNamesTheProcessInside)
{
    REQUIRE_DAEMON();
    const QString label = "Busy" + tag();
    LoopImage img("busy", {{"ext4", label, 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();

    QProcess child;
    child.setWorkingDirectory(img.mountPoints[0]);
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    // QProcess changes directory before it runs the program, so once started the child already
    // holds the mount.
    ASSERT_TRUE(child.waitForStarted());
    const qint32 pid = qint32(child.processId());

    const auto failure = ejectAndWait(EjectPlan{{img.loopName}, img.loopName}, label);
    // Must run while the child is alive. The child is then killed before the first ASSERT, so an
    // early return leaves nothing holding the mount.
    const auto blockers = BlockerFinder::find(img.mountPoints, 4.0);
    child.kill();
    child.waitForFinished();

    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->busy);
    EXPECT_TRUE(failure->message.startsWith("Couldn’t unmount “" + label + "”: it’s in use."))
        << failure->message.toStdString();
    // The status text keeps the raw D-Bus error name, while the message is the wording for the
    // user.
    EXPECT_TRUE(failure->statusText.startsWith("org.freedesktop.UDisks2.Error.DeviceBusy"))
        << failure->statusText.toStdString();
    EXPECT_TRUE(img.attached()); // nothing was ejected
    EXPECT_TRUE(mounted(img.mountPoints[0]));
    const BlockerFinder::Blocker sleeper{pid, QStringLiteral("sleep")};
    // Searches the list and does not compare it whole, as other processes may also be using the
    // mount.
    EXPECT_NE(std::find(blockers.begin(), blockers.end(), sleeper), blockers.end());
    EXPECT_TRUE(BlockerFinder::phrase(blockers, 6).contains(QStringLiteral("sleep (PID %1)").arg(pid)));
}

TEST(EjectImage, ImageDetachedBeforeTheEjectStepCannotBeFound)
{
    REQUIRE_DAEMON();
    // exFAT has no kernel driver here: mounted through FUSE.
    const QString label = "Gone" + tag();
    LoopImage img("gone", {{"exfat", label, 16, QStringLiteral("/sbin/mount.exfat-fuse")}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();

    const auto vols = volumesAt(img.mountPoints);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_EQ(vols[0].name, label);
    EXPECT_EQ(vols[0].fileSystem, "exFAT");
    ASSERT_TRUE(vols[0].ejectPlan.has_value());
    // Copied while the image still exists, because the eject below must work from an outdated
    // plan.
    const EjectPlan plan = *vols[0].ejectPlan;
    EXPECT_EQ(plan.physical, img.loopName);

    // Taken away behind the program's back.
    ASSERT_EQ(::umount2(QFile::encodeName(img.mountPoints[0]).constData(), 0), 0) << strerror(errno);
    const int fd = ::open(("/dev/" + img.loopName.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The file system has to be unmounted first. If something else still has the device open, the
    // kernel may put off the detach until the last close.
    ASSERT_EQ(::ioctl(fd, LOOP_CLR_FD, 0), 0) << strerror(errno);
    ::close(fd);
    // udisksd notices the detach with a delay. Without this wait the eject could still find the
    // old object and take another path.
    ASSERT_TRUE(LoopImage::waitForObjects([&](const UDisks::Objects& o) { return !o.blockNamed(img.loopName); }));

    const auto failure = ejectAndWait(plan, label);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, "Couldn’t find " + img.loopName + " to eject “" + label + "”.");
    EXPECT_FALSE(failure->busy);
    // Empty, unlike in the busy case, where the text starts with the name of a udisks error.
    EXPECT_EQ(failure->statusText, "");
}
