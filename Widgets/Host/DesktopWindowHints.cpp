/*
 * Tells the X11 window manager how to treat a widget window, in two ways. Before mapping, the
 * wishes are written as properties on the window itself; after mapping, the same states and
 * desktop are requested by client messages. Both paths get the connection from display() and do
 * nothing when there is none.
 */
#include "DesktopWindowHints.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

Display* display()
{
    // Null without an application object or on another platform plug-in such as Wayland; the
    // callers then return early.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

constexpr const char* kStates[] = {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                   "_NET_WM_STATE_SKIP_PAGER"};
constexpr long kAllDesktops = 0xFFFFFFFF;

void clientMessage(Display* d, Window w, Atom type, long a, long b, long c)
{
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = a;
    e.xclient.data.l[1] = b;
    e.xclient.data.l[2] = c;
    e.xclient.data.l[3] = 1; // source: a normal application
    // Sent to the root window with the substructure masks, because that is where the window
    // manager listens for such requests.
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

} // namespace

namespace DesktopWindowHints {

void applyBeforeMap(QWidget* window)
{
    Display* d = display();
    if (!d)
        return;
    const Window w = Window(window->winId());
    const Atom utility = atom(d, "_NET_WM_WINDOW_TYPE_UTILITY");
    XChangeProperty(d, w, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&utility), 1);
    Atom states[4];
    for (int i = 0; i < 4; ++i)
        states[i] = atom(d, kStates[i]);
    XChangeProperty(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 4);
    // Format 32 data is passed to Xlib as an array of long, even where long has 64 bits, so this
    // must not become a 32-bit type.
    const long desktop = kAllDesktops;
    XChangeProperty(d, w, atom(d, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    XDeleteProperty(d, w, XA_WM_TRANSIENT_FOR);
    XFlush(d);
}

void requestAfterMap(QWidget* window)
{
    Display* d = display();
    if (!d)
        return;
    const Window w = Window(window->winId());
    const Atom state = atom(d, "_NET_WM_STATE");
    constexpr long kAdd = 1;
    // One _NET_WM_STATE message carries at most two states, so the four go out as two messages.
    clientMessage(d, w, state, kAdd, long(atom(d, kStates[0])), long(atom(d, kStates[1])));
    clientMessage(d, w, state, kAdd, long(atom(d, kStates[2])), long(atom(d, kStates[3])));
    clientMessage(d, w, atom(d, "_NET_WM_DESKTOP"), kAllDesktops, 0, 0);
    XFlush(d);
}

} // namespace DesktopWindowHints
