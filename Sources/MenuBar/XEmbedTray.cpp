#include "XEmbedTray.h"

#include "X11Windows.h"

#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QSocketNotifier>

#include <qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kXEmbedMapped = 1;
constexpr int kStartSize = 22;

struct Freer {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Freer>;
} // namespace

// ---- the icon window --------------------------------------------------------

XEmbedIconWindow::XEmbedIconWindow(std::function<QImage(QSize)> picture)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint), picture_(std::move(picture))
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_AlwaysShowToolTips, true);
    setAttribute(Qt::WA_X11DoNotAcceptFocus, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Trays size an icon by its minimum size hint (else 1 px wide).
    setMinimumSize(kStartSize, kStartSize);
    resize(kStartSize, kStartSize);
}

void XEmbedIconWindow::setBackdrop(QImage backdrop)
{
    backdrop_ = std::move(backdrop);
    update();
}

void XEmbedIconWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!backdrop_.isNull())
        p.drawImage(rect(), backdrop_);
    else
        p.fillRect(rect(), palette().window());
    if (!picture_)
        return;
    const qreal dpr = devicePixelRatioF();
    QImage img = picture_(size() * dpr);
    img.setDevicePixelRatio(dpr);
    p.drawImage(QPointF(0, 0), img);
}

void XEmbedIconWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (!rect().contains(e->position().toPoint()))
        return;
    if (e->button() == Qt::LeftButton)
        Q_EMIT clicked();
    else if (e->button() == Qt::RightButton)
        Q_EMIT contextMenuRequested(e->globalPosition().toPoint());
}

// ---- the tray ---------------------------------------------------------------

XEmbedTray::XEmbedTray(std::function<QImage(QSize)> picture, const char* display, QObject* parent)
    : QObject(parent), picture_(std::move(picture))
{
    int screenNumber = 0;
    conn_ = xcb_connect(display, &screenNumber);
    if (!conn_ || xcb_connection_has_error(conn_)) {
        if (conn_)
            xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    root_ = it.data->root;
    selection_ = atom(QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber)).constData());
    manager_ = atom("MANAGER");
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    xembedInfo_ = atom("_XEMBED_INFO");
    // MANAGER messages go to the root window's structure listeners.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(conn_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &XEmbedTray::processEvents);
    findOwner(false);
}

void XEmbedTray::readLater()
{
    // Waiting for a reply may have taken events off the socket into the
    // connection's queue, where the socket notifier never sees them.
    QMetaObject::invokeMethod(this, &XEmbedTray::processEvents, Qt::QueuedConnection);
}

XEmbedTray::~XEmbedTray()
{
    undock();
    if (conn_)
        xcb_disconnect(conn_);
}

std::uint32_t XEmbedTray::atom(const char* name)
{
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : 0;
}

void XEmbedTray::findOwner(bool force)
{
    // Held while the owner is looked up and watched, so that it cannot go
    // in between unnoticed.
    xcb_grab_server(conn_);
    Reply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection_), nullptr));
    const std::uint32_t owner = r ? r->owner : 0;
    if (owner) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, owner, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_ungrab_server(conn_);
    xcb_flush(conn_);
    readLater();
    if (owner == owner_ && !force)
        return;
    const bool was = owner_ != 0;
    // Another tray: the icon leaves the old one and docks in the new.
    undock();
    owner_ = owner;
    if (shown_)
        dock();
    if (was != (owner_ != 0))
        Q_EMIT trayPresenceChanged(owner_ != 0);
}

void XEmbedTray::setShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    if (shown)
        dock();
    else
        undock();
}

void XEmbedTray::dock()
{
    if (!conn_ || !owner_ || !shown_ || window_)
        return;
    window_ = new XEmbedIconWindow(picture_);
    window_->setToolTip(toolTip_);
    connect(window_, &XEmbedIconWindow::clicked, this, &XEmbedTray::clicked);
    connect(window_, &XEmbedIconWindow::contextMenuRequested, this, &XEmbedTray::contextMenuRequested);
    icon_ = std::uint32_t(window_->winId());
    // The window is made over the toolkit's own connection: it must exist
    // on the server before this connection names it.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (xcb_connection_t* qt = x11->connection())
            std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
    iconParent_ = 0;
    mapped_ = false;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_, icon_, XCB_CW_EVENT_MASK, &mask);
    // Not mapped yet: the window is shown once the tray has taken it in.
    const std::uint32_t info[2] = {0, 0};
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, icon_, xembedInfo_, xembedInfo_, 32, 2, info);
    X11Windows::sendClientMessage(conn_, owner_, owner_, opcode_, {XCB_CURRENT_TIME, kRequestDock, icon_, 0, 0},
                                  XCB_EVENT_MASK_NO_EVENT);
    xcb_flush(conn_);
}

