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
    PrivateDisplay()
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
        server_.start("Xvfb", {"-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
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
        ok_ = true;
    }
    ~PrivateDisplay()
    {
        if (ok_)
            qputenv("DISPLAY", old_);
        server_.terminate();
        server_.waitForFinished(3000);
    }
    bool ok() const { return ok_; }

private:
    QProcess server_;
    QByteArray old_;
    bool ok_ = false;
};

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
