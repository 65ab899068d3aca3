#pragma once
#include "AlertPresenter.h"
#include "Clock.h"
#include "LogWriter.h"
#include "ProcessControl.h"
#include "Scheduler.h"

#include <QString>
#include <optional>

class Defaults;

// The process log: "process.log" in the log folder.
namespace ProcessLog {
LogFile& log();
inline void write(const QString& message) { log().write(message); }
} // namespace ProcessLog

// Quitting the processes behind the dashboard's rows: the confirmation, the
// request (ProcessControl sends it), watching the process go and the dialog
// when it does not. Static members only; used on the main thread.
class QuitFlow {
public:
    QuitFlow() = delete;

    // Asks for confirmation, then quits. helperOf: the application the target
    // is a helper of, when only the helper is quit.
    static void confirmAndQuit(const ProcTarget& target, bool force, std::optional<QString> helperOf = std::nullopt);
    // Quits without asking and watches the process go.
    static void perform(const ProcTarget& target, bool force);
    // The test copy's hook: acts on the process named by "SelfTestQuit".
    // The release program ignores the key: a leftover value in a user's
    // settings must not quit whatever process later holds that pid.
    static void runSelfTestIfRequested();

    struct SelfTestRequest {
        std::int32_t pid = 0;
        QString mode;
        std::optional<QString> appName;
    };
    static std::optional<SelfTestRequest> parseSelfTestQuit(const QString& value);

    // Where the flow runs its steps; the program uses the real ones, tests
    // swap in a virtual clock and fakes. Dialogs go to the installed
    // AlertPresenter.
    struct Services {
        const Clock* clock = nullptr;
        Scheduler* main = nullptr;
        LogFile* log = nullptr;
        Defaults* defaults = nullptr; // Defaults::standard() on first use
    };
    static Services defaultServices();
    static void setServices(const Services& s);
    static const Services& services();

private:
    static void check(const ProcTarget& target, const QString& method, std::int64_t deadlineNs, bool force);
    static void failed(const ProcTarget& target, bool force, const QString& text, const QString& details);
    static void showAlert(AlertRequest request, double delaySec, std::function<void(int)> completion);
};
