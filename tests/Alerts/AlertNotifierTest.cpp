/*
 * Follows alerts from AlertNotifier::post() over D-Bus to a notification server and back as clicks
 * that reveal a panel. Posting is asynchronous: postFinished carries the request identifier and
 * the server's number for the notification, with 0 when nothing was shown. The tests run against a
 * real dunst, against a bus address that leads nowhere, and against a small fake server that
 * records bodies. The alert log is compared as well, since a post is logged whether or not a
 * server takes it.
 */
#include "AlertLog.h"
#include "AlertNav.h"
#include "SystemMonitor.h"
#include "AlertNotifier.h"
#include "NotificationServer.h"
#include "OutsideText.h"
#include "DispatchQueue.h"
#include "LogWriter.h"
#include "QtPrint.h"
#include "TestEnv.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

QStringList alertLogMessages()
{
    // Log lines are written in the background, so wait for them before opening the file.
    AlertLog::log().drain();
    QFile f(AlertLog::url());
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // The last newline leaves an empty part after the split, which the check below drops. In a
    // line without a space indexOf gives -1, so mid(0) keeps the whole line.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QString::fromUtf8(line.mid(line.indexOf(' ') + 1)); // without the time stamp
    return out;
}

// Gives each test a temporary home, a notification server of its own and a notifier connected to
// it. The log location is reset on both sides of a test because the log outlives the fixture.
class NotifierWithServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMARIS_REQUIRE(server.ok(), "no X display or no dunst for a notification server of the test's own");
        AlertLog::log().resetLocationForTests();
        notifier = std::make_unique<AlertNotifier>(server.bus.connect("client"), nav);
    }
    void TearDown() override
    {
        // The hooks are static and may hold lambdas that refer to locals of the finished test
        // body, so they must not stay set for the next test.
        AlertNav::hooks() = {};
        SystemMonitor::hooks().dashboardWindowOpened = nullptr;
        AlertLog::log().resetLocationForTests();
    }
    // Takes the oldest unread postFinished signal and returns the server's number for it. A signal
    // that has already arrived is used without waiting. The result 0 means either that nothing
    // came within 5 s or that the post itself reported failure.
    uint waitPosted(QSignalSpy& spy, QString* requestId = nullptr)
    {
        if (spy.isEmpty() && !spy.wait(5000))
            return 0;
        // Removing the signal from the spy lets the next call wait for the next post instead of
        // reading this one again.
        const QList<QVariant> args = spy.takeFirst();
        if (requestId)
            *requestId = args.at(0).toString();
        return args.at(1).toUInt();
    }

    // Members are destroyed from the bottom up: the notifier goes before the nav it was given and
    // the server it talks to, and the temporary home goes last.
    testenv::TempHome home;
    PrivateNotificationServer server;
    AlertNav nav{DispatchQueue::main()};
    std::unique_ptr<AlertNotifier> notifier;
};

} // namespace

TEST(AlertNotifierContent, IdentifiersAndPanels)
{
    using C = AlertNotifier::Content;
    // A panel passed in wins over the kind's own: highCPU leads to storage here, and to processor
    // below where none is given.
    C a = AlertNotifier::content(AlertKind::highCPU, "T", "B", std::nullopt, Panel::storage, false);
    EXPECT_EQ(a.panel, "storage");
    EXPECT_EQ(a.kind, "highCPU");
    EXPECT_EQ(a.thread, "highCPU");
    EXPECT_EQ(a.requestId, "highCPU");
    EXPECT_EQ(a.title, "T");
    C b = AlertNotifier::content(AlertKind::highCPU, "T", "B", std::nullopt, std::nullopt, true);
    EXPECT_EQ(b.panel, "processor");
    // The test flag marks both the identifier and the title, so a test alert cannot replace a real
    // one of the same kind.
    EXPECT_EQ(b.requestId, "test-highCPU");
    EXPECT_EQ(b.title, "Test: T");
    // An identifier passed in takes the place of the kind's name, so alerts of one kind for
    // different volumes can stand side by side.
    C c = AlertNotifier::content(AlertKind::lowDisk, "T", "B", QString("lowDisk:/"), std::nullopt, false);
    EXPECT_EQ(c.requestId, "lowDisk:/");
    EXPECT_EQ(c.panel, "storage");
}

