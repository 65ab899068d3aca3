/*
 * Tests which processes may be quit, how they are classified, and how a quit request runs from
 * confirmation to the logged outcome. Classification reads a fixture /proc tree and a fake
 * application list, while signal tests start real child processes. Dialogs are answered from a
 * script and delays run on a virtual clock, so a test advances the clock to make the next step
 * happen and then reads the log. Services are installed globally and point into the fixture, which
 * is why each test sets them up first and the fixture restores the defaults afterwards.
 */
#include "ChildProcess.h"
#include "Defaults.h"
#include "FakeScheduler.h"
#include "ProcFixture.h"
#include "ProcessControl.h"
#include "QuitFlow.h"

#include "FakeLogind.h"
#include "LoginSessions.h"
#include "TestEnv.h"

#include <QTest>
#include <csignal>
#include <cstring>
#include <deque>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Stands in for the window system: tests fill the list and decide how a close request ends.
// Changing the list alone doesn't announce a change; generation has to be bumped as well.
class FakeApps final : public RunningApps {
public:
    std::vector<RunningApp> apps;
    // By default a close request finds no window; a test that wants the window route replaces
    // this.
    std::function<CloseResult(pid_t)> onClose = [](pid_t) { return CloseResult::NoWindow; };
    int closeRequests = 0;
    std::optional<RunningApp> app(pid_t pid) override
    {
        for (auto& a : apps)
            if (a.pid == pid)
                return a;
        return std::nullopt;
    }
    std::vector<RunningApp> all() override { return apps; }
    std::uint64_t windowsGeneration() override { return generation; }
    std::uint64_t generation = 0; // tests bump it when the windows change
    CloseResult requestClose(pid_t pid) override
    {
        ++closeRequests;
        return onClose(pid);
    }
};

// Answers each alert with the next scripted button index.
class ScriptedPresenter final : public AlertPresenter {
public:
    std::deque<int> answers;
    std::vector<AlertRequest> shown;
    // Records the request, then answers at once, inside the call. With no scripted answer left it
    // reports -1, which the quit flow treats as a cancel, so a forgotten script can't confirm
    // anything.
    void present(const AlertRequest& r, std::function<void(int)> completion) override
    {
        // Stored before the completion runs, so shown keeps the order of the dialogs even if an
        // answer leads to another one.
        shown.push_back(r);
        int a = -1;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        }
        completion(a);
    }
};

// Members are built in declaration order: clock has to come before main, which is constructed from
// it, and home before log, whose folder lies under it.
class ProcessControlTest : public ::testing::Test {
protected:
    testenv::TempHome home;
    VirtualClock clock;
    FakeScheduler main{clock};
    FakeApps apps;
    ScriptedPresenter presenter;
    LogFile log{QStringLiteral("process.log"), QStringLiteral(".processlogtest"),
                [this] { return home.path() + QStringLiteral("/logs"); }};
    std::unique_ptr<Defaults> defaults;

    void SetUp() override { install(FsRoot{}); }
    // The services are global and hold pointers to members of this fixture, so they are put back
    // before those members are destroyed.
    void TearDown() override
    {
        ProcessControl::setServices(ProcessControl::defaultServices());
        QuitFlow::setServices(QuitFlow::defaultServices());
        AlertPresenter::install(nullptr);
    }

    // Points both service sets at the fakes. SetUp has already called it once, and a test calls it
    // again to use another root, own pid or user. A me of 0 keeps the default own pid.
    void install(FsRoot root, pid_t me = 0, uid_t uid = ::getuid())
    {
        defaults = std::make_unique<Defaults>(home.path() + QStringLiteral("/defaults.json"));
        // Starting from the defaults leaves the fields not named here as they are in normal use.
        ProcessControl::Services s = ProcessControl::defaultServices();
        s.root = std::move(root);
        s.apps = &apps;
        if (me)
            s.me = me;
        s.uid = uid;
        ProcessControl::setServices(s);
        // Time, delayed work, log and settings come from the fixture, so nothing waits for real
        // seconds and each test writes to its own temporary home.
        QuitFlow::Services q = QuitFlow::defaultServices();
        q.clock = &clock;
        q.main = &main;
        q.log = &log;
        q.defaults = defaults.get();
        QuitFlow::setServices(q);
        AlertPresenter::install(&presenter);
    }

    // Returns the whole log so far, not just the lines since the last call. A log that was never
    // written gives an empty list.
    QStringList logLines()
    {
        // Waits for queued writes to reach the file before it is read.
        log.drain();
        QFile f(log.filePath());
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // Cuts at the first space: "<time> SIGTERM pid 5 x: exited" becomes "SIGTERM pid 5 x:
        // exited".
        for (const QByteArray& l : f.readAll().split('\n'))
            if (!l.isEmpty())
                out << QString::fromUtf8(l).section(u' ', 1); // without the time stamp
        return out;
    }

