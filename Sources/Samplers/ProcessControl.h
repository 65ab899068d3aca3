#pragma once
#include "Clock.h"
#include "FsRoot.h"
#include "LogWriter.h"
#include "ProcessIdentity.h"
#include "ProcessSampler.h"
#include "RunningApps.h"
#include "Scheduler.h"

#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Defaults;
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

// One alert as the quit flow wants it shown.
struct AlertRequest {
    enum class Style { Warning, Critical };
    QString title;
    QString text;
    std::optional<QString> details;
    Style style = Style::Warning;
    std::vector<std::pair<QString, bool>> buttons; // (title, destructive)
    // The informative text: text, then "\n\nDetails: " and the details.
    QString informativeText() const;
};

// Shows alerts; implemented by the views. completion gets the zero-based
// index of the chosen button (-1 when the alert went away without a choice).
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertRequest& request, std::function<void(int)> completion) = 0;
};

// The process log: "process.log" in the log folder.
namespace ProcessLog {
LogFile& log();
inline void write(const QString& message) { log().write(message); }
} // namespace ProcessLog

// Classifying and quitting the processes behind the dashboard's rows. Static
// members only; used on the main thread.
class ProcessControl {
public:
    ProcessControl() = delete;

    // What a row may offer for the process behind a sample. Cached per
    // (pid, start time).
    static ProcActions actions(const ProcSample& sample);
    // Asks for confirmation, then quits. helperOf: the application the target
    // is a helper of, when only the helper is quit.
    static void confirmAndQuit(const ProcTarget& target, bool force, std::optional<QString> helperOf = std::nullopt);
    // Quits without asking and watches the process go.
    static void perform(const ProcTarget& target, bool force);
    // The test copy's hook: acts on the process named by "SelfTestQuit".
    // The release program ignores the key: a leftover value in a user's
    // settings must not quit whatever process later holds that pid.
    static void runSelfTestIfRequested();

    // The facts a protection rule looks at.
    struct ProcInfo {
        uid_t uid = 0;
        ProcStat stat;
    };
    // The rule list; the first rule that matches gives the reason.
    static std::optional<QString> protectedReason(pid_t pid, const std::optional<ProcInfo>& info, const QString& path,
                                                  const QStringList& names, const std::optional<QString>& bundleID);
    static QString methodWord(bool force, bool isApp);

    struct SelfTestRequest {
        std::int32_t pid = 0;
        QString mode;
        std::optional<QString> appName;
    };
    static std::optional<SelfTestRequest> parseSelfTestQuit(const QString& value);

    // Where the flow gets its facts and runs its steps; the program uses the
    // real ones, tests swap in fixture trees, a virtual clock and fakes.
    struct Services {
        FsRoot root;
        const Clock* clock = nullptr;
        Scheduler* main = nullptr;
        RunningApps* apps = nullptr;
        LoginSessions* sessions = nullptr; // LoginSessions::system() on first use
        AlertPresenter* presenter = nullptr;
        LogFile* log = nullptr;
        Defaults* defaults = nullptr;
        pid_t me = 0;
        uid_t uid = 0;
    };
    static Services defaultServices();
    static void setServices(const Services& s);
    static const Services& services();
    static void setAlertPresenter(AlertPresenter* presenter);
    static void clearCache();
    static std::size_t cacheSize();

private:
    static void check(const ProcTarget& target, const QString& method, std::int64_t deadlineNs, bool force);
    static void failed(const ProcTarget& target, bool force, const QString& text, const QString& details);
    static void showAlert(AlertRequest request, double delaySec, std::function<void(int)> completion);
};
