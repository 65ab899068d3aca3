#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>

struct xcb_connection_t;
class QSocketNotifier;

// The icon window docked in an XEmbed tray: it draws what the tray item
// gives it at its current size and reports clicks.
class XEmbedIconWindow : public QWidget {
    Q_OBJECT
public:
    explicit XEmbedIconWindow(std::function<QImage(QSize)> picture);
    // Draws again (the picture changed).
    void refresh() { update(); }
    // What shows through where the picture is transparent (the tray's own
    // background as read at docking time; none: the window colour).
    void setBackdrop(QImage backdrop);

Q_SIGNALS:
    void clicked();
    void contextMenuRequested(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::function<QImage(QSize)> picture_;
    QImage backdrop_;
};

// The XEmbed system tray of the display's default screen (the owner of the
// selection _NET_SYSTEM_TRAY_S<n>), followed over an X connection of its
// own: a tray that appears announces itself with a MANAGER message on the
// root window, one that goes destroys its window. While shown, the icon is
// docked in whichever tray there is, again each time another tray takes the
// selection; docked() says whether a tray holds it right now (reparented
// into the tray and mapped). Main thread.
class XEmbedTray : public QObject {
    Q_OBJECT
public:
    // display: null for $DISPLAY. picture draws the icon at a size.
    explicit XEmbedTray(std::function<QImage(QSize)> picture, const char* display = nullptr,
                        QObject* parent = nullptr);
    ~XEmbedTray() override;

    bool connected() const { return conn_ != nullptr; }
    // Whether a tray owns the selection.
    bool trayPresent() const { return owner_ != 0; }
    // Docks the icon in the tray (now and whenever a tray appears) or takes
    // it out.
    void setShown(bool shown);
    bool shown() const { return shown_; }
    bool docked() const { return docked_; }
    // The icon window while one exists.
    XEmbedIconWindow* window() const { return window_; }
    // Where the icon is on screen (empty while not docked).
    QRect geometry() const;
    void setToolTip(const QString& text);
    // The picture changed.
    void refresh();
    // Reads pending X events now (tests; the socket notifier does it too).
    void processEvents();

Q_SIGNALS:
    void trayPresenceChanged(bool present);
    void dockedChanged(bool docked);
    void clicked();
    void contextMenuRequested(QPoint globalPos);

private:
    // Looks up the selection's owner; a new one (or, forced, the same one
    // again) gets the icon docked afresh.
    void findOwner(bool force);
    void readLater();
    // One event; whether it says the tray changed hands.
    bool handle(const void* event);
    void dock();
    void undock();
    void setDocked(bool on);
    void grabBackdrop();
    std::uint32_t atom(const char* name);

    std::function<QImage(QSize)> picture_;
    xcb_connection_t* conn_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0, manager_ = 0, opcode_ = 0, xembedInfo_ = 0;
    std::uint32_t owner_ = 0;
    std::uint32_t icon_ = 0;        // the icon window's id while docking or docked
    std::uint32_t iconParent_ = 0;  // its parent as last reported
    bool mapped_ = false;
    bool shown_ = false;
    bool docked_ = false;
    QString toolTip_;
    QPointer<XEmbedIconWindow> window_;
};
