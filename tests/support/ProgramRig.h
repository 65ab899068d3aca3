#pragma once
// Starts the built program (its test copy) under the test X server with a
// home of its own and watches it from outside, as a user's desktop would.
#include "ProgramEnv.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <csignal>
#include <functional>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace programrig {

// Runs xdotool; its standard output, or none when it failed. xdotool walks
// every window on the server; when a window of another test program goes
// away during the walk it stops with an X error, so such a run is repeated.
inline std::optional<QString> xdotool(const QStringList& args, int timeoutMs = 3000)
{
    for (int attempt = 0;; ++attempt) {
        QProcess x;
        x.start("xdotool", args);
        if (!x.waitForFinished(timeoutMs)) {
            x.kill();
            x.waitForFinished();
            return std::nullopt;
        }
        const QByteArray err = x.readAllStandardError();
        if (err.contains("X Error") && attempt < 5)
            continue;
        // "search" ends with 1 when nothing matches: an empty answer.
        if (x.exitStatus() != QProcess::NormalExit ||
            (x.exitCode() != 0 && !(args.value(0) == QLatin1String("search") && x.exitCode() == 1)))
            return std::nullopt;
        return QString::fromUtf8(x.readAllStandardOutput());
    }
}

// Ids of pid's mapped windows whose title matches the regular expression.
inline QStringList windowsTitled(qint64 pid, const QString& titleRegex)
{
    const auto out = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", titleRegex});
    return out ? out->split('\n', Qt::SkipEmptyParts) : QStringList{};
}

// Window ids whose title is exactly the dashboard's, mapped on screen.
inline QStringList dashboardWindows(qint64 pid)
{
    return windowsTitled(pid, QStringLiteral("^Velmaris$"));
}

// A window's frame on the screen.
inline std::optional<QRect> windowGeometry(const QString& windowId)
{
    const auto out = xdotool({"getwindowgeometry", "--shell", windowId});
    if (!out)
        return std::nullopt;
    int v[4] = {}, found = 0;
    static const char* const keys[] = {"X", "Y", "WIDTH", "HEIGHT"};
    for (const QString& line : out->split('\n', Qt::SkipEmptyParts))
        for (int i = 0; i < 4; ++i)
            if (line.section('=', 0, 0) == QLatin1String(keys[i])) {
                v[i] = line.section('=', 1).toInt();
                ++found;
            }
    if (found != 4)
        return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

// The window that has the keyboard focus.
inline QString focusedWindow()
{
    return xdotool({"getwindowfocus", "-f"}).value_or(QString()).trimmed();
}

// What a window manager's close button does: a WM_DELETE_WINDOW message.
inline void askToClose(const QString& windowId)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(windowId.toULong());
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

inline bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QThread::msleep(100);
    }
    return cond();
}

// An X server of the test's own (no tray, no other test's windows), which
// DISPLAY names for the object's lifetime.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const QString& screen = QStringLiteral("1280x800x24"))
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // Xvfb writes its display number to the descriptor it is given.
        server_.setStandardInputFile(QProcess::nullDevice());
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.setChildProcessModifier([w = fds[1]] { ::dup2(w, 3); });
        server_.start("Xvfb", {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"});
        ::close(fds[1]);
        QByteArray number;
        char c;
        while (server_.waitForStarted(5000) && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.isEmpty())
            return;
        old_ = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + number);
        // A connection held open for the server's life: Xvfb resets when its
        // last client leaves, and refuses connections meanwhile.
        hold_ = XOpenDisplay(QByteArray(":" + number).constData());
        ok_ = true;
    }
    ~PrivateDisplay()
    {
        if (hold_)
            XCloseDisplay(hold_);
        if (ok_)
            qputenv("DISPLAY", old_);
        server_.terminate();
        server_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }

private:
    QProcess server_;
    QByteArray old_;
    Display* hold_ = nullptr;
    bool ok_ = false;
};

// A program of the desktop (a tray, a window manager) on the current DISPLAY
// for the object's lifetime, or until stop().
class DesktopProcess {
public:
    DesktopProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env = {})
    {
        if (QStandardPaths::findExecutable(program).isEmpty())
            return;
        if (!env.isEmpty())
            p_.setProcessEnvironment(env);
        p_.setStandardInputFile(QProcess::nullDevice());
        p_.setStandardOutputFile(QProcess::nullDevice());
        p_.setStandardErrorFile(QProcess::nullDevice());
        p_.start(program, args);
        ok_ = p_.waitForStarted(5000);
    }
    ~DesktopProcess() { stop(); }
    bool ok() const { return ok_ && p_.state() == QProcess::Running; }
    void stop()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        p_.terminate();
        if (!p_.waitForFinished(3000))
            p_.kill();
        p_.waitForFinished(3000);
    }

