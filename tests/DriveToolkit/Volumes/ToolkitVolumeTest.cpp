// The toolkit on real volumes: loop images attached, formatted and mounted
// through the private udisksd.
#include "DriveToolkitView.h"
#include "DuplicateFinder.h"
#include "LoopImage.h"
#include "SpeedPane.h"
#include "SpeedTester.h"
#include "TestEnv.h"
#include "ToolkitModel.h"
#include "ToolkitUi.h"
#include "WindowRouter.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

bool haveDaemon() { return testenv::isRoot() && testenv::systemBusHas(QString::fromLatin1(UDisks::kService)); }

// The match is on the exact path text, so a trailing slash or a symlinked path gives nullopt. Each
// call lists the targets afresh, which is how a remount becomes visible, and returns a copy the
// tests can alter.
std::optional<SpeedTarget> targetAt(const QString& mountPoint)
{
    for (const SpeedTarget& t : SpeedTester::targets())
        if (t.url.path() == mountPoint)
            return t;
    return std::nullopt;
}

// The pattern starts with a dot, so without QDir::Hidden the list would be empty even with a file
// left behind.
QStringList leftovers(const QString& dir)
{
    return QDir(dir).entryList({".Velmaris-SpeedTest-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

constexpr std::int64_t k64MiB = std::int64_t(64) << 20;

TEST(ToolkitVolumes, SpeedRunsOnExt4AndExfatImagesAndReadOnlyIsRefused)
{
    VELMARIS_REQUIRE(haveDaemon(), "needs root and udisksd on the (private) system bus");
    testenv::TempHome home;
    LoopImage img("speed", {{"ext4", "VelmSpeed", 100, {}}, {"exfat", "VelmExfat", 100, QStringLiteral("/sbin/mount.exfat-fuse")}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    for (int i = 0; i < 2; ++i) {
        const QString mp = img.mountPoints[i];
        auto t = targetAt(mp);
        ASSERT_TRUE(t) << "not listed: " << mp.toStdString();
        EXPECT_TRUE(t->isDiskImage);
        EXPECT_FALSE(t->isSolidState) << "a loop device reports no medium";
        EXPECT_FALSE(t->isStartup);
        // The image is far smaller than the margin the preflight asks for.
        EXPECT_EQ(SpeedTester::preflight(*t, k64MiB)->kind, SpeedTestError::Kind::notEnoughSpace);
        // Only this copy changes. With 1 << 40 bytes (1 TiB) claimed free, the shortage just
        // expected from preflight no longer stops the run, which still writes its 64 MiB to the
        // real image.
        t->available = std::int64_t(1) << 40;
        SpeedTester tester;
        auto out = tester.run(*t, k64MiB, {});
        // The streamed text is evaluated only when the assertion fails, so std::get meets the
        // error alternative there and does not throw on success.
        ASSERT_TRUE(std::holds_alternative<SpeedResult>(out))
            << mp.toStdString() << ": " << std::get<SpeedTestError>(out).localizedDescription().toStdString();
        EXPECT_GT(std::get<SpeedResult>(out).writeBytesPerSec, 0);
        EXPECT_EQ(std::get<SpeedResult>(out).bytes, k64MiB);
        EXPECT_TRUE(leftovers(mp).isEmpty());
    }
    // With MS_REMOUNT the kernel ignores the source and type, hence the null pointers. This comes
    // after the loop because the runs above need a writable volume.
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(img.mountPoints[0]).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    auto ro = targetAt(img.mountPoints[0]);
    ASSERT_TRUE(ro);
    EXPECT_TRUE(ro->isReadOnly);
    // Raised again so that a lack of space cannot be the reason for the refusal expected below.
    ro->available = std::int64_t(1) << 40;
    SpeedTester tester;
    auto out = tester.run(*ro, k64MiB, {});
    EXPECT_EQ(std::get<SpeedTestError>(out).kind, SpeedTestError::Kind::readOnly);
}

TEST(ToolkitVolumes, ClosingTheWindowDuringATestCancelsItAndReopeningShowsWhy)
{
    VELMARIS_REQUIRE(haveDaemon(), "needs root and udisksd on the (private) system bus");
    testenv::TempHome home;
    LoopImage img("close", {{"ext4", "VelmClose", 100, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    auto t = targetAt(img.mountPoints[0]);
    ASSERT_TRUE(t);
    t->available = std::int64_t(1) << 40;
    ToolkitServices s;
    // The model is given the copy with the raised free space; a real listing would report the
    // image's own.
    s.listTargets = [t] { return std::vector<SpeedTarget>{*t}; };
    // Declared before the router and so destroyed after it, because the views hold a reference to
    // this model.
    ToolkitModel m(s);
    WindowRouter router;
    router.registerWindow("toolkit", [&m] { return new DriveToolkitView(m); });
    m.setTab(ToolkitTab::speed);
    QWidget* w = router.open("toolkit");
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.target().has_value(); }, 5000));
    m.sizeMB = 64;
    m.runSpeed();
    // Shows that the close really interrupts a run. Had none started, the wait for speedRunning to
    // turn false would succeed at once.
    ASSERT_TRUE(m.speedRunning);
    w->close(); // the router's windows are destroyed when closed
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.speedRunning; }, 20000));
    EXPECT_EQ(m.speedError, "Cancelled. The temporary file was removed.");
    EXPECT_TRUE(leftovers(img.mountPoints[0]).isEmpty());

    // This is a new view on the same model, so the text can only have come through the state the
    // model kept after the first window was gone.
    auto* again = qobject_cast<DriveToolkitView*>(router.open("toolkit"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->speedPane()->error()->text(), "Cancelled. The temporary file was removed.");
    again->close();
    m.drainForTests();
}

TEST(ToolkitVolumes, DuplicatesOnAnImageGoToTheVolumesOwnTrash)
{
    VELMARIS_REQUIRE(haveDaemon(), "needs root and udisksd on the (private) system bus");
    testenv::TempHome home;
    LoopImage img("dups", {{"ext4", "VelmDups", 32, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    const QString mp = img.mountPoints[0];
    // Same length and same bytes under two names, which must give exactly one group.
    for (const char* n : {"one", "two"}) {
        QFile f(mp + "/" + n);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300000, 'd'));
    }
    DuplicateFinder finder;
    const auto groups = finder.scan(mp, {}, {});
    ASSERT_EQ(groups.size(), 1u);
    // Only the second file is handed over, so the first has to survive as the remaining copy.
    const auto out = DuplicateFinder::moveToTrash({groups[0].files[1]}, groups);
    ASSERT_EQ(out.moved.size(), 1u);
    // The suffix is the user id, 0 because haveDaemon() demands root. The file keeps its name
    // since the fresh volume's trash holds nothing to collide with.
    EXPECT_TRUE(QFile::exists(mp + "/.Trash-0/files/" + groups[0].files[1].fileName()));
    EXPECT_TRUE(QFile::exists(groups[0].files[0].path()));
}

} // namespace
