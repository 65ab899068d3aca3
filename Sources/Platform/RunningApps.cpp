/*
 * Lists the applications that own top-level X11 windows and asks them to close. X11Apps reads the
 * window list from the root window, maps each window to a local pid, and names the process through
 * an index of desktop files built once in its constructor. Property events on the same connection
 * feed a counter that tells callers when the list may have changed. Calls that query client
 * windows run under an ErrorTrap, because a window can vanish at any moment. shared() falls back
 * to NoApps when no display can be opened.
 */
#include "RunningApps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTextStream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <memory>
#include <unistd.h>

namespace {

// Two lookup tables filled by buildIndex and searched by matchIn. Keys are lower-cased on both
// sides, which is what makes the match case-insensitive.
struct DesktopIndex {
    QHash<QString, DesktopEntryMatch> byWmClass; // lower-case StartupWMClass
    QHash<QString, DesktopEntryMatch> byId;      // lower-case id and its last dotted part
};

// The [Desktop Entry] group's Name (unlocalised) and StartupWMClass.
void readEntry(const QString& file, QString& name, QString& wmClass)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    bool inMain = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            // Other groups, such as desktop actions, can have a Name of their own, which would
            // otherwise overwrite the application's.
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const auto eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // The exact comparison passes over localised keys such as Name[de].
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QLatin1String("StartupWMClass"))
            wmClass = value;
    }
}

DesktopIndex buildIndex(const QStringList& dirs)
{
    DesktopIndex idx;
    // Earlier directories take precedence (XDG order).
    for (const QString& dir : dirs) {
        QDir d(dir);
        const auto files = d.entryList({QStringLiteral("*.desktop")}, QDir::Files);
        for (const QString& fn : files) {
            // Removes the eight characters of ".desktop": "org.example.App.desktop" gives
            // "org.example.App".
            const QString id = fn.chopped(8);
            QString name, wmClass;
            readEntry(d.filePath(fn), name, wmClass);
            // Also covers a file that could not be opened, since readEntry then leaves both
            // strings empty.
            if (name.isEmpty())
                continue;
            const DesktopEntryMatch m{id, name};
            // The first entry for a key stays, so a file in an earlier directory wins over one in
            // a later directory.
            if (!wmClass.isEmpty() && !idx.byWmClass.contains(wmClass.toLower()))
                idx.byWmClass.insert(wmClass.toLower(), m);
            if (!idx.byId.contains(id.toLower()))
                idx.byId.insert(id.toLower(), m);
            // "org.example.App" is also filed under "app", for programs whose window class is only
            // the short name. An id without a dot is its own tail and needs no second key.
            const QString tail = id.section(u'.', -1).toLower();
            if (tail != id.toLower() && !idx.byId.contains(tail))
                idx.byId.insert(tail, m);
        }
    }
    return idx;
}

// StartupWMClass first, then the file id, each tried with the class and then
// the instance name.
std::optional<DesktopEntryMatch> matchIn(const DesktopIndex& idx, const QString& wmClass, const QString& wmInstance)
{
    const QString keys[] = {wmClass.toLower(), wmInstance.toLower()};
    // Both keys are tried in byWmClass before either is tried in byId, so an instance name that
    // equals a StartupWMClass beats a class that equals a file id.
    for (const auto* table : {&idx.byWmClass, &idx.byId})
        for (const QString& key : keys)
            if (!key.isEmpty())
                if (auto it = table->find(key); it != table->end())
                    return *it;
    return std::nullopt;
}

} // namespace

// Scans the directories anew on each call, unlike X11Apps, which keeps its index.
std::optional<DesktopEntryMatch> findDesktopEntry(const QString& wmClass, const QString& wmInstance,
                                                  const QStringList& applicationDirs)
{
    return matchIn(buildIndex(applicationDirs), wmClass, wmInstance);
}

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct XFreer {
    void operator()(void* p) const { XFree(p); }
};

