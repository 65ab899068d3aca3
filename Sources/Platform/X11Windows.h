#pragma once
#include <QByteArray>
#include <QMargins>

#include <array>
#include <cstdint>
#include <optional>

class QWindow;
struct xcb_connection_t;

// What the window manager is told about, and tells of, the program's
// top-level windows on X11 (nothing happens elsewhere). Main thread.
namespace X11Windows {
// Whether the program runs on an X server.
bool available();
// Sets or clears _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER:
// on a mapped window by asking the window manager (EWMH client message),
// on one not mapped yet in its own property, which the window manager reads
// when it maps the window. Other states stay as they are.
void setSkipTaskbar(QWindow* window, bool skip);
// Whether the window's _NET_WM_STATE holds both skip states now.
bool skipsTaskbar(QWindow* window);
// The decorations the window manager put around the window
// (_NET_FRAME_EXTENTS); none while it has said nothing.
std::optional<QMargins> frameExtents(QWindow* window);
// Hands a launch's startup id to the window (_NET_STARTUP_ID), so that the
// window manager lets that launch raise it (the launch itself ends its
// feedback: StartupNotification::finish).
void setStartupId(QWindow* window, const QByteArray& id);
// Sends a client message of 32-bit values about window to dest, to the
// clients that listen to dest with eventMask (0: to dest's owner).
void sendClientMessage(xcb_connection_t* c, std::uint32_t dest, std::uint32_t window, std::uint32_t type,
                       const std::array<std::uint32_t, 5>& data, std::uint32_t eventMask);
} // namespace X11Windows
