#include "ProcessControl.h"

#include "AppIdentity.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "LoginSessions.h"
#include "OutsideText.h"
#include "Paths.h"
#include "ProcReader.h"

#include <QSet>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::int64_t kPollMs = 200;
constexpr std::size_t kCacheLimit = 200;

const QSet<QString>& protectedNames()
{
    static const QSet<QString> names = {
        QString::fromLatin1(AppIdentity::kAppName), QStringLiteral("Quorbelline"), QStringLiteral("Finder"),
        QStringLiteral("Dock"), QStringLiteral("WindowServer"), QStringLiteral("loginwindow"),
        QStringLiteral("SystemUIServer"), QStringLiteral("ControlCenter"), QStringLiteral("launchd"),
        QStringLiteral("kernel_task"),
        // The Linux desktop's own core: init, display servers, shells, buses,
        // sound servers and display managers.
        QStringLiteral("systemd"), QStringLiteral("init"), QStringLiteral("Xorg"), QStringLiteral("Xwayland"),
        QStringLiteral("gnome-shell"), QStringLiteral("plasmashell"), QStringLiteral("kwin_x11"),
        QStringLiteral("kwin_wayland"), QStringLiteral("dbus-daemon"), QStringLiteral("dbus-broker"),
        QStringLiteral("pipewire"), QStringLiteral("wireplumber"), QStringLiteral("pulseaudio"), QStringLiteral("gdm"),
        QStringLiteral("sddm"), QStringLiteral("lightdm"),
        // Session managers and compositors: quitting one ends the session.
        QStringLiteral("gnome-session-binary"), QStringLiteral("ksmserver"), QStringLiteral("startplasma-x11"),
        QStringLiteral("startplasma-wayland"), QStringLiteral("plasma_session"), QStringLiteral("kded5"),
        QStringLiteral("kded6"), QStringLiteral("xfce4-session"), QStringLiteral("xfwm4"), QStringLiteral("lxqt-session"),
        QStringLiteral("mate-session"), QStringLiteral("marco"), QStringLiteral("cinnamon-session"),
        QStringLiteral("cinnamon"), QStringLiteral("muffin"), QStringLiteral("mutter"), QStringLiteral("sway"),
        QStringLiteral("Hyprland"), QStringLiteral("weston"), QStringLiteral("labwc"), QStringLiteral("wayfire"),
        QStringLiteral("openbox")};
    return names;
}

constexpr const char* kSystemPrefixes[] = {
    "/System/Library/", "/System/iOSSupport/", "/System/Cryptexes/", "/usr/libexec/", "/usr/sbin/", "/sbin/",
    "/Library/Apple/", "/private/var/db/", "/System/Volumes/Preboot/",
    // Linux system programs.
    "/usr/lib/systemd/", "/lib/systemd/", "/usr/lib/xorg/"};

// The leaders of the user's graphical sessions and their ancestors: a
// session started by other means than a known session manager (startx, a
// custom script) ends when its leader does.
bool leadsASession(pid_t pid, const ProcessControl::Services& s)
{
    LoginSessions& sessions = s.sessions ? *s.sessions : LoginSessions::system();
    const FsRoot& root = s.root;
    for (pid_t up : sessions.graphicalLeaders(s.uid))
        for (int depth = 0; up > 1 && depth < 64; ++depth) {
            if (up == pid)
                return true;
            const auto st = ProcessIdentity::readStat(up, root);
            if (!st)
                break;
            up = st->ppid;
        }
    return false;
}

std::unordered_map<pid_t, ProcActions>& cache()
{
    static std::unordered_map<pid_t, ProcActions> c;
    return c;
}

ProcessControl::Services& servicesRef()
{
    static ProcessControl::Services s = ProcessControl::defaultServices();
    return s;
}

std::optional<ProcessControl::ProcInfo> readInfo(pid_t pid, const FsRoot& root)
{
    auto st = ProcessIdentity::readStat(pid, root);
    auto uid = ProcessIdentity::ownerUid(pid, root);
    if (!st || !uid)
        return std::nullopt;
    return ProcessControl::ProcInfo{*uid, *st};
}

QString logPrefix(const QString& method, const ProcTarget& t)
{
    return method + QStringLiteral(" pid ") + QString::number(t.pid) + u' ' + t.name;
}

} // namespace

QString AlertRequest::informativeText() const
{
    return details ? text + QStringLiteral("\n\nDetails: ") + *details : text;
}

