// The programs' command lines, run as a user types them: what each prints
// where, its exit status, and that --help, --version and a mistyped option
// neither start the GUI nor reach a running copy.
#include "RunningCopy.h"
#include "TestEnv.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char* program;
    QStringList args;
    int status;
    const char* out; // the start of standard output ("" when it is to be empty)
    const char* err; // the start of its one line on standard error ("" when empty)
    QStringList handedOver; // the links the running copy is to be given
};

TEST(CommandLine, ExitStatusesAndOutputs)
{
    RunningCopy running;
    ASSERT_TRUE(running.claimed);
    const QString& runtime = running.runtime;
    const QTemporaryDir& home = running.home;

    const QString version = QStringLiteral(VELMARIS_VERSION_TEXT);
    const Case cases[] = {
        {"Velmaris", {"--help"}, 0, "Usage: Velmaris [OPTION]... [LINK]...\n", "", {}},
        {"Velmaris", {"--version"}, 0, "", "", {}},
        {"Velmaris", {"velmaris://open", "--help"}, 0, "Usage: Velmaris ", "", {}},
        {"Velmaris", {"--bogus"}, 2, "", "Velmaris: unknown option '--bogus'; see 'Velmaris --help'\n", {}},
        {"Velmaris", {"velmaris://open", "-x"}, 2, "", "Velmaris: unknown option '-x'", {}},
        {"Velmaris", {"-platform"}, 2, "", "Velmaris: option '-platform' needs a value", {}},
        // A launch with links hands them over as they are; Qt's own options
        // stay Qt's, and after "--" a dash starts a link too.
        {"Velmaris", {"velmaris://open?panel=memory"}, 0, "", "", {"velmaris://open?panel=memory"}},
        {"Velmaris", {"-platform", "offscreen", "velmaris://open", "--", "-odd"}, 0, "", "",
         {"velmaris://open", "-odd"}},
        {"VelmarisWidgetHost", {"--help"}, 0, "Usage: VelmarisWidgetHost [OPTION]...\n", "", {}},
        {"VelmarisWidgetHost", {"--version"}, 0, "", "", {}},
        {"VelmarisWidgetHost", {"--gallery"}, 2, "", "VelmarisWidgetHost: unknown option '--gallery'", {}},
        {"VelmarisWidgetHost", {"velmaris://open"}, 2, "", "VelmarisWidgetHost: unexpected argument", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(QLatin1String(c.program) + u' ' + c.args.join(u' ')).toStdString());
        running.received.clear();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("data"));
        env.insert("XDG_STATE_HOME", home.filePath("state"));
        env.insert("XDG_RUNTIME_DIR", runtime);
        // No display: a program that went on to start its GUI would stop
        // with Qt's abort instead of the status wanted. A launch that hands
        // links over needs an application object, offscreen.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", c.handedOver.isEmpty() ? "xcb" : "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELMARIS_BINARY_DIR "/") + QLatin1String(c.program), c.args);
        ASSERT_TRUE(p.waitForStarted(5000));
        ASSERT_TRUE(RunningCopy::runToEnd(p));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();
        if (c.args == QStringList{"--version"})
            EXPECT_EQ(out.toStdString(), QString(QLatin1String(c.program) + u' ' + version + u'\n').toStdString());
        else if (*c.out)
            EXPECT_TRUE(out.startsWith(QLatin1String(c.out))) << out.toStdString();
        else
            EXPECT_EQ(out.toStdString(), "");
        if (*c.err) {
            EXPECT_TRUE(err.startsWith(QLatin1String(c.err))) << err.toStdString();
            EXPECT_EQ(err.count(u'\n'), 1) << err.toStdString();
        } else if (c.handedOver.isEmpty()) {
            EXPECT_EQ(err.toStdString(), "");
        }
        if (c.handedOver.isEmpty())
            EXPECT_TRUE(running.received.isEmpty()) << "the running copy was reached";
        else
            EXPECT_EQ(running.received, QList<QStringList>{c.handedOver});
    }
}

} // namespace
