// A widget link through the desktop: `gio open` finds the test copy as the
// handler of the link scheme through a desktop entry in a temporary data
// folder and starts a second copy, which hands the link to the running one.
// The panel is revealed (compact mode off, the panel shown, both stored),
// and again once the dashboard was closed and the program kept running.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Last: it brings in Xlib, whose macros clash with Qt's headers.
#include "ProgramRig.h"

namespace {

using namespace programrig;

class LinkProgram : public ProgramRig {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("gio").isEmpty())
            GTEST_SKIP() << "needs gio (libglib2.0-bin)";
        if (!display_.ok())
            GTEST_SKIP() << "needs Xvfb";
        ProgramRig::SetUp();
    }

    // The handler registration a desktop would hold for the installed
    // program, pointing at the test copy.
    void registerHandler()
    {
        writeFile(".local/share/applications/velmaris-testcopy.desktop",
                  "[Desktop Entry]\nType=Application\nName=Velmaris Test\nExec=\"" + program().toUtf8() +
                      "\" %u\nMimeType=x-scheme-handler/velmaris;\n");
        writeFile(".config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/velmaris=velmaris-testcopy.desktop\n");
    }

    bool gioOpen(const QString& link)
    {
        QProcess gio;
        gio.setProcessEnvironment(childEnv(home.path()));
        gio.start("gio", {"open", link});
        return gio.waitForFinished(10000) && gio.exitStatus() == QProcess::NormalExit && gio.exitCode() == 0;
    }

    QJsonObject stored()
    {
        QFile f(home.path() + "/.config/Velmaris Test/Velmaris.json");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    bool hiddenAre(const QStringList& want)
    {
        QStringList got;
        for (const QJsonValue& v : stored().value("hiddenPanels").toArray())
            got << v.toString();
        got.sort();
        return got == want;
    }

    PrivateDisplay display_;
    // A tray to live in once the dashboard is closed.
    DesktopProcess tray_{"trayer", trayerArguments()};
};

TEST_F(LinkProgram, GioOpenRevealsThePanelAlsoAfterTheDashboardClosed)
{
    settings(R"({"compactMode": true, "hiddenPanels": ["memory", "gpu"], "keepRunningWhenClosed": true})");
    registerHandler();
    const QString window = startAndWaitForWindow();
    ASSERT_FALSE(window.isEmpty()) << "no dashboard window";

    ASSERT_TRUE(gioOpen("velmaris://open?panel=memory"));
    EXPECT_TRUE(waitFor([&] { return stored().value("compactMode") == QJsonValue(false) && hiddenAre({"gpu"}); },
                        10000))
        << QJsonDocument(stored()).toJson().toStdString();
    EXPECT_EQ(dashboardWindows(app.processId()).size(), 1);

    // Closed, the program lives on in the tray; a link builds a new
    // dashboard and reveals its panel there.
    ASSERT_TRUE(waitFor([&] { return dockedIcon(app.processId()).has_value(); }, 10000)) << "no tray icon";
    askToClose(dashboardWindows(app.processId()).value(0));
    ASSERT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).isEmpty(); }, 10000));
    ASSERT_EQ(app.state(), QProcess::Running);
    ASSERT_TRUE(gioOpen("velmaris://open?panel=gpu"));
    EXPECT_TRUE(waitFor([&] { return dashboardWindows(app.processId()).size() == 1; }, 10000))
        << "the link after the close showed no dashboard";
    EXPECT_TRUE(waitFor([&] { return hiddenAre({}); }, 10000)) << QJsonDocument(stored()).toJson().toStdString();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

} // namespace
