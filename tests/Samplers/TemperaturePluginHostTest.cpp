/*
 * Drives TemperaturePluginHost with real bundles on disk and a real child process that plays good
 * and faulty helpers. A test writes a bundle, calls discover() to find and check it, then
 * sample(), which starts the helper when needed and asks for one reading. Pauses between retries
 * run on a virtual clock that the tests move by hand, while replies and process exits take real
 * time. The helper's mode file sets its behaviour, so it must be written before the sample() that
 * starts it. Results are read from the status, the failure count, the log and /proc.
 */
#include "PipedProcess.h"
#include "Clock.h"
#include "Defaults.h"
#include "LogWriter.h"
#include "Paths.h"
#include "TemperaturePluginHost.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <functional>
#include <csignal>
#include <thread>

namespace {
// Values for a bundle's Info.plist. An empty optional leaves its key out, and protocol is a whole
// XML element, so that a test can give it the wrong type as well as the wrong number.
struct PlistKeys {
    QString kind = "temperatures";
    std::optional<QString> executable = QString("temps-helper");
    std::optional<QString> protocol = QString("<integer>1</integer>");
    QString version = "1.0";
};

class PluginHostTest : public ::testing::Test {
protected:
    // The defaults are reset before the folder is set, otherwise the setting would be lost again.
    // Each test thus starts with an empty custom folder inside its own temporary home.
    void SetUp() override
    {
        Defaults::resetStandardForTests();
        EjectLog::log().resetLocationForTests();
        custom_ = home_.path() + "/custom";
        QDir().mkpath(custom_);
        Defaults::standard().setString("VelmarisPluginsDirectory", custom_);
    }
    // Ends the helper even when a test stopped early at a failed assertion.
    void TearDown() override { host_.stop(); }

