/*
 * Feeds disk disappearances into the alert engine and checks which of them become "removed without
 * ejecting" alerts. A disappearance first passes a filter, is then logged at once, and is held for
 * 2 s so that volumes of one device share an alert. Time moves only through advanceSeconds(), so
 * the tests can look at both sides of that wait. The last two tests cover the watch itself:
 * switching it off and on, and starting it when the disk service is unavailable.
 */
#include "EngineHarness.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

namespace {
// Describes a mounted, removable volume that passes the filter. The default model ends in a space
// on purpose: the expected texts have it trimmed.
DiskDescription usbVolume(const QString& name, const QString& model = "SanDisk Ultra ")
{
    DiskDescription d;
    d.volumePath = "/media/user/" + name;
    d.deviceModel = model;
    d.volumeName = name;
    // The same for every volume, so the grouping in these tests rests on the model.
    d.bsdName = "sdb1";
    return d;
}

// Turns on the removal rule alone and applies it, so the watch is running from the start.
struct RemovalHarness : EngineHarness {
    RemovalHarness()
    {
        only(AlertKind::driveRemoved);
        reconfigure();
    }
};
} // namespace

TEST(DriveRemoval, VolumesOfOneDeviceAreAnnouncedTogether)
{
    RemovalHarness h;
    ASSERT_TRUE(h.engine->driveWatchRunning());
    for (const char* name : {"One", "Two", "Three"}) {
        h.disappeared(usbVolume(name));
        // The three removals fall at 0, 0.5 and 1 s, and the clock then stands at 1.5 s when the
        // other device goes.
        h.advanceSeconds(0.5);
    }
    h.disappeared(usbVolume("Other", "Kingston DT"));
    // Runs the work that is already due without moving the clock.
    h.advanceSeconds(0);
    EXPECT_EQ(h.log, (QStringList{
                         "driveRemoved detected: One (SanDisk Ultra) was still mounted when it disappeared",
                         "driveRemoved detected: Two (SanDisk Ultra) was still mounted when it disappeared",
                         "driveRemoved detected: Three (SanDisk Ultra) was still mounted when it disappeared",
                         "driveRemoved detected: Other (Kingston DT) was still mounted when it disappeared",
                     }));
    EXPECT_TRUE(h.posted.empty());
    // 2 s after the first removal of each device; later ones only joined.
    h.advanceSeconds(0.5);
    // The clock is at 2 s: the first device's wait ends, counted from "One" and not from "Three".
    ASSERT_EQ(h.posted.size(), 1u);
    const auto& p = h.posted[0];
    EXPECT_EQ(p.kind, AlertKind::driveRemoved);
    EXPECT_EQ(p.title, "Drive removed without ejecting");
    EXPECT_EQ(p.body, "\u201COne\u201D, \u201CTwo\u201D, \u201CThree\u201D was disconnected while still in use. Eject "
                      "drives in Velmaris or the file manager before unplugging to avoid data loss.");
    // The number is the second of the announcement, not that of the first removal 2 s earlier.
    EXPECT_EQ(p.identifier, QString("driveRemoved-SanDisk Ultra-%1").arg(h.clock.wallMs() / 1000));
    EXPECT_FALSE(p.panel);
    // This reaches 3.5 s, which is 2 s after the other device went at 1.5 s.
    h.advanceSeconds(1.5);
    ASSERT_EQ(h.posted.size(), 2u);
    EXPECT_TRUE(h.posted[1].body.startsWith("\u201COther\u201D was disconnected"));
}

