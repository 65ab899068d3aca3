/*
 * Tests what surrounds the windows: the router that builds them, the switch between taskbar and
 * tray-only life, the order of launch and quit steps, and the socket through which a second launch
 * reaches the running program. The lifecycle and delegate tests replace outside effects with hooks
 * that append a word to "calls", so comparing that list checks both what ran and in which order.
 * The instance tests use real sockets in a temporary folder, with the running program on a thread
 * of its own; its signals arrive there, so what they record is guarded by a mutex.
 */
#include "AppDelegate.h"
#include "AppSettings.h"
#include "Defaults.h"
#include "DispatchQueue.h"
#include "SingleInstance.h"
#include "TestEnv.h"
#include "WindowLifecycle.h"
#include "WindowRouter.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

TEST(WindowRouter, OneWindowPerIdentifierBuiltAgainAfterClosing)
{
    WindowRouter router;
    int builds = 0;
    router.registerWindow("main", [&] {
        ++builds;
        return new QWidget;
    });
    // An identifier nobody registered gives null and builds nothing.
    EXPECT_EQ(router.open("nothing"), nullptr);
    QWidget* first = router.open("main");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(router.open("main"), first);
    EXPECT_EQ(builds, 1);

    first->close(); // destroyed on close
    // Closing schedules the deletion instead of doing it, and such events are not delivered
    // without a running event loop unless asked for by type. Until then the router could still
    // know the old window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(router.window("main"), nullptr);
    QWidget* second = router.open("main");
    EXPECT_EQ(builds, 2);
    // This one was never closed, so the test deletes it itself, while the router still exists.
    delete second;
}

// WindowLifecycle keeps its state, hooks and defaults globally, so each test has to start from a
// reset and put everything back. The fields below are read by the hooks at the time of the call,
// which lets a test change the tray or the icon theme halfway through.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        WindowLifecycle::resetForTests();
        WindowLifecycle::setDefaults(&defaults);
        auto& h = WindowLifecycle::hooks();
        // Copied before the hooks are replaced, so TearDown can restore the real ones.
        saved = h;
        h.currentIconTheme = [this] { return iconTheme; };
        h.applyIcon = [this](ThemeID t) { calls << "icon:" + rawValue(t); };
        h.activate = [this] { calls << "activate"; };
        h.trayAvailable = [this] { return tray; };
    }
    void TearDown() override
    {
        WindowLifecycle::hooks() = saved;
        // The fixture's defaults are about to be destroyed; the global pointer must not outlive
        // them.
        WindowLifecycle::setDefaults(nullptr);
        WindowLifecycle::resetForTests();
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath("Velmaris.json")};
    WindowLifecycle::Hooks saved;
    std::optional<ThemeID> iconTheme = ThemeID::oldSchool;
    bool tray = true;
    QStringList calls;
};

TEST_F(Lifecycle, ClosingTheDashboardGoesTrayOnlyOnlyWhenAllowedAndATrayExists)
{
    struct Case {
        // An empty optional means the key is not stored, which is not the same for each key: an
        // absent keep or hide counts as off, while an absent tray icon setting counts as on.
        std::optional<bool> keep, hide, trayIcon;
        bool trayPresent;
        WindowLifecycle::Policy result;
    };
    using P = WindowLifecycle::Policy;
    const Case cases[] = {
        {true, true, std::nullopt, true, P::accessory},
        {true, true, true, true, P::accessory},
        {true, true, false, true, P::regular}, // the tray icon switched off
        {true, std::nullopt, std::nullopt, true, P::regular},
        {std::nullopt, true, std::nullopt, true, P::regular},
        {true, true, std::nullopt, false, P::regular}, // no tray: keep a taskbar entry
    };
    for (const Case& c : cases) {
        WindowLifecycle::resetForTests();
        for (auto [key, v] : {std::pair{"keepRunningWhenClosed", c.keep}, std::pair{"hideDockWhenClosed", c.hide},
                              std::pair{"showMenuBarIcon", c.trayIcon}}) {
            // Absent keys are removed explicitly, as the store is shared by the cases and would
            // otherwise still hold the previous case's value.
            if (v)
                defaults.setBool(key, *v);
            else
                defaults.remove(key);
        }
        tray = c.trayPresent;
        WindowLifecycle::dashboardWindowClosed();
        EXPECT_EQ(WindowLifecycle::policy(), c.result);
    }
}

