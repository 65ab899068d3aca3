#pragma once
#include <QByteArray>

// The desktop's launch feedback (a busy pointer, a "starting" entry in the
// task bar) for a program started from a desktop entry that says
// StartupNotify=true. Qt ends it when the program's first window shows; a
// launch that hands its work to the running copy and leaves without a
// window ends it here, or the feedback stays until the desktop gives up.
namespace StartupNotification {

// The launch's identifier ($DESKTOP_STARTUP_ID), empty when there is none.
// Read it before the application object is made: Qt takes it out of the
// environment then.
QByteArray launchId();

// The X11 message that ends the launch: remove: ID=<id>, quoted when the
// identifier holds a space, a quote or a backslash.
QByteArray removeMessage(const QByteArray& id);

// Sends removeMessage(id) to the X display; nothing for an empty id or
// without an X display.
void finish(const QByteArray& id);

} // namespace StartupNotification