TEST_F(NotifierWithServer, PostsReplaceByIdentifierAndAreLogged)
{
    QSignalSpy posted(notifier.get(), &AlertNotifier::postFinished);
    notifier->post(AlertKind::highCPU, "CPU busy", "first", std::nullopt, Panel::storage);
    QString rid;
    const uint first = waitPosted(posted, &rid);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rid, "highCPU");

    // The same kind without identifier replaces the shown notification.
    notifier->post(AlertKind::highCPU, "CPU busy", "second");
    // The server answers a replacement with the number it already gave out, so equal numbers show
    // that no second notification was opened.
    EXPECT_EQ(waitPosted(posted), first);
    // A test post has an identifier of its own.
    notifier->sendTest();
    const uint test = waitPosted(posted, &rid);
    EXPECT_EQ(rid, "test-lowDisk");
    EXPECT_NE(test, 0u);
    EXPECT_NE(test, first);

    EXPECT_EQ(alertLogMessages(),
              (QStringList{"highCPU posted \u2014 CPU busy: first", "highCPU posted \u2014 CPU busy: second",
                           "TEST lowDisk posted \u2014 Velmaris alerts are working: This is how an Velmaris alert "
                           "looks. Clicking it opens the matching tile \u2014 this one opens Startup Disk."}));

    AlertPermissionState state(*notifier);
    QSignalSpy changed(&state, &AlertPermissionState::valueChanged);
    // The permission is not known when refresh() returns; it arrives later with valueChanged.
    state.refresh();
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(state.value(), AlertNotifier::Permission::allowed);
}

TEST_F(NotifierWithServer, ClickFromTheServerRevealsThePanel)
{
    QStringList shell;
    SystemMonitor::hooks().dashboardWindowOpened = [&] { shell << "dashboardWindowOpened"; };
    nav.openWindow = [&](const QString& id) { shell << "open " + id; };

    QSignalSpy posted(notifier.get(), &AlertNotifier::postFinished);
    QSignalSpy clicked(notifier.get(), &AlertNotifier::clicked);
    notifier->post(AlertKind::driveRemoved, "Drive removed without ejecting", "\u201CUSB\u201D was disconnected",
                   QString("driveRemoved-X-1"));
    ASSERT_NE(waitPosted(posted), 0u);

    // The server's own click.
    ASSERT_TRUE(server.ctl({"action", "0"}));
    ASSERT_TRUE(clicked.wait(5000));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked.first().at(0).toString(), "driveRemoved");
    EXPECT_EQ(clicked.first().at(1).toString(), "volumes");
    EXPECT_EQ(nav.target(), Panel::volumes);
    EXPECT_EQ(shell, (QStringList{"dashboardWindowOpened", "open main"}));
    // The token follows the reveal after a delay on the real main queue, so it is polled here for
    // up to 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(nav.token(), 1, 2000);
    EXPECT_TRUE(alertLogMessages().contains("notification clicked: driveRemoved \u2192 volumes"));
}

namespace {
// How many bidi scopes (embeddings, overrides, isolates) are open at pos, by
// the explicit rules of the bidi algorithm: PDF closes the innermost
// embedding or override inside the innermost isolate, PDI closes the
// innermost isolate with everything opened inside it.
int openScopesAt(const QString& s, qsizetype pos)
{
    std::vector<bool> stack; // true: an isolate
    // Characters from pos onwards do not count, so the result describes the state just before pos.
    for (qsizetype i = 0; i < pos && i < s.size(); ++i) {
        const char16_t c = s.at(i).unicode();
        // U+202C lies inside this range but closes a scope instead of opening one, so it is left
        // out here and handled further down.
        if (c >= 0x202A && c <= 0x202E && c != 0x202C)
            stack.push_back(false);
        else if (c >= 0x2066 && c <= 0x2068)
            stack.push_back(true);
        else if (c == 0x202C && !stack.empty() && !stack.back())
            stack.pop_back();
        else if (c == 0x2069 && std::find(stack.begin(), stack.end(), true) != stack.end()) {
            // The search above found an isolate, so this loop stops before the stack runs empty.
            // With an isolate and then an override open, the stack is [true, false]: the override
            // is popped here, the isolate after the loop, and 0 scopes remain.
            while (!stack.back())
                stack.pop_back();
            stack.pop_back();
        }
    }
    // A closing character with nothing to close is ignored. "Data" followed by U+2069 and U+202E
    // therefore gives 1: the first has no isolate to close, the second opens an override.
    return int(stack.size());
}

QString unescapeMarkup(QString s)
{
    s.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"").replace("&#39;", "'").replace("&apos;", "'");
    // The ampersand has to come last. Done first, it would turn "&amp;lt;" into "&lt;" and then
    // into "<", although the text that was escaped read "&lt;".
    return s.replace("&amp;", "&");
}
} // namespace