    // Takes the start time from the running system, so the target matches the child's real
    // identity. The child's stat must still be readable, because the result is dereferenced
    // without a check.
    static ProcTarget targetOf(const ChildProcess& c, const QString& name, bool isApp = false)
    {
        return ProcTarget{c.pid(), name, isApp, ProcessIdentity::current(c.pid())->startTicks};
    }
};

} // namespace

// Several rules can fit one process, and the rows pin down which of them wins. For example, a
// kernel thread owned by root is reported by its PID and not as owned by root, and the own pid is
// recognised even when its info is missing.
TEST_F(ProcessControlTest, ProtectionRulesInOrder)
{
    const pid_t me = 4242;
    const uid_t uid = 1000;
    install(FsRoot{}, me, uid);
    using Info = ProcessControl::ProcInfo;
    // The second value of ProcStat is the parent pid. Kernel threads are children of pid 2, which
    // is what sets the two kthread entries apart from ordinary processes.
    const std::optional<Info> mine = Info{uid, ProcStat{'S', 1, 0, 0, 5}};
    const std::optional<Info> root = Info{0, ProcStat{'S', 1, 0, 0, 5}};
    const std::optional<Info> other = Info{1001, ProcStat{'S', 1, 0, 0, 5}};
    const std::optional<Info> kthread = Info{0, ProcStat{'I', 2, 0, 0, 5}};
    // Same parent but the user's own uid: the thread has to be recognised by its parent, not by
    // its owner.
    const std::optional<Info> kthreadAsUser = Info{uid, ProcStat{'I', 2, 0, 0, 5}};
    const std::optional<QString> noId;
    // Pids 99 and 100 mark the edge of the reserved range. The finder row lies under /usr/libexec
    // yet expects the core-part text, so names are tested before the path. /usr/libexecx must not
    // match, as a directory prefix counts only as a whole path component.
    const struct {
        pid_t pid;
        std::optional<Info> info;
        const char* path;
        QStringList names;
        std::optional<QString> bundle;
        std::optional<QString> reason;
    } cases[] = {
        {99, mine, "/usr/bin/x", {"x"}, noId, QStringLiteral("System process (PID 99)")},
        {100, mine, "/usr/bin/x", {"x"}, noId, std::nullopt},
        {500, kthreadAsUser, "", {"kworker/0:1"}, noId, QStringLiteral("System process (PID 500)")},
        {500, kthread, "", {"kworker/0:1"}, noId, QStringLiteral("System process (PID 500)")},
        {me, std::nullopt, "", {}, noId, QStringLiteral("This is Velmaris")},
        {500, mine, "/opt/x", {"x"}, QStringLiteral("org.velmaris.Velmaris.test"), QStringLiteral("This is Velmaris")},
        {500, mine, "/opt/x", {"x"}, QStringLiteral("org.velmaris.Other"), std::nullopt},
        {500, std::nullopt, "/opt/x", {"x"}, noId, QStringLiteral("This process can\u2019t be inspected")},
        {500, root, "/opt/x", {"Finder"}, noId, QStringLiteral("System process owned by root")},
        {500, other, "/opt/x", {"x"}, noId, QStringLiteral("Owned by another user")},
        {500, mine, "/opt/v", {"v", "Velmaris"}, noId, QStringLiteral("This is Velmaris")},
        {500, mine, "/opt/q", {"Quorbelline"}, noId, QStringLiteral("This is Velmaris")},
        {500, mine, "/usr/bin/gnome-shell", {"gnome-shell"}, noId,
         QStringLiteral("gnome-shell is a core part of the system")},
        {500, mine, "/usr/libexec/finder", {"x", "Finder"}, noId, QStringLiteral("Finder is a core part of the system")},
        {500, mine, "", {"x"}, noId, QStringLiteral("This process can\u2019t be inspected")},
        {500, mine, "/usr/libexec/somed", {"somed"}, noId, QStringLiteral("System component")},
        {500, mine, "/usr/lib/systemd/systemd-logind", {"systemd-logind"}, noId, QStringLiteral("System component")},
        {500, mine, "/usr/lib/xorg/Xorg.wrap", {"Xorg.wrap"}, noId, QStringLiteral("System component")},
        {500, mine, "/System/Applications/Notes.app/Contents/MacOS/Notes", {"Notes"}, noId, std::nullopt},
        {500, mine, "/usr/libexecx/y", {"y"}, noId, std::nullopt},
        {500, mine, "/usr/bin/systemd-ish", {"Systemd"}, noId, std::nullopt}, // names are case-sensitive
        // Session managers and compositors, by program or command name.
        {500, mine, "/usr/bin/ksmserver", {"ksmserver"}, noId, QStringLiteral("ksmserver is a core part of the system")},
        {500, mine, "/usr/bin/startplasma-x11", {"startplasma-x11", "startplasma-x11"}, noId,
         QStringLiteral("startplasma-x11 is a core part of the system")},
        {500, mine, "/usr/bin/xfce4-session", {"xfce4-session"}, noId,
         QStringLiteral("xfce4-session is a core part of the system")},
        {500, mine, "/usr/bin/lxqt-session", {"lxqt-session"}, noId,
         QStringLiteral("lxqt-session is a core part of the system")},
        {500, mine, "/usr/bin/mate-session", {"mate-session"}, noId,
         QStringLiteral("mate-session is a core part of the system")},
        {500, mine, "/usr/bin/cinnamon-session", {"cinnamon-session", "cinnamon-sessio"}, noId,
         QStringLiteral("cinnamon-session is a core part of the system")},
        {500, mine, "/usr/bin/sway", {"sway"}, noId, QStringLiteral("sway is a core part of the system")},
        {500, mine, "/usr/libexec/gnome-session-binary", {"gnome-session-binary"}, noId,
         QStringLiteral("gnome-session-binary is a core part of the system")},
    };
    // A failed row doesn't stop the others; the message names its pid, path and names.
    for (const auto& c : cases)
        EXPECT_EQ(ProcessControl::protectedReason(c.pid, c.info, QString::fromUtf8(c.path), c.names, c.bundle),
                  c.reason)
            << c.pid << " " << c.path << " " << c.names.join(',').toStdString();
}