// One read rule per key: the tray-only decision reads "showMenuBarIcon" as
// the settings do.
TEST_F(Lifecycle, TrayIconKeyIsReadAsTheSettingsReadIt)
{
    const QJsonValue values[] = {QJsonValue(true), QJsonValue(false), QJsonValue(0), QJsonValue(1),
                                 QJsonValue("NO"),  QJsonValue("no"),  QJsonValue(2), QJsonValue()};
    for (const QJsonValue& v : values) {
        WindowLifecycle::resetForTests();
        defaults.setBool("keepRunningWhenClosed", true);
        defaults.setBool("hideDockWhenClosed", true);
        // The null value at the end of the list stands for a key that is not stored.
        if (v.isUndefined() || v.isNull())
            defaults.remove("showMenuBarIcon");
        else
            defaults.set("showMenuBarIcon", v);
        tray = true;
        // The expected result is asked of AppSettings and not listed here, so the test fails as
        // soon as the two readers of the key disagree on one of the values.
        const bool shown = AppSettings(defaults).showMenuBar();
        WindowLifecycle::dashboardWindowClosed();
        EXPECT_EQ(WindowLifecycle::policy() == WindowLifecycle::Policy::accessory, shown) << v.toVariant().toString().toStdString();
    }
}

TEST_F(Lifecycle, ShowingTheDashboardAgainRestoresTheThemedIconAndActivates)
{
    WindowLifecycle::dashboardWindowOpened(); // already regular: nothing
    EXPECT_TRUE(calls.isEmpty());

    defaults.setBool("keepRunningWhenClosed", true);
    defaults.setBool("hideDockWhenClosed", true);
    WindowLifecycle::dashboardWindowClosed();
    ASSERT_EQ(WindowLifecycle::policy(), WindowLifecycle::Policy::accessory);
    WindowLifecycle::dashboardWindowOpened();
    EXPECT_EQ(WindowLifecycle::policy(), WindowLifecycle::Policy::regular);
    // The icon comes before the activation, and both come from the return to regular: opening the
    // dashboard while already regular called neither.
    EXPECT_EQ(calls, (QStringList{"icon:oldSchool", "activate"}));

    // No icon applied successfully yet: only the activation.
    calls.clear();
    // With no theme to report, the icon step is skipped but the window still has to be activated.
    iconTheme.reset();
    WindowLifecycle::dashboardWindowClosed();
    WindowLifecycle::dashboardWindowOpened();
    EXPECT_EQ(calls, QStringList{"activate"});
}

// Tray-only life depends on a tray being there. When the host goes, the policy returns to regular
// so the program keeps a visible entry; a host that appears changes nothing.
TEST_F(Lifecycle, ATrayHostLeavingTrayOnlyBringsTheDashboardBack)
{
    WindowLifecycle::trayHostChanged(false); // regular: nothing to do
    EXPECT_TRUE(calls.isEmpty());
    defaults.setBool("keepRunningWhenClosed", true);
    defaults.setBool("hideDockWhenClosed", true);
    WindowLifecycle::dashboardWindowClosed();
    ASSERT_EQ(WindowLifecycle::policy(), WindowLifecycle::Policy::accessory);
    WindowLifecycle::trayHostChanged(true);
    EXPECT_EQ(WindowLifecycle::policy(), WindowLifecycle::Policy::accessory);
    WindowLifecycle::trayHostChanged(false);
    EXPECT_EQ(WindowLifecycle::policy(), WindowLifecycle::Policy::regular);
    EXPECT_EQ(calls, (QStringList{"icon:oldSchool", "activate"}));
    EXPECT_FALSE(defaults.contains("showMenuBarIcon")) << "the setting is not touched";
}