LogFile& ProcessLog::log()
{
    static LogFile f(QStringLiteral("process.log"), QStringLiteral(".processlog"), [] { return Paths::logFolder(); });
    return f;
}

// ---------------------------------------------------------------- services

ProcessControl::Services ProcessControl::defaultServices()
{
    Services s;
    s.clock = &Clock::system();
    s.main = &DispatchQueue::main();
    s.apps = nullptr; // RunningApps::shared(), opened on first use
    s.log = &ProcessLog::log();
    s.defaults = nullptr; // Defaults::standard() on first use
    s.me = ::getpid();
    s.uid = ::getuid();
    return s;
}

void ProcessControl::setServices(const Services& s)
{
    servicesRef() = s;
    cache().clear();
}

const ProcessControl::Services& ProcessControl::services() { return servicesRef(); }
void ProcessControl::setAlertPresenter(AlertPresenter* presenter) { servicesRef().presenter = presenter; }
void ProcessControl::clearCache() { cache().clear(); }
std::size_t ProcessControl::cacheSize() { return cache().size(); }

namespace {
RunningApps& apps()
{
    auto& s = servicesRef();
    return s.apps ? *s.apps : RunningApps::shared();
}
Defaults& defaults()
{
    auto& s = servicesRef();
    return s.defaults ? *s.defaults : Defaults::standard();
}
void logLine(const QString& line) { servicesRef().log->write(line); }
} // namespace

// ---------------------------------------------------------------- protection

std::optional<QString> ProcessControl::protectedReason(pid_t pid, const std::optional<ProcInfo>& info,
                                                       const QString& path, const QStringList& names,
                                                       const std::optional<QString>& bundleID)
{
    const auto& s = services();
    if (pid <= 99 || (info && ProcessIdentity::isKernelThread(pid, info->stat)))
        return QStringLiteral("System process (PID ") + QString::number(pid) + u')';
    if (pid == s.me || (bundleID && bundleID->startsWith(QString::fromLatin1(AppIdentity::kReleaseBundleIdentifier))))
        return QStringLiteral("This is Velmaris");
    if (!info)
        return QStringLiteral("This process can\u2019t be inspected");
    if (info->uid != s.uid)
        return info->uid == 0 ? QStringLiteral("System process owned by root") : QStringLiteral("Owned by another user");
    for (const QString& n : names) {
        if (!protectedNames().contains(n))
            continue;
        if (n == QLatin1String(AppIdentity::kAppName) || n == QLatin1String("Quorbelline"))
            return QStringLiteral("This is Velmaris");
        return n + QStringLiteral(" is a core part of the system");
    }
    if (leadsASession(pid, s)) {
        QString name = QStringLiteral("This process");
        for (auto n = names.crbegin(); n != names.crend(); ++n)
            if (!n->isEmpty())
                name = *n;
        return name + QStringLiteral(" is a core part of the system");
    }
    if (path.isEmpty())
        return QStringLiteral("This process can\u2019t be inspected");
    const QByteArray p = path.toUtf8();
    for (const char* prefix : kSystemPrefixes)
        if (p.startsWith(prefix))
            return QStringLiteral("System component");
    return std::nullopt;
}