void XEmbedTray::undock()
{
    icon_ = 0;
    iconParent_ = 0;
    mapped_ = false;
    // Destroying the window is what takes it out of the tray.
    delete window_.data();
    setDocked(false);
}

void XEmbedTray::setDocked(bool on)
{
    if (on == docked_)
        return;
    docked_ = on;
    Q_EMIT dockedChanged(on);
}

void XEmbedTray::grabBackdrop()
{
    // The panel's own pixels where the icon will sit, read from the panel's
    // top-level window while the icon is not mapped yet: what shows through
    // its transparent parts. (The tray's socket windows often have no
    // background of their own.)
    std::uint32_t top = iconParent_;
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, top), nullptr));
        if (!t || t->parent == root_ || t->parent == XCB_WINDOW_NONE)
            break;
        top = t->parent;
    }
    Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, icon_, root_, 0, 0), nullptr));
    Reply<xcb_translate_coordinates_reply_t> panel(
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, top, root_, 0, 0), nullptr));
    Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, top), nullptr));
    if (!at || !panel || !size || size->width == 0)
        return;
    // One row of the screen across the panel at the icon's height: its most
    // frequent colour is the panel's background (the socket windows' own
    // pixels are undefined and read as black).
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, panel->dst_x, at->dst_y, size->width, 1, ~0u),
        nullptr));
    if (!img || img->depth < 24 || xcb_get_image_data_length(img.get()) < 4 * int(size->width))
        return;
    QHash<std::uint32_t, int> counts;
    const std::uint8_t* data = xcb_get_image_data(img.get());
    for (int x = 0; x < size->width; ++x) {
        std::uint32_t p = 0;
        std::memcpy(&p, data + 4 * x, 4);
        p &= 0x00ffffffu;
        if (p != 0)
            ++counts[p];
    }
    std::uint32_t pixel = 0;
    int best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > best) {
            best = it.value();
            pixel = it.key();
        }
    QImage backdrop(1, 1, QImage::Format_RGB32);
    backdrop.setPixel(0, 0, pixel | 0xff000000u);
    if (window_)
        window_->setBackdrop(backdrop);
}

bool XEmbedTray::handle(const void* event)
{
    const auto* ev = static_cast<const xcb_generic_event_t*>(event);
    switch (ev->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
        auto* m = reinterpret_cast<const xcb_client_message_event_t*>(ev);
        if (m->type == manager_ && m->data.data32[1] == selection_)
            return true;
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        auto* d = reinterpret_cast<const xcb_destroy_notify_event_t*>(ev);
        if (d->window == owner_)
            return true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(ev);
        if (r->window != icon_ || !icon_)
            break;
        iconParent_ = r->parent;
        if (r->parent == root_) {
            // Handed back (the tray went): out of sight until a tray
            // takes it again.
            if (window_)
                window_->hide();
            mapped_ = false;
        } else if (window_ && !window_->isVisible()) {
            grabBackdrop();
            window_->show();
            const std::uint32_t info[2] = {0, kXEmbedMapped};
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, icon_, xembedInfo_, xembedInfo_, 32, 2, info);
            xcb_flush(conn_);
        }
        break;
    }
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window == icon_ && icon_)
            mapped_ = true;
        break;
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t*>(ev)->window == icon_ && icon_)
            mapped_ = false;
        break;
    default:
        break;
    }
    return false;
}

void XEmbedTray::processEvents()
{
    if (!conn_)
        return;
    bool ownerChanged = false;
    for (;;) {
        xcb_generic_event_t* ev = xcb_poll_for_event(conn_);
        if (!ev) {
            if (!ownerChanged)
                break;
            // The old tray is gone or replaced: look again (and read what
            // came in meanwhile).
            ownerChanged = false;
            findOwner(true);
            continue;
        }
        Reply<xcb_generic_event_t> hold(ev);
        ownerChanged = handle(ev) || ownerChanged;
    }
    setDocked(icon_ && mapped_ && iconParent_ && iconParent_ != root_);
    if (xcb_connection_has_error(conn_)) {
        notifier_->setEnabled(false);
        undock();
        const bool was = owner_ != 0;
        owner_ = 0;
        if (was)
            Q_EMIT trayPresenceChanged(false);
    }
}

QRect XEmbedTray::geometry() const
{
    if (!docked_ || !window_)
        return {};
    Reply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
        conn_, xcb_translate_coordinates(conn_, icon_, root_, 0, 0), nullptr));
    if (!t)
        return {};
    return QRect(t->dst_x, t->dst_y, window_->width(), window_->height());
}

void XEmbedTray::setToolTip(const QString& text)
{
    toolTip_ = text;
    if (window_)
        window_->setToolTip(text);
}

void XEmbedTray::refresh()
{
    if (window_)
        window_->refresh();
}
