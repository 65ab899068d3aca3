/*
 * Reads and writes window-manager properties of top-level windows over the XCB connection that Qt
 * already holds. The functions that take a QWindow give up quietly without a connection or window,
 * then resolve the atoms they need and address the server by native window id. Reads wait for the
 * server's reply, while writes are queued and flushed before returning. Atoms are not cached, so
 * each lookup costs a round trip.
 */
#include "X11Windows.h"

#include <QGuiApplication>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace X11Windows {
namespace {

// XCB replies are allocated with malloc and belong to the caller, so they need free rather than
// delete.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freer>;

// Null when there is no application object yet or Qt runs on another platform plugin.
xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    // The 0 lets the server create an unknown atom, so XCB_ATOM_NONE here means that the request
    // failed.
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t w)
{
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
    return g ? g->root : xcb_window_t(XCB_WINDOW_NONE);
}

std::vector<xcb_atom_t> states(xcb_connection_t* c, xcb_window_t w, xcb_atom_t netWmState)
{
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, netWmState, XCB_ATOM_ATOM, 0, 1024), nullptr));
    std::vector<xcb_atom_t> out;
    if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
        const auto* a = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
        // The length is in bytes and an atom takes 4, so 8 bytes are two atoms. A window without
        // the property fails the format test and yields an empty list.
        out.assign(a, a + xcb_get_property_value_length(r.get()) / 4);
    }
    return out;
}

bool isMapped(xcb_connection_t* c, xcb_window_t w)
{
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    // A window that is mapped under an unmapped parent also counts as mapped; a failed request
    // counts as unmapped.
    return a && a->map_state != XCB_MAP_STATE_UNMAPPED;
}

} // namespace

bool available()
{
    return connection() != nullptr;
}

void setSkipTaskbar(QWindow* window, bool skip)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return;
    // winId() creates the native window if there is none yet, so this works before the first show.
    const auto w = xcb_window_t(window->winId());
    const xcb_atom_t netWmState = atom(c, "_NET_WM_STATE");
    const xcb_atom_t taskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t pager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    if (isMapped(c, w)) {
        // _NET_WM_STATE_ADD / _REMOVE, the two states, from an application.
        sendClientMessage(c, rootOf(c, w), w, netWmState, {skip ? 1u : 0u, taskbar, pager, 1, 0},
                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    } else {
        // The property is replaced whole, so the present states are read first and carried over.
        // Dropping both skip atoms before adding them avoids duplicates: {above, taskbar} becomes
        // {above, taskbar, pager} with skip and {above} without.
        std::vector<xcb_atom_t> now = states(c, w, netWmState);
        std::erase_if(now, [&](xcb_atom_t a) { return a == taskbar || a == pager; });
        if (skip) {
            now.push_back(taskbar);
            now.push_back(pager);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmState, XCB_ATOM_ATOM, 32, std::uint32_t(now.size()),
                            now.data());
    }
    // sendClientMessage does not flush, so this covers both branches; otherwise the request could
    // sit in XCB's buffer.
    xcb_flush(c);
}

bool skipsTaskbar(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return false;
    const std::vector<xcb_atom_t> now = states(c, xcb_window_t(window->winId()), atom(c, "_NET_WM_STATE"));
    const xcb_atom_t taskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t pager = atom(c, "_NET_WM_STATE_SKIP_PAGER");
    const auto has = [&](xcb_atom_t a) { return std::find(now.begin(), now.end(), a) != now.end(); };
    return has(taskbar) && has(pager);
}

std::optional<QMargins> frameExtents(QWindow* window)
{
    xcb_connection_t* c = connection();
    if (!c || !window)
        return std::nullopt;
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom(c, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    // Four 32-bit values make 16 bytes; anything shorter would be read past its end below.
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16)
        return std::nullopt;
    // QMargins takes left, top, right, bottom, hence the swapped middle indices: 1, 2, 30, 4
    // becomes left 1, top 30, right 2, bottom 4.
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // left, right, top, bottom
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

void sendClientMessage(xcb_connection_t* c, std::uint32_t dest, std::uint32_t window, std::uint32_t type,
                       const std::array<std::uint32_t, 5>& data, std::uint32_t eventMask)
{
    // The whole 32-byte event is sent, so zeroing keeps stray stack bytes out of the sequence
    // field, which is not set here.
    xcb_client_message_event_t m;
    std::memset(&m, 0, sizeof m);
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = window;
    m.type = type;
    std::copy(data.begin(), data.end(), m.data.data32);
    xcb_send_event(c, 0, dest, eventMask, reinterpret_cast<const char*>(&m));
}

void setStartupId(QWindow* window, const QByteArray& id)
{
    xcb_connection_t* c = connection();
    if (!c || !window || id.isEmpty())
        return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), atom(c, "_NET_STARTUP_ID"),
                        atom(c, "UTF8_STRING"), 8, std::uint32_t(id.size()), id.constData());
    xcb_flush(c);
}

} // namespace X11Windows
