// The installed copy: `cmake --install` into a staging folder (DESTDIR) under
// a prefix chosen at install time, and the programs started from there, as a
// packager's build and a user's desktop would.
#include "LocalHttpServer.h"
#include "PrivateBus.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Last: it brings in Xlib, whose macros clash with Qt's headers.
#include "ProgramRig.h"

namespace {

using namespace programrig;

// The result of one run. status counts only when finished is true, because run() fills it from
// exitCode() even after a failed start, a crash or a kill.
struct Outcome {
    bool finished = false;
    int status = -1;
    QString out, err;
};

// Runs a program to its end and keeps its two output streams apart. A failed start, a crash and a
// timeout all come back as finished == false, so callers look at that together with the status.
Outcome run(const QString& program, const QStringList& args, const QProcessEnvironment& env = {}, int timeoutMs = 60000)
{
    QProcess p;
    // With no environment set, the child inherits the one of this process.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    r.finished = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
    // The kill is waited for as well, so that the output read below is complete and no child is
    // still running when p is destroyed.
    if (!r.finished) {
        p.kill();
        p.waitForFinished(3000);
    }
    r.status = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The value of key in a desktop entry's main group.
QString desktopValue(const QString& file, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The first match wins, which relies on the main group standing first in the file. The '='
    // belongs to the match, so asking for Icon does not return a localized Icon[de] line.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(key.toUtf8() + '=')))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

// The class part of a window's WM_CLASS, which StartupWMClass names.
QString windowClass(const QString& window)
{
    const QString out = run("xprop", {"-id", window, "WM_CLASS"}, {}, 5000).out;
    // xprop prints two quoted strings, the instance name and then the class, so the class is the
    // second capture. Without a match it is an empty string.
    const auto m = QRegularExpression("\"([^\"]*)\",\\s*\"([^\"]*)\"").match(out);
    return m.captured(2);
}

// Waits, handling this process's events (the test's HTTP server answers
// through them).
bool waitWithEvents(const std::function<bool()>& cond, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (cond())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns as soon as nothing is pending, so the sleep keeps this loop from
        // spinning.
        QThread::msleep(20);
    }
    // Asked once more after the deadline, so that a change made by the last round of events still
    // counts.
    return cond();
}

// Fixture around one staged installation that its tests share, while home, display and bus belong
// to a single test. A test that starts a graphical program calls requireDisplay() first and only
// then homeEnv().
class InstalledCopy : public ::testing::Test {
protected:
    // One installation for the suite.
    static void SetUpTestSuite()
    {
        stage_ = new QTemporaryDir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // DESTDIR is put in front of the prefix, so the files land below the temporary folder and
        // /opt itself need not be writable.
        env.insert("DESTDIR", stage_->path());
        const Outcome r = run(QStringLiteral(VELMARIS_CMAKE_COMMAND),
                          {"--install", VELMARIS_BINARY_DIR, "--prefix", kPrefix}, env, 120000);
        // A failed installation is only recorded here, with its log; SetUp() turns it into a
        // failure of each test.
        installed_ = r.finished && r.status == 0;
        installLog_ = r.out + r.err;
    }
    static void TearDownTestSuite()
    {
        delete stage_;
        stage_ = nullptr;
    }
    // A fatal failure in SetUp() keeps the test body from running, so no test works on a tree that
    // was not installed.
    void SetUp() override { ASSERT_TRUE(installed_) << installLog_.toStdString(); }

    // A path inside the installed tree, as a program there sees it.
    static QString at(const QString& rel) { return stage_->path() + QLatin1String(kPrefix) + u'/' + rel; }

    // An environment of a fresh home with the private bus.
    QProcessEnvironment homeEnv() const
    {
        // bus is null until requireDisplay() has created it, so this must not be called before.
        QProcessEnvironment env = childEnv(home.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
        return env;
    }
    // An X server and a session bus of the test's own.
    void requireDisplay()
    {
        display = std::make_unique<PrivateDisplay>();
        // GTEST_SKIP returns from this function only. The caller has to look at IsSkipped() and
        // return by itself, or it would go on without a display or bus.
        if (!display->ok())
            GTEST_SKIP() << "needs Xvfb";
        for (const char* tool : {"xdotool", "xprop"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
        bus = std::make_unique<testenv::PrivateBus>();
        if (!bus->ok())
            GTEST_SKIP() << "dbus-daemon could not start a private bus";
        // Owner-only rights, mode 0700, are what the XDG base directory specification asks of a
        // runtime folder.
        QDir().mkpath(home.path() + "/run");
        QFile::setPermissions(home.path() + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
    }
    // Asks with SIGTERM and falls back to SIGKILL after 10 seconds. A process that is not running
    // is left alone, so this can be called however the run went.
    static void stop(QProcess& p)
    {
        if (p.state() == QProcess::NotRunning)
            return;
        p.terminate();
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    // Begins with a slash and ends without one, since at() puts it straight behind the stage path
    // and adds the next slash itself: at("bin/Velmaris") is the stage path followed by
    // /opt/velmaris/bin/Velmaris.
    static constexpr const char* kPrefix = "/opt/velmaris";
    static inline QTemporaryDir* stage_ = nullptr;
    static inline bool installed_ = false;
    static inline QString installLog_;

    // GoogleTest makes a new fixture object for each test, so settings written by one do not reach
    // the next. Members are destroyed in reverse order, so the folder outlasts the bus and the
    // display.
    QTemporaryDir home;
    std::unique_ptr<PrivateDisplay> display;
    std::unique_ptr<testenv::PrivateBus> bus;
};

TEST_F(InstalledCopy, LaysOutItsFilesUnderThePrefix)
{
    for (const char* rel : {"bin/Velmaris", "bin/VelmarisWidgetHost", "lib/velmaris/VelmarisWidgets.so",
                            "lib/velmaris/velmaris-address-lookup", "lib/velmaris/velmaris-audio-devices",
                            "share/applications/org.velmaris.Velmaris.desktop",
                            "share/applications/org.velmaris.VelmarisWidgets.desktop",
                            "share/metainfo/org.velmaris.Velmaris.metainfo.xml",
                            "share/icons/hicolor/scalable/apps/org.velmaris.Velmaris.svg"})
        EXPECT_TRUE(QFileInfo(at(rel)).isFile()) << rel;
    EXPECT_FALSE(QFile::exists(at("bin/velmaris-address-lookup"))) << "the helper is not a command of its own";
    EXPECT_FALSE(QFile::exists(at("bin/velmaris-audio-devices"))) << "the helper is not a command of its own";
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        // arg() replaces both places marked %1, so 48 gives the folder 48x48.
        const QImage png(at(QStringLiteral("share/icons/hicolor/%1x%1/apps/org.velmaris.Velmaris.png").arg(size)));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), QSize(size, size));
        // The brand tile fills the middle; the rounded corners stay clear.
        EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);
    }
    // Both entries name the installed icon.
    for (const char* entry : {"org.velmaris.Velmaris.desktop", "org.velmaris.VelmarisWidgets.desktop"}) {
        const QString file = at(QStringLiteral("share/applications/") + entry);
        EXPECT_EQ(desktopValue(file, "Icon"), "org.velmaris.Velmaris") << entry;
        EXPECT_EQ(desktopValue(file, "StartupNotify"), "true") << entry;
    }
    // The value is a list, hence the closing semicolon. This type is how a desktop finds the
    // program that opens velmaris: links.
    EXPECT_EQ(desktopValue(at("share/applications/org.velmaris.Velmaris.desktop"), "MimeType"),
              "x-scheme-handler/velmaris;");
}

TEST_F(InstalledCopy, EntriesAndMetainfoPassTheValidators)
{
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("desktop-file-validate").isEmpty(),
                     "needs desktop-file-validate (desktop-file-utils; scripts/setup installs it)");
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("appstreamcli").isEmpty(),
                     "needs appstreamcli (appstream; scripts/setup installs it)");
    for (const char* entry : {"org.velmaris.Velmaris.desktop", "org.velmaris.VelmarisWidgets.desktop"}) {
        const Outcome r = run("desktop-file-validate", {at(QStringLiteral("share/applications/") + entry)});
        EXPECT_TRUE(r.finished && r.status == 0) << entry << ": " << QString(r.out + r.err).toStdString();
        // It prints hints and warnings with a zero status too.
        EXPECT_EQ(QString(r.out + r.err), QString()) << entry;
    }
    const QString metainfo = at("share/metainfo/org.velmaris.Velmaris.metainfo.xml");
    // Without the network the result does not depend on outside servers, and without colour no
    // escape codes stand before the E: and W: marks searched for at the start of a line.
    const Outcome r = run("appstreamcli", {"validate", "--no-net", "--no-color", metainfo});
    EXPECT_TRUE(r.finished && r.status == 0) << QString(r.out + r.err).toStdString();
    EXPECT_FALSE(r.out.contains(QRegularExpression("^[EW]:", QRegularExpression::MultilineOption)))
        << r.out.toStdString();

    // The newest release named there is the program's version.
    QFile f(metainfo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Only the first release element is taken, so the entry of a new version belongs at the top of
    // the list.
    const auto release = QRegularExpression("<release version=\"([^\"]+)\"").match(QString::fromUtf8(f.readAll()));
    ASSERT_TRUE(release.hasMatch());
    // The whole output is compared: name, version and newline, with nothing before or after.
    EXPECT_EQ(run(at("bin/Velmaris"), {"--version"}).out, "Velmaris " + release.captured(1) + "\n");
}

TEST_F(InstalledCopy, HelperRefusesBadArguments)
{
    // The .invalid domain is reserved and never resolves, so even a helper that accepted this
    // argument would reach no host.
    const Outcome r = run(at("lib/velmaris/velmaris-address-lookup"), {"https://example.invalid/"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.startsWith("usage: velmaris-address-lookup")) << r.err.toStdString();
}

// The installed program starts, runs its public-address lookup through the
// helper it finds under the prefix, shows its dashboard with the window
// class its entry names, and stops at SIGTERM.
TEST_F(InstalledCopy, ProgramRunsWithItsHelper)
{
    requireDisplay();
    if (IsSkipped())
        return;
    LocalHttpServer server;
    // An address from a range set aside for documentation, which cannot be mistaken for the
    // machine's real one.
    server.body = "203.0.113.7";
    const QString settings = home.path() + "/.config/Velmaris/Velmaris.json";
    QDir().mkpath(QFileInfo(settings).path());
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"externalIPService\": \"" + server.url().toString().toUtf8() + "\"}");
    // Closing flushes the settings, which must be whole on disk before the program starts.
    f.close();

    QProcess app;
    app.setProcessEnvironment(homeEnv());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(at("bin/Velmaris"), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    QString window;
    EXPECT_TRUE(waitWithEvents(
        [&] {
            // The window is kept once found, as it and the lookup may come in either order;
            // value(0) gives an empty string while the list is empty.
            if (window.isEmpty())
                window = dashboardWindows(app.processId()).value(0);
            return !window.isEmpty() && server.requests > 0;
        },
        30000))
        << "window " << window.toStdString() << ", lookups " << server.requests;
    // A missing window has been reported above already. Skipping the class check spares xprop an
    // empty id and still lets the shutdown be tested.
    if (!window.isEmpty()) {
        EXPECT_EQ(windowClass(window), desktopValue(at("share/applications/org.velmaris.Velmaris.desktop"),
                                                   "StartupWMClass"));
    }
    // Tells a program that ended early by itself from one that does not stop when asked.
    ASSERT_EQ(app.state(), QProcess::Running);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(15000));
    // A normal exit with 0 means the program handled SIGTERM itself; dying from the signal's
    // default action would be reported as CrashExit.
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// The installed host loads the plug-in from under the prefix and, with no
// widget placed, maps its gallery.
TEST_F(InstalledCopy, WidgetHostMapsItsGallery)
{
    requireDisplay();
    if (IsSkipped())
        return;
    QProcess host;
    host.setProcessEnvironment(homeEnv());
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(at("bin/VelmarisWidgetHost"), {});
    ASSERT_TRUE(host.waitForStarted(5000));
    QString gallery;
    EXPECT_TRUE(waitWithEvents(
        [&] {
            gallery = windowsTitled(host.processId(), "^Velmaris Widgets$").value(0);
            // A host that has quit ends the wait at once instead of after 20 seconds. The
            // expectation then holds, and the assertion below reports the missing gallery with the
            // exit status.
            return !gallery.isEmpty() || host.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_FALSE(gallery.isEmpty()) << "the host mapped no gallery (exit status " << host.exitCode() << ")";
    EXPECT_EQ(windowClass(gallery),
              desktopValue(at("share/applications/org.velmaris.VelmarisWidgets.desktop"), "StartupWMClass"));
    // Only cleans up; how the host answers SIGTERM is not judged here.
    stop(host);
}

} // namespace
