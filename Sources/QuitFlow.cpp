/*
 * Confirms, requests and follows the end of a process, and reports failure in a dialog. A
 * confirmed request goes to perform, which sends it and schedules check; check then reschedules
 * itself until the process is gone or the deadline has passed. A refused request or a missed
 * deadline ends in failed, whose Force Quit button leads back to the confirmation. The steps share
 * only the services; target, method and deadline travel by value in the closures, because each
 * step runs after the previous one has returned.
 */
#include "QuitFlow.h"

#include "AppIdentity.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "OutsideText.h"
#include "Paths.h"
#include "ProcReader.h"

namespace {

constexpr std::int64_t kPollMs = 200;

// Built from the defaults on first use and overwritten whole by setServices. A replacement must
// supply clock, main and log, which are used without a null check; only defaults has a fallback.
QuitFlow::Services& servicesRef()
{
    static QuitFlow::Services s = QuitFlow::defaultServices();
    return s;
}

Defaults& defaults()
{
    auto& s = servicesRef();
    return s.defaults ? *s.defaults : Defaults::standard();
}

void logLine(const QString& line) { servicesRef().log->write(line); }

QString logPrefix(const QString& method, const ProcTarget& t)
{
    return method + QStringLiteral(" pid ") + QString::number(t.pid) + u' ' + t.name;
}

} // namespace

LogFile& ProcessLog::log()
{
    static LogFile f(QStringLiteral("process.log"), QStringLiteral(".processlog"), [] { return Paths::logFolder(); });
    return f;
}

// ---------------------------------------------------------------- services

QuitFlow::Services QuitFlow::defaultServices()
{
    Services s;
    s.clock = &Clock::system();
    s.main = &DispatchQueue::main();
    s.log = &ProcessLog::log();
    s.defaults = nullptr; // Defaults::standard() on first use
    return s;
}

void QuitFlow::setServices(const Services& s) { servicesRef() = s; }
const QuitFlow::Services& QuitFlow::services() { return servicesRef(); }

// ---------------------------------------------------------------- quitting

void QuitFlow::confirmAndQuit(const ProcTarget& target, bool force, std::optional<QString> helperOf)
{
    AlertRequest r;
    r.title = (force ? QStringLiteral("Force quit ") : QStringLiteral("Quit ")) + OutsideText::quoted(target.name) + u'?';
    r.text = OutsideText::quoted(target.name)
        + (force ? QStringLiteral(" will be stopped immediately without a chance to save. Any unsaved work in it "
                                  "will be lost.")
                 : QStringLiteral(" will be asked to quit. Unsaved work could be lost if it doesn\u2019t ask you "
                                  "to save."));
    // The helper note takes precedence, so a helper that is not an app does not get the background
    // note as well.
    if (helperOf)
        r.text += QStringLiteral("\n\nThis is a helper process of ") + OutsideText::isolated(*helperOf)
            + QStringLiteral(", not the whole app. Quitting only the helper may reload a tab or window, or break that "
                             "part of ")
            + OutsideText::isolated(*helperOf) + QStringLiteral(" until it restarts.");
    else if (!target.isApp)
        r.text += QStringLiteral("\n\nThis is a background process, not a regular app.");
    r.details = QStringLiteral("PID ") + QString::number(target.pid) + QStringLiteral(" \u00B7 ")
        + ProcessControl::methodWord(force, target.isApp);
    r.style = force ? AlertRequest::Style::Critical : AlertRequest::Style::Warning;
    // The completion below tells the buttons apart by position, so the quitting button has to stay
    // first.
    r.buttons = {{force ? QStringLiteral("Force Quit") : QStringLiteral("Quit"), force},
                 {QStringLiteral("Cancel"), false}};
    showAlert(std::move(r), 0.05, [target, force](int index) {
        // Any index other than 0 counts as a cancel and is only logged.
        if (index == 0) {
            perform(target, force);
            return;
        }
        logLine(QStringLiteral("cancelled ") + (force ? QStringLiteral("force quit") : QStringLiteral("quit"))
                + QStringLiteral(" pid ") + QString::number(target.pid) + u' ' + target.name);
    });
}

void QuitFlow::perform(const ProcTarget& target, bool force)
{
    const auto& s = services();
    const QString method = ProcessControl::methodWord(force, target.isApp);
    // The process may have ended while the dialog was open. Then nothing is sent and no dialog
    // appears.
    if (!ProcessControl::isRunning(target)) {
        logLine(logPrefix(method, target) + QStringLiteral(": already exited"));
        return;
    }
    logLine(logPrefix(method, target) + QStringLiteral(": requested"));

    const std::optional<QString> error = ProcessControl::requestQuit(target, force);
    // An error matters only while the process still runs. If it ended between the test above and
    // the request, the error is dropped and the first check logs a normal exit.
    if (error && ProcessControl::isRunning(target)) {
        logLine(logPrefix(method, target) + QStringLiteral(": FAILED ") + *error);
        failed(target, force,
               QStringLiteral("The system didn\u2019t accept the request to quit ") + OutsideText::quoted(target.name) + u'.',
               *error);
        return;
    }
    // A forced quit gets 1 s and a polite one 3 s, since the process may first have to save or
    // ask. The monotonic clock keeps a change of the system time from moving the deadline.
    const std::int64_t deadline = s.clock->monotonicNs() + (force ? 1'000'000'000LL : 3'000'000'000LL);
    s.main->asyncAfter(kPollMs, [target, method, deadline, force] { check(target, method, deadline, force); });
}

