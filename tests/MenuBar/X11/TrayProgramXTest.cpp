// The built program (its test copy) in the test X server's trayer: its
// XEmbed icon docks, and a click on it opens the popover.
#include "ProgramRig.h"
#include "TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/stat.h>

namespace {

using programrig::askToClose;
using programrig::waitFor;
using programrig::windowsOf;
using programrig::XWin;

TEST(TrayProgramX, TheTestCopysIconDocksInTheTrayAndAClickOpensThePopover)
{
    VELMARIS_REQUIRE(testenv::hasX11Display(), "needs an X server ($DISPLAY)");
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
    const QString program = programrig::program();
    VELMARIS_REQUIRE(QFile::exists(program), "the program is not built");
    // An X server and a tray of the test's own: the shared display's tray
    // gets icons of other tests' programs, which move this one about.
    programrig::PrivateDisplay display;
    VELMARIS_REQUIRE(display.ok(), "Xvfb did not start");
    VELMARIS_REQUIRE(!QStandardPaths::findExecutable("trayer").isEmpty(), "needs trayer");
    QProcess tray;
    tray.setStandardInputFile(QProcess::nullDevice());
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "24"});
    ASSERT_TRUE(tray.waitForStarted(5000));
    struct StopTray {
        QProcess& p;
        ~StopTray()
        {
            p.terminate();
            if (!p.waitForFinished(3000))
                p.kill();
            p.waitForFinished(3000);
        }
    } stopTray{tray};
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    QProcessEnvironment env = programrig::childEnv(home.path());
    // No session bus, so no status-notifier watcher: the XEmbed path.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // It keeps running in the tray once its dashboard is closed (the
    // dashboard would cover the tray: the test server has no window manager).
    QDir().mkpath(home.path() + "/.config/Velmaris Test");
    QFile settings(home.path() + "/.config/Velmaris Test/Velmaris.json");
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"keepRunningWhenClosed": true, "hideDockWhenClosed": true})");
    settings.close();
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(5000));

    // Docked: a small window of the program reparented into the tray (not a
    // top-level window), along the top edge.
    XWin icon;
    const bool docked = waitFor(
        [&] {
            for (const XWin& w : windowsOf(app.processId()))
                if (!w.topLevel && w.viewable && w.w <= 48 && w.h <= 48 && w.y < 24) {
                    icon = w;
                    return true;
                }
            return false;
        },
        15000);
    if (!docked) {
        app.kill();
        app.waitForFinished(3000);
        FAIL() << "the icon did not dock in the tray";
    }
    // Close the dashboard as a window manager's close button would.
    XWin dashboard;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const XWin& w : windowsOf(app.processId()))
                if (w.topLevel && w.viewable && w.w > 200)
                    dashboard = w;
            return dashboard.id != 0;
        },
        10000));
    askToClose(QString::number(dashboard.id));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const XWin& w : windowsOf(app.processId()))
                if (w.id == dashboard.id && w.viewable)
                    return false;
            return true;
        },
        5000))
        << "the dashboard did not close";
    // Let the tray finish laying its icons out, then click the icon.
    QThread::msleep(500);
    for (const XWin& w : windowsOf(app.processId()))
        if (w.id == icon.id)
            icon = w;
    QProcess::execute("xdotool", {"mousemove", QString::number(icon.x + icon.w / 2),
                                  QString::number(icon.y + icon.h / 2), "click", "1"});
    const bool opened = waitFor(
        [&] {
            for (const XWin& w : windowsOf(app.processId()))
                if (w.topLevel && w.viewable && w.w == 290)
                    return true;
            return false;
        },
        5000);
    EXPECT_TRUE(opened) << "no 290 px popover after clicking the tray icon";
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(5000));
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
