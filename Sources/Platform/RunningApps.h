#pragma once
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

// A running application: a process that owns a top-level window.
struct RunningApp {
    pid_t pid = 0;
    QString name;       // the matching .desktop Name, else the window class
    QString identifier; // desktop file id ("org.example.App"), may be empty
};

// The window system's list of running applications. On X11 these are the
// clients of _NET_CLIENT_LIST with a _NET_WM_PID of this host; without an X
// display there are no applications.
class RunningApps {
public:
    enum class CloseResult { Sent, NoWindow };
    virtual ~RunningApps() = default;
    virtual std::optional<RunningApp> app(pid_t pid) = 0;
    virtual std::vector<RunningApp> all() = 0;
    // Asks every top-level window of pid to close (WM_DELETE_WINDOW).
    // NoWindow when pid has no window that takes the request.
    virtual CloseResult requestClose(pid_t pid) = 0;
    // A number that changes whenever the set of top-level windows may have
    // changed (on X11: each change of _NET_CLIENT_LIST). Cheap: no round
    // trip to the server.
    virtual std::uint64_t windowsGeneration() { return 0; }

    // The program's instance (X11 when a display is reachable), created on
    // first use on the main thread.
    static RunningApps& shared();
    // The X11 list on the given display (null: $DISPLAY); null when no X
    // server answers.
    static std::unique_ptr<RunningApps> openX11(const char* display = nullptr);
};

// Desktop files: the Name of the entry whose StartupWMClass, or else whose
// file id, matches a window class (case-insensitive).
struct DesktopEntryMatch {
    QString id;
    QString name;
};
std::optional<DesktopEntryMatch> findDesktopEntry(const QString& wmClass, const QString& wmInstance,
                                                  const QStringList& applicationDirs);