TEST(DriveRemoval, DescriptionFilterAndNames)
{
    struct Case {
        const char* what;
        DiskDescription d;
        bool testCopy;
        bool includeImages;
        const char* logged; // nullptr: ignored
    };
    DiskDescription unmounted = usbVolume("X");
    // A volume without a path was unmounted before it disappeared, which is how a proper eject
    // looks.
    unmounted.volumePath.reset();
    DiskDescription network = usbVolume("X");
    network.network = true;
    DiskDescription internal = usbVolume("X");
    internal.internal = true;
    DiskDescription image = usbVolume("Image", "Disk Image");
    DiskDescription noName = usbVolume("X");
    noName.volumeName.reset();
    // The name is taken from the last part of the path, and the slash at the end must not make it
    // empty.
    noName.volumePath = "/media/user/UNTITLED/";
    DiskDescription bare;
    // The root path has no last part to use as a name and the model is not set, so both fall back
    // to general words.
    bare.volumePath = "/";
    const Case cases[] = {
        {"ejected properly", unmounted, false, false, nullptr},
        {"network", network, false, false, nullptr},
        {"internal", internal, false, false, nullptr},
        {"disk image", image, false, false, nullptr},
        {"disk image, key outside a test copy", image, false, true, nullptr},
        {"disk image, test copy without key", image, true, false, nullptr},
        {"disk image, test copy with key", image, true, true,
         "driveRemoved detected: Image (Disk Image) was still mounted when it disappeared"},
        {"no volume name", noName, false, false,
         "driveRemoved detected: UNTITLED (SanDisk Ultra) was still mounted when it disappeared"},
        {"nothing known", bare, false, false, "driveRemoved detected: A drive (disk) was still mounted when it disappeared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the harness is built, so the engine runs under this identity from its first
        // configuration.
        testenv::ScopedTestCopy copy(c.testCopy);
        RemovalHarness h;
        // No reconfigure() follows, so the engine has to look this key up when the disk
        // disappears.
        h.setBool("AlertsIncludeDiskImages", c.includeImages);
        h.disappeared(c.d);
        // Longer than the 2 s wait, so an alert that was going to come has been posted by now.
        h.advanceSeconds(3);
        QStringList detected = h.log.filter("driveRemoved detected: ");
        if (c.logged) {
            EXPECT_EQ(detected, QStringList{c.logged});
            EXPECT_EQ(h.posted.size(), 1u);
        } else {
            EXPECT_TRUE(detected.isEmpty()) << detected.join('\n');
            EXPECT_TRUE(h.posted.empty());
        }
        // The test copy traces every disappearance before filtering.
        if (c.testCopy) {
            // The trace comes first even for the image that is then ignored, which tells a
            // filtered disk from one that was never noticed.
            EXPECT_EQ(h.log.first(), QString("trace: sdb1 disappeared, still mounted: true"));
        }
    }
}

TEST(DriveRemoval, SwitchStopsAndRestartsTheWatch)
{
    RemovalHarness h;
    h.setBool("alert.driveRemoved", false);
    h.reconfigure();
    EXPECT_FALSE(h.engine->driveWatchRunning());
    EXPECT_FALSE(h.disappeared); // the session is gone
    // Calls the engine directly, past the stopped watch: the rule's switch has to hold here as
    // well.
    h.engine->driveRemoved("Late", "Some Drive"); // e.g. a simulated removal
    h.advanceSeconds(3);
    EXPECT_TRUE(h.log.isEmpty());
    EXPECT_TRUE(h.posted.empty());

    h.setBool("alert.driveRemoved", true);
    h.reconfigure();
    ASSERT_TRUE(h.disappeared);
    h.disappeared(usbVolume("Back"));
    h.advanceSeconds(0.1);
    // Switched off during the gathering: announced all the same.
    h.setBool("alert.driveRemoved", false);
    h.reconfigure();
    // At 2.1 s the wait is over. Stopping the watch does not discard a removal that was already
    // detected.
    h.advanceSeconds(2);
    EXPECT_EQ(h.posted.size(), 1u);
}

TEST(DriveRemoval, UnavailableServiceIsLoggedAndRetried)
{
    EngineHarness h;
    // Has to be set before the first reconfigure(), which is why the plain harness is used and not
    // RemovalHarness.
    h.watchAvailable = false;
    h.only(AlertKind::driveRemoved);
    h.reconfigure();
    EXPECT_EQ(h.log, QStringList{"UDisks2 unavailable"});
    EXPECT_FALSE(h.engine->driveWatchRunning());
    h.watchAvailable = true;
    // No setting has changed since the failure, so reconfigure() must try again whenever the watch
    // is wanted but not running.
    h.reconfigure();
    EXPECT_TRUE(h.engine->driveWatchRunning());
}
