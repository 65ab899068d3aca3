/*
 * Starts the test copy as a child process in a throwaway home folder and observes it from outside
 * through xdotool. A test asks Session::unavailable() first, writes settings if it wants any, then
 * starts the program; the window id it gets back can be passed to geometry() and askToClose(). The
 * window queries go through xdotool(), which keeps a failed run apart from an empty answer.
 * Waiting is plain polling, so no Qt event loop has to run.
 */
#include "TestCopyRun.h"

#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <sys/stat.h>

namespace testcopy {

QString program()
{
    return QStringLiteral(VELMARIS_BINARY_DIR "/Velmaris-testcopy");
}

QProcessEnvironment environment(const QString& home)
{
    // The copy starts from the test's own environment, so DISPLAY and PATH still reach the
    // program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", home + "/.local/share");
    env.insert("XDG_STATE_HOME", home + "/.local/state");
    env.insert("XDG_CACHE_HOME", home + "/.cache");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

bool waitFor(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QThread::msleep(100);
    }
    // One last look after the deadline: a condition that came true during the final sleep still
    // counts, and with ms of 0 it is checked once.
    return cond();
}

std::optional<QString> xdotool(const QStringList& args, int timeoutMs)
{
    for (int attempt = 0;; ++attempt) {
        QProcess x;
        x.start(QStringLiteral("xdotool"), args);
        // A missing xdotool also ends here, because waitForFinished() returns false for a process
        // that never started.
        if (!x.waitForFinished(timeoutMs)) {
            x.kill();
            x.waitForFinished();
            return std::nullopt;
        }
        const QByteArray err = x.readAllStandardError();
        // Attempts 0 to 4 are repeated after an X error; the sixth run is judged by its exit
        // status and code like any other.
        if (err.contains("X Error") && attempt < 5)
            continue;
        if (x.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        // "search" exits 1 when nothing matches: an empty answer, not a failure.
        if (x.exitCode() != 0 && !(args.value(0) == QLatin1String("search") && x.exitCode() == 1))
            return std::nullopt;
        return QString::fromUtf8(x.readAllStandardOutput());
    }
}

QStringList windows(qint64 pid, const QString& titleRegex)
{
    const auto out = xdotool({"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", titleRegex});
    return out ? out->split('\n', Qt::SkipEmptyParts) : QStringList{};
}

std::optional<QRect> geometry(const QString& windowId)
{
    const auto out = xdotool({"getwindowgeometry", "--shell", windowId});
    if (!out)
        return std::nullopt;
    // The answer is KEY=value lines. Other keys are ignored, and unless all four wanted ones were
    // seen there is no rectangle, rather than one with zeros in it.
    int x = 0, y = 0, w = 0, h = 0, found = 0;
    for (const QString& line : out->split('\n', Qt::SkipEmptyParts)) {
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        int* slot = key == "X" ? &x : key == "Y" ? &y : key == "WIDTH" ? &w : key == "HEIGHT" ? &h : nullptr;
        if (slot) {
            *slot = value.toInt();
            ++found;
        }
    }
    if (found != 4)
        return std::nullopt;
    return QRect(x, y, w, h);
}

QString focusedWindow()
{
    return xdotool({"getwindowfocus", "-f"}).value_or(QString()).trimmed();
}

void askToClose(const QString& windowId)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(windowId.toULong());
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XFlush(d);
    XCloseDisplay(d);
}

std::optional<QString> Session::unavailable()
{
    if (!testenv::hasX11Display())
        return QStringLiteral("needs an X server ($DISPLAY)");
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        return QStringLiteral("needs xdotool");
    if (!QFile::exists(program()))
        return QStringLiteral("the program is not built");
    return std::nullopt;
}

Session::Session()
{
    // The XDG rules want the runtime folder to be accessible to its owner only, hence mode 0700.
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
}

Session::~Session()
{
    // The program is stopped before the members are destroyed, so it no longer runs when home
    // deletes its folder.
    if (app.state() != QProcess::NotRunning) {
        app.kill();
        app.waitForFinished(3000);
    }
}

void Session::writeSettings(const QByteArray& json)
{
    QDir().mkpath(home.path() + "/.config/Velmaris Test");
    QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
    if (f.open(QIODevice::WriteOnly))
        f.write(json);
}

QByteArray Session::readSettings() const
{
    QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Session::startAndWaitForDashboard()
{
    app.setProcessEnvironment(environment(home.path()));
    // The program's error output appears in the test's own; its standard output stays readable
    // through app.
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program(), {});
    if (!app.waitForStarted(5000))
        return {};
    QString id;
    waitFor(
        [&] {
            // The anchors keep out longer titles that merely contain the name. No match gives an
            // empty id, so polling goes on.
            id = windows(app.processId(), QStringLiteral("^Velmaris$")).value(0);
            return !id.isEmpty();
        },
        10000);
    return id;
}

bool Session::waitForExit(int ms)
{
    return app.waitForFinished(ms);
}

} // namespace testcopy
