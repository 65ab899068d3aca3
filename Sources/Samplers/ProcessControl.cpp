/*
 * Decides which processes may be quit and delivers the quit request. actions() reads a process's
 * stat and owner, matches it against the running applications and hands these facts to
 * protectedReason(), where the first matching rule refuses the quit; for an unprotected helper it
 * then looks for the application above it. The resulting ProcTarget carries pid and start time on
 * to requestQuit() and isRunning(). requestQuit() does not consult the rules itself, so callers
 * look at protectedReason first. The cache and the services are file-wide statics without a lock,
 * which is why all calls belong on one thread.
 */
#include "ProcessControl.h"

#include "AppIdentity.h"
#include "LoginSessions.h"
#include "ProcReader.h"

#include <QSet>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr std::size_t kCacheLimit = 200;

// Names are compared exactly, including case. They are tested after the ownership rule, so they
// matter only for processes of the user's own.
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

// Every entry ends in a slash, so "/usr/sbin/" covers programs below that directory but not a
// sibling such as "/usr/sbin-local/tool".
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
    // Climbs from each leader towards pid 1 and stops before it. The limit of 64 steps ends the
    // walk even if parent pids, read one at a time while processes come and go, were to form a
    // loop.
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
    // Both facts are required: with only one of them readable, the process counts as one that
    // can't be inspected.
    if (!st || !uid)
        return std::nullopt;
    return ProcessControl::ProcInfo{*uid, *st};
}

} // namespace

// ---------------------------------------------------------------- services

ProcessControl::Services ProcessControl::defaultServices()
{
    Services s;
    s.apps = nullptr; // RunningApps::shared(), opened on first use
    s.me = ::getpid();
    s.uid = ::getuid();
    return s;
}

void ProcessControl::setServices(const Services& s)
{
    servicesRef() = s;
    // Cached answers came from the previous services and would be wrong for the new ones.
    cache().clear();
}

const ProcessControl::Services& ProcessControl::services() { return servicesRef(); }
void ProcessControl::clearCache() { cache().clear(); }
std::size_t ProcessControl::cacheSize() { return cache().size(); }

namespace {
RunningApps& apps()
{
    auto& s = servicesRef();
    return s.apps ? *s.apps : RunningApps::shared();
}
} // namespace

// ---------------------------------------------------------------- protection

std::optional<QString> ProcessControl::protectedReason(pid_t pid, const std::optional<ProcInfo>& info,
                                                       const QString& path, const QStringList& names,
                                                       const std::optional<QString>& bundleID)
{
    const auto& s = services();
    // Low pids are refused before info is needed, so pid 50 gets this reason even when its stat
    // cannot be read.
    if (pid <= 99 || (info && ProcessIdentity::isKernelThread(pid, info->stat)))
        return QStringLiteral("System process (PID ") + QString::number(pid) + u')';
    // Matching by prefix also covers identifiers that extend the release identifier with a suffix.
    if (pid == s.me || (bundleID && bundleID->startsWith(QString::fromLatin1(AppIdentity::kReleaseBundleIdentifier))))
        return QStringLiteral("This is Velmaris");
    // From here on info is present; the rules below dereference it without another check.
    if (!info)
        return QStringLiteral("This process can\u2019t be inspected");
    // A process of another user stops here, so the name, session and path rules see only the
    // user's own processes.
    if (info->uid != s.uid)
        return info->uid == 0 ? QStringLiteral("System process owned by root") : QStringLiteral("Owned by another user");
    for (const QString& n : names) {
        if (!protectedNames().contains(n))
            continue;
        if (n == QLatin1String(AppIdentity::kAppName) || n == QLatin1String("Quorbelline"))
            return QStringLiteral("This is Velmaris");
        return n + QStringLiteral(" is a core part of the system");
    }
    // Comes after the name list because it reads the stat of each leader and its ancestors, and
    // the names settle the common cases without that.
    if (leadsASession(pid, s)) {
        QString name = QStringLiteral("This process");
        // Runs backwards and overwrites without stopping, so the first non-empty entry wins: {"",
        // "bash", "Terminal"} gives "bash". If all are empty, "This process" remains.
        for (auto n = names.crbegin(); n != names.crend(); ++n)
            if (!n->isEmpty())
                name = *n;
        return name + QStringLiteral(" is a core part of the system");
    }
    // Without a path the prefix rule below could not be applied, so an unknown path is refused
    // rather than let through.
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
    // Read before the cache lookup, since the start time is what tells a reused pid from the
    // process that was cached.
    const auto info = pid > 0 ? readInfo(pid, s.root) : std::nullopt;
    const std::uint64_t startTicks = info ? info->stat.startTicks : 0;

    auto& c = cache();
    // Whether a process is an application, and which application a helper
    // belongs to, follow its windows: a process seen before it mapped its
    // window is looked at again once the windows changed.
    static std::optional<std::uint64_t> seenWindows;
    const std::uint64_t windows = apps().windowsGeneration();
    // The optional starts empty and differs from any number, so the first call always clears.
    if (seenWindows != windows) {
        c.clear();
        seenWindows = windows;
    }
    // An entry for pid 4000 with start time 500 is not used once pid 4000 reports 900; the result
    // is then rebuilt and overwrites it.
    if (auto it = c.find(pid); it != c.end() && it->second.process.startTicks == startTicks)
        return it->second;
    // Tested before the insertion, so the cache holds at most 201 entries. It is emptied whole,
    // which costs only recomputation.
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

    // The file name, the sampled name and the application's name are all offered to the name rule,
    // so one match among them is enough to protect the process.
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
        // Starts at the parent, as the process itself is already known not to be an application.
        pid_t up = info->stat.ppid;
        for (int depth = 0; up > 1 && depth < 64; ++depth) {
            // Points into running, which must not change while match is in use.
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
                // An ancestor whose facts could not be read gets a reason too, so it is never
                // offered as the parent application.
                if (!protectedReason(up, upInfo, upPath, upNames, upId))
                    result.parentApp = ProcTarget{up, upName, true, upInfo ? upInfo->stat.startTicks : 0};
                // The nearest application ends the search even when it is protected; an
                // application further up is not offered in its place.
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

// ---------------------------------------------------------------- signalling

QString ProcessControl::methodWord(bool force, bool isApp)
{
    if (isApp)
        return force ? QStringLiteral("forceTerminate()") : QStringLiteral("terminate()");
    return force ? QStringLiteral("SIGKILL") : QStringLiteral("SIGTERM");
}

std::optional<QString> ProcessControl::requestQuit(const ProcTarget& target, bool force)
{
    const QString method = methodWord(force, target.isApp);
    const ProcIdentity id = target.identity();
    const int sig = force ? SIGKILL : SIGTERM;
    std::optional<QString> error;
    // An application that has left the list since the target was made is treated like any other
    // process and gets the signal below.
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
    return error;
}

bool ProcessControl::isRunning(const ProcTarget& target)
{
    // Uses the pid and start time stored in the target rather than a fresh reading, so the answer
    // concerns the original process.
    return ProcessIdentity::isAlive(target.identity(), services().root);
}
