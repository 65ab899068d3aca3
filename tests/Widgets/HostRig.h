/*
 * Fixture for tests that run the widget host as a separate process and observe it only through its
 * windows, files and bus interface. SetUp() skips where a tool or server is absent, lets
 * ProgramRig prepare and then brings up the window manager. A test can store placements() before
 * startHost(), which launches the host with env() and polls for its windows. Window ids travel as
 * strings from hostWindows() to helpers such as grab() and position(). TearDown() stops the host
 * first and the window manager last.
 */
#pragma once
// The widget host's test copy on an X server of its own with openbox as
// window manager and a private session bus, watched from outside with xprop,
// xdotool and xwininfo.
#include "PrivateBus.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// Last: it brings in Xlib, whose macros clash with Qt's headers.
#include "ProgramRig.h"

#include <X11/Xutil.h>

namespace hostrig {

using namespace programrig;

inline QString hostProgram() { return QStringLiteral(VELMARIS_BINARY_DIR "/VelmarisWidgetHost-testcopy"); }

// Waits at most 5 s and ignores the exit status. A program that can't be started yields an empty
// string, so callers look for expected text in the result.
inline QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline QString xprop(const QString& window, const QString& property)
{
    return run("xprop", {"-id", window, property}).trimmed();
}

// The window's contents as the X server holds them.
inline QImage grab(const QString& window)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    XWindowAttributes a{};
    QImage out;
    // XGetImage raises an X error for a window that isn't viewable, and Xlib's default handler
    // would end the test process. The id is read as decimal, the form xdotool prints.
    if (XGetWindowAttributes(d, Window(window.toULong()), &a) && a.map_state == IsViewable) {
        XImage* img = XGetImage(d, Window(window.toULong()), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes,
                                ZPixmap);
        if (img) {
            out = QImage(a.width, a.height, QImage::Format_RGB32);
            // The pixel's top byte isn't dependable, but Format_RGB32 expects it to be 0xff, so it
            // is set here: 0x00336699 becomes 0xff336699.
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x)
                    out.setPixel(x, y, QRgb(XGetPixel(img, x, y)) | 0xff000000u);
            XDestroyImage(img);
        }
    }
    XCloseDisplay(d);
    return out;
}

