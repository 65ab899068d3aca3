// The launch feedback of a launch that hands its links to the running copy:
// ended with the desktop's X11 message, since no window of its own shows.
#include "RunningCopy.h"
#include "StartupNotification.h"
#include "TestEnv.h"

#include <QProcess>
#include <gtest/gtest.h>

// Last: it brings in Xlib, whose macros clash with Qt's headers.
#include "ProgramRig.h"

namespace {

TEST(StartupNotification, RemoveMessageQuotesWhatNeedsIt)
{
    const struct {
        QByteArray id, message;
    } cases[] = {
        {"gnome-shell-1234-host-Velmaris-1_TIME5678", "remove: ID=gnome-shell-1234-host-Velmaris-1_TIME5678"},
        {"a b", "remove: ID=\"a b\""},
        {"say \"hi\"", "remove: ID=\"say \\\"hi\\\"\""},
        {"back\\slash", "remove: ID=\"back\\\\slash\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StartupNotification::removeMessage(c.id), c.message) << c.id.constData();
}

// The startup messages sent to the root window, put together from their
// 20-byte pieces.
QStringList startupMessages(Display* d)
{
    const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    QStringList out;
    QByteArray current;
    XSync(d, False);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != ClientMessage || (e.xclient.message_type != begin && e.xclient.message_type != more))
            continue;
        if (e.xclient.message_type == begin)
            current.clear();
        const QByteArray piece(e.xclient.data.b, 20);
        const qsizetype nul = piece.indexOf('\0');
        current += nul < 0 ? piece : piece.left(nul);
        if (nul >= 0)
            out << QString::fromUtf8(current);
    }
    return out;
}

TEST(StartupNotification, HandingOverEndsTheLaunch)
{
    programrig::PrivateDisplay display;
    VELMARIS_REQUIRE(display.ok(), "needs Xvfb");
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XSync(d, False);

    RunningCopy running;
    ASSERT_TRUE(running.claimed);

    QProcessEnvironment env = programrig::childEnv(running.home.path());
    env.insert("XDG_RUNTIME_DIR", running.runtime);
    env.insert("DESKTOP_STARTUP_ID", "velmaris-test-42_TIME0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(VELMARIS_BINARY_DIR "/Velmaris"), {"velmaris://open"});
    ASSERT_TRUE(p.waitForStarted(5000));
    ASSERT_TRUE(RunningCopy::runToEnd(p));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(running.received, QList<QStringList>{QStringList{"velmaris://open"}});
    EXPECT_EQ(startupMessages(d), QStringList{"remove: ID=velmaris-test-42_TIME0"});
    XCloseDisplay(d);
}

} // namespace
