/*
 * Tells the desktop that a launch is over by broadcasting a text message to the root window.
 * finish opens a short-lived X connection of its own, so it needs no application object, and sends
 * the text from removeMessage in client messages.
 */
#include "StartupNotification.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace StartupNotification {

QByteArray launchId() { return qgetenv("DESKTOP_STARTUP_ID"); }

QByteArray removeMessage(const QByteArray& id)
{
    const bool quote = id.contains(' ') || id.contains('"') || id.contains('\\');
    QByteArray out("remove: ID=");
    if (!quote)
        return out.append(id);
    out.append('"');
    for (char c : id) {
        // Inside quotes both characters need a backslash: the id a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out.append('"');
}

void finish(const QByteArray& id)
{
    if (id.isEmpty())
        return;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    // The message goes to the root window in pieces of 20 bytes, its final
    // NUL included: the first as _NET_STARTUP_INFO_BEGIN, the rest as
    // _NET_STARTUP_INFO.
    const QByteArray message = removeMessage(id);
    const Window root = DefaultRootWindow(d);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = root;
    e.xclient.format = 8;
    e.xclient.message_type = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    // Counts the final NUL, which QByteArray keeps after its data. A 41-byte message gives 42
    // bytes, sent as 20, 20 and 2.
    const qsizetype length = message.size() + 1;
    for (qsizetype sent = 0; sent < length; sent += 20) {
        if (sent > 0)
            e.xclient.message_type = more;
        // Clears what the previous piece left behind, so a short last piece is padded with zeros.
        std::memset(e.xclient.data.b, 0, sizeof e.xclient.data.b);
        std::memcpy(e.xclient.data.b, message.constData() + sent, std::size_t(std::min<qsizetype>(20, length - sent)));
        XSendEvent(d, root, False, PropertyChangeMask, &e);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

} // namespace StartupNotification