class HostRig : public ProgramRig {
protected:
    void SetUp() override
    {
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb";
        for (const char* tool : {"openbox", "xprop", "xwininfo"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
        if (!QFile::exists(hostProgram()))
            GTEST_SKIP() << "the widget host is not built";
        if (!bus_.ok())
            GTEST_SKIP() << "dbus-daemon could not start a private bus";
        ProgramRig::SetUp();
        // A skip inside the base SetUp() only returns from that function, so it has to be checked
        // before going on.
        if (IsSkipped())
            return;
        // A window manager of this display's own, stopped by its pid.
        wm_.setStandardOutputFile(QProcess::nullDevice());
        wm_.setStandardErrorFile(QProcess::nullDevice());
        wm_.start("openbox", {"--sm-disable"});
        ASSERT_TRUE(wm_.waitForStarted(5000));
        // A started process does not yet manage windows. The root window carries this property
        // once a window manager has taken over, and xprop then prints a window id.
        ASSERT_TRUE(waitFor([] { return run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"); },
                            10000))
            << "openbox did not come up";
    }
    void TearDown() override
    {
        stop(host);
        ProgramRig::TearDown();
        // TearDown() also runs after a skipped SetUp(), when the window manager may never have
        // been started.
        if (wm_.state() != QProcess::NotRunning) {
            wm_.terminate();
            if (!wm_.waitForFinished(3000))
                wm_.kill();
            wm_.waitForFinished(3000);
        }
    }

    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = childEnv(home.path());
        e.insert("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        return e;
    }
    QString listFile() const { return home.path() + "/.config/Velmaris Test/WidgetHost.json"; }
    QString autostartFile() const
    {
        return home.path() + "/.config/autostart/org.velmaris.Velmaris.test.WidgetHost.desktop";
    }
    QString container() const { return home.path() + "/.local/share/org.velmaris.Velmaris.test.group"; }
    QString alertLog() const { return home.path() + "/.local/state/Velmaris Test/alerts.log"; }

    void placements(const QJsonArray& widgets)
    {
        writeFile(".config/Velmaris Test/WidgetHost.json", QJsonDocument(QJsonObject{{"widgets", widgets}}).toJson());
    }
    // A missing file and malformed JSON both give an empty array, so the result can't tell them
    // from an empty list.
    QJsonArray storedPlacements() const
    {
        QFile f(listFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object().value("widgets").toArray();
    }
    static QJsonObject widget(const QString& id, const QString& kind, const QString& family, int x, int y)
    {
        return QJsonObject{{"id", id}, {"kind", kind}, {"family", family}, {"screen", "screen-0"}, {"x", x}, {"y", y}};
    }

    // Starts the host and waits for n of its windows (by title when given).
    QStringList startHost(int n)
    {
        host.setProcessEnvironment(env());
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start(hostProgram(), {});
        // The fatal form of this check needs a function returning void. If the wait below times
        // out, the list holds fewer than n windows, so the caller must check its size.
        EXPECT_TRUE(host.waitForStarted(5000));
        QStringList w;
        waitFor(
            [&] {
                w = hostWindows();
                return w.size() >= n;
            },
            10000);
        return w;
    }
    QStringList hostWindows(const QString& name = "^(CPU|Memory|Velmaris)$") const
    {
        // A window can vanish while xdotool walks the list, which shows up as an X error. Such a
        // search is repeated up to five times, and the sixth result is returned as it stands.
        for (int attempt = 0;; ++attempt) {
            QProcess x;
            x.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(host.processId()),
                                "--name", name});
            x.waitForFinished(3000);
            if (x.readAllStandardError().contains("X Error") && attempt < 5)
                continue;
            return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        }
    }
    QString windowNamed(const QString& title) const { return hostWindows("^" + title + "$").value(0); }
    // Coordinates are relative to the root window and may be negative. If the output doesn't
    // match, both come out as 0.
    static QPoint position(const QString& window)
    {
        const QString info = run("xwininfo", {"-id", window});
        const auto x = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(info);
        const auto y = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(info);
        return {x.captured(1).toInt(), y.captured(1).toInt()};
    }
    // A drag with the pointer from a point of a window: press, move by
    // `by` in ten steps, release.
    static void drag(const QPoint& from, const QPoint& by)
    {
        run("xdotool", {"mousemove", QString::number(from.x()), QString::number(from.y())});
        run("xdotool", {"mousedown", "1"});
        for (int i = 1; i <= 10; ++i) {
            // Each point is computed from the start, so rounding doesn't add up and the tenth
            // lands exactly on the target. For a move of 24 pixels the third step is at 7.
            const QPoint at = from + by * i / 10;
            run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())});
            QThread::msleep(20);
        }
        run("xdotool", {"mouseup", "1"});
    }
    static bool viewable(const QString& window) { return run("xwininfo", {"-id", window}).contains("IsViewable"); }

    // Blocks for up to 3 s. A failed call comes back as an error message, so the caller has to
    // look at the reply's type.
    QDBusMessage callHost(const QString& method)
    {
        QDBusConnection c = bus_.connect("test");
        QDBusMessage m = QDBusMessage::createMethodCall("org.velmaris.Velmaris.test.WidgetHost",
                                                        "/org/velmaris/WidgetHost", "org.velmaris.WidgetHost1", method);
        return c.call(m, QDBus::Block, 3000);
    }

    // Members are destroyed in reverse order, so both processes go before the bus and the display
    // they use.
    PrivateDisplay display_;
    testenv::PrivateBus bus_;
    QProcess wm_;
    QProcess host;
};

} // namespace hostrig