ProcActions ProcessControl::actions(const ProcSample& sample)
{
    const auto& s = services();
    const pid_t pid = sample.id;
    const auto info = pid > 0 ? readInfo(pid, s.root) : std::nullopt;
    const std::uint64_t startTicks = info ? info->stat.startTicks : 0;

    auto& c = cache();
    // Whether a process is an application, and which application a helper
    // belongs to, follow its windows: a process seen before it mapped its
    // window is looked at again once the windows changed.
    static std::optional<std::uint64_t> seenWindows;
    const std::uint64_t windows = apps().windowsGeneration();
    if (seenWindows != windows) {
        c.clear();
        seenWindows = windows;
    }
    if (auto it = c.find(pid); it != c.end() && it->second.process.startTicks == startTicks)
        return it->second;
    if (c.size() > kCacheLimit)
        c.clear();

    std::optional<RunningApp> app;
    std::vector<RunningApp> running;
    if (pid > 1) {
        running = apps().all();
        for (const auto& a : running)
            if (a.pid == pid)
                app = a;
    }
    const bool isApp = app.has_value();

    QStringList names{lastPathComponent(sample.path), sample.name};
    if (app && !app->name.isEmpty())
        names << app->name;
    std::optional<QString> bundleID;
    if (app && !app->identifier.isEmpty())
        bundleID = app->identifier;

    ProcActions result;
    result.protectedReason = protectedReason(pid, info, sample.path, names, bundleID);
    result.process = ProcTarget{pid, isApp && !app->name.isEmpty() ? app->name : sample.name, isApp, startTicks};

    // A helper belongs to its nearest ancestor that is an application.
    if (!result.protectedReason && !isApp && info && !running.empty()) {
        pid_t up = info->stat.ppid;
        for (int depth = 0; up > 1 && depth < 64; ++depth) {
            const RunningApp* match = nullptr;
            for (const auto& a : running)
                if (a.pid == up)
                    match = &a;
            const auto upInfo = readInfo(up, s.root);
            if (match) {
                const ProcReader reader(s.root);
                const QString upPath = reader.exePath(up);
                std::optional<QString> upId;
                if (!match->identifier.isEmpty())
                    upId = match->identifier;
                const QString upName = match->name.isEmpty() ? lastPathComponent(upPath) : match->name;
                // Tested under its program and command names too: the window
                // system's name of a protected program (gnome-shell's is
                // "GNOME Shell") is not in the list.
                const QStringList upNames{lastPathComponent(upPath), reader.commandName(up), upName};
                if (!protectedReason(up, upInfo, upPath, upNames, upId))
                    result.parentApp = ProcTarget{up, upName, true, upInfo ? upInfo->stat.startTicks : 0};
                break;
            }
            if (!upInfo)
                break;
            up = upInfo->stat.ppid;
        }
    }
    c[pid] = result;
    return result;
}

// ---------------------------------------------------------------- quitting

QString ProcessControl::methodWord(bool force, bool isApp)
{
    if (isApp)
        return force ? QStringLiteral("forceTerminate()") : QStringLiteral("terminate()");
    return force ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM");
}

void ProcessControl::confirmAndQuit(const ProcTarget& target, bool force, std::optional<QString> helperOf)
{
    AlertRequest r;
    r.title = (force ? QStringLiteral("Force quit ") : QStringLiteral("Quit ")) + OutsideText::quoted(target.name) + u'?';
    r.text = OutsideText::quoted(target.name)
        + (force ? QStringLiteral(" will be stopped immediately without a chance to save. Any unsaved work in it "
                                  "will be lost.")
                 : QStringLiteral(" will be asked to quit. Unsaved work could be lost if it doesn\u2019t ask you "
                                  "to save."));
    if (helperOf)
        r.text += QStringLiteral("\n\nThis is a helper process of ") + OutsideText::isolated(*helperOf)
            + QStringLiteral(", not the whole app. Quitting only the helper may reload a tab or window, or break that "
                             "part of ")
            + OutsideText::isolated(*helperOf) + QStringLiteral(" until it restarts.");
    else if (!target.isApp)
        r.text += QStringLiteral("\n\nThis is a background process, not a regular app.");
    r.details = QStringLiteral("PID ") + QString::number(target.pid) + QStringLiteral(" \u00B7 ")
        + methodWord(force, target.isApp);
    r.style = force ? AlertRequest::Style::Critical : AlertRequest::Style::Warning;
    r.buttons = {{force ? QStringLiteral("Force Quit") : QStringLiteral("Quit"), force},
                 {QStringLiteral("Cancel"), false}};
    showAlert(std::move(r), 0.05, [target, force](int index) {
        if (index == 0) {
            perform(target, force);
            return;
        }
        logLine(QStringLiteral("cancelled ") + (force ? QStringLiteral("force quit") : QStringLiteral("quit"))
                + QStringLiteral(" pid ") + QString::number(target.pid) + u' ' + target.name);
    });
}

