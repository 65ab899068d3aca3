// An eject started from the tile, through the live model, against a real
// disk image on a real udisks daemon.
#include "Clock.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "LoopImage.h"
#include "MonitorSources.h"
#include "RecordingPresenter.h"
#include "SystemMonitor.h"
#include "TestEnv.h"
#include "VolumeTiles.h"

#include <QCoreApplication>
#include <QTest>
#include <QMessageBox>
#include <QToolButton>

#include <unistd.h>

TEST(VolumesTileEject, EjectsADiskImageAfterTheConfirmation)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "needs root for loop devices");
    VELMARIS_REQUIRE(!qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"),
                     "needs the private system bus of scripts/test");
    VELMARIS_REQUIRE(testenv::systemBusHas(UDisks::kService), "udisksd is not running on the system bus");

    testenv::TempHome home;
    // The process id modulo 100000 keeps the label at nine characters or fewer, within ext4's
    // limit of 16 bytes, and makes it unlikely that two runs side by side share one. Process
    // 1234567 gets "Tile34567".
    const QString label = "Tile" + QString::number(::getpid() % 100000);
    LoopImage img("tile", {{"ext4", label, 16, {}}});
    ASSERT_TRUE(img.ok()) << img.error().toStdString();
    const QString mount = img.mountPoints[0];

    RecordingPresenter presenter;
    Defaults defaults(home.path() + "/defaults.json");
    // The configuration takes plain pointers to this queue and to the defaults. Both are declared
    // outside the inner block, so they outlive the monitor built from it.
    DispatchQueue sampler(QStringLiteral("test.tiles.sampler"));
    SystemMonitor::Config c;
    c.samplerQueue = &sampler;
    c.mainQueue = &DispatchQueue::main();
    c.clock = &Clock::system();
    c.defaults = &defaults;
    c.sources = MonitorSources::system();
    c.ejector = EjectBackend::system();
    c.ejectLog = [](const QString&) {};
    c.watchWindows = false;
    {
        SystemMonitor monitor(std::move(c));
        MonitorVolumeSource& source = MonitorVolumeSource::of(monitor);
        EXPECT_EQ(&MonitorVolumeSource::of(monitor), &source);
        VolumesTile tile(source, {});
        // The wait keeps the event loop running while it polls. It is an assertion because the
        // next step dereferences the row.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tile.rowFor(mount) != nullptr; }, 15000)) << "the first scan lists the image";

        tile.rowFor(mount)->ejectButton->click();
        QMessageBox* box = tile.confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Eject “" + label + "”?");
        EXPECT_TRUE(box->informativeText().contains("(" + img.loopName + ")")) << box->informativeText().toStdString();
        QAbstractButton* eject = nullptr;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "Eject")
                eject = b;
        ASSERT_NE(eject, nullptr);
        eject->click();
        // No event loop has run since the click, so the row must still be there, now marked as
        // busy. isHidden() reads the spinner's own flag; isVisible() would also depend on the tile
        // being shown, which this test never does.
        ASSERT_NE(tile.rowFor(mount), nullptr);
        EXPECT_FALSE(tile.rowFor(mount)->spinner->isHidden());

        // The monitor's completion takes the mark back and its rescan drops the row.
        EXPECT_TRUE(QTest::qWaitFor([&] { return source.busy().isEmpty() && tile.rowFor(mount) == nullptr; }, 60000));
        // A missing row only shows that the tile dropped the mount, so the image is asked
        // separately.
        EXPECT_FALSE(img.attached());
        EXPECT_TRUE(presenter.shown.empty());
        EXPECT_FALSE(monitor.volumeErrors().contains(mount));
        // The drain has to come before the end of the block, where the tile and then the monitor
        // are destroyed.
        sampler.drain();
    }
}