// Names from outside in an alert, through the notifier to a real dunst: the
// body shows as written (no bold, image or link made of it), and a name's
// bidi controls cannot reorder the rest of the sentence.
TEST_F(NotifierWithServer, OutsideNamesShowAsWrittenAndStayInTheirPlace)
{
    // The first three would turn into bold text, an image and a link if read as markup, and the
    // fourth already contains an entity. U+202E would make "gpj.exe" read as "exe.jpg". U+2067
    // opens an isolate that the name never closes, while U+2069 tries to close one opened around
    // the name. The Hebrew name runs right to left without any control character.
    const QString names[] = {
        "<b>Bold</b>",
        "<img src=\"/usr/share/pixmaps/debian-logo.png\" alt=\"pic\"/>",
        "<a href=\"https://evil.example/\">Click me</a>",
        "Tom & Jerry &amp; co",
        "Photos\u202Egpj.exe",
        "\u2067Backup",
        "Data\u2069\u202E",
        "\u05D2\u05D9\u05D1\u05D5\u05D9 2",
        "Tab\tand\nline",
    };
    const QString tail = " free. Make room soon.";
    QSignalSpy posted(notifier.get(), &AlertNotifier::postFinished);
    // The number of history entries seen so far, by which the loop recognises the next one.
    qsizetype closed = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString body = "Only 1 GB on " + OutsideText::quoted(name) + tail;
        // The name is part of the identifier, so each round opens a notification of its own
        // instead of replacing the last.
        notifier->post(AlertKind::lowDisk, "Almost full", body, "lowDisk:" + name);
        ASSERT_NE(waitPosted(posted), 0u);
        // The text is read from the server's history, which a notification enters once it is
        // closed.
        ASSERT_TRUE(server.ctl({"close-all"}));
        QStringList messages;
        // The history may lag behind the command, so it is asked again every 20 ms, up to 100
        // times or about 2 s.
        for (int i = 0; i < 100 && messages.size() <= closed; ++i) {
            QTest::qWait(20);
            messages = server.historyMessages();
        }
        ASSERT_EQ(messages.size(), closed + 1);
        closed = messages.size();
        // The newest entry comes first. Its title ends at the first newline and the rest is the
        // body; searching for the last newline could cut into the body.
        const QString shown = messages.first().mid(messages.first().indexOf('\n') + 1);
        EXPECT_FALSE(shown.contains('<')) << "markup left in " << shown.toStdString();
        // The history still holds the escaped form, so undoing the escapes has to give back
        // exactly the text that was posted.
        EXPECT_EQ(unescapeMarkup(shown), body);
        // After the closing quote the sentence is back at its own level.
        const QString plain = unescapeMarkup(shown);
        // The last closing quote is the one put around the name, since the tail contains none.
        const qsizetype close = plain.lastIndexOf(u'\u201D');
        ASSERT_GT(close, 0);
        // Whatever the name opened must be closed before the quote, or the words after it could be
        // drawn in another order.
        EXPECT_EQ(openScopesAt(plain, close), 0);
        EXPECT_TRUE(plain.endsWith(tail));
    }
}

TEST(AlertNotifierNoServer, DeniedAndLoggedOnly)
{
    testenv::TempHome home;
    AlertLog::log().resetLocationForTests();
    AlertNav nav{DispatchQueue::main()};
    // A bus that cannot be reached stands for a desktop without a server.
    AlertNotifier notifier{QDBusConnection::connectToBus(QString("unix:path=%1/none").arg(home.path()), "alerts-none"),
                           nav};
    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    notifier.post(AlertKind::lowDisk, "Startup disk almost full", "Only 1 GB free");
    ASSERT_TRUE(posted.wait(5000));
    // With no server the post still finishes, with number 0, and the log line says that it was
    // logged only.
    EXPECT_EQ(posted.first().at(1).toUInt(), 0u);
    EXPECT_EQ(alertLogMessages(), QStringList{"lowDisk posted (notifications not allowed; logged only) \u2014 Startup "
                                              "disk almost full: Only 1 GB free"});

    AlertPermissionState state(notifier);
    QSignalSpy changed(&state, &AlertPermissionState::valueChanged);
    state.refresh();
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(state.value(), AlertNotifier::Permission::denied);
    AlertLog::log().resetLocationForTests();
    // Connections are kept by name for the whole process, so this one is dropped explicitly.
    QDBusConnection::disconnectFromBus("alerts-none");
}

