#pragma once

class QWidget;

// Makes a top-level window a desktop widget on X11: a plain window typed
// _NET_WM_WINDOW_TYPE_UTILITY by hand (Qt::Tool would make Qt set it
// transient for the group leader, and some window managers hide transient
// utility windows of inactive programs), kept below other windows, on every
// desktop, out of the taskbar and the pager. Not _NET_WM_WINDOW_TYPE_DESKTOP:
// desktop shells draw full-screen windows of that layer that would cover it.
// Without X11 nothing happens.
namespace DesktopWindowHints {
// Before the window is mapped: the properties the window manager reads.
void applyBeforeMap(QWidget* window);
// After it is mapped: the same states and desktop asked for again by client
// message, for window managers that only act on requests.
void requestAfterMap(QWidget* window);
} // namespace DesktopWindowHints