void QuitFlow::check(const ProcTarget& target, const QString& method, std::int64_t deadlineNs, bool force)
{
    const auto& s = services();
    // Tested before the deadline, so a process that ended just before the last look is logged as
    // exited and not reported as a failure.
    if (!ProcessControl::isRunning(target)) {
        logLine(logPrefix(method, target) + QStringLiteral(": exited"));
        return;
    }
    // With exact timers a polite quit is looked at every 200 ms and given up at the fifteenth
    // look, at 3000 ms, the first not below the deadline. Late timers delay the report but do not
    // shorten the wait.
    if (s.clock->monotonicNs() < deadlineNs) {
        s.main->asyncAfter(kPollMs, [target, method, deadlineNs, force] { check(target, method, deadlineNs, force); });
        return;
    }
    // These words repeat the limits set in perform and must change together with them.
    const QString after = force ? QStringLiteral("1 s") : QStringLiteral("3 s");
    logLine(logPrefix(method, target) + QStringLiteral(": STILL RUNNING after ") + after);
    failed(target, force,
           force ? OutsideText::quoted(target.name) + QStringLiteral(" is still running after Force Quit.")
                 : OutsideText::quoted(target.name)
                   + QStringLiteral(" is still running. It may be waiting for you to save a document or answer a "
                                    "dialog. You can switch to it, or force quit it."),
           QStringLiteral("Still running ") + after + QStringLiteral(" after ") + method + QStringLiteral(" (PID ")
               + QString::number(target.pid) + u')');
}

void QuitFlow::failed(const ProcTarget& target, bool force, const QString& text, const QString& details)
{
    AlertRequest r;
    r.title = QStringLiteral("Couldn\u2019t quit ") + OutsideText::quoted(target.name);
    r.text = text;
    r.details = details;
    r.style = AlertRequest::Style::Warning;
    r.buttons = {{QStringLiteral("OK"), false}};
    // After a forced attempt there is nothing stronger to offer, so OK stands alone.
    if (!force)
        r.buttons.push_back({QStringLiteral("Force Quit\u2026"), false});
    // Index 1 exists only after a polite attempt. It asks for confirmation again instead of
    // forcing at once, because the warning about unsaved work differs; the helper note is not
    // carried over.
    showAlert(std::move(r), 0.1, [target, force](int index) {
        if (!force && index == 1)
            confirmAndQuit(target, true, std::nullopt);
    });
}

void QuitFlow::showAlert(AlertRequest request, double delaySec, std::function<void(int)> completion)
{
    // Seconds become whole milliseconds, rounded by the added half: 0.05 gives 50.5, cut to 50.
    AlertPresenter::presentAfter(*services().main, std::int64_t(delaySec * 1000.0 + 0.5), std::move(request),
                                 std::move(completion));
}

// ---------------------------------------------------------------- self-test

std::optional<QuitFlow::SelfTestRequest> QuitFlow::parseSelfTestQuit(const QString& value)
{
    // The form is pid:mode[:appName], so "412:confirmHelper:Editor" gives 412, confirmHelper and
    // Editor. Empty pieces vanish, which makes "412::force" equal to "412:force". Pieces after the
    // third are ignored, so an application name is cut at its first colon.
    const QStringList pieces = value.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int pid = pieces[0].toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    // Neither the sign of the pid nor the mode is checked here; the caller deals with both.
    SelfTestRequest r{pid, pieces[1], std::nullopt};
    if (pieces.size() > 2)
        r.appName = pieces[2];
    return r;
}

void QuitFlow::runSelfTestIfRequested()
{
    const auto& s = services();
    // Tested before the setting is read, so the release identity does not even look at it.
    if (!AppIdentity::isTestCopy())
        return;
    const auto value = defaults().string(QStringLiteral("SelfTestQuit"));
    if (!value || value->isEmpty())
        return;
    const auto req = parseSelfTestQuit(*value);
    if (!req)
        return;
    // Runs 4 s later on the main scheduler, so the request and its text are copied into the
    // closure.
    s.main->asyncAfter(4000, [req = *req, value = *value] {
        // A pid of zero or below is not looked up and goes on with an empty path.
        const QString path = req.pid > 0 ? ProcReader(ProcessControl::services().root).exePath(req.pid) : QString();
        const ProcActions a = ProcessControl::actions(ProcSample{req.pid, lastPathComponent(path), 0, 0, path});
        // Logged before the protection test, so a refused request leaves a trace with its reason.
        logLine(QStringLiteral("self-test ") + value + QStringLiteral(": protected=")
                + a.protectedReason.value_or(QStringLiteral("no")) + QStringLiteral(" target=") + a.process.name
                + QStringLiteral(" isApp=") + (a.process.isApp ? QStringLiteral("true") : QStringLiteral("false"))
                + QStringLiteral(" parent=") + (a.parentApp ? a.parentApp->name : QStringLiteral("-")));
        if (a.protectedReason)
            return;
        // The first two modes act without a dialog, the others ask first. confirmHelper prefers
        // the name given in the setting, then the parent application's; with neither it becomes a
        // plain confirmation. An unknown mode does nothing beyond the log line.
        if (req.mode == QLatin1String("graceful"))
            perform(a.process, false);
        else if (req.mode == QLatin1String("force"))
            perform(a.process, true);
        else if (req.mode == QLatin1String("confirm"))
            confirmAndQuit(a.process, false);
        else if (req.mode == QLatin1String("confirmForce"))
            confirmAndQuit(a.process, true);
        else if (req.mode == QLatin1String("confirmHelper"))
            confirmAndQuit(a.process, false,
                           req.appName ? req.appName : (a.parentApp ? std::optional(a.parentApp->name) : std::nullopt));
    });
}