// Each hook that stands for an action appends its word to "calls", so a test compares the whole
// sequence at once. The two that answer questions read alertsOn and iconShown when called, so
// these can be changed after make().
class Delegate : public ::testing::Test {
protected:
    AppDelegate make()
    {
        AppDelegateHooks h;
        h.installNotificationDelegate = [this] { calls << "notifier"; };
        h.alertEngineReconfigure = [this] { calls << "alerts"; };
        h.anyAlertOn = [this] { return alertsOn; };
        h.requestNotificationPermission = [this](const QString& r) { calls << "permission:" + r; };
        // The Boolean is written as a number: switching the recorder on gives "history:1", off
        // gives "history:0".
        h.historySetEnabled = [this](bool on) { calls << QString("history:%1").arg(on); };
        h.menuBarReconfigure = [this] { calls << "menuBar"; };
        h.historySynthesize = [this] { calls << "synthesize"; };
        h.sweepSpeedTestLeftovers = [this] { calls << "sweep"; };
        h.applyWindowIcon = [this](ThemeID t) { calls << "icon:" + rawValue(t); };
        h.startWidgetWriter = [this] { calls << "widgets"; };
        h.stopPluginHelper = [this] { calls << "plugin"; };
        h.cancelSpeedTest = [this] { calls << "speed"; };
        h.flushHistory = [this] { calls << "flush"; };
        h.drainLogs = [this] { calls << "logs"; };
        h.trayShowsIcon = [this] { return iconShown; };
        return AppDelegate(defaults, std::move(h));
    }

    QTemporaryDir dir;
    Defaults defaults{dir.filePath("Velmaris.json")};
    bool alertsOn = true;
    bool iconShown = true;
    QStringList calls;
};

TEST_F(Delegate, LaunchRunsTheStepsInOrderAndAsksForPermissionOnce)
{
    AppDelegate d = make();
    d.applicationWillFinishLaunching();
    d.applicationDidFinishLaunching();
    // "notifier" belongs to the first of the two calls, the rest to the second. With nothing
    // stored, history is on and the icon is the futuristic one.
    EXPECT_EQ(calls, (QStringList{"notifier", "alerts", "permission:alerts enabled", "history:1", "menuBar", "sweep",
                                  "icon:futuristic", "widgets"}));
    // This stored mark is what keeps the question from being asked again, also by later launches
    // that use the same store.
    EXPECT_EQ(defaults.boolIfBool("alert.permissionAsked"), true);

    calls.clear();
    // Alerts are still on here, so it is the mark and not the alert state that suppresses the
    // request.
    d.reconfigureSampling();
    EXPECT_FALSE(calls.contains("permission:alerts enabled"));
}

TEST_F(Delegate, StoredKeysDecideHistoryIconAndSynthesis)
{
    alertsOn = false;
    defaults.set("recordHistory", QJsonValue("yes")); // not a Boolean: on
    defaults.set("theme", QJsonValue("oldSchool"));
    defaults.setBool("HistorySynthesize", true);
    AppDelegate d = make();
    d.applicationDidFinishLaunching();
    // With no alert on, the permission step drops out and leaves no mark, so it can still be asked
    // later. Synthesis runs after the recorder has been switched and before the sweep.
    EXPECT_EQ(calls, (QStringList{"alerts", "history:1", "menuBar", "synthesize", "sweep", "icon:oldSchool",
                                  "widgets"}));
    EXPECT_FALSE(defaults.contains("alert.permissionAsked"));

    calls.clear();
    defaults.setBool("recordHistory", false);
    // Theme names are matched by exact case, so this one is unknown and the icon falls back to
    // futuristic.
    defaults.set("theme", QJsonValue("Futuristic")); // not a theme name
    // A second run on the same delegate reads the store again; the values of the first run are not
    // kept.
    d.applicationDidFinishLaunching();
    EXPECT_TRUE(calls.contains("history:0"));
    EXPECT_TRUE(calls.contains("icon:futuristic"));
}