// The leader of the user's graphical logind session and its ancestors are
// protected whatever their names; another user's session, a text console's
// and a session that logind reports only later leave the processes alone
// until logind announces it.
TEST_F(ProcessControlTest, GraphicalSessionLeaderAndItsAncestorsAreProtected)
{
    testenv::FakeLogind logind;
    VELMARIS_REQUIRE(logind.start(), "dbus-daemon or python3-dbusmock's logind template is not available");
    const uid_t uid = 1000;
    // The parent chain is 220, 210, 200, 1. The session leader sits in the middle, so the test can
    // tell ancestors from children.
    ProcTree tree;
    tree.write(200, {.comm = "login", .start = 5, .exe = "/usr/bin/login", .uid = uid});
    tree.write(210, {.comm = "startx", .ppid = 200, .start = 6, .exe = "/usr/bin/startx-wrap", .uid = uid});
    tree.write(220, {.comm = "mywm", .ppid = 210, .start = 7, .exe = "/opt/mywm", .uid = uid});
    tree.write(300, {.comm = "tty-shell", .start = 8, .exe = "/usr/bin/bash", .uid = uid});
    tree.write(400, {.comm = "other", .start = 9, .exe = "/usr/bin/other", .uid = uid});
    tree.write(500, {.comm = "late", .start = 10, .exe = "/usr/bin/late", .uid = uid});
    logind.addSession("2", uid, "x11", 210);
    logind.addSession("3", uid, "tty", 300);
    // The session belongs to user 1001 but process 400 to user 1000. The ownership rule therefore
    // can't protect it, and the row depends on the session's user alone.
    logind.addSession("4", 1001, "wayland", 400);
    const std::unique_ptr<LoginSessions> sessions = LoginSessions::overDBus(logind.bus());
    install(FsRoot(tree.root()), 4242, uid);
    // Copies the services just installed and changes only the session source, so the fixture root,
    // pid and uid stay in force.
    ProcessControl::Services s = ProcessControl::services();
    s.sessions = sessions.get();
    ProcessControl::setServices(s);

    // Clears the cache first so that each call classifies anew. Otherwise the polling further down
    // could keep getting the answer stored for pid 500 before its session existed.
    const auto reason = [](pid_t pid, const char* path, const char* comm) {
        ProcessControl::clearCache();
        return ProcessControl::actions({pid, QString::fromUtf8(comm), 0, 0, QString::fromUtf8(path)}).protectedReason;
    };
    const std::optional<QString> none;
    const struct {
        pid_t pid;
        const char* path;
        const char* comm;
        std::optional<QString> expected;
        const char* why;
    } cases[] = {
        {210, "/usr/bin/startx-wrap", "startx", QStringLiteral("startx-wrap is a core part of the system"), "leader"},
        {200, "/usr/bin/login", "login", QStringLiteral("login is a core part of the system"), "its ancestor"},
        {220, "/opt/mywm", "mywm", none, "a child of the leader is not its ancestor"},
        {300, "/usr/bin/bash", "tty-shell", none, "a text console"},
        {400, "/usr/bin/other", "other", none, "another user's session"},
        {500, "/usr/bin/late", "late", none, "no session yet"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reason(c.pid, c.path, c.comm), c.expected) << c.why;

    // A session that starts later counts once logind announces it.
    logind.addSession("5", uid, "wayland", 500);
    const auto late = QStringLiteral("late is a core part of the system");
    // The announcement arrives over D-Bus, so the event loop has to run while waiting. The
    // condition is tried again until it holds or 5 s have passed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reason(500, "/usr/bin/late", "late") == late; }, 5000));
}

// Classification over a fixture tree: an application, its helper (a
// descendant), a helper whose application is protected, the cache.
TEST_F(ProcessControlTest, ActionsAppsHelpersAndCache)
{
    const uid_t uid = 1000;
    ProcTree tree;
    // The shell 310 between 300 and 320 is no application, so finding the helper's application
    // means climbing past it. Process 410 hangs below a protected application, and 420 has no
    // application above it.
    tree.write(300, {.comm = "studio", .start = 10, .exe = "/opt/studio/studio", .uid = uid});
    tree.write(310, {.comm = "sh", .ppid = 300, .start = 11, .exe = "/usr/bin/dash", .uid = uid});
    tree.write(320, {.comm = "helper", .ppid = 310, .start = 12, .exe = "/opt/studio/helper", .uid = uid});
    tree.write(400, {.comm = "gnome-shell", .start = 13, .exe = "/usr/bin/gnome-shell", .uid = uid});
    tree.write(410, {.comm = "ext", .ppid = 400, .start = 14, .exe = "/opt/ext", .uid = uid});
    tree.write(420, {.comm = "lonely", .ppid = 1, .start = 15, .exe = "/opt/lonely", .uid = uid});
    install(FsRoot(tree.root()), 4242, uid);
    // Only these two pids count as applications. The shell has no bundle id, so it is protected by
    // its name.
    apps.apps = {{300, QStringLiteral("Studio"), QStringLiteral("org.example.Studio")},
                 {400, QStringLiteral("GNOME Shell"), QString()}};

    const ProcActions app =
        ProcessControl::actions({300, QStringLiteral("studio"), 0, 0, QStringLiteral("/opt/studio/studio")});
    // The target takes its display name from the application list, "Studio" rather than the
    // sampled "studio", and its start time of 10 from the stat file.
    EXPECT_EQ(app, (ProcActions{std::nullopt, {300, QStringLiteral("Studio"), true, 10}, std::nullopt}));

    const ProcActions helper =
        ProcessControl::actions({320, QStringLiteral("helper"), 0, 0, QStringLiteral("/opt/studio/helper")});
    // A helper keeps its sampled name. Its parent target carries the application's own start time,
    // 10 and not 12, so that a later quit of the application checks the right identity.
    EXPECT_EQ(helper, (ProcActions{std::nullopt, {320, QStringLiteral("helper"), false, 12},
                                   ProcTarget{300, QStringLiteral("Studio"), true, 10}}));

    const ProcActions ext = ProcessControl::actions({410, QStringLiteral("ext"), 0, 0, QStringLiteral("/opt/ext")});
    EXPECT_FALSE(ext.protectedReason);
    EXPECT_FALSE(ext.parentApp) << "the nearest application is protected";
    EXPECT_FALSE(
        ProcessControl::actions({420, QStringLiteral("lonely"), 0, 0, QStringLiteral("/opt/lonely")}).parentApp);

    // A hit returns the stored answer even after names and applications change.
    apps.apps.clear();
    // The generation is unchanged, so clearing the list doesn't drop the entry. A fresh
    // classification would have returned the name "renamed" and no parent.
    EXPECT_EQ(ProcessControl::actions({320, QStringLiteral("renamed"), 0, 0, QStringLiteral("/opt/studio/helper")}),
              helper);
    // The same pid with another start time is another process.
    tree.write(320, {.comm = "other", .ppid = 1, .start = 99, .exe = "/opt/other", .uid = uid});
    // The start time went from 12 to 99, so the stored answer for pid 320 no longer applies. The
    // new process hangs directly below pid 1 and has no application to offer.
    const ProcActions reused =
        ProcessControl::actions({320, QStringLiteral("other"), 0, 0, QStringLiteral("/opt/other")});
    EXPECT_EQ(reused.process, (ProcTarget{320, QStringLiteral("other"), false, 99}));
    EXPECT_FALSE(reused.parentApp);

    // Gone processes: startTicks 0 and "can't be inspected".
    const ProcActions gone = ProcessControl::actions({999, QStringLiteral("gone"), 0, 0, QString()});
    EXPECT_EQ(gone.protectedReason, QStringLiteral("This process can\u2019t be inspected"));
    EXPECT_EQ(gone.process.startTicks, 0u);

    // 201 entries: the next miss empties the cache, then stores one.
    ProcessControl::clearCache();
    // Pids 1000 to 1200 make 201 entries. None of them exists in the tree, so answers for
    // processes that can't be inspected are cached too.
    for (int pid = 1000; pid < 1201; ++pid)
        ProcessControl::actions({pid, QStringLiteral("x"), 0, 0, QString()});
    EXPECT_EQ(ProcessControl::cacheSize(), 201u);
    ProcessControl::actions({300, QStringLiteral("studio"), 0, 0, QStringLiteral("/opt/studio/studio")});
    EXPECT_EQ(ProcessControl::cacheSize(), 1u);
}

// A program classified before it mapped its first window becomes an
// application (and its helpers' parent) once the window list changes.
TEST_F(ProcessControlTest, ClassificationFollowsTheWindowsWhenTheyChange)
{
    const uid_t uid = 1000;
    ProcTree tree;
    tree.write(300, {.comm = "studio", .start = 10, .exe = "/opt/studio/studio", .uid = uid});
    tree.write(320, {.comm = "helper", .ppid = 300, .start = 12, .exe = "/opt/studio/helper", .uid = uid});
    install(FsRoot(tree.root()), 4242, uid);
    const ProcSample app{300, QStringLiteral("studio"), 0, 0, QStringLiteral("/opt/studio/studio")};
    const ProcSample helper{320, QStringLiteral("helper"), 0, 0, QStringLiteral("/opt/studio/helper")};
    // These first calls also fill the cache with "not an application" and "no parent", the answers
    // that must not survive the window change.
    EXPECT_FALSE(ProcessControl::actions(app).process.isApp);
    EXPECT_FALSE(ProcessControl::actions(helper).parentApp);

    apps.apps = {{300, QStringLiteral("Studio"), QStringLiteral("org.example.Studio")}};
    // The bump is what makes the stored answers stale; a changed list alone would still give the
    // old ones.
    ++apps.generation;
    EXPECT_EQ(ProcessControl::actions(app).process, (ProcTarget{300, QStringLiteral("Studio"), true, 10}));
    EXPECT_EQ(ProcessControl::actions(helper).parentApp, (ProcTarget{300, QStringLiteral("Studio"), true, 10}));

    // The window closes: a background process again.
    apps.apps.clear();
    // Leaving the list works the same way as joining it, so the start time can stay at 10
    // throughout.
    ++apps.generation;
    EXPECT_FALSE(ProcessControl::actions(app).process.isApp);
}

TEST_F(ProcessControlTest, ConfirmationTextsAndCancel)
{
    const ProcTarget bg{4321, QStringLiteral("indexer"), false, 7};
    const ProcTarget app{4322, QStringLiteral("Studio"), true, 7};
    // Button 1 is Cancel in both kinds of confirmation, and -1 means that no button was chosen.
    // All three requests have to end as cancelled, so the invented pids are never signalled.
    presenter.answers = {1, 1, -1};
    QuitFlow::confirmAndQuit(bg, false);
    QuitFlow::confirmAndQuit(app, true);
    // The third argument names the application the process helps, which selects the helper text in
    // place of the background one.
    QuitFlow::confirmAndQuit(bg, false, QStringLiteral("Studio"));
    // 49 ms is one short of the 50 ms delay, and the next step of 1 ms makes all three dialogs
    // due.
    main.advance(49);
    EXPECT_TRUE(presenter.shown.empty()) << "shown 0.05 s after the request";
    main.advance(1);
    // Stops the test here if a dialog is missing, since the code below indexes into the list.
    ASSERT_EQ(presenter.shown.size(), 3u);

    const AlertRequest& a = presenter.shown[0];
    EXPECT_EQ(a.title, QStringLiteral("Quit \u201Cindexer\u201D?"));
    EXPECT_TRUE(a.text.endsWith(QStringLiteral("\n\nThis is a background process, not a regular app.")));
    EXPECT_EQ(a.details, QStringLiteral("PID 4321 \u00B7 SIGTERM"));
    EXPECT_EQ(a.style, AlertRequest::Style::Warning);
    // The flag beside the label is false for a plain Quit and true for Force Quit below.
    EXPECT_EQ(a.buttons, (std::vector<std::pair<QString, bool>>{{"Quit", false}, {"Cancel", false}}));

    const AlertRequest& f = presenter.shown[1];
    EXPECT_EQ(f.title, QStringLiteral("Force quit \u201CStudio\u201D?"));
    EXPECT_EQ(f.text, QStringLiteral("\u201CStudio\u201D will be stopped immediately without a chance to save. Any "
                                     "unsaved work in it will be lost."));
    // An application is described by the call used on it, a plain process by the signal name.
    EXPECT_EQ(f.details, QStringLiteral("PID 4322 \u00B7 forceTerminate()"));
    EXPECT_EQ(f.style, AlertRequest::Style::Critical);
    EXPECT_EQ(f.buttons, (std::vector<std::pair<QString, bool>>{{"Force Quit", true}, {"Cancel", false}}));

    const QString& h = presenter.shown[2].text;
    EXPECT_TRUE(h.endsWith(QStringLiteral("\n\nThis is a helper process of Studio, not the whole app. Quitting only "
                                          "the helper may reload a tab or window, or break that part of Studio until "
                                          "it restarts.")));
    EXPECT_FALSE(h.contains(QStringLiteral("background")));

    // The helper's line looks the same as the background one: the log doesn't record the parent
    // application.
    EXPECT_EQ(logLines(), (QStringList{"cancelled quit pid 4321 indexer", "cancelled force quit pid 4322 Studio",
                                       "cancelled quit pid 4321 indexer"}));
}

TEST_F(ProcessControlTest, NoPresenterMeansNothingIsSent)
{
    ChildProcess child(testenv::helperProgram("term_exits"));
    // Goes on only when the helper has reported that it is up, so it can't be caught halfway
    // through starting.
    ASSERT_EQ(child.readLine(), "ready");
    // With nobody to ask, the request must count as cancelled and not as confirmed.
    AlertPresenter::install(nullptr);
    QuitFlow::confirmAndQuit(targetOf(child, "term_exits"), false);
    // Well past the 50 ms at which the confirmation would have appeared.
    main.advance(100);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("cancelled quit pid %1 term_exits").arg(child.pid())});
}