namespace {
// A notification server that renders markup in bodies, on a private bus.
class MarkupServer final : public QDBusVirtualObject {
public:
    QStringList bodies;
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override
    {
        if (m.member() == "GetServerInformation")
            c.send(m.createReply({QString("fake"), QString("test"), QString("1"), QString("1.2")}));
        else if (m.member() == "GetCapabilities")
            c.send(m.createReply(QStringList{"actions", "body", "body-markup"}));
        else if (m.member() == "Notify") {
            // The arguments of Notify are the application name, the replaced number, the icon, the
            // summary and the body, which puts the body at index 4.
            bodies << m.arguments().at(4).toString();
            // The body was added first, so numbers start at 1 and never collide with the 0 that
            // stands for failure.
            c.send(m.createReply(uint(bodies.size())));
        } else
            return false;
        // True tells Qt that the call was answered; after the false above, Qt itself replies with
        // an error.
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};
} // namespace

TEST(AlertNotifierMarkupServer, EscapesBodiesAndTakesClicksOnlyFromTheServer)
{
    PrivateBus bus;
    VELMARIS_REQUIRE(bus.ok(), "dbus-daemon could not start a private bus");
    testenv::TempHome home;
    AlertLog::log().resetLocationForTests();
    MarkupServer server;
    QDBusConnection serverBus = bus.connect("markup-server");
    // Owning the service name is what makes this connection the notification server for clients on
    // the private bus.
    ASSERT_TRUE(serverBus.registerService(AlertNotifier::kService));
    ASSERT_TRUE(serverBus.registerVirtualObject(AlertNotifier::kPath, &server));

    AlertNav nav{DispatchQueue::main()};
    AlertNotifier notifier{bus.connect("markup-client"), nav};
    QSignalSpy posted(&notifier, &AlertNotifier::postFinished);
    QSignalSpy clicked(&notifier, &AlertNotifier::clicked);
    notifier.post(AlertKind::lowDisk, "\u201C<b>Bold</b>\u201D almost full", "Only 1 GB free on \u201C<b>Bold</b> & Co\u201D");
    ASSERT_TRUE(posted.wait(5000));
    const uint id = posted.first().at(1).toUInt();
    // The server announced body-markup, so the special characters must arrive as entities.
    ASSERT_EQ(server.bodies, QStringList{"Only 1 GB free on \u201C&lt;b&gt;Bold&lt;/b&gt; &amp; Co\u201D"});
    // The log keeps the text as it is.
    EXPECT_EQ(alertLogMessages(), QStringList{"lowDisk posted \u2014 \u201C<b>Bold</b>\u201D almost full: Only 1 GB "
                                              "free on \u201C<b>Bold</b> & Co\u201D"});

    // Sends the signal a server emits for a click straight to the client's unique name. Everything
    // but the sending connection stays the same between calls, so a different outcome can only
    // come from the sender.
    auto click = [&](QDBusConnection from) {
        QDBusMessage m = QDBusMessage::createTargetedSignal(bus.connect("markup-client").baseService(),
                                                            AlertNotifier::kPath, AlertNotifier::kService,
                                                            "ActionInvoked");
        m << id << QString("default");
        from.send(m);
    };
    // This connection does not own the service name. The number and action are right, yet no click
    // may be reported during the 300 ms wait.
    click(bus.connect("markup-forger"));
    EXPECT_FALSE(clicked.wait(300));
    click(serverBus);
    ASSERT_TRUE(clicked.wait(5000));
    EXPECT_EQ(clicked.first().at(1).toString(), "storage");
    EXPECT_EQ(nav.target(), Panel::storage);
    // The bus was declared before the server object and outlives it, so the object is unregistered
    // while it still exists.
    serverBus.unregisterObject(AlertNotifier::kPath);
    AlertLog::log().resetLocationForTests();
}