// One read rule per key: the delegate switches the recorder as the
// settings read "recordHistory".
TEST_F(Delegate, RecordHistoryKeyIsReadAsTheSettingsReadIt)
{
    alertsOn = false;
    const QJsonValue values[] = {QJsonValue(true), QJsonValue(false), QJsonValue(0), QJsonValue(1),
                                 QJsonValue("NO"),  QJsonValue(2),     QJsonValue()};
    for (const QJsonValue& v : values) {
        if (v.isUndefined() || v.isNull())
            defaults.remove("recordHistory");
        else
            defaults.set("recordHistory", v);
        calls.clear();
        AppDelegate d = make();
        d.applicationDidFinishLaunching();
        // As with the tray icon, the settings supply the expected answer, so the two readers
        // cannot drift apart unnoticed on these values.
        const bool on = AppSettings(defaults).recordHistory();
        EXPECT_TRUE(calls.contains(QString("history:%1").arg(on))) << v.toVariant().toString().toStdString();
    }
}

TEST_F(Delegate, TerminationStopsHelperFlushesHistoryDrainsLogsOnce)
{
    AppDelegate d = make();
    // Life with no window only while a tray shows the icon.
    struct Case {
        std::optional<bool> keep;
        bool shown;
        bool quits;
    };
    // Of these combinations just one keeps the program alive: the setting stored as true and the
    // icon shown. If either is missing, the user would have no way back to a program without
    // windows, so it quits.
    for (const Case& c : {Case{std::nullopt, true, true}, Case{false, true, true}, Case{true, true, false},
                          Case{true, false, true}, Case{false, false, true}}) {
        if (c.keep)
            defaults.setBool("keepRunningWhenClosed", *c.keep);
        else
            defaults.remove("keepRunningWhenClosed");
        iconShown = c.shown;
        EXPECT_EQ(d.shouldTerminateAfterLastWindowClosed(), c.quits) << c.keep.value_or(false) << c.shown;
    }

    d.applicationWillTerminate();
    d.applicationWillTerminate();
    // Two calls leave one set of steps, in this order. Asking above whether to quit added nothing
    // to the list.
    EXPECT_EQ(calls, (QStringList{"plugin", "speed", "flush", "logs"}));
}

// The running program: a SingleInstance on its own thread, as the second
// launch waits for its answer.
class Instance : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("instance.sock"); }
    // Builds the address for the tests that talk to the socket without SingleInstance. The
    // structure starts zeroed, which ends the copied path with a null byte; the path therefore has
    // to be shorter than sun_path.
    sockaddr_un address() const
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path());
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        return addr;
    }
    void startPrimary()
    {
        // The object is created on the queue's thread, so its socket events and signals are
        // handled there while the test thread blocks in claim(). Created on the test thread it
        // could not answer, and the claims would wait in vain. The call is synchronous, so "role"
        // is set when this returns.
        queue.sync([this] {
            primary = new SingleInstance(path());
            role = primary->claim({});
            // With the object itself as context, the handler runs on the queue's thread, hence the
            // lock.
            QObject::connect(primary, &SingleInstance::activated, primary, [this](const QStringList& a) {
                QMutexLocker l(&mutex);
                received << a;
            });
            QObject::connect(primary, &SingleInstance::tokenReceived, primary, [this](const QByteArray& t) {
                QMutexLocker l(&mutex);
                tokens << t;
            });
        });
    }
    void TearDown() override
    {
        // Deleted on the thread it lives on. A test that has already deleted it sets the pointer
        // to null, which makes this harmless.
        queue.sync([this] { delete primary; });
    }

    QTemporaryDir dir;
    DispatchQueue queue{"primary"};
    SingleInstance* primary = nullptr;
    SingleInstance::Role role = SingleInstance::Role::failed;
    QMutex mutex;
    QList<QStringList> received;
    QList<QByteArray> tokens;
};