TEST_F(ProcessControlTest, SigtermChildExitsAndIsLogged)
{
    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    // Button 0 is Quit.
    presenter.answers = {0};
    QuitFlow::confirmAndQuit(targetOf(child, "term_exits"), false);
    main.advance(50);
    // The child ends in real time but the flow checks in virtual time. Waiting here first makes
    // sure that the check finds it dead. The child is not reaped, so its pid can't be reused in
    // the meantime.
    ASSERT_TRUE(child.waitExitedNoReap(5000)) << "SIGTERM was delivered";
    main.advance(200); // first check: a zombie counts as gone
    const QString p = QStringLiteral("SIGTERM pid %1 term_exits").arg(child.pid());
    EXPECT_EQ(logLines(), (QStringList{p + ": requested", p + ": exited"}));
    // Once the exit is logged, no further check may stay scheduled.
    EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(ProcessControlTest, ApplicationClosedThroughItsWindows)
{
    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    // Being in the application list, together with isApp in the target, leads to a close request
    // instead of a direct signal.
    apps.apps = {{child.pid(), QStringLiteral("Term"), QString()}};
    // The window system passes the close request on; the helper ends on it.
    apps.onClose = [](pid_t pid) {
        ::kill(pid, SIGTERM);
        // Sent tells the flow that the request went out, so it goes on to watch for the exit.
        return RunningApps::CloseResult::Sent;
    };
    // perform starts at once, without the confirmation that confirmAndQuit shows.
    QuitFlow::perform(targetOf(child, "Term", true), false);
    ASSERT_TRUE(child.waitExitedNoReap(5000));
    main.advance(200);
    EXPECT_EQ(apps.closeRequests, 1);
    // The log says terminate() where a plain process has SIGTERM, which shows that the window
    // route was taken.
    const QString p = QStringLiteral("terminate() pid %1 Term").arg(child.pid());
    EXPECT_EQ(logLines(), (QStringList{p + ": requested", p + ": exited"}));
}

TEST_F(ProcessControlTest, IgnoredSigtermOffersForceQuitWhichKills)
{
    ChildProcess child(testenv::helperProgram("term_ignores"));
    ASSERT_EQ(child.readLine(), "ready");
    const ProcTarget t = targetOf(child, "stubborn");
    // Still-running dialog: "Force Quit…"; then confirm the force quit.
    presenter.answers = {1, 0};
    // The virtual timeline: deadline at 3000 ms, failure dialog at 3100 ms, force-quit
    // confirmation at 3150 ms.
    QuitFlow::perform(t, false);
    // One millisecond before the deadline nothing may be shown yet.
    main.advance(2999);
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_TRUE(child.running());
    main.advance(1 + 100); // deadline check, then the failure dialog 0.1 s later
    ASSERT_GE(presenter.shown.size(), 1u);
    const AlertRequest& fail = presenter.shown[0];
    EXPECT_EQ(fail.title, QStringLiteral("Couldn\u2019t quit \u201Cstubborn\u201D"));
    EXPECT_EQ(fail.details, QStringLiteral("Still running 3 s after SIGTERM (PID %1)").arg(child.pid()));
    // Button 1 opens the force quit here, whereas in the confirmation that follows button 0
    // carries it out. Hence the scripted answers 1 and 0.
    EXPECT_EQ(fail.buttons, (std::vector<std::pair<QString, bool>>{{"OK", false}, {"Force Quit\u2026", false}}));

    main.advance(50); // the force-quit confirmation
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.shown[1].title, QStringLiteral("Force quit \u201Cstubborn\u201D?"));
    // SIGKILL can't be caught or ignored, so even this helper has to end.
    ASSERT_TRUE(child.waitExitedNoReap(5000)) << "SIGKILL was delivered";
    main.advance(200);
    const QString term = QStringLiteral("SIGTERM pid %1 stubborn").arg(child.pid());
    const QString kill = QStringLiteral("SIGKILL pid %1 stubborn").arg(child.pid());
    EXPECT_EQ(logLines(), (QStringList{term + ": requested", term + ": STILL RUNNING after 3 s", kill + ": requested",
                                       kill + ": exited"}));
}

