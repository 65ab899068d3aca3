#pragma once
#include "FsRoot.h"
#include "ProcessIdentity.h"
#include "ProcessSampler.h"
#include "RunningApps.h"

#include <QString>
#include <optional>

class LoginSessions;

// A process a quit may act on. pid and startTicks (field 22 of
// /proc/<pid>/stat, 0 when unreadable) identify it, so a quit never reaches a
// newer process that reused the pid.
struct ProcTarget {
    std::int32_t pid = 0;
    QString name;      // used in dialogs and log lines
    bool isApp = false; // owns a top-level window: quit politely through the window system
    std::uint64_t startTicks = 0;
    friend bool operator==(const ProcTarget&, const ProcTarget&) = default;
    ProcIdentity identity() const { return {pid, startTicks}; }
};

struct ProcActions {
    std::optional<QString> protectedReason; // absent: may be quit
    ProcTarget process;
    std::optional<ProcTarget> parentApp; // nearest application ancestor, always isApp
    friend bool operator==(const ProcActions&, const ProcActions&) = default;
};

// Classifying the processes behind the dashboard's rows, and sending a quit
// request to one. Static members only; used on the main thread.
class ProcessControl {
public:
    ProcessControl() = delete;

    // What a row may offer for the process behind a sample. Cached per
    // (pid, start time).
    static ProcActions actions(const ProcSample& sample);
    // Asks the process to quit: an application through its windows (a forced
    // quit, or one without a window that takes the request, gets a signal),
    // any other process by SIGTERM or SIGKILL. The failure text, if the
    // request was refused.
    static std::optional<QString> requestQuit(const ProcTarget& target, bool force);
    // Whether the process the target names still runs (a zombie has exited).
    static bool isRunning(const ProcTarget& target);

    // The facts a protection rule looks at.
    struct ProcInfo {
        uid_t uid = 0;
        ProcStat stat;
    };
    // The rule list; the first rule that matches gives the reason.
    static std::optional<QString> protectedReason(pid_t pid, const std::optional<ProcInfo>& info, const QString& path,
                                                  const QStringList& names, const std::optional<QString>& bundleID);
    // How a quit request goes, as logs and dialogs name it.
    static QString methodWord(bool force, bool isApp);

    // Where the rules get their facts; the program uses the real ones, tests
    // swap in fixture trees and fakes.
    struct Services {
        FsRoot root;
        RunningApps* apps = nullptr;
        LoginSessions* sessions = nullptr; // LoginSessions::system() on first use
        pid_t me = 0;
        uid_t uid = 0;
    };
    static Services defaultServices();
    static void setServices(const Services& s);
    static const Services& services();
    static void clearCache();
    static std::size_t cacheSize();
};