TEST_F(Instance, SecondLaunchHandsItsLinksToTheRunningProgram)
{
    startPrimary();
    ASSERT_EQ(role, SingleInstance::Role::primary);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // Masks the group and other bits; a mode such as 0600 gives 0, while 0755 would give 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << "other users can reach the socket";

    SingleInstance second(path());
    EXPECT_EQ(second.claim({"velmaris://open?panel=memory"}), SingleInstance::Role::handedOver);
    SingleInstance third(path());
    EXPECT_EQ(third.claim({}), SingleInstance::Role::handedOver);
    // The second launch may have its answer before the handler has stored the links; draining the
    // queue makes sure it has.
    queue.drain();
    QMutexLocker l(&mutex);
    // A launch without links still sends its message, which arrives as an empty list.
    EXPECT_EQ(received, (QList<QStringList>{{"velmaris://open?panel=memory"}, {}}));
}

TEST_F(Instance, TheLaunchsActivationTokenGoesAlongWithTheLinks)
{
    startPrimary();
    ASSERT_EQ(role, SingleInstance::Role::primary);
    const struct {
        QByteArray sent;
        QList<QByteArray> got;
    } cases[] = {
        {"velmaris-launch_TIME12345", {"velmaris-launch_TIME12345"}},
        {"", {}},                       // none: no token signal
        {"bad\ntoken", {}},             // not printable text: dropped
    };
    for (const auto& c : cases) {
        {
            // Released before claim(): the handler on the other thread takes the same mutex, and
            // holding it here would block the very program that has to answer.
            QMutexLocker l(&mutex);
            tokens.clear();
            received.clear();
        }
        SingleInstance second(path());
        second.setToken(c.sent);
        EXPECT_EQ(second.claim({"velmaris://open"}), SingleInstance::Role::handedOver);
        queue.drain();
        QMutexLocker l(&mutex);
        // The links must arrive whatever becomes of the token; a dropped token does not spoil the
        // message.
        EXPECT_EQ(received, QList<QStringList>{{"velmaris://open"}}) << c.sent.constData();
        EXPECT_EQ(tokens, c.got) << c.sent.constData();
    }
}

TEST_F(Instance, SocketLeftByACrashedRunIsTakenOver)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = address();
    // Binding creates the file and closing the descriptor does not remove it, so what stays behind
    // is a path that nothing listens on. A new launch has to tell this from a running program and
    // replace it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd); // bound, never listening, file left behind
    ASSERT_TRUE(QFile::exists(path()));
    startPrimary();
    EXPECT_EQ(role, SingleInstance::Role::primary);
}