TEST_F(ProcessControlTest, ReusedIdentityReceivesNothing)
{
    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    const ProcTarget t = targetOf(child, "term_exits");
    // The pid now belongs to a process with another start time.
    QuitFlow::perform(ProcTarget{t.pid, t.name, false, t.startTicks + 1}, true);
    // Even a force quit stops at the identity check. No "requested" line appears, because the
    // target is treated as gone before anything is sent.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("SIGKILL pid %1 term_exits: already exited").arg(child.pid())});
    EXPECT_TRUE(presenter.shown.empty());
    EXPECT_EQ(main.pendingCount(), 0u);
    // A short wait in real time, since a signal sent by mistake would need a moment to end the
    // child.
    EXPECT_FALSE(child.waitExitedNoReap(100)) << "nothing was sent";
}

TEST_F(ProcessControlTest, RefusedSignalShowsFailureWithErrno)
{
    // pid 1 is alive but never signalled: the refusal goes the failure path.
    const auto init = ProcessIdentity::current(1);
    VELMARIS_REQUIRE(init, "no readable pid 1");
    // Button 0 is OK, so the failure dialog leads to no force quit.
    presenter.answers = {0};
    // Uses the real start time of pid 1, so the target passes as alive and the refusal itself is
    // what gets tested.
    QuitFlow::perform(ProcTarget{1, QStringLiteral("init"), false, init->startTicks}, false);
    main.advance(100);
    // EPERM is errno 1 on Linux. The message is built with strerror because its wording can depend
    // on the system.
    const QString err = QStringLiteral("kill(1, SIGTERM) failed: ") + QString::fromLocal8Bit(std::strerror(EPERM))
        + QStringLiteral(" (errno 1)");
    // The request is logged before the outcome is known, so a refusal leaves two lines.
    EXPECT_EQ(logLines(), (QStringList{"SIGTERM pid 1 init: requested", "SIGTERM pid 1 init: FAILED " + err}));
    ASSERT_EQ(presenter.shown.size(), 1u);
    EXPECT_EQ(presenter.shown[0].text,
              QStringLiteral("The system didn\u2019t accept the request to quit \u201Cinit\u201D."));
    EXPECT_EQ(presenter.shown[0].details, err);
    EXPECT_EQ(main.pendingCount(), 0u) << "no watch after a refusal";
}

