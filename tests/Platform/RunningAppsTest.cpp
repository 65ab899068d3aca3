/*
 * Tests RunningApps against a real X server, with windows made by the test standing in for
 * applications. FakeClients creates them on the test's own connection and publishes them on the
 * root window, where the object from openX11() finds them. The tests then compare the merged
 * application list, count the close messages that arrive back on the test's connection, and watch
 * the generation number change. FakeClients uses the display in its destructor, so it has to be
 * gone before XCloseDisplay().
 */
#include "RunningApps.h"
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Plays the window manager's part: windows with the properties clients set,
// listed in _NET_CLIENT_LIST on the root window.
class FakeClients {
public:
    // The display is borrowed: the caller opens it and closes it after this object is destroyed.
    explicit FakeClients(Display* d) : d_(d) {}
    ~FakeClients()
    {
        // The list goes first, so that it does not name windows that are already destroyed.
        XDeleteProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"));
        for (Window w : windows_)
            XDestroyWindow(d_, w);
        XSync(d_, False);
    }
    // Creates a window and republishes the whole list. With takesDelete false the window never
    // announces WM_DELETE_WINDOW, so it cannot be asked politely to close.
    Window add(unsigned long pid, const char* instance, const char* cls, bool takesDelete, const char* machine)
    {
        Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 10, 10, 0, 0, 0);
        // Format 32 means an array of C longs to Xlib, even where a long has 64 bits, which is why
        // pid is an unsigned long.
        XChangeProperty(d_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XClassHint hint{const_cast<char*>(instance), const_cast<char*>(cls)};
        XSetClassHint(d_, w, &hint);
        if (takesDelete) {
            Atom del = atom("WM_DELETE_WINDOW");
            XSetWMProtocols(d_, w, &del, 1);
        }
        XTextProperty m{};
        char* list[] = {const_cast<char*>(machine)};
        XStringListToTextProperty(list, 1, &m);
        // A pid has meaning only on the host named here. The server keeps its own copy of the
        // text, so the buffer Xlib allocated can be freed right after.
        XSetWMClientMachine(d_, w, &m);
        XFree(m.value);
        windows_.push_back(w);
        XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(windows_.data()), int(windows_.size()));
        // Waits until the server has handled the requests, so a reader on another connection sees
        // the window and the list.
        XSync(d_, False);
        return w;
    }
    // A listed window that no longer exists.
    void addStale(Window w)
    {
        windows_.push_back(w);
        XChangeProperty(d_, DefaultRootWindow(d_), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(windows_.data()), int(windows_.size()));
        XSync(d_, False);
        // Taken out again after publishing, because the destructor would otherwise destroy a
        // window that is gone, and Xlib's default error handler ends the process on BadWindow. A
        // later add() publishes the list without it.
        windows_.pop_back();
    }
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }

private:
    Display* d_;
    std::vector<Window> windows_;
};

} // namespace

TEST(RunningApps, NoXServerMeansNoApplications)
{
    EXPECT_EQ(RunningApps::openX11(":4711"), nullptr);
}

TEST(RunningApps, X11ClientsNamesAndPoliteClose)
{
    VELMARIS_REQUIRE(testenv::hasX11Display(), "needs an X server ($DISPLAY)");
    Display* d = XOpenDisplay(nullptr);
    VELMARIS_REQUIRE(d, "X server does not answer");
    testenv::TempHome home;
    const QString apps = home.path() + QStringLiteral("/.local/share/applications");
    QDir().mkpath(apps);
    QFile f(apps + QStringLiteral("/org.example.Studio.desktop"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // StartupWMClass ties this entry to windows of class StudioWin. The Name in the action group
    // must not replace the one in the main group.
    f.write("[Desktop Entry]\nType=Application\nName=Studio\nName[de]=Atelier\nStartupWMClass=StudioWin\n"
            "[Desktop Action new]\nName=New Window\n");
    // Needed because f stays in scope: the buffered text must be on disk before the entry is
    // looked up.
    f.close();

    // Zero filling and passing one byte less than the size keep the name terminated even if it is
    // cut short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    {
        FakeClients clients(d);
        const Window studio = clients.add(424242, "studio", "StudioWin", true, host);
        clients.add(424242, "studio", "StudioWin", true, host); // a second window of one application
        clients.add(424243, "tool", "Toolclass", false, host);
        clients.add(424244, "remote", "Remote", true, "elsewhere.example"); // another host's pid means nothing here
        clients.add(1, "init", "Init", true, host);
        Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(d, gone);
        clients.addStale(gone); // closed since the list was written: must not end the program

        auto list = RunningApps::openX11();
        ASSERT_NE(list, nullptr);
        const auto all = list->all();
        // Six listed windows give two applications: the two of 424242 merge into one, 424243
        // stands alone, and the remote, pid 1 and stale windows drop out.
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].pid, 424242);
        EXPECT_EQ(all[0].name, QStringLiteral("Studio"));
        EXPECT_EQ(all[0].identifier, QStringLiteral("org.example.Studio"));
        EXPECT_EQ(all[1].pid, 424243);
        // No desktop entry matches Toolclass, so the window class serves as the name and the
        // identifier stays empty.
        EXPECT_EQ(all[1].name, QStringLiteral("Toolclass"));
        EXPECT_TRUE(all[1].identifier.isEmpty());
        EXPECT_FALSE(list->app(424244));

        // A client message sent with an empty event mask goes to the client that created the
        // window, so d can receive it without selecting any events.
        XSelectInput(d, studio, NoEventMask);
        EXPECT_EQ(list->requestClose(424242), RunningApps::CloseResult::Sent);
        EXPECT_EQ(list->requestClose(424243), RunningApps::CloseResult::NoWindow);
        EXPECT_EQ(list->requestClose(424244), RunningApps::CloseResult::NoWindow);
        int deletes = 0;
        // Brings the events the server has already sent into the local queue without discarding
        // them, so that the loop below can count them.
        XSync(d, False);
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ClientMessage && Atom(ev.xclient.data.l[0]) == clients.atom("WM_DELETE_WINDOW"))
                ++deletes;
        }
        EXPECT_EQ(deletes, 2) << "both windows of the application were asked to close";
    }
    XCloseDisplay(d);
}

TEST(RunningApps, WindowsGenerationChangesWithTheClientList)
{
    VELMARIS_REQUIRE(testenv::hasX11Display(), "needs an X server ($DISPLAY)");
    Display* d = XOpenDisplay(nullptr);
    VELMARIS_REQUIRE(d, "X server does not answer");
    {
        auto list = RunningApps::openX11();
        ASSERT_NE(list, nullptr);
        // Read before the new window is added, as the loop below looks for any difference from
        // this value.
        const std::uint64_t before = list->windowsGeneration();
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        FakeClients clients(d);
        clients.add(424250, "late", "Late", true, host); // a window mapped after the first look
        bool changed = false;
        // The change may arrive late, so this polls up to 200 times with 5 ms pauses, about one
        // second in all, and stops at the first difference.
        for (int i = 0; i < 200 && !changed; ++i) {
            changed = list->windowsGeneration() != before;
            if (!changed)
                ::usleep(5000);
        }
        EXPECT_TRUE(changed);
    }
    XCloseDisplay(d);
}