// A launch that sends more than a message may hold, one that sends only half
// a message and goes, and one that stays silent are each let go; the next
// launch is answered as usual.
TEST_F(Instance, PeersThatNeverFinishAMessageAreDroppedAndOthersStillAnswered)
{
    startPrimary();
    ASSERT_EQ(role, SingleInstance::Role::primary);
    // Connects as a peer that does not keep to the protocol. The 3 second receive limit turns a
    // missing reaction into a failed check instead of a test that hangs.
    auto connectRaw = [this] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un addr = address();
        // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns
        // the descriptor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        timeval tv{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    };
    // Connected first and left alone, so it is still open while the others are dealt with; one
    // idle peer must not hold up the next launch.
    const int silent = connectRaw();
    const int half = connectRaw();
    // The start of a message that can never become complete, because the peer closes right after
    // it.
    ASSERT_EQ(::send(half, "{\"open\": [", 10, MSG_NOSIGNAL), 10);
    ::close(half);
    const int flood = connectRaw();
    // 4096 bytes past the limit, so it is exceeded even if the last bytes are never taken.
    const QByteArray big(int(SingleInstance::kMaxMessage) + 4096, 'x');
    for (qsizetype sent = 0; sent < big.size();) {
        // A send may take just part of the data, hence the offset. MSG_NOSIGNAL makes a closed
        // connection an error return; without it SIGPIPE would end the test program.
        const ssize_t n = ::send(flood, big.constData() + sent, size_t(big.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break; // closed by the running program: what is wanted
        sent += n;
    }
    char c = 0;
    // 0 means the other side closed the connection. An answer would give 1, and the receive limit
    // running out -1.
    EXPECT_EQ(::recv(flood, &c, 1, 0), 0) << "an endless message is cut off, without an answer";
    ::close(flood);

    SingleInstance second(path());
    EXPECT_EQ(second.claim({"velmaris://open"}), SingleInstance::Role::handedOver);
    queue.drain();
    {
        QMutexLocker l(&mutex);
        EXPECT_EQ(received, QList<QStringList>{{"velmaris://open"}});
    }
    // The silent one is let go after its five seconds.
    timeval tv{7, 0};
    ::setsockopt(silent, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The limit was raised from 3 to 7 seconds just above, because with the first one this call
    // would return -1 before the program's five seconds are over.
    EXPECT_EQ(::recv(silent, &c, 1, 0), 0);
    ::close(silent);
}

// A running program that does not answer (stopped, or busy in a long quit)
// holds its lock: a later launch never becomes a second running program. It
// gives up after its wait, or takes over once the first has gone.
TEST_F(Instance, AStoppedPrimaryIsNeverJoinedByASecondInstance)
{
    startPrimary();
    ASSERT_EQ(role, SingleInstance::Role::primary);
    QSemaphore gate;
    // Blocks the queue's thread, and with it the event loop that would answer. The primary still
    // exists and keeps its lock, as a stopped process would.
    queue.async([&] {
        gate.acquire(); // the running program's event loop is held here
        delete primary;
        // Cleared so that TearDown does not delete it a second time.
        primary = nullptr;
    });

    SingleInstance second(path());
    // The gate is still closed, so no answer can come. The result has to be refused and not
    // primary, even though the caller waited.
    EXPECT_EQ(second.claim({"velmaris://open"}, 200, 600), SingleInstance::Role::refused);
    EXPECT_TRUE(SingleInstance::refusedText().endsWith(" is already running but isn\u2019t responding. Try again in a moment."));

    // The first finishes its quit while the next launch is waiting.
    std::thread release([&] {
        // The third launch is already waiting when the gate opens; its limit of 5000 leaves ample
        // room for the 300 ms and the quit that follows.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        gate.release();
    });
    SingleInstance third(path());
    // The lock becomes free when the first object is deleted, and this launch then turns from
    // waiting to running program by itself.
    EXPECT_EQ(third.claim({}, 200, 5000), SingleInstance::Role::primary);
    // The thread and the queued task both refer to the local gate, so they must have finished
    // before this function returns; the join and the drain see to that. The drain also makes the
    // pointer safe to read here.
    release.join();
    queue.drain();
    EXPECT_FALSE(primary);
    EXPECT_TRUE(QFile::exists(path())); // the new running program listens
}

TEST(InstanceSocket, NotInARuntimeFolderOthersCanEnter)
{
    QTemporaryDir runtime;
    // The variable belongs to the whole process, so its value is kept and put back for the tests
    // that run later.
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    EXPECT_TRUE(SingleInstance::defaultSocketPath().startsWith(runtime.path() + "/"));
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
    // With mode 0755 other users can enter the folder, so it is passed over although the variable
    // still names it. The path is worked out anew on each call, which is why changing the mode is
    // enough to change the answer.
    const QString fallback = SingleInstance::defaultSocketPath();
    EXPECT_FALSE(fallback.startsWith(runtime.path()));
    EXPECT_TRUE(fallback.endsWith("/org.velmaris.Velmaris.instance"));
    qputenv("XDG_RUNTIME_DIR", old);
}

} // namespace