TEST_F(ProcessControlTest, ZombieCountsAsExited)
{
    ChildProcess maker(testenv::helperProgram("zombie_maker"));
    // The helper prints the pid of its dead child. maker has to stay in scope, because a zombie
    // lasts only until its parent collects it or ends.
    const pid_t zombie = pid_t(std::stoi(maker.readLine()));
    const auto st = ProcessIdentity::readStat(zombie);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->state, 'Z');
    // The start time is the right one, so "already exited" can come only from the state Z and not
    // from a mismatch.
    QuitFlow::perform(ProcTarget{zombie, QStringLiteral("z"), false, st->startTicks}, false);
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("SIGTERM pid %1 z: already exited").arg(zombie)});
    EXPECT_EQ(main.pendingCount(), 0u);
}

TEST_F(ProcessControlTest, SignalsNeverReachPidOneOrStaleIdentities)
{
    // kill treats 0 and negative pids as whole process groups, so these must be refused before the
    // system call. Signal 0 only probes, so nothing would be harmed if the refusal failed.
    EXPECT_EQ(ProcessIdentity::sendSignal({1, 0}, 0), EPERM);
    EXPECT_EQ(ProcessIdentity::sendSignal({0, 0}, 0), EPERM);
    EXPECT_EQ(ProcessIdentity::sendSignal({-5, 0}, 0), EPERM);
    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    const ProcIdentity id = *ProcessIdentity::current(child.pid());
    // A start time that is off by one gives ESRCH, as if the process were gone, and the child
    // keeps running.
    EXPECT_EQ(ProcessIdentity::sendSignal({id.pid, id.startTicks + 1}, SIGTERM), ESRCH);
    EXPECT_TRUE(child.running());
    EXPECT_EQ(ProcessIdentity::sendSignal(id, SIGTERM), 0);
    EXPECT_TRUE(child.waitExitedNoReap(5000));
    // The unreaped child still has its pid and start time, yet it must not count as alive.
    EXPECT_FALSE(ProcessIdentity::isAlive(id)) << "zombie";
}