// Windows come and go between listing and querying them; Xlib's default
// handler would end the program on such a BadWindow. Errors are ignored for
// the duration of one call and the previous handler is put back.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
// The Xlib error handler is global to the process, so traps must end in the reverse order of their
// creation; scoped local objects ensure that.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : d_(d), old_(XSetErrorHandler(&ignoreXError)) {}
    ~ErrorTrap()
    {
        // Errors arrive asynchronously. The round trip brings in those of requests already sent
        // while they are still ignored; without it they could reach the restored handler.
        XSync(d_, False);
        XSetErrorHandler(old_);
    }
    // A copy would put the old handler back a second time, at the wrong moment.
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* d_;
    int (*old_)(Display*, XErrorEvent*);
};

// Stands in when there is no X display: it reports no applications, and its windowsGeneration
// stays at the base class's 0.
class NoApps final : public RunningApps {
public:
    std::optional<RunningApp> app(pid_t) override { return std::nullopt; }
    std::vector<RunningApp> all() override { return {}; }
    CloseResult requestClose(pid_t) override { return CloseResult::NoWindow; }
};

// Owns the Display passed to it and closes it on destruction.
class X11Apps final : public RunningApps {
public:
    explicit X11Apps(Display* d) : dpy_(d)
    {
        // False for only_if_exists creates a missing atom, so the later comparisons work even if
        // no window manager has used the name yet.
        clientList_ = XInternAtom(d, "_NET_CLIENT_LIST", False);
        wmPid_ = XInternAtom(d, "_NET_WM_PID", False);
        protocols_ = XInternAtom(d, "WM_PROTOCOLS", False);
        deleteWindow_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
        // The window manager republishes _NET_CLIENT_LIST on the root window
        // whenever a top-level window comes or goes.
        XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
        // XSelectInput only queues the request; the flush sends it now instead of with some later
        // call.
        XFlush(d);
        // Take the events as they arrive, so that they never pile up in the
        // server while nobody asks (the dashboard closed for days).
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            // The notifier depends on an event loop, so it is made only on the application
            // object's thread. Without it, the events are taken only when a caller asks for
            // windowsGeneration.
            notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(d), QSocketNotifier::Read);
            QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { windowsGeneration(); });
        }
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        host_ = QString::fromLocal8Bit(host);
        QStringList dirs;
        for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            dirs << base + QStringLiteral("/applications");
        // Desktop files installed after this point are not seen by this object.
        index_ = buildIndex(dirs);
    }

    std::optional<RunningApp> app(pid_t pid) override
    {
        // Each lookup builds the complete list again, including the server queries for every
        // listed window.
        for (auto& a : all())
            if (a.pid == pid)
                return a;
        return std::nullopt;
    }

    std::vector<RunningApp> all() override
    {
        ErrorTrap trap(dpy_.get());
        std::vector<RunningApp> out;
        for (Window w : clients()) {
            const pid_t pid = windowPid(w);
            // windowPid gives 0 for a window without a usable pid or from another host; pid 1 is
            // left out as well.
            if (pid <= 1)
                continue;
            // A process with several windows is listed once, described by the first of them:
            // windows of pids 40, 52 and 40 give two entries.
            bool known = false;
            for (const auto& a : out)
                known |= a.pid == pid;
            if (known)
                continue;
            out.push_back(describe(w, pid));
        }
        return out;
    }

    std::uint64_t windowsGeneration() override
    {
        // Takes only what has already arrived on this connection.
        Display* d = dpy_.get();
        // QueuedAfterReading reads what the socket holds without flushing output or waiting, and
        // XNextEvent cannot block while the count is above zero.
        while (XEventsQueued(d, QueuedAfterReading) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            // The event mask covers every property of the root window, so changes to the others
            // are taken off the queue without being counted.
            if (e.type == PropertyNotify && e.xproperty.atom == clientList_)
                ++generation_;
        }
        return generation_;
    }

    CloseResult requestClose(pid_t pid) override
    {
        ErrorTrap trap(dpy_.get());
        bool sent = false;
        for (Window w : clients()) {
            // Windows that do not announce WM_DELETE_WINDOW are passed over; if none is left, the
            // result is NoWindow.
            if (windowPid(w) != pid || !takesDelete(w))
                continue;
            XEvent ev{};
            ev.xclient.type = ClientMessage;
            ev.xclient.window = w;
            ev.xclient.message_type = protocols_;
            ev.xclient.format = 32;
            // By the ICCCM convention the first item names the protocol and the second carries a
            // timestamp.
            ev.xclient.data.l[0] = long(deleteWindow_);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy_.get(), w, False, NoEventMask, &ev);
            // Records only that a request was issued. The application may still ask its user or
            // stay open.
            sent = true;
        }
        XFlush(dpy_.get());
        return sent ? CloseResult::Sent : CloseResult::NoWindow;
    }