    // Writes a bundle with the fake helper in the given mode; returns its path.
    QString makeBundle(const QString& folder, const QString& name, const QString& mode, const PlistKeys& keys = {})
    {
        const QString bundle = folder + "/" + name;
        EXPECT_TRUE(QDir().mkpath(bundle + "/Contents/MacOS"));
        QString body = "<key>VelmarisPluginKind</key><string>" + keys.kind + "</string>"
            + "<key>CFBundleShortVersionString</key><string>" + keys.version + "</string>";
        if (keys.executable)
            body += "<key>CFBundleExecutable</key><string>" + *keys.executable + "</string>";
        if (keys.protocol)
            body += "<key>VelmarisPluginProtocol</key>" + *keys.protocol;
        writeFile(bundle + "/Contents/Info.plist",
                  ("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + body + "</dict></plist>").toUtf8());
        const QString exe = bundle + "/Contents/MacOS/temps-helper";
        // QFile::copy() does not replace an existing file, so a second bundle of the same name
        // needs the old helper removed first. A process already running from the old file is not
        // disturbed by that.
        QFile::remove(exe);
        EXPECT_TRUE(QFile::copy(QString::fromStdString(testenv::helperProgram("fake_temp_plugin")), exe));
        setMode(bundle, mode);
        // The modes are set outright so that the umask has no say: with a umask of 002 the folders
        // would be group-writable and the host would refuse the bundle.
        for (const QString& p : QStringList{bundle, bundle + "/Contents", bundle + "/Contents/MacOS", exe})
            ::chmod(QFile::encodeName(p), 0755);
        ::chmod(QFile::encodeName(bundle + "/Contents/Info.plist"), 0644);
        return bundle;
    }
    // Separate from makeBundle() so that a test can change the behaviour of the next start while
    // the bundle stays in place.
    static void setMode(const QString& bundle, const QString& mode)
    {
        writeFile(bundle + "/Contents/MacOS/mode", mode.toUtf8());
    }
    // Returns void because ASSERT_TRUE needs that. A failed open ends only this function, not the
    // calling test.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    static QString ejectLog()
    {
        // Lines may still be queued, so they are drained to the file before it is read. A file
        // that cannot be opened counts as an empty log.
        EjectLog::log().drain();
        QFile f(EjectLog::log().filePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Time left until the next start is allowed. Virtual time stands still between advances, so
    // the result can be compared exactly.
    double pauseSeconds() const { return double(host_.retryAtNs() - clock_.monotonicNs()) / 1e9; }

    // The order of these members matters: host_ is built with clock_, so it must come after it and
    // be destroyed before it.
    testenv::TempHome home_;
    QString custom_;
    VirtualClock clock_;
    // Short waits keep the suite fast; the program uses 1.5 s and 1 s.
    TemperaturePluginHost host_{clock_, {800, 200}};
};

// Goes after the reason in the status only; the log line has the bare reason.
const QString kRetrying = " Retrying.";

} // namespace

TEST_F(PluginHostTest, GoodHelperServesEverySampleFromOneProcess)
{
    const int stray = ::open("/dev/null", O_RDONLY); // inheritable: must not reach the helper
    makeBundle(custom_, "Temps.velmplugin", "good");
    host_.discover();
    // discover() only finds the bundle. The process is started by the first sample(), and until
    // then the version is the one from Info.plist.
    EXPECT_EQ(host_.status(), TempPluginStatus::starting());
    EXPECT_EQ(host_.version(), "1.0");

    const auto first = host_.sample();
    ::close(stray);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->hottestCPU(), 61);
    EXPECT_EQ(first->sensors.at(0).c, 55.5);
    // The hello's version replaces the bundle's.
    EXPECT_EQ(host_.status(), TempPluginStatus::working("2.5"));
    EXPECT_EQ(host_.status().summary(), "Temperature plugin 2.5 is working.");

    auto proc = host_.helperProcess();
    ASSERT_TRUE(proc);
    EXPECT_EQ(TemperaturePluginHost::helperPID(), proc->pid());
    // Lists the helper's open descriptors. Just 0, 1 and 2 means that the stray one above was not
    // inherited.
    const QString fdDir = QString("/proc/%1/fd").arg(proc->pid());
    EXPECT_EQ(QDir(fdDir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries, QDir::Name),
              (QStringList{"0", "1", "2"}));
    EXPECT_EQ(QFile::symLinkTarget(fdDir + "/2"), "/dev/null");

    // The helper counts its replies: the first gave 61, so the second to fourth give 62 to 64. A
    // restarted process would begin at 61 again.
    for (int i = 2; i <= 4; ++i) {
        const auto r = host_.sample();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->hottestCPU(), 60 + i);
    }
    EXPECT_EQ(host_.helperProcess(), proc);
    EXPECT_EQ(host_.failures(), 0);
    EXPECT_TRUE(ejectLog().isEmpty());
}

TEST_F(PluginHostTest, ReplyInTwoChunksIsOneLine)
{
    // The host has to collect input up to the end of the line; taking each read as a reply would
    // fail on the first half.
    makeBundle(custom_, "Temps.velmplugin", "split");
    host_.discover();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(host_.sample());
    EXPECT_TRUE(host_.status().isWorking());
}

TEST_F(PluginHostTest, EachHelperFaultGivesItsReasonAndLogLine)
{
    struct Case {
        const char* mode;
        QString reason;
    };
    // Different faults may share a reason: a missing hello and an unreadable one both count as a
    // bad start.
    const Case cases[] = {
        {"nohello", "the helper didn\u2019t start up properly."},
        {"badjson", "the helper didn\u2019t start up properly."},
        {"proto2", "it speaks plugin protocol 2; this Velmaris needs 1."},
        {"kind", "the helper isn\u2019t a temperature plugin."},
        {"okfalse", "the helper sent data Velmaris couldn\u2019t read."},
        {"endless", "the helper sent data Velmaris couldn\u2019t read."},
        {"exit", "the helper stopped unexpectedly."},
        {"slow", "the helper didn\u2019t answer in time."},
    };
    int failures = 0;
    const QString bundle = makeBundle(custom_, "Temps.velmplugin", "good");
    host_.discover();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setMode(bundle, c.mode);
        // Longer than the longest pause of 60 s, so each round really starts a new helper. The
        // host stays the same, which is why the failure count grows from 1 to 8.
        clock_.advanceMs(61'000);
        EXPECT_FALSE(host_.sample());
        ++failures;
        EXPECT_EQ(host_.status(), TempPluginStatus::unavailable(c.reason + kRetrying));
        EXPECT_EQ(host_.failures(), failures);
        EXPECT_FALSE(host_.helperProcess());
        EXPECT_TRUE(ejectLog().contains(QString("temps plugin: %1 (failure %2)\n").arg(c.reason).arg(failures)));
        // The killed helper has been reaped.
        EXPECT_NE(::access(QString("/proc/%1").arg(TemperaturePluginHost::helperPID()).toUtf8(), F_OK), 0);
    }
}

// A helper that writes valid replies without end: what is kept stays small,
// and the flood is a failure with its reason and the back-off.
TEST_F(PluginHostTest, FloodingHelperFailsWithMemoryBounded)
{
    makeBundle(custom_, "Temps.velmplugin", "flood");
    host_.discover();
    const qint64 before = testenv::residentKiB();
    (void)host_.sample(); // the first reply may still be taken
    // Null if the first sample() has already failed on the flood, hence the check before it is
    // used below.
    auto proc = host_.helperProcess();
    // Time for a flood of several hundred megabytes if every line were kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(testenv::residentKiB() - before, 32 * 1024);
    // Whichever of the two calls hits the flood, the result is the same: the clock has not moved,
    // so a call after a failure starts nothing, the count stays 1 and the pause 5 s.
    EXPECT_FALSE(host_.sample());
    EXPECT_EQ(host_.status(), TempPluginStatus::unavailable("the helper sent more than it was asked for." + kRetrying));
    EXPECT_EQ(host_.failures(), 1);
    EXPECT_NEAR(pauseSeconds(), 5, 0.01);
    EXPECT_FALSE(host_.helperProcess());
    if (proc) {
        // A wait of 0 ms succeeds only if the process has already ended when sample() returns.
        EXPECT_TRUE(proc->waitForExit(0));
    }
    EXPECT_TRUE(ejectLog().contains("temps plugin: the helper sent more than it was asked for. (failure 1)\n"));
}

namespace {
// Running, and not a zombie waiting for a parent that does not reap.
bool alive(pid_t pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // The program name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one is searched for. In "12 (a b) S 1" the state letter S is two places after it.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// Polls for up to 200 * 10 ms = 2 s until the helper has written enough pids. On timeout the list
// is shorter than wanted, so callers must check its size.
QList<pid_t> familyPids(const QString& bundle, int want)
{
    QList<pid_t> pids;
    for (int i = 0; i < 200 && pids.size() < want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QFile f(bundle + "/Contents/MacOS/family.pids");
        // The file is read from the start in each round, so pids from an earlier, partial read
        // must go.
        pids.clear();
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    pids << pid_t(line.toInt());
    }
    return pids;
}
} // namespace

// Descendants the helper started (a plain child; a grandchild in its own
// session that ignores SIGTERM and was re-parented) end with the helper,
// whichever way it is ended.
TEST_F(PluginHostTest, NoDescendantOfTheHelperOutlivesItsStop)
{
    const struct {
        const char* how;
        std::function<void(TemperaturePluginHost&)> end;
    } cases[] = {
        {"stop", [](TemperaturePluginHost& h) { h.stop(); }},
        {"kill at quit", [](TemperaturePluginHost&) { TemperaturePluginHost::killHelper(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        const QString bundle = makeBundle(custom_, "Temps.velmplugin", "family");
        // Otherwise the second round could read the pids of the first, whose processes are already
        // dead.
        QFile::remove(bundle + "/Contents/MacOS/family.pids");
        host_.discover();
        clock_.advanceMs(61'000);
        ASSERT_TRUE(host_.sample());
        const QList<pid_t> pids = familyPids(bundle, 2);
        ASSERT_EQ(pids.size(), 2);
        // Without this check, processes that never ran would pass the test for being gone.
        for (pid_t p : pids)
            EXPECT_TRUE(alive(p)) << p;
        // Fetched before the end, because stop() makes the host let go of the process.
        auto proc = host_.helperProcess();
        c.end(host_);
        EXPECT_TRUE(proc->waitForExit(5000));
        for (pid_t p : pids) {
            // These are not children of the test, so it cannot wait for them and polls for up to
            // 300 * 10 ms = 3 s.
            for (int i = 0; i < 300 && alive(p); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_FALSE(alive(p)) << p;
        }
        host_.stop();
    }
}

TEST_F(PluginHostTest, HelperThatCannotBeStarted)
{
    const QString bundle = makeBundle(custom_, "Temps.velmplugin", "good");
    ::chmod(QFile::encodeName(bundle + "/Contents/MacOS/temps-helper"), 0644);
    host_.discover();
    EXPECT_FALSE(host_.sample());
    // Without any execute bit the start fails with EACCES even for root. discover() still accepts
    // the bundle; the fault shows at the first sample().
    const QString reason = "couldn\u2019t start it (" + QString::fromLocal8Bit(strerror(EACCES)) + ").";
    EXPECT_EQ(host_.status(), TempPluginStatus::unavailable(reason + kRetrying));
    EXPECT_TRUE(ejectLog().contains("temps plugin: " + reason + " (failure 1)"));
}

TEST_F(PluginHostTest, BackOffGrowsToAMinuteAndWaitsOnTheClock)
{
    const QString bundle = makeBundle(custom_, "Temps.velmplugin", "badjson");
    host_.discover();
    // The pause doubles from 5 s and stops at 60: the fifth would be 80.
    const double pauses[] = {5, 10, 20, 40, 60, 60};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(host_.sample());
        EXPECT_EQ(host_.failures(), i + 1);
        EXPECT_DOUBLE_EQ(pauseSeconds(), pauses[i]);
        // Before the retry time no start is tried.
        clock_.advanceMs(qint64(pauses[i] * 1000) - 1);
        EXPECT_FALSE(host_.sample());
        EXPECT_EQ(host_.failures(), i + 1);
        // This last millisecond reaches the retry time exactly, and the next round expects a new
        // failure, so a start must be allowed at that very moment.
        clock_.advanceMs(1);
    }
}

TEST_F(PluginHostTest, ThirtyGoodSamplesResetTheBackOff)
{
    struct Case {
        int good;
        double nextPause;
    };
    // Two failures come first, with pauses of 5 and 10 s. After 30 good samples the next failure
    // counts as a first one and pauses 5 s; after 29 it is the third in the row and pauses 20 s.
    for (const Case c : {Case{30, 5}, Case{29, 20}}) {
        SCOPED_TRACE(c.good);
        // A host of its own for each row, so the failures of one do not lengthen the pauses of the
        // next.
        TemperaturePluginHost host(clock_, {800, 200});
        const QString bundle = makeBundle(custom_, "Temps.velmplugin", "badjson");
        host.discover();
        EXPECT_FALSE(host.sample());
        clock_.advanceMs(5'000);
        EXPECT_FALSE(host.sample());
        ASSERT_EQ(host.failures(), 2);
        clock_.advanceMs(10'000);
        setMode(bundle, QString("good %1").arg(c.good)); // exits after that many replies
        for (int i = 0; i < c.good; ++i)
            ASSERT_TRUE(host.sample()) << i;
        EXPECT_EQ(host.goodInARow(), c.good);
        EXPECT_FALSE(host.sample());
        EXPECT_EQ(host.status(), TempPluginStatus::unavailable("the helper stopped unexpectedly." + kRetrying));
        EXPECT_DOUBLE_EQ(double(host.retryAtNs() - clock_.monotonicNs()) / 1e9, c.nextPause);
        clock_.advanceMs(61'000);
    }
}

TEST_F(PluginHostTest, BundleProtocolIsCheckedAtTheScan)
{
    struct Case {
        std::optional<QString> protocol;
        // The number named in the message: 0 stands for a missing key and for a value that is not
        // an integer.
        int named;
    };
    for (const Case& c : {Case{QString("<integer>2</integer>"), 2}, Case{std::nullopt, 0},
                          Case{QString("<string>1</string>"), 0}}) {
        SCOPED_TRACE(c.named);
        PlistKeys keys;
        keys.protocol = c.protocol;
        makeBundle(custom_, "Temps.velmplugin", "good", keys);
        host_.discover();
        EXPECT_EQ(host_.status(),
                  TempPluginStatus::unavailable(QString("it speaks plugin protocol %1; this Velmaris needs 1.").arg(c.named)));
        EXPECT_FALSE(host_.executable());
        EXPECT_FALSE(host_.sample());
        EXPECT_FALSE(host_.helperProcess());
        // Nothing was started, so a wrong protocol in the bundle is neither a failure nor a reason
        // to back off, and it leaves no log line.
        EXPECT_EQ(host_.failures(), 0);
    }
    EXPECT_TRUE(ejectLog().isEmpty());
}

TEST_F(PluginHostTest, UnusableEntriesAreSkippedAndTheCustomFolderWins)
{
    const QString support = Paths::appSupport() + "/Plugins";
    QDir().mkpath(support);
    PlistKeys wrongKind;
    wrongKind.kind = "fans";
    PlistKeys noExe;
    noExe.executable.reset();
    // Each entry in the custom folder has one defect: wrong kind, no executable key, extension in
    // capitals, no extension, or a plist that is not XML. All are passed over, and the search goes
    // on to the support folder.
    makeBundle(custom_, "Kind.velmplugin", "good", wrongKind);
    makeBundle(custom_, "NoExe.velmplugin", "good", noExe);
    makeBundle(custom_, "Case.VELMPLUGIN", "good");
    makeBundle(custom_, "Plain", "good");
    const QString binary = makeBundle(custom_, "Binary.velmplugin", "good");
    writeFile(binary + "/Contents/Info.plist", QByteArray("bplist00\xd1\x01\x02", 11));
    makeBundle(support, "Support.velmplugin", "good");

    host_.discover();
    EXPECT_EQ(host_.executable(), support + "/Support.velmplugin/Contents/MacOS/temps-helper");

    makeBundle(custom_, "Custom.velmplugin", "good");
    host_.discover();
    EXPECT_EQ(host_.executable(), custom_ + "/Custom.velmplugin/Contents/MacOS/temps-helper");

    // Only the first two folders are compared, so any that follow do not matter here.
    EXPECT_EQ(TemperaturePluginHost::searchDirectories().mid(0, 2), (QStringList{custom_, support}));
    Defaults::standard().setString("VelmarisPluginsDirectory", "");
    EXPECT_EQ(TemperaturePluginHost::searchDirectories().value(0), support);
}

TEST_F(PluginHostTest, FilesOthersCanChangeAreNotRun)
{
    struct Case {
        const char* what;
        const char* rel;
        mode_t mode;
    };
    // In 0775 and 0664 the group may write, in 0757 all others may. One such bit on the bundle
    // folder, the helper or the plist is enough for a refusal.
    for (const Case& c : {Case{"group-writable bundle", "", 0775}, Case{"world-writable helper", "/Contents/MacOS/temps-helper", 0757},
                          Case{"group-writable plist", "/Contents/Info.plist", 0664}}) {
        SCOPED_TRACE(c.what);
        TemperaturePluginHost host(clock_, {800, 200});
        const QString bundle = makeBundle(custom_, "Temps.velmplugin", "good");
        ::chmod(QFile::encodeName(bundle + c.rel), c.mode);
        // The modes are checked here, so the chmod has to come after makeBundle(), which sets good
        // ones, and before this call.
        host.discover();
        EXPECT_EQ(host.status(), TempPluginStatus::unavailable(TemperaturePluginHost::unsafeFilesText()));
        EXPECT_FALSE(host.sample());
        EXPECT_FALSE(host.helperProcess());
        EXPECT_TRUE(ejectLog().contains("temps plugin: refused " + bundle));
        QDir(bundle).removeRecursively();
    }
}

TEST_F(PluginHostTest, HelperOwnedByAnotherUserIsNotRun)
{
    VELMARIS_REQUIRE(testenv::isRoot(), "changing a file's owner needs root");
    const QString bundle = makeBundle(custom_, "Temps.velmplugin", "good");
    // The mode stays 0755, so the owner alone must lead to the refusal.
    ASSERT_EQ(::chown(QFile::encodeName(bundle + "/Contents/MacOS/temps-helper"), 65534, 65534), 0);
    host_.discover();
    EXPECT_EQ(host_.status(), TempPluginStatus::unavailable(TemperaturePluginHost::unsafeFilesText()));
    EXPECT_FALSE(host_.sample());
}

TEST_F(PluginHostTest, RemovingTheBundleStopsTheHelper)
{
    // A helper that ends when its input closes, and one that ignores that
    // and SIGTERM and has to be killed after the grace period.
    for (const char* mode : {"good", "stubborn"}) {
        SCOPED_TRACE(mode);
        const QString bundle = makeBundle(custom_, "Temps.velmplugin", mode);
        host_.discover();
        ASSERT_TRUE(host_.sample());
        auto proc = host_.helperProcess();
        ASSERT_TRUE(proc);
        // The running process survives the removal of its files; it is the next discover() that
        // notices the missing bundle and ends it.
        QDir(bundle).removeRecursively();
        host_.discover();
        EXPECT_EQ(host_.status().summary(), "Temperature plugin not installed.");
        EXPECT_FALSE(host_.helperProcess());
        if (std::string(mode) == "stubborn") {
            // discover() does not wait for the helper to end. This holds only while the grace
            // period is still running, so nothing slow may be put before it.
            EXPECT_TRUE(proc->isRunning());
        }
        const auto st = proc->waitForExit(5000);
        ASSERT_TRUE(st);
        if (std::string(mode) == "stubborn") {
            EXPECT_TRUE(WIFSIGNALED(*st));
            // SIGKILL shows that the helper did not go by itself and that the last step of
            // stopping it was needed.
            EXPECT_EQ(WTERMSIG(*st), SIGKILL);
        }
    }
}

TEST_F(PluginHostTest, ProtocolChangeStopsARunningHelper)
{
    makeBundle(custom_, "Temps.velmplugin", "good");
    host_.discover();
    ASSERT_TRUE(host_.sample());
    auto proc = host_.helperProcess();
    PlistKeys keys;
    keys.protocol = "<integer>2</integer>";
    // Same path, new protocol number: the bundle is still there, but the rescan must drop the
    // helper that was started under the old one.
    makeBundle(custom_, "Temps.velmplugin", "good", keys);
    host_.discover();
    EXPECT_FALSE(host_.helperProcess());
    EXPECT_TRUE(proc->waitForExit(5000));
}

TEST_F(PluginHostTest, KillHelperReachesOnlyTheHelperStartedLast)
{
    makeBundle(custom_, "Temps.velmplugin", "stubborn");
    host_.discover();
    ASSERT_TRUE(host_.sample());
    auto proc = host_.helperProcess();
    // A static call that goes past the host object, so host_ learns of the death only at its next
    // sample().
    TemperaturePluginHost::killHelper();
    // No waiting time is given: the process must be gone by the time killHelper() returns.
    const auto st = proc->waitForExit(0);
    ASSERT_TRUE(st);
    EXPECT_EQ(WTERMSIG(*st), SIGKILL);
    // Again after it is gone: nothing to reach, nothing happens.
    TemperaturePluginHost::killHelper();
    EXPECT_FALSE(host_.sample());
    EXPECT_EQ(host_.status(), TempPluginStatus::unavailable("the helper stopped unexpectedly." + kRetrying));
}