TEST_F(ProcessControlTest, SelfTestQuitParsingAndReleaseGate)
{
    using R = QuitFlow::SelfTestRequest;
    // The form is pid:mode with an optional application name. Empty parts are skipped, so
    // "::-4::force" gives -4 and force, and a leading plus is accepted. Trailing letters, a
    // missing mode and a number too large for an int make the whole value invalid.
    const struct {
        const char* value;
        std::optional<int> pid;
        const char* mode;
        const char* app;
    } cases[] = {
        {"123:graceful", 123, "graceful", nullptr},
        {"+123:confirmHelper:Studio", 123, "confirmHelper", "Studio"},
        {"::-4::force", -4, "force", nullptr},
        {"123", std::nullopt, "", nullptr},
        {"abc:force", std::nullopt, "", nullptr},
        {"12x:force", std::nullopt, "", nullptr},
        {"99999999999:force", std::nullopt, "", nullptr},
        {"", std::nullopt, "", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<R> r = QuitFlow::parseSelfTestQuit(QString::fromUtf8(c.value));
        // Stops at a mismatch, because the lines below read both values.
        ASSERT_EQ(r.has_value(), c.pid.has_value()) << c.value;
        if (!r)
            continue;
        EXPECT_EQ(r->pid, *c.pid) << c.value;
        EXPECT_EQ(r->mode, QString::fromUtf8(c.mode));
        // A null app in the table means that no name may be reported, which differs from an empty
        // one.
        EXPECT_EQ(r->appName, c.app ? std::optional(QString::fromUtf8(c.app)) : std::nullopt);
    }

    ChildProcess child(testenv::helperProgram("term_exits"));
    ASSERT_EQ(child.readLine(), "ready");
    defaults->setString(QStringLiteral("SelfTestQuit"), QString::number(child.pid()) + QStringLiteral(":graceful"));

    // Outside the test copy the key is ignored.
    QuitFlow::runSelfTestIfRequested();
    // Longer than the 4 s delay, so a request that was only postponed would show up here.
    main.advance(5000);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_TRUE(child.running());

    // The test copy acts 4 s later.
    testenv::ScopedTestCopy testCopy;
    QuitFlow::runSelfTestIfRequested();
    main.advance(3999);
    EXPECT_TRUE(logLines().isEmpty());
    main.advance(1);
    ASSERT_TRUE(child.waitExitedNoReap(5000));
    main.advance(200);
    const QString p = QStringLiteral("SIGTERM pid %1 term_exits").arg(child.pid());
    // No answer is scripted, and a dialog would have been cancelled, so the graceful mode must
    // send without asking. The dash stands for no parent application.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("self-test %1:graceful: protected=no target=term_exits "
                                                      "isApp=false parent=-")
                                           .arg(child.pid()),
                                       p + ": requested", p + ": exited"}));

    // A protected pid only writes the self-test line.
    defaults->setString(QStringLiteral("SelfTestQuit"), QStringLiteral("1:force"));
    QuitFlow::runSelfTestIfRequested();
    main.advance(4000);
    const QStringList lines = logLines();
    // The log still holds the three lines from above, so the protected pid adds just one and no
    // request follows it.
    EXPECT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("self-test 1:force: protected=System process (PID 1)")));
}

// Uses the shared process log instead of the fixture's own, to check its default folder and line
// format.
TEST(ProcessLog, WritesProcessLogInTheLogFolder)
{
    testenv::TempHome home;
    // The shared log may already have settled on a folder, so it has to look again now that the
    // temporary home is in place.
    ProcessLog::log().resetLocationForTests();
    ProcessLog::write(QStringLiteral("SIGTERM pid 5 a\nb"));
    ProcessLog::log().drain();
    QFile f(home.path() + QStringLiteral("/.local/state/Velmaris/process.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray line = f.readAll();
    // The line break in the message is written as a backslash and an n, so one entry stays one
    // line. Only the end is compared because the time stamp in front varies.
    EXPECT_TRUE(line.endsWith(" SIGTERM pid 5 a\\nb\n")) << line.constData();
    // Keeps later tests from writing to the folder of this temporary home.
    ProcessLog::log().resetLocationForTests();
}
