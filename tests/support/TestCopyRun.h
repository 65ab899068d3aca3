#pragma once
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

// Runs the built test copy of the program under the test X server with a
// home of its own, and watches and drives its windows from outside as a
// user's desktop would (xdotool's XTEST keys, window lookups by title).
namespace testcopy {
QString program();
// HOME and the XDG folders under home, the xcb platform.
QProcessEnvironment environment(const QString& home);
// Polls cond every 100 ms for up to ms.
bool waitFor(const std::function<bool()>& cond, int ms);
// Runs xdotool; its standard output, or none when it failed.
std::optional<QString> xdotool(const QStringList& args, int timeoutMs = 3000);
// Window ids of pid's mapped windows whose title matches the regular
// expression. xdotool walks every window on the server and stops with an X
// error when another test's window vanishes during the walk; such a run is
// repeated.
QStringList windows(qint64 pid, const QString& titleRegex);
// The window's frame on the root window (xdotool getwindowgeometry).
std::optional<QRect> geometry(const QString& windowId);
// The window that has the keyboard focus.
QString focusedWindow();
// What a window manager's close button does: a WM_DELETE_WINDOW message.
void askToClose(const QString& windowId);

// A fixture for a test-copy run: skips without an X server, xdotool or the
// built program; kills a program left running.
class Session {
public:
    // The reason to skip, if any.
    static std::optional<QString> unavailable();
    Session();
    ~Session();
    // Writes the settings file before the start.
    void writeSettings(const QByteArray& json);
    QByteArray readSettings() const;
    // Starts the program and waits up to 10 s for its dashboard window;
    // returns its id (empty when none showed).
    QString startAndWaitForDashboard();
    bool waitForExit(int ms);

    QTemporaryDir home;
    QProcess app;
};
} // namespace testcopy