void ProcessControl::perform(const ProcTarget& target, bool force)
{
    const auto& s = services();
    const QString method = methodWord(force, target.isApp);
    const ProcIdentity id = target.identity();
    if (!ProcessIdentity::isAlive(id, s.root)) {
        logLine(logPrefix(method, target) + QStringLiteral(": already exited"));
        return;
    }
    logLine(logPrefix(method, target) + QStringLiteral(": requested"));

    const int sig = force ? SIGKILL : SIGTERM;
    std::optional<QString> error;
    if (target.isApp && apps().app(target.pid)) {
        // Closing the windows is the polite request; a forced quit, or an
        // application without a window that takes the request, gets a signal.
        const bool sent = !force && apps().requestClose(target.pid) == RunningApps::CloseResult::Sent;
        if (!sent && ProcessIdentity::sendSignal(id, sig) != 0)
            error = method + QStringLiteral(" returned false for PID ") + QString::number(target.pid);
    } else if (const int e = ProcessIdentity::sendSignal(id, sig); e != 0) {
        error = QStringLiteral("kill(") + QString::number(target.pid) + QStringLiteral(", ")
            + (force ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM")) + QStringLiteral(") failed: ")
            + QString::fromLocal8Bit(std::strerror(e)) + QStringLiteral(" (errno ") + QString::number(e) + u')';
    }
    if (error && ProcessIdentity::isAlive(id, s.root)) {
        logLine(logPrefix(method, target) + QStringLiteral(": FAILED ") + *error);
        failed(target, force,
               QStringLiteral("The system didn\u2019t accept the request to quit ") + OutsideText::quoted(target.name) + u'.',
               *error);
        return;
    }
    const std::int64_t deadline = s.clock->monotonicNs() + (force ? 1'000'000'000LL : 3'000'000'000LL);
    s.main->asyncAfter(kPollMs, [target, method, deadline, force] { check(target, method, deadline, force); });
}

void ProcessControl::check(const ProcTarget& target, const QString& method, std::int64_t deadlineNs, bool force)
{
    const auto& s = services();
    if (!ProcessIdentity::isAlive(target.identity(), s.root)) {
        logLine(logPrefix(method, target) + QStringLiteral(": exited"));
        return;
    }
    if (s.clock->monotonicNs() < deadlineNs) {
        s.main->asyncAfter(kPollMs, [target, method, deadlineNs, force] { check(target, method, deadlineNs, force); });
        return;
    }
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

void ProcessControl::failed(const ProcTarget& target, bool force, const QString& text, const QString& details)
{
    AlertRequest r;
    r.title = QStringLiteral("Couldn\u2019t quit ") + OutsideText::quoted(target.name);
    r.text = text;
    r.details = details;
    r.style = AlertRequest::Style::Warning;
    r.buttons = {{QStringLiteral("OK"), false}};
    if (!force)
        r.buttons.push_back({QStringLiteral("Force Quit\u2026"), false});
    showAlert(std::move(r), 0.1, [target, force](int index) {
        if (!force && index == 1)
            confirmAndQuit(target, true, std::nullopt);
    });
}

void ProcessControl::showAlert(AlertRequest request, double delaySec, std::function<void(int)> completion)
{
    services().main->asyncAfter(std::int64_t(delaySec * 1000.0 + 0.5),
                                [request = std::move(request), completion = std::move(completion)] {
                                    // Without a way to ask, nothing is confirmed.
                                    if (auto* p = services().presenter)
                                        p->present(request, completion);
                                    else
                                        completion(-1);
                                });
}

// ---------------------------------------------------------------- self-test

std::optional<ProcessControl::SelfTestRequest> ProcessControl::parseSelfTestQuit(const QString& value)
{
    const QStringList pieces = value.split(u':', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    bool ok = false;
    const int pid = pieces[0].toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    SelfTestRequest r{pid, pieces[1], std::nullopt};
    if (pieces.size() > 2)
        r.appName = pieces[2];
    return r;
}

void ProcessControl::runSelfTestIfRequested()
{
    const auto& s = services();
    if (!AppIdentity::isTestCopy())
        return;
    const auto value = defaults().string(QStringLiteral("SelfTestQuit"));
    if (!value || value->isEmpty())
        return;
    const auto req = parseSelfTestQuit(*value);
    if (!req)
        return;
    s.main->asyncAfter(4000, [req = *req, value = *value] {
        const QString path = req.pid > 0 ? ProcReader(services().root).exePath(req.pid) : QString();
        const ProcActions a = actions(ProcSample{req.pid, lastPathComponent(path), 0, 0, path});
        logLine(QStringLiteral("self-test ") + value + QStringLiteral(": protected=")
                + a.protectedReason.value_or(QStringLiteral("no")) + QStringLiteral(" target=") + a.process.name
                + QStringLiteral(" isApp=") + (a.process.isApp ? QStringLiteral("true") : QStringLiteral("false"))
                + QStringLiteral(" parent=") + (a.parentApp ? a.parentApp->name : QStringLiteral("-")));
        if (a.protectedReason)
            return;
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