private:
    QProcess p_;
    bool ok_ = false;
};

// The test script's tray: trayer along the top edge, 200 px wide, 24 high.
inline QStringList trayerArguments()
{
    return {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "24"};
}

// One of the program's X windows.
struct XWin {
    unsigned long id = 0;
    int x = 0, y = 0, w = 0, h = 0;
    bool viewable = false;
    bool topLevel = false; // a child of the root window
    bool insideOwn = false; // inside another window of the program's
};

// The program's windows: every window whose _NET_WM_PID is pid.
inline std::vector<XWin> windowsOf(qint64 pid)
{
    std::vector<XWin> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return out;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    const Window root = DefaultRootWindow(d);
    std::function<void(Window, bool)> walk = [&](Window w, bool insideOwn) {
        Window r = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d, w, &r, &parent, &kids, &n))
            return;
        for (unsigned i = 0; i < n; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            bool own = false;
            if (pidAtom && XGetWindowProperty(d, kids[i], pidAtom, 0, 1, False, 6 /* XA_CARDINAL */, &type, &format,
                                              &items, &after, &data) == Success &&
                data && items == 1 && long(*reinterpret_cast<unsigned long*>(data)) == pid) {
                own = true;
                XWindowAttributes a{};
                XGetWindowAttributes(d, kids[i], &a);
                int ax = 0, ay = 0;
                Window child = 0;
                XTranslateCoordinates(d, kids[i], root, 0, 0, &ax, &ay, &child);
                out.push_back({kids[i], ax, ay, a.width, a.height, a.map_state == IsViewable, w == root, insideOwn});
            }
            if (data)
                XFree(data);
            walk(kids[i], insideOwn || own);
        }
        if (kids)
            XFree(kids);
    };
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; }); // windows may vanish during the walk
    walk(root, false);
    XCloseDisplay(d);
    return out;
}

// The program's tray icon as docked in an XEmbed tray along the top edge: a
// small window of the program reparented into the tray and mapped.
inline std::optional<XWin> dockedIcon(qint64 pid)
{
    for (const XWin& w : windowsOf(pid))
        if (!w.topLevel && !w.insideOwn && w.viewable && w.w <= 48 && w.h <= 48 && w.y < 24)
            return w;
    return std::nullopt;
}

// The atoms in a window's _NET_WM_STATE, by name.
inline QStringList netWmState(unsigned long window)
{
    QStringList out;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return out;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, Window(window), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, 4 /* XA_ATOM */,
                           &type, &format, &items, &after, &data) == Success &&
        data) {
        for (unsigned long i = 0; i < items; ++i)
            if (char* name = XGetAtomName(d, reinterpret_cast<Atom*>(data)[i])) {
                out << QString::fromLatin1(name);
                XFree(name);
            }
        XFree(data);
    }
    XCloseDisplay(d);
    return out;
}

// A fixture with a fresh home for one run of the program.
class ProgramRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testenv::hasX11Display())
            GTEST_SKIP() << "needs an X server ($DISPLAY)";
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            GTEST_SKIP() << "needs xdotool";
        if (!QFile::exists(program()))
            GTEST_SKIP() << "the program is not built";
        QDir().mkpath(home.path() + "/run");
        ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    }
    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(3000);
        }
    }
    void writeFile(const QString& relPath, const QByteArray& content)
    {
        const QString path = home.path() + u'/' + relPath;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    void settings(const QByteArray& json) { writeFile(".config/Velmaris Test/Velmaris.json", json); }
    // Starts the program (through wrapper, when given: its arguments come
    // first) and waits up to waitMs for its dashboard window.
    QString startAndWaitForWindow(const QStringList& wrapper = {}, const QProcessEnvironment& extra = {},
                                  int waitMs = 10000)
    {
        QProcessEnvironment env = childEnv(home.path());
        for (const QString& k : extra.keys())
            env.insert(k, extra.value(k));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (wrapper.isEmpty())
            app.start(program(), {});
        else
            app.start(wrapper.first(), wrapper.mid(1) << program());
        EXPECT_TRUE(app.waitForStarted(5000));
        QString id;
        waitFor(
            [&] {
                const QStringList w = dashboardWindows(app.processId());
                id = w.value(0);
                return !id.isEmpty();
            },
            waitMs);
        return id;
    }

    QTemporaryDir home;
    QProcess app;
};

} // namespace programrig