private:
    std::vector<Window> clients()
    {
        std::vector<Window> out;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so at most 65536 windows are fetched.
        if (XGetWindowProperty(dpy_.get(), DefaultRootWindow(dpy_.get()), clientList_, 0, 1 << 16, False, XA_WINDOW,
                               &type, &format, &count, &after, &data)
                == Success
            && data) {
            std::unique_ptr<unsigned char, XFreer> hold(data);
            if (type == XA_WINDOW && format == 32) {
                // Xlib hands over format 32 items as C longs, even where a long has 64 bits, which
                // matches the type of Window.
                auto* w = reinterpret_cast<Window*>(data);
                out.assign(w, w + count);
            }
        }
        return out;
    }

    pid_t windowPid(Window w)
    {
        // A pid is only meaningful for a client running on this host.
        XTextProperty machine{};
        // A window without a machine name, or with an empty one, is treated as local.
        if (XGetWMClientMachine(dpy_.get(), w, &machine) && machine.value) {
            std::unique_ptr<unsigned char, XFreer> hold(machine.value);
            const QString m = QString::fromLocal8Bit(reinterpret_cast<const char*>(machine.value), int(machine.nitems));
            if (!m.isEmpty() && m != host_)
                return 0;
        }
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty(dpy_.get(), w, wmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data)
                == Success
            && data) {
            std::unique_ptr<unsigned char, XFreer> hold(data);
            // Here too the item is an unsigned long in memory. With any other type, format or
            // count, pid stays 0.
            if (type == XA_CARDINAL && format == 32 && count == 1)
                pid = pid_t(*reinterpret_cast<unsigned long*>(data));
        }
        return pid;
    }

    bool takesDelete(Window w)
    {
        Atom* protos = nullptr;
        int n = 0;
        bool yes = false;
        if (XGetWMProtocols(dpy_.get(), w, &protos, &n) && protos) {
            for (int i = 0; i < n; ++i)
                yes |= protos[i] == deleteWindow_;
            XFree(protos);
        }
        return yes;
    }

    RunningApp describe(Window w, pid_t pid)
    {
        RunningApp a;
        a.pid = pid;
        XClassHint hint{};
        QString cls, inst;
        if (XGetClassHint(dpy_.get(), w, &hint)) {
            cls = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
            inst = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
            // The two strings are allocated separately, and each must be freed.
            if (hint.res_class)
                XFree(hint.res_class);
            if (hint.res_name)
                XFree(hint.res_name);
        }
        const auto m = matchIn(index_, cls, inst);
        if (m) {
            a.name = m->name;
            a.identifier = m->id;
        } else {
            // Without a matching desktop file the class, or else the instance name, serves as the
            // name, and identifier stays empty.
            a.name = !cls.isEmpty() ? cls : inst;
        }
        return a;
    }

    std::unique_ptr<Display, DisplayCloser> dpy_;
    std::unique_ptr<QSocketNotifier> notifier_; // destroyed before the display closes
    Atom clientList_, wmPid_, protocols_, deleteWindow_;
    std::uint64_t generation_ = 0;
    QString host_;
    DesktopIndex index_;
};

} // namespace

std::unique_ptr<RunningApps> RunningApps::openX11(const char* display)
{
    if (Display* d = XOpenDisplay(display))
        return std::make_unique<X11Apps>(d);
    return nullptr;
}

RunningApps& RunningApps::shared()
{
    // Initialised once, even with concurrent first calls. The choice is final: if no display was
    // reachable then, NoApps stays for the rest of the run.
    static std::unique_ptr<RunningApps> instance = []() -> std::unique_ptr<RunningApps> {
        if (auto x = openX11())
            return x;
        return std::make_unique<NoApps>();
    }();
    return *instance;
}
