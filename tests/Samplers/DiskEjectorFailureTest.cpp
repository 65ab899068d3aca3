/*
 * Checks how a failed unmount or eject becomes text for the user. Each table row pairs a daemon
 * error name, its text and the attempted action with the expected message, busy flag and status
 * text. One loop feeds the rows to DiskEjector::failure and compares the three results, so a new
 * error case needs only a new row.
 */
#include "DiskEjector.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

TEST(DiskEjector, FailureTextForEachDaemonError)
{
    struct Row {
        const char* error;
        // Surrounding white space and the final full stop are dropped before the text is reused: "
        // Error ejecting: timeout.\n" ends the status as "Error ejecting: timeout", and the
        // message adds its own full stop. Empty text leaves out both the "The system says"
        // sentence and the comma in the status.
        const char* daemonText;
        const char* action;
        const char* message;
        // True for DeviceBusy alone; a refused permission or a vanished disk must not count as
        // busy.
        bool busy;
        const char* status;
    };
    const QString e = QStringLiteral("org.freedesktop.UDisks2.Error.");
    const Row rows[] = {
        {"org.freedesktop.UDisks2.Error.DeviceBusy", "Error unmounting /dev/sdb1: target is busy", "unmount",
         "Couldn’t unmount “Photos”: it’s in use. The system says: Error unmounting /dev/sdb1: target is busy.", true,
         "org.freedesktop.UDisks2.Error.DeviceBusy, Error unmounting /dev/sdb1: target is busy"},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation.", "eject",
         "Couldn’t eject “Photos”: the system didn’t permit it. The system says: Not authorized to perform operation.",
         false, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain, Not authorized to perform operation"},
        {"org.freedesktop.UDisks2.Error.NotAuthorized", "", "unmount",
         "Couldn’t unmount “Photos”: the system didn’t permit it.", false,
         "org.freedesktop.UDisks2.Error.NotAuthorized"},
        {"org.freedesktop.DBus.Error.AccessDenied", "", "eject", "Couldn’t eject “Photos”: the system didn’t permit it.",
         false, "org.freedesktop.DBus.Error.AccessDenied"},
        {"org.freedesktop.DBus.Error.UnknownObject", "No such object", "eject",
         "Couldn’t eject “Photos”: the disk is no longer attached. The system says: No such object.", false,
         "org.freedesktop.DBus.Error.UnknownObject, No such object"},
        {"org.freedesktop.UDisks2.Error.NotSupported", "", "eject",
         "Couldn’t eject “Photos”: this device doesn’t support it.", false, "org.freedesktop.UDisks2.Error.NotSupported"},
        // Anything else, "not mounted" on the eject step included, is a refusal.
        {"org.freedesktop.UDisks2.Error.NotMounted", "", "eject", "Couldn’t eject “Photos”: the system refused.", false,
         "org.freedesktop.UDisks2.Error.NotMounted"},
        {"org.freedesktop.UDisks2.Error.Failed", "  Error ejecting: timeout.\n", "eject",
         "Couldn’t eject “Photos”: the system refused. The system says: Error ejecting: timeout.", false,
         "org.freedesktop.UDisks2.Error.Failed, Error ejecting: timeout"},
    };
    for (const Row& r : rows) {
        const EjectFailure f = DiskEjector::failure({r.error, QString::fromUtf8(r.daemonText)}, r.action, "Photos");
        // The expected text holds curly quotes and apostrophes, which take several bytes each, so
        // it has to be decoded as UTF-8.
        EXPECT_EQ(f.message, QString::fromUtf8(r.message)) << r.error;
        EXPECT_EQ(f.busy, r.busy) << r.error;
        EXPECT_EQ(f.statusText, QString::fromUtf8(r.status)) << r.error;
    }
}
